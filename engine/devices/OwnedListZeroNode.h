// engine/devices/OwnedListZeroNode.h — a node with children whose one list, list 0, owns its nodes in the model's
// order, with room for Room of them made when the node is built, so that the audio thread's inserts allocate
// nothing (the records refuse an item past it); edits of other lists are ignored. Device chains and the list
// containers of nested chains build on it.
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/NodeChildContainer.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

template <typename Base, std::size_t Room>
class OwnedListZeroNode : public Base {
public:
    static constexpr std::uint32_t LIST = 0;
    static constexpr std::size_t ROOM = Room;

    /// List 0; null for any other.
    const NodeChildContainerBase* getChildContainer(std::uint32_t childList) const override
    {
        return childList == LIST ? &mList : nullptr;
    }
    bool isParentOfChildList(std::uint32_t childList) const override { return childList == LIST; }
    const NodeChildContainer<EngineObjectNode>& getListZero() const noexcept { return mList; }

protected:
    explicit OwnedListZeroNode(EngineObjectInterface* object) : Base(object) { mList.reserve(Room); }

    /// While the node is refreshed: node joins the end of list 0, unless another list holds it already (two owners
    /// would delete it twice).
    void adoptIntoListZero(EngineObjectNode* node)
    {
        if (node != nullptr && node->getOwnerNode() == nullptr) {
            this->addChildNode(LIST, node, mList.size());
        }
    }

    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList == LIST) {
            mList.insert(child, index);
        }
    }
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList == LIST) {
            mList.remove(child, index);
        }
    }
    void doClearChildNodes(std::uint32_t childList) override
    {
        if (childList == LIST) {
            mList.clear();
        }
    }

private:
    NodeChildContainer<EngineObjectNode> mList;
};

} // namespace kst::core
