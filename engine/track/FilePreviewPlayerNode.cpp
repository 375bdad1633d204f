#include "engine/track/FilePreviewPlayerNode.h"

#include "engine/track/TrackGroupNode.h"

#include "engine/model/core/EngineObject.h"

namespace kst::core {

FilePreviewPlayerNode::FilePreviewPlayerNode(EngineObject& player, PreviewTrackGroupNode* trackGroup)
    : ComponentNodeWithChildren(&player), mTrackGroup(trackGroup)
{
    hold(mTrackGroup);
}

FilePreviewPlayerNode::~FilePreviewPlayerNode()
{
    deleteHeldNode(mTrackGroup);
}

void FilePreviewPlayerNode::setDocumentNode(KestrelDocumentNode* documentNode)
{
    if (mTrackGroup != nullptr) {
        mTrackGroup->setDocumentNode(documentNode);
    }
}

void FilePreviewPlayerNode::initialize()
{
    ComponentNodeWithChildren::initialize();
    if (mTrackGroup != nullptr) {
        mTrackGroup->initialize();
    }
}

void FilePreviewPlayerNode::collectProcessingEntries(const engine::Context* context, ProcessingList& list)
{
    if (mTrackGroup != nullptr && mTrackGroup->shouldProcessChildren()) {
        mTrackGroup->collectProcessingEntries(context, list);
    }
}

void FilePreviewPlayerNode::printTree(int level) const
{
    ComponentNodeWithChildren::printTree(level);
    if (mTrackGroup != nullptr) {
        mTrackGroup->printTree(level + 1);
    }
}

} // namespace kst::core
