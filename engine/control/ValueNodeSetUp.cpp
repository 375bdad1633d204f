/*
 * Fills in a new value node from its value atom and posts the node's changes back to its object,
 * whatever the value type. While the node is built, the atom yields its flags, helper node, track
 * node and mapping nodes. A track that has no node yet puts the value node on its pending list,
 * and trackNodeOf reads a track node out of message arguments. The post functions fill an argument
 * record and pass it to NodeManager, and they give up quietly when no record can be had.
 */
#include "engine/control/ValueNodeSetUp.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/RecordAccess.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/ValueAtom.h"

#include "engine/node/DocumentNodeServices.h"
#include "engine/node/HardwareControlSource.h"
#include "engine/node/NodeManager.h"
#include "engine/node/TrackNodeLink.h"
#include "engine/node/TrackValueNodeLink.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include <cstdint>

namespace kst::core {

// The result is a snapshot: settings changed on the atom afterwards do not reach flags already
// returned.
std::uint8_t initialValueNodeFlags(const ValueAtom& atom)
{
    std::uint8_t flags = ValueAtomNode::FIRST_BLOCK;
    flags |= atom.getIsManualOverride() ? ValueAtomNode::MANUAL_OVERRIDE : 0;
    flags |= atom.getAllowAutomation() ? ValueAtomNode::AUTOMATION_ALLOWED : 0;
    flags |= atom.getHasTrackAutomation() ? ValueAtomNode::HAS_TRACK_AUTOMATION : 0;
    flags |= atom.getIsPlayingClipAutomation() ? ValueAtomNode::PLAYING_CLIP_AUTOMATION : 0;
    return flags;
}

EngineSharedMemoryHelperNode* holdValueHelperNode(ValueAtom& atom, ValueAtomNode& node, std::size_t recordSize)
{
    if (atom.getEngineSharedMemoryHelper() == nullptr) {
        return nullptr;
    }
    // This can be null even though the atom has a helper, so the owner and message id are set only
    // on a node that was found.
    EngineSharedMemoryHelperNode* helper = holdHelperNodeOf(atom.getEngineSharedMemoryHelper(), recordSize);
    if (helper != nullptr) {
        helper->setOwner(&node);
        helper->setOwnerMessageId(static_cast<std::int32_t>(ValueAtomNode::PUBLISHING_MESSAGE));
    }
    return helper;
}

TrackNodeLink* linkValueNodeToTrack(ValueAtom& atom, ValueAtomNode& node)
{
    TrackValueNodeLink* track = atom.getTrackForValueNode();
    if (track == nullptr) {
        return nullptr;
    }
    // A track node of another type makes the result null without queuing the value node, so null
    // alone does not tell a caller that the node is waiting.
    if (EngineObjectNode* trackNode = track->getTrackNodeForValueNodes()) {
        return dynamic_cast<TrackNodeLink*>(trackNode);
    }
    track->addPendingValueAtomNode(node);
    return nullptr;
}

void addModulationMappingNodes(ValueAtomNode& node)
{
    auto* atom = node.getObject() != nullptr ? dynamic_cast<ValueAtom*>(&node.getObject()->getModelObject()) : nullptr;
    if (atom == nullptr) {
        return;
    }
    // Each goes to the end of the list: a mapping without a node takes no place in it.
    for (std::size_t index = 0; index < atom->getModulationMappingsCount(); ++index) {
        // With mappings A, B and C and no node for B, an empty list receives A and then C, so a
        // place in the node's list is not the mapping's index in the atom.
        if (EngineObjectNode* mapping = EngineObject::nodeOf(atom->getModulationMappingsItem(index))) {
            node.addChildNode(ValueAtom::MODULATION_MAPPINGS_CHILD_LIST, mapping, SIZE_MAX);
        }
    }
}

DocumentNodeServices* findDocumentNodeServices(const EngineObjectNode* from) noexcept
{
    // The search starts at the owner, so from itself is not tested, and the nearest match wins.
    for (engine::Processable* owner = from != nullptr ? from->getOwner() : nullptr; owner != nullptr;
         owner = owner->getOwner()) {
        if (auto* services = dynamic_cast<DocumentNodeServices*>(owner)) {
            return services;
        }
    }
    return nullptr;
}

TrackNodeLink* trackNodeOf(const engine::Arguments* arguments) noexcept
{
    // The count is checked before the tag because slot 0 need not exist, and the tag before the
    // object is read. The static_cast below relies on that object being an EngineObjectNode.
    if (arguments == nullptr || arguments->getCount() < 1 || arguments->getTag(0) != engine::Arguments::ENGINE_OBJECT) {
        return nullptr;
    }
    auto* node = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
    return node != nullptr ? dynamic_cast<TrackNodeLink*>(node) : nullptr;
}

namespace {

// The add member decides the type of slot 0, and slot 1 holds the source id, so a receiver reads
// the value first.
template <typename Value>
void postValue(ValueAtomNode& node, std::uint32_t messageId, void (engine::Arguments::*add)(Value), Value value,
               std::int32_t sourceId)
{
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;
    }
    (arguments->*add)(value);
    arguments->addInt32(sourceId);
    NodeManager::sendMessageToComponent(node.getObject(), messageId, arguments);
}

} // namespace

std::int32_t userInputSourceIdOf(const EngineObjectNode* source) noexcept
{
    const auto* control = dynamic_cast<const HardwareControlSource*>(source);
    return control != nullptr ? control->getControlObjectId() : 0;
}

void postValueMessage(ValueAtomNode& node, std::uint32_t messageId, double value, std::int32_t sourceId)
{
    postValue(node, messageId, &engine::Arguments::addDouble, value, sourceId);
}

void postValueMessage(ValueAtomNode& node, std::uint32_t messageId, std::int32_t value, std::int32_t sourceId)
{
    postValue(node, messageId, &engine::Arguments::addInt32, value, sourceId);
}

void postValueMessage(ValueAtomNode& node, std::uint32_t messageId, bool value, std::int32_t sourceId)
{
    postValue(node, messageId, &engine::Arguments::addBool, value, sourceId);
}

// Carries the switch alone, with no source id in a second slot, and so does not go through
// postValue.
void postManualOverride(ValueAtomNode& node, bool on)
{
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;
    }
    arguments->addBool(on);
    NodeManager::sendMessageToComponent(node.getObject(), ValueAtomNode::MANUAL_OVERRIDE_MESSAGE, arguments);
}

} // namespace kst::core
