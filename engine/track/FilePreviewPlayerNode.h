// engine/track/FilePreviewPlayerNode.h — the node of a file preview player: it holds the node of the player's
// preview track group and runs that group's tracks within the flat list of the per-user settings that hold the
// player. Until the player's own transport exists, its tracks run with the context they are given.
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

class FilePreviewPlayerNode : public ComponentNodeWithChildren {
public:
    /// The node of player, holding trackGroup, its preview track group's node with the subtree built (null
    /// when the player has none); the node deletes it unless its object queued its deletion.
    FilePreviewPlayerNode(EngineObject& player, PreviewTrackGroupNode* trackGroup);
    ~FilePreviewPlayerNode() override;

    /// Null without one.
    PreviewTrackGroupNode* getPreviewTrackGroupNode() const noexcept { return mTrackGroup; }

    /// Passes the project's root node to the preview track group.
    void setDocumentNode(KestrelDocumentNode* documentNode);
    /// The component node's, then the preview track group's subtree.
    void initialize() override;
    /// The preview track group's entries when the group runs, with context.
    void collectProcessingEntries(const engine::Context* context, ProcessingList& list) override;
    bool processesChildrenAsList() const override { return true; }
    /// The node's line, then the preview track group's subtree.
    void printTree(int level) const override;

private:
    PreviewTrackGroupNode* const mTrackGroup;
};

} // namespace kst::core
