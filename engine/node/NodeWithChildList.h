// engine/node/NodeWithChildList.h — a node whose list 0 holds children of one class, owned and in order, with
// room reserved when it is built; its other lists, if any, are fixed for the node's life. Audio thread once in
// the graph; document thread while built.
#pragma once

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeChildContainer.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kst::core {

/// Base plus an owning list 0 of Child nodes.
template <typename Base, typename Child>
class NodeWithChildList : public Base {
public:
    /// Reserved at build time; the node manager grows the list beyond it from the document thread.
    static constexpr std::size_t RESERVED_CHILDREN = 32;

    template <typename... Arguments>
    explicit NodeWithChildList(Arguments&&... arguments) : Base(std::forward<Arguments>(arguments)...)
    {
        mChildren.reserve(RESERVED_CHILDREN);
    }

    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList == 0 && mChildren.insert(child, index)) {
            child->setOwner(this);
            childAdded(*mChildren.at(index));
        }
    }
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList == 0 && mChildren.remove(child, index)) {
            child->setOwner(nullptr);
            childRemoved(*static_cast<Child*>(child));
        }
    }
    void clearChildNodes(std::uint32_t childList) override
    {
        if (childList != 0) {
            return;
        }
        for (std::size_t index = 0; index < mChildren.size(); ++index) {
            mChildren.at(index)->setOwner(nullptr);
            childRemoved(*mChildren.at(index));
        }
        mChildren.clear();
    }

    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override
    {
        return childList == 0 ? &mChildren : nullptr;
    }

    /// While the node is built: child joins the end of list 0.
    void adopt(EngineObjectNode* child) { addChildNode(0, child, mChildren.size()); }
    const NodeChildContainer<Child>& getChildren() const noexcept { return mChildren; }

protected:
    /// List 0's children go with the node, after those the base names.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override
    {
        Base::forEachOwnedChild(visit);
        EngineObjectNode::visitEach(mChildren, visit);
    }

    /// After child joined list 0, and after it left it; nothing here.
    virtual void childAdded(Child& child) { static_cast<void>(child); }
    virtual void childRemoved(Child& child) { static_cast<void>(child); }

private:
    NodeChildContainer<Child> mChildren;
};

} // namespace kst::core
