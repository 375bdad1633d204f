// engine/track/FilePreviewPlayerNode.h — the node of a file preview player: it holds the nodes of the player's
// preview track group and of its preview transport, and offers that group's tracks within the flat list of the
// per-user settings that hold the player: nothing while the player is hidden or the group has no main track;
// otherwise the tracks with the block's context when the preview follows the document's transport, or with the
// context of its own transport, which it steps once per block as it offers them.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNodeWithChildren.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class EngineObject;
class KestrelDocumentNode;
class PreviewTrackGroupNode;
class PreviewTransportNode;

class FilePreviewPlayerNode : public ComponentNodeWithChildren {
public:
    /// One bool: "is_shown".
    static constexpr std::uint32_t IS_SHOWN_MESSAGE = 0;

    /// The node of player, holding trackGroup, its preview track group's node with the subtree built, and
    /// transport, its preview transport's node (each null when the player has none); the node deletes each
    /// unless its object queued its deletion. isShown: "is_shown".
    FilePreviewPlayerNode(EngineObject& player, PreviewTrackGroupNode* trackGroup, PreviewTransportNode* transport,
                          bool isShown);
    ~FilePreviewPlayerNode() override;

    /// Null without one, or once it went by its own object's record.
    PreviewTrackGroupNode* getPreviewTrackGroupNode() const noexcept { return mTrackGroup; }
    PreviewTransportNode* getPreviewTransportNode() const noexcept { return mTransport; }
    bool isShown() const noexcept { return mIsShown; }

    /// Message 0; other ids as every component node handles them.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Passes the project's root node to the preview track group.
    void setDocumentNode(KestrelDocumentNode* documentNode);
    /// The component node's, then the preview track group's subtree.
    void initialize() override;
    /// The preview track group's entries when the player renders (see above). Without a preview transport the
    /// tracks follow the document's. In the list's overflow walk the transport is not stepped again.
    void collectProcessingEntries(const engine::Context* context, ProcessingList& list) override;
    bool processesChildrenAsList() const override { return true; }
    /// The node's line, then the preview transport's and the preview track group's subtrees.
    void printTree(int level) const override;

protected:
    /// The player has no child lists of its own: edits of one change nothing.
    void doAddChildNode(std::uint32_t, EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}

private:
    void heldNodeGoes(EngineObjectNode& node) noexcept override;

    PreviewTrackGroupNode* mTrackGroup;
    PreviewTransportNode* mTransport;
    bool mIsShown;
};

} // namespace kst::core
