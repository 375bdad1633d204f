// engine/process/PerUserEngineSettingsNode.h — the node of one user's engine settings in a project, under the
// project root's node: it owns the nodes of the user's file preview players (list 0) and runs their tracks as one
// flat list, each player contributing its own subtree.
//
// Document thread while built (refresh, initialize); audio thread once in the graph.
#pragma once

#include "engine/track/FilePreviewPlayerNode.h"

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/NodeChildContainer.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class KestrelDocumentNode;
class PerUserEngineSettings;

class PerUserEngineSettingsNode final : public ComponentNodeWithChildren {
public:
    static constexpr std::uint32_t FILE_PREVIEW_PLAYERS = 0;

    explicit PerUserEngineSettingsNode(PerUserEngineSettings& settings);

    const NodeChildContainer<FilePreviewPlayerNode>& getPlayers() const noexcept { return mPlayers; }
    KestrelDocumentNode* getDocumentNode() const noexcept { return mDocumentNode; }

    /// Stores the project's root node, which the root sets as it takes this node into its list, and passes it to
    /// the players held already: those built from the model were added before the root was known.
    void setDocumentNode(KestrelDocumentNode* documentNode);
    /// The voice count and the room of the flat list; the first time, the players' nodes from the model, in
    /// order (document thread, before the node is in the graph).
    void refresh() override;
    /// Every player, in order.
    void initialize() override;
    /// Every player's subtree, in order.
    void collectProcessingEntries(const engine::Context* context, ProcessingList& list) override;
    bool processesChildrenAsList() const override { return true; }
    const NodeChildContainerBase* getChildContainer(std::uint32_t index) const override;
    NodeChildContainerBase* getEditedChildList(std::uint32_t index) noexcept override
    {
        return index == FILE_PREVIEW_PLAYERS ? &mPlayers : nullptr;
    }

protected:
    // List 0 only; other lists are ignored. Nothing here deletes a player's node: removed or cleared players'
    // nodes go through their objects' delete records.
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    PerUserEngineSettings& mSettings;   // read on the document thread only, while the node is built
    NodeChildContainer<FilePreviewPlayerNode> mPlayers;
    KestrelDocumentNode* mDocumentNode = nullptr;
    bool mBuiltFromModel = false;   // document thread
};

} // namespace kst::core
