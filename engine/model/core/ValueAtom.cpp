/*
 * Links a parameter's model object to its engine node in both directions. Outward go the value
 * with the preset flag, the adjustment and restore messages, the nodes of the modulation mappings
 * and the node of the track the atom lies in. Inward come the node's reports, which are recorded
 * on the atom or passed on as controller touches. Entering or leaving an observer updates the
 * preview mark, on which the search for the track depends, and adjusts the document's count of
 * input kinds. The typed atoms reach the node through the protected sendValueToNode overloads.
 */
#include "engine/model/core/ValueAtom.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DeviceChainPreviewSession.h"
#include "engine/model/core/HardwareControlMappings.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/TrackValueNodeLink.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ObjectManager.h"

#include <atomic>

namespace kst::core {

// Counting an atom into the document and counting it out both ask here, so the answer has to stay
// the same for as long as the atom is in the tree; otherwise one kind's count would keep an atom
// that has left.
std::optional<UserInputKind> userInputKindOf(const orrery::core::ModelObject& object)
{
    if (dynamic_cast<const DecimalValueAtom*>(&object) != nullptr) {
        return UserInputKind::DECIMAL;
    }
    if (dynamic_cast<const IndexedValueAtom*>(&object) != nullptr) {
        return UserInputKind::INTEGER;
    }
    if (dynamic_cast<const BooleanValueAtom*>(&object) != nullptr) {
        return UserInputKind::BOOLEAN;
    }
    return std::nullopt;
}

void ValueAtom::attachedToObserver(orrery::core::ModelObject* observer)
{
    ValueAtomBase::attachedToObserver(observer);
    // Has to come before sendTrackNodeToNode, which reads the mark through getTrackForValueNode:
    // an atom entering a preview session must send null and not the node of a track above it.
    followPreviewSession(observer, true);
    if (auto* document = dynamic_cast<KestrelDocument*>(observer)) {
        if (const std::optional<UserInputKind> kind = userInputKindOf(*this)) {
            document->valueAtomEntered(*kind);
        }
    }
    // Runs for an observer of whatever class, since the track is looked up through the chain of
    // owners and not taken from the observer.
    sendTrackNodeToNode();
}

void ValueAtom::detachedFromObserver(orrery::core::ModelObject* observer, bool deleted)
{
    ValueAtomBase::detachedFromObserver(observer, deleted);
    followPreviewSession(observer, false);
    if (auto* document = dynamic_cast<KestrelDocument*>(observer)) {
        if (const std::optional<UserInputKind> kind = userInputKindOf(*this)) {
            document->valueAtomLeft(*kind);
        }
    }
    if (auto* node = dynamic_cast<ValueAtomNode*>(getNode())) {
        // The node forgets the track it left, whose node may go before it; whatever the atom comes under next
        // tells it its track anew.
        node->stopWaitingForTrackNode();
        sendToNodeIfAny(*this, ValueAtomNode::TRACK_NODE_MESSAGE,
                        [](engine::Arguments& arguments) { arguments.addEngineObject(nullptr); });
    }
}

void ValueAtom::followPreviewSession(const orrery::core::ModelObject* observer, bool entered)
{
    // Observers of other classes leave the mark alone, so an atom inside a preview session stays
    // previewed when it leaves one of those.
    if (dynamic_cast<const DeviceChainPreviewSession*>(observer) != nullptr) {
        mPreviewed = entered;
    }
}

void ValueAtom::insertIntoModulationMappings(orrery::core::ModelObject* item, std::size_t index)
{
    ValueAtomBase::insertIntoModulationMappings(item, index);
    addChildNode(MODULATION_MAPPINGS_CHILD_LIST, item, index);
}

void ValueAtom::removeFromModulationMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // Read before the base call below takes the entry out of the list; an index past the end gives
    // null instead of a read outside the list.
    orrery::core::ModelObject* listed =
        index < getModulationMappingsCount() ? getModulationMappingsItem(index) : nullptr;
    removeChildNode(MODULATION_MAPPINGS_CHILD_LIST, listed, index);
    ValueAtomBase::removeFromModulationMappings(item, index, deleted);
}

void ValueAtom::removeAllModulationMappings()
{
    // Also for an empty list: the record costs little, and the node's list is empty whatever came before.
    clearChildNodes(MODULATION_MAPPINGS_CHILD_LIST);
    ValueAtomBase::removeAllModulationMappings();
}

void ValueAtom::notifyEngineStartedAdjusting()
{
    sendWithoutArguments(STARTED_ADJUSTING_MESSAGE);
}

