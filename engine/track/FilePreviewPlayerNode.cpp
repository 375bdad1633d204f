#include "engine/track/FilePreviewPlayerNode.h"

#include "engine/track/TrackGroupNode.h"

#include "engine/model/core/EngineObject.h"

#include "base/core/Assert.h"

namespace kst::core {

FilePreviewPlayerNode::FilePreviewPlayerNode(EngineObject& player, PreviewTrackGroupNode* trackGroup)
    : ComponentNodeWithChildren(&player), mTrackGroup(trackGroup)
{
    if (mTrackGroup != nullptr) {
        mTrackGroup->setOwner(this);
    }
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

void FilePreviewPlayerNode::doAddChildNode(std::uint32_t, EngineObjectNode*, std::size_t)
{
    BASE_ASSERT(false, "A file preview player has no child lists");
}

void FilePreviewPlayerNode::doRemoveChildNode(std::uint32_t, EngineObjectNode*, std::size_t)
{
    BASE_ASSERT(false, "A file preview player has no child lists");
}

void FilePreviewPlayerNode::doClearChildNodes(std::uint32_t)
{
    BASE_ASSERT(false, "A file preview player has no child lists");
}

} // namespace kst::core
