// engine/devices/AuxiliaryDeviceNodes.h — the nodes of modulators and modules and of the grids that run them: an
// auxiliary device's node holds its contents' node for its whole life and keeps no child lists; the contents'
// node is a generic module node; a grid's node keeps list 0, the nodes of the grid's playing devices in the
// model's order, built from the model when the node is made and edited after that by the grid's records.
//
// Document thread while a node is built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/ModuleNodes.h"

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/NodeChildContainer.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class AuxiliaryDeviceNode final : public ComponentNode {
public:
    /// contentsNode (or null for a device without contents) becomes this node's, owned by it from now on.
    AuxiliaryDeviceNode(EngineObjectInterface* object, EngineObjectNode* contentsNode);
    /// Deletes the contents' node, unless its object has queued its deletion.
    ~AuxiliaryDeviceNode() override;

    /// Null for a device made without contents.
    EngineObjectNode* getContentsNode() const noexcept { return mContentsNode; }

    /// Takes the device's settings node, then initialises the contents' node.
    void initialize() override;
    // No child lists: edits of them change nothing.
    void addChildNode(std::uint32_t, EngineObjectNode*, std::size_t) override {}
    void removeChildNode(std::uint32_t, EngineObjectNode*, std::size_t) override {}
    void clearChildNodes(std::uint32_t) override {}

private:
    EngineObjectNode* const mContentsNode;
};

class AuxiliaryDeviceContentsNode final : public GenericModuleNode {
public:
    using GenericModuleNode::GenericModuleNode;
};

class AuxiliaryDeviceGridNode final : public ComponentNodeWithChildren {
public:
    static constexpr std::uint32_t PLAYBACK_LIST = 0;

    explicit AuxiliaryDeviceGridNode(EngineObjectInterface* object);

    /// None: the grid has no outports.
    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    /// List 0; null for any other.
    const NodeChildContainerBase* getChildContainer(std::uint32_t childList) const override;
    bool isParentOfChildList(std::uint32_t childList) const override { return childList == PLAYBACK_LIST; }
    /// The voice count, then list 0: the nodes of the grid's playback devices, made where missing, in order.
    void refresh() override;
    /// Takes the grid's settings node, then initialises the contents' node of every device in list 0.
    void initialize() override;

protected:
    // List 0 only; edits of other lists are ignored.
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    NodeChildContainer<EngineObjectNode> mPlayback;
};

} // namespace kst::core