void ValueAtom::notifyEngineFinishedAdjusting()
{
    sendWithoutArguments(FINISHED_ADJUSTING_MESSAGE);
}

void ValueAtom::askEngineToRestoreAutomationControl()
{
    sendWithoutArguments(RESTORE_AUTOMATION_CONTROL_MESSAGE);
}

void ValueAtom::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case ValueAtomNode::MANUAL_OVERRIDE_MESSAGE:
        // A record that fails this test is dropped: the break keeps it from the base class as
        // well.
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            setIsManualOverrideAndReport(arguments->getBool(0));
        }
        break;
    case ValueAtomNode::PLAYING_CLIP_AUTOMATION_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            setIsPlayingClipAutomationAndReport(arguments->getBool(0));
        }
        break;
    case ValueAtomNode::HARDWARE_TOUCH_BEGAN_MESSAGE: beginTouchByController(); break;
    case ValueAtomNode::HARDWARE_TOUCH_ENDED_MESSAGE: endTouchByController(); break;
    default: ValueAtomBase::handleNodeMessage(messageId, arguments); break;
    }
}

HardwareControlMappings* ValueAtom::hardwareControlMappingsOf(const engine::Arguments& arguments,
                                                              const orrery::core::ModelObject& receiver)
{
    // Slot 0 holds the value itself, so the id is looked for in slot 1, and an id of 0 means no
    // mappings. An id that belongs to an object of another class ends as null through the cast at
    // the end.
    if (arguments.getCount() < 2 || arguments.getTag(1) != engine::Arguments::INT32 || arguments.getInt32(1) == 0) {
        return nullptr;
    }
    orrery::core::ObjectManager* manager = orrery::core::ObjectManager::getObjectManager(&receiver);
    orrery::core::ModelObject* object = manager != nullptr ? manager->getObjectById(arguments.getInt32(1)) : nullptr;
    return dynamic_cast<HardwareControlMappings*>(object);
}

TrackValueNodeLink* ValueAtom::getTrackForValueNode() const
{
    if (isPreviewed()) {
        return nullptr;
    }
    // Climbs from the direct owner and stops at the first match, so of two such owners, one above
    // the other, the inner one is returned.
    for (orrery::core::ModelObject* owner = getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (auto* track = dynamic_cast<TrackValueNodeLink*>(owner)) {
            return track;
        }
    }
    return nullptr;
}

void ValueAtom::sendTrackNodeToNode()
{
    auto* node = dynamic_cast<ValueAtomNode*>(getNode());
    if (node == nullptr) {
        return;
    }
    TrackValueNodeLink* track = getTrackForValueNode();
    EngineObjectNode* trackNode = track != nullptr ? track->getTrackNodeForValueNodes() : nullptr;
    // Only a track that has no node yet leaves this node waiting. With no track, or with the
    // track's node at hand, an earlier wait is ended, so the node does not stay on the list of a
    // track it no longer belongs to.
    if (track != nullptr && trackNode == nullptr) {
        track->addPendingValueAtomNode(*node);
    } else {
        node->stopWaitingForTrackNode();
    }
    sendToNodeIfAny(*this, ValueAtomNode::TRACK_NODE_MESSAGE,
                    [trackNode](engine::Arguments& arguments) { arguments.addEngineObject(trackNode); });
}

void ValueAtom::sendWithoutArguments(std::uint32_t messageId)
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), messageId, nullptr);
    }
}

// The member pointer selects the typed adder, so double, bool and int32 values share one record
// layout: the value in slot 0, the preset flag in slot 1.
template <typename Value>
void ValueAtom::sendValueRecord(void (engine::Arguments::*add)(Value), Value value)
{
    sendToNodeIfAny(*this, VALUE_MESSAGE, [&](engine::Arguments& arguments) {
        (arguments.*add)(value);
        // A relaxed load yields the flag alone and orders no other memory, so nothing else written
        // beside the flag may be relied on here.
        arguments.addBool(gIsAssigningPreset.load(std::memory_order_relaxed));   // written by publishSetting
    });
}

// The overload chosen by the argument's type decides the type of slot 0, so a caller has to pass
// exactly the type its node reads.
void ValueAtom::sendValueToNode(double value)
{
    sendValueRecord(&engine::Arguments::addDouble, value);
}

void ValueAtom::sendValueToNode(bool value)
{
    sendValueRecord(&engine::Arguments::addBool, value);
}

void ValueAtom::sendValueToNode(std::int32_t value)
{
    sendValueRecord(&engine::Arguments::addInt32, value);
}

} // namespace kst::core
