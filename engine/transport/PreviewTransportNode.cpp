/*
 * Chooses between the caller's context and one stepped from the preview's own transport.
 * contextForBlock makes the choice, and stepTransport advances the held transport node and refills
 * mContext in place. The pointers it returns stay the node's own, and their contents change at the
 * next step.
 */
#include "engine/transport/PreviewTransportNode.h"

#include "engine/transport/PreviewTransport.h"
#include "engine/transport/TransportNodes.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

PreviewTransportNode::PreviewTransportNode(PreviewTransport& transport, TransportNode* transportNode)
    : ComponentNode(&transport), mTransportNode(transportNode),
      mUseDocumentTransport(transport.getUseDocumentTransport())
{
    hold(mTransportNode);
}

PreviewTransportNode::~PreviewTransportNode()
{
    deleteHeldNode(mTransportNode);
}

void PreviewTransportNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == USE_DOCUMENT_TRANSPORT_MESSAGE && hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mUseDocumentTransport = arguments->getBool(0);
    }
}

const engine::Context* PreviewTransportNode::contextForBlock(const engine::Context* block, bool again) noexcept
{
    // While the document's context is used, the preview's transport is not stepped and mContext
    // keeps its last state.
    if (mUseDocumentTransport || mTransportNode == nullptr) {
        return block;
    }
    // The first call for a block must come with again unset, or the caller gets the previous
    // block's context.
    if (!again) {
        stepTransport(*block);
    }
    return &mContext;
}

void PreviewTransportNode::stepTransport(const engine::Context& block) noexcept
{
    // The transport steps as the document node steps its own, with the project's latency the block carries.
    const std::int32_t latency = block.processingDelay;
    mTransportNode->processBlock(&block, latency);
    mTransportNode->fillContext(&block, &mContext, latency);
    for (std::uint32_t shift = 1; shift <= engine::Context::MAX_OVERSAMPLING_SHIFT; ++shift) {
        // Each form is derived from mContext, so fillContext has to come first. Shift 3, for
        // example, fills index 2, the 8x form.
        mOversampledContexts[shift - 1].oversample(mContext, shift);
        mContext.oversampled[shift - 1] = &mOversampledContexts[shift - 1];
    }
    // The finish reads the block's transport section (its loop wrap and jump): the preview's own, not the
    // project's.
    mTransportNode->finishBlock(&mContext);
}

void PreviewTransportNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    // Clearing the pointer makes contextForBlock fall back to the caller's context and keeps the
    // destructor from touching a node that is gone.
    if (&node == mTransportNode) {
        mTransportNode = nullptr;
    }
}

void PreviewTransportNode::printTree(int level) const
{
    ComponentNode::printTree(level);
    if (mTransportNode != nullptr) {
        mTransportNode->printTree(level + 1);
    }
}

} // namespace kst::core
