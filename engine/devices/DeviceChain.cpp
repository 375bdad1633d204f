/*
 * Keeps the chain's node in step with two model lists: the devices the chain owns and the devices
 * it plays. A playing device's node is a child in the node's list 0; the node of an owned device
 * that does not play is held by the owning chain's node, through hold and let-go messages. Edits
 * of either list therefore move nodes between list 0 and a hold, possibly that of another chain.
 * The model and the node must see the same indices, so the order of the steps in each edit
 * matters.
 */
#include "engine/devices/DeviceChain.h"

#include "engine/devices/DeviceChainNode.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/NestedDeviceChain.h"

#include "engine/graph/Arguments.h"

#include <utility>
#include <vector>

namespace kst::core {

namespace {

// The texts cover a device already in this list, one playing elsewhere and a full list; each
// begins at its verb and leaves naming the device to its user.
const PlaybackListRules PLAYBACK_RULES{MAX_PLAYBACK_DEVICES, "plays in this chain already.",
                                       "plays in another chain already: a device plays in one chain at a time.",
                                       "does not fit: the chain plays the most devices it can."};

} // namespace

DeviceChain::~DeviceChain()
{
    // Done here because the lists belong to the base classes, whose destructors run after this
    // body.
    playbackList().stopPlayingEvery();
}

void DeviceChain::insertIntoDevices(orrery::core::ModelObject* item, std::size_t index)
{
    DeviceChainBase::insertIntoDevices(item, index);
    // Called for its effect: sendDeviceNode sends nothing for a device that has no node yet.
    EngineObject::initializedNodeOf(item);
    if (!plays(item)) {
        sendDeviceNode(DeviceChainNode::HOLD_DEVICE_MESSAGE, item);
    }
}

void DeviceChain::removeFromDevices(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // Before the removal, which may queue the device's own delete record.
    if (!plays(item)) {
        sendDeviceNode(DeviceChainNode::LET_GO_OF_DEVICE_MESSAGE, item);
    }
    DeviceChainBase::removeFromDevices(item, index, deleted);
}

void DeviceChain::removeAllDevices()
{
    // The let-go messages go out first, since the loop reads the list that the base call empties.
    // Playing devices are skipped: they are in list 0, not in the hold.
    for (std::size_t index = 0; index < getDevicesCount(); ++index) {
        if (!plays(getDevicesItem(index))) {
            sendDeviceNode(DeviceChainNode::LET_GO_OF_DEVICE_MESSAGE, getDevicesItem(index));
        }
    }
    DeviceChainBase::removeAllDevices();
}

void DeviceChain::insertIntoPlaybackDevices(orrery::core::ModelObject* item, std::size_t index)
{
    // Comes before any change, so that a refused device leaves the list and the node as they were.
    playbackList().refuseIfNotToPlay(item);
    DeviceChainBase::insertIntoPlaybackDevices(item, index);
    playbackList().play(item);
    addChildNode(DeviceChainNode::PLAYBACK_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void DeviceChain::removeFromPlaybackDevices(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // The owner is looked up while the item is still untouched, and list 0 gives up its child
    // while the index still names it. The hold comes last because holdIfNotPlaying asks whether
    // the device plays, which must by then be answered without this entry.
    DeviceChain* owner = owningChainOf(item);
    removeChildNode(DeviceChainNode::PLAYBACK_LIST, item, index);
    playbackList().stopPlaying(item);
    DeviceChainBase::removeFromPlaybackDevices(item, index, deleted);
    if (owner != nullptr) {
        owner->holdIfNotPlaying(item);
    }
}

void DeviceChain::removeAllPlaybackDevices()
{
    // The owned ones go back to their chains' holds; their "devices" keep them alive meanwhile.
    std::vector<std::pair<DeviceChain*, orrery::core::ModelObject*>> owned;
    playbackList().stopPlayingEvery();
    for (std::size_t index = 0; index < getPlaybackDevicesCount(); ++index) {
        // Each device is paired with its own chain, as one list can play devices of several
        // owners. A device that no chain lists among its devices is left out and gets no hold.
        if (DeviceChain* owner = owningChainOf(getPlaybackDevicesItem(index))) {
            owned.emplace_back(owner, getPlaybackDevicesItem(index));
        }
    }
    clearChildNodes(DeviceChainNode::PLAYBACK_LIST);
    if (getPlaybackDevicesCount() != 0) {
        DeviceChainBase::removeAllPlaybackDevices();
    }
    for (const auto& [owner, device] : owned) {
        owner->holdIfNotPlaying(device);
    }
}

void DeviceChain::onRead()
{
    DeviceChainBase::onRead();
    updateDerivedState();
}

void DeviceChain::updateDerivedState()
{
    DeviceChainBase::updateDerivedState();
    playbackList().dropEntriesNotToPlay();
}

void DeviceChain::beforeNodeGoesWith(const EngineObject& going)
{
    DeviceChainBase::beforeNodeGoesWith(going);
    // Each removal's index is still the one list 0 has. The device's own record deletes the node of one that no
    // chain's hold takes.
    playbackList().stopPlayingWhatLivesOn(going, [this](orrery::core::ModelObject* item, std::size_t index) {
        // List 0 gives the node up before the owner's hold takes it, as in
        // removeFromPlaybackDevices.
        removeChildNode(DeviceChainNode::PLAYBACK_LIST, item, index);
        if (DeviceChain* owner = owningChainOf(item)) {
            owner->holdIfNotPlaying(item);
        }
    });
}

PlaybackList DeviceChain::playbackList()
{
    // Built anew on each call, so whatever must last between calls has to lie in the chain, not in
    // this object.
    return PlaybackList(*this, DeviceChainClass::PlaybackDevicesRelationshipDefinition::in(*getClassDefinition()),
                        PLAYBACK_RULES);
}

DeviceChain* DeviceChain::owningChainOf(orrery::core::ModelObject* item)
{
    auto* owner = item != nullptr ? dynamic_cast<DeviceChain*>(item->getOwner()) : nullptr;
    // Being the owner is not enough, the item must be among the owner's devices. indexOfDevices
    // answers the count for an item it does not find: with 3 devices, 0 to 2 are hits and 3 gives
    // null.
    return owner != nullptr && owner->indexOfDevices(item) != owner->getDevicesCount() ? owner : nullptr;
}

void DeviceChain::holdIfNotPlaying(orrery::core::ModelObject* item) const
{
    // A device that no list of this chain plays has no other owner than this chain's node, whichever chain it
    // stopped playing in; one that still plays here stays list 0's.
    if (!plays(item)) {
        sendDeviceNode(DeviceChainNode::HOLD_DEVICE_MESSAGE, item);
    }
}

void DeviceChain::sendDeviceNode(std::uint32_t messageId, orrery::core::ModelObject* item) const
{
    auto* device = dynamic_cast<EngineObject*>(item);
    // Without a node on the device or a current node manager there is nothing to hold or let go,
    // so the call does nothing.
    if (device == nullptr || device->getNode() == nullptr || NodeManager::current() == nullptr) {
        return;
    }
    EngineObjectNode* node = device->getNode();
    sendToNodeIfAny(*this, messageId, [node](engine::Arguments& arguments) { arguments.addEngineObject(node); });
}

void DeviceChain::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A played-note message ends here even when its first argument is missing or no float; it is
    // then dropped, not passed to the base.
    if (messageId != DeviceChainNode::PLAYED_NOTE_MESSAGE) {
        DeviceChainBase::handleNodeMessage(messageId, arguments);
        return;
    }
    if (arguments != nullptr && arguments->getCount() >= 1 && arguments->getTag(0) == engine::Arguments::FLOAT) {
        eventPlayedOnEngine(arguments->getFloat(0));
    }
}

bool DeviceChain::isNestedChainsOwn() const
{
    const auto* nested = dynamic_cast<const NestedDeviceChain*>(getOwner());
    // The owner must also name this chain as its device chain; merely being owned by a nested
    // chain does not count.
    return nested != nullptr && nested->getDeviceChain() == this;
}

EngineObjectNode* DeviceChain::instantiateNode()
{
    if (isNestedChainsOwn()) {
        return nullptr;
    }
    return new DeviceChainNode(this, takeNodeParts());
}

DeviceChainNodeParts DeviceChain::takeNodeParts()
{
    DeviceChainNodeParts parts;
    // The two settings below are copied as they stand now; later changes do not reach the node
    // through these parts.
    parts.inputMeter = mNodeInputMeter.takeInitialized(getInputMeter());
    parts.previewNotePlayer = mNodePreviewNotePlayer.takeInitialized(getPreviewNotePlayer());
    parts.preFxSource = mNodePreFxSource.takeInitialized(getPreFxAudioOutputSource());
    parts.observeInputEvents = getObserveInputEvents();
    parts.positionOfFirstInstrument = getPositionOfFirstInstrument();
    return parts;
}

} // namespace kst::core
