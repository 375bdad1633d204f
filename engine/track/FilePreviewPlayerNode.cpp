/*
 * Joins a preview track group and its transport under one player node and decides in each block
 * whether the group's tracks are offered for rendering. The constructor registers both nodes with
 * hold, and heldNodeGoes clears the pointer of one that leaves, so the methods that walk the tree
 * test for null first.
 */
#include "engine/track/FilePreviewPlayerNode.h"

#include "engine/track/TrackGroupNode.h"

#include "engine/transport/PreviewTransportNode.h"

#include "engine/model/core/EngineObject.h"
#include "engine/node/NodeMessageArguments.h"

namespace kst::core {

FilePreviewPlayerNode::FilePreviewPlayerNode(EngineObject& player, PreviewTrackGroupNode* trackGroup,
                                             PreviewTransportNode* transport, bool isShown)
    : ComponentNodeWithChildren(&player), mTrackGroup(trackGroup), mTransport(transport), mIsShown(isShown)
{
    hold(mTrackGroup);
    hold(mTransport);
}

FilePreviewPlayerNode::~FilePreviewPlayerNode()
{
    deleteHeldNode(mTransport);
    deleteHeldNode(mTrackGroup);
}

void FilePreviewPlayerNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // An "is_shown" message without a leading bool ends here: it leaves mIsShown as it was and
    // does not reach the base class.
    if (messageId != IS_SHOWN_MESSAGE) {
        ComponentNodeWithChildren::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mIsShown = arguments->getBool(0);
    }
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
    // A hidden or empty player keeps its transport where it is: it runs only in blocks in which the player renders.
    if (!mIsShown || mTrackGroup == nullptr || mTrackGroup->getMainTracks().empty() ||
        !mTrackGroup->shouldProcessChildren()) {
        return;
    }
    // All tracks of the group get this one context, so they share a single transport step per
    // block.
    const engine::Context* groupContext =
        mTransport != nullptr ? mTransport->contextForBlock(context, list.isOverflowWalk()) : context;
    mTrackGroup->collectProcessingEntries(groupContext, list);
}

void FilePreviewPlayerNode::printTree(int level) const
{
    ComponentNodeWithChildren::printTree(level);
    if (mTransport != nullptr) {
        mTransport->printTree(level + 1);
    }
    if (mTrackGroup != nullptr) {
        mTrackGroup->printTree(level + 1);
    }
}

// A pointer left in place would still be read by the collecting walk and the destructor. With the
// group gone the player offers nothing; with only the transport gone its tracks take the block's
// own context.
void FilePreviewPlayerNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    ComponentNodeWithChildren::heldNodeGoes(node);
    if (&node == mTrackGroup) {
        mTrackGroup = nullptr;
    } else if (&node == mTransport) {
        mTransport = nullptr;
    }
}

} // namespace kst::core
