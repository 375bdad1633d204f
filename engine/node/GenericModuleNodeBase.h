// engine/node/GenericModuleNodeBase.h — the child lists of a generic module's node: list 0 holds the nodes of the
// module's child components, 1 those of its proxy in-ports, 2 those of its proxy out-ports, each owned and in the
// module's order. A child added under another list number is stored nowhere and keeps its owner. Initialising the
// node initialises every child it holds.
//
// Document thread while the node is built; audio thread once it is in the graph. Each list has room for
// RESERVED_CHILDREN when the node is made; the node manager grows a list past it from the document thread.
#pragma once

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/NodeChildContainer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kst::core {

class GenericModuleNodeBase : public ComponentNodeWithChildren {
public:
    static constexpr std::uint32_t CHILD_COMPONENTS_LIST = 0;
    static constexpr std::uint32_t PROXY_IN_PORTS_LIST = 1;
    static constexpr std::uint32_t PROXY_OUT_PORTS_LIST = 2;
    /// Lists 0 to MODULE_LISTS - 1 are these.
    static constexpr std::uint32_t MODULE_LISTS = 3;
    static constexpr std::size_t RESERVED_CHILDREN = 64;

    /// Lists 0 to 2; null after them.
    const NodeChildContainerBase* getChildContainer(std::uint32_t childList) const override;
    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override;
    bool isParentOfChildList(std::uint32_t childList) const override { return childList < MODULE_LISTS; }
    /// The settings node, then every child of lists 0 to 2, in order.
    void initialize() override;

protected:
    explicit GenericModuleNodeBase(EngineObjectInterface* object);

    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    std::array<NodeChildContainer<EngineObjectNode>, MODULE_LISTS> mLists;
};

} // namespace kst::core
