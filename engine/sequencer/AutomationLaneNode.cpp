#include "engine/sequencer/AutomationLaneNode.h"

#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/PermanentAutomationLane.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

namespace {

/// The engine object in slot 0 as a node; null when there is none.
EngineObjectNode* nodeArgument(const engine::Arguments* arguments) noexcept
{
    const bool present = arguments != nullptr && arguments->getCount() >= 1 &&
                         arguments->getTag(0) == engine::Arguments::ENGINE_OBJECT;
    return present ? static_cast<EngineObjectNode*>(arguments->getEngineObject(0)) : nullptr;
}

ValueAtomNode* valueNodeOf(orrery::core::ModelObject* atom)
{
    auto* object = dynamic_cast<EngineObject*>(atom);
    return object != nullptr ? dynamic_cast<ValueAtomNode*>(object->getNode()) : nullptr;
}

} // namespace

AutomationLaneNode::AutomationLaneNode(EngineObjectInterface* object) : EngineObjectNode(object) {}

AutomationLaneNode::~AutomationLaneNode()
{
    leaveValueNode();
    if (!mChainAttached) {
        delete mChain;
    }
}

void AutomationLaneNode::refresh()
{
    EngineObjectNode::refresh();
    auto* lane = getObject() != nullptr ? dynamic_cast<PermanentAutomationLane*>(&getObject()->getModelObject()) : nullptr;
    if (lane == nullptr) {
        return;
    }
    storeTimeline(EngineObject::nodeOf(lane->getArrangementTrackAutomationTimeline()));
    if (!mChainAttached) {
        delete mChain;   // never handed over: nothing else knows it
        mChain = nullptr;
    }
    ValueAtomNode* node = valueNodeOf(lane->getValueAtom());
    if (node != nullptr) {
        bind(node, node->createAutomationLaneSequencerChain());
    }
}

void AutomationLaneNode::resolveReferences(EngineObjectInterface* object)
{
    auto* lane = object != nullptr ? dynamic_cast<PermanentAutomationLane*>(&object->getModelObject()) : nullptr;
    if (mValueNode == nullptr && lane != nullptr) {
        if (ValueAtomNode* node = valueNodeOf(lane->getValueAtom())) {
            bind(node, node->createAutomationLaneSequencerChain());
        }
    }
    if (!mChainAttached) {
        attachChain();
    }
}

void AutomationLaneNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case TIMELINE_MESSAGE:
        storeTimeline(nodeArgument(arguments));
        attachChain();
        break;
    case VALUE_NODE_MESSAGE: {
        auto* node = dynamic_cast<ValueAtomNode*>(nodeArgument(arguments));
        auto* chainArguments = dynamic_cast<AutomationChainArguments*>(arguments);
        // Without a node the chain stays in the record, which frees it on the document thread.
        bind(node, node != nullptr && chainArguments != nullptr ? chainArguments->takeChain() : nullptr);
        attachChain();
        break;
    }
    default: break;
    }
}

void AutomationLaneNode::prepareForDelete()
{
    letGoOfChain();
    leaveValueNode();
    mValueNode = nullptr;
}

void AutomationLaneNode::valueNodeDeleted(ValueAtomNode& node) noexcept
{
    if (&node != mValueNode) {
        return;
    }
    mReferencing = false;   // the node took the lane off its list
    letGoOfChain();
    mValueNode = nullptr;
}

void AutomationLaneNode::leaveValueNode() noexcept
{
    if (mReferencing && mValueNode != nullptr) {
        mValueNode->removeReference(*this);
    }
    mReferencing = false;
}

void AutomationLaneNode::storeTimeline(EngineObjectNode* node) noexcept
{
    mTimeline = dynamic_cast<ArrangementAutomationTimelineNode*>(node);
}

void AutomationLaneNode::bind(ValueAtomNode* node, AutomationLaneSequencerChainBase* chain) noexcept
{
    letGoOfChain();
    if (node != mValueNode) {
        leaveValueNode();
    }
    mValueNode = node;
    mChain = chain;
}

void AutomationLaneNode::letGoOfChain() noexcept
{
    if (mChain == nullptr) {
        return;
    }
    if (!mChainAttached) {
        RetiredProcessors::instance().retire(static_cast<engine::Processable*>(mChain));
    } else if (mValueNode != nullptr && mValueNode->getAutomationChain() == mChain) {
        mValueNode->attachAutomationOutput(nullptr);
    }
    // Otherwise another lane's chain replaced it, and the value node retired it then.
    mChain = nullptr;
    mChainAttached = false;
}

void AutomationLaneNode::attachChain() noexcept
{
    if (mValueNode != nullptr && !mReferencing) {
        // Listed only here, on the audio thread or before the graph runs, where the node's list is not in use.
        mValueNode->addReference(*this);
        mReferencing = true;
    }
    if (mValueNode == nullptr || mChain == nullptr) {
        return;
    }
    if (mChainAttached && mValueNode->getAutomationChain() != mChain) {
        // Another lane's chain replaced it, and the value node retired it: it is not to be handed over again.
        mChain = nullptr;
        mChainAttached = false;
        return;
    }
    mValueNode->attachAutomationOutput(mChain);
    if (mValueNode->getAutomationChain() != mChain) {
        // A value node that plays no chains took nothing.
        mChainAttached = false;
        letGoOfChain();
        return;
    }
    mChainAttached = true;
    // Without a timeline the chain plays nothing rather than the points of a timeline that may be gone.
    mChain->setAutomationState(mTimeline != nullptr ? mTimeline->getAutomationEventTimelineNode() : nullptr);
    mChain->refreshProcessFunc();
}

} // namespace kst::core
