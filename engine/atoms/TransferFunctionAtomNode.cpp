/*
 * Ties a gain-computer node to the helper node whose shared-memory slot its processors publish
 * into. Both constructors go through adopt(), which makes this node the helper's owner and sets
 * the forwarding message. The publishing queries then read through that one helper pointer, which
 * is null without a helper or once the helper's node has gone.
 */
#include "engine/atoms/TransferFunctionAtomNode.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/RecordAccess.h"

#include "engine/model/common_atoms/TransferFunctionAtom.h"

namespace kst::common_atoms {

TransferFunctionAtomAtomNode::TransferFunctionAtomAtomNode(TransferFunctionAtom& atom) : AtomNode(&atom)
{
    // A missing helper is logged there: the node then runs its processors and publishes nothing.
    core::EngineSharedMemoryHelperNode* helperNode = core::holdHelperNodeOf(atom.getEngineAnalysisHelper(), SLOT_SIZE);
    adopt(helperNode);
    if (helperNode != nullptr) {
        // Only a helper taken through the atom is deleted by the destructor; one passed to the
        // other constructor is not.
        mHoldsHelper = true;
        holdNode(helperNode);
    }
}

TransferFunctionAtomAtomNode::TransferFunctionAtomAtomNode(core::EngineObjectInterface* object,
                                                           core::EngineSharedMemoryHelperNode* helper)
    : AtomNode(object)
{
    adopt(helper);
}

TransferFunctionAtomAtomNode::~TransferFunctionAtomAtomNode()
{
    // If the helper went first, heldNodeGoes() has cleared the pointer, so a dead node is not
    // deleted again.
    if (mHoldsHelper) {
        deleteHeldNode(mHelper);
    }
}

void TransferFunctionAtomAtomNode::adopt(core::EngineSharedMemoryHelperNode* helper) noexcept
{
    mHelper = helper;
    if (mHelper == nullptr) {
        return;
    }
    mHelper->setOwner(this);
    mHelper->refreshProcessFunc();
    mHelper->setOwnerMessageId(HELPER_FORWARDING_MESSAGE);
}

bool TransferFunctionAtomAtomNode::isPublishing() const noexcept
{
    return mHelper != nullptr && mHelper->isPublishing();
}

void* TransferFunctionAtomAtomNode::getSlotAddress() const noexcept
{
    return mHelper != nullptr ? mHelper->getSlotAddress() : nullptr;
}

void TransferFunctionAtomAtomNode::heldNodeGoes(core::EngineObjectNode& node) noexcept
{
    if (&node == static_cast<core::EngineObjectNode*>(mHelper)) {
        mHelper = nullptr;
    }
}

} // namespace kst::common_atoms
