/*
 * Stores the value atom or arrangement timeline set on a lane and tells the lane's node of it.
 * Both setters store through the base class first and stop there while the lane has no node;
 * otherwise they send a message that names the target's node.
 */
#include "engine/sequencer/PermanentAutomationLane.h"

#include "engine/sequencer/AutomationLaneNode.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void PermanentAutomationLane::setValueAtom(orrery::core::ModelObject* value)
{
    PermanentAutomationLaneBase::setValueAtom(value);
    if (getNode() == nullptr) {
        return;
    }
    auto* atom = dynamic_cast<EngineObject*>(value);
    auto* valueNode = atom != nullptr ? dynamic_cast<ValueAtomNode*>(atom->getNode()) : nullptr;
    auto* arguments =
        new AutomationChainArguments(valueNode != nullptr ? valueNode->createAutomationLaneSequencerChain() : nullptr);
    // A null node is added too, so the message still tells the lane's node that there is no atom
    // node.
    arguments->addEngineObject(static_cast<EngineObjectNode*>(valueNode));
    sendMessageToNode(getNode(), AutomationLaneNode::VALUE_NODE_MESSAGE, arguments);
}

void PermanentAutomationLane::setArrangementTrackAutomationTimeline(orrery::core::ModelObject* value)
{
    PermanentAutomationLaneBase::setArrangementTrackAutomationTimeline(value);
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(EngineObject::nodeOf(value));
    sendMessageToNode(getNode(), AutomationLaneNode::TIMELINE_MESSAGE, arguments);
}

} // namespace kst::core
