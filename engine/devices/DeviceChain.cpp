#include "engine/devices/DeviceChain.h"

#include "engine/devices/DeviceChainNode.h"

#include "engine/model/core/Device.h"
#include "engine/model/core/ListItemRefusal.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/NestedDeviceChain.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <utility>
#include <vector>

namespace kst::core {

namespace {

/// Whether item lives on after going's node goes: it has an owner, which is neither going nor below it, and
/// which awaits no deletion.
bool outlives(orrery::core::ModelObject* item, const EngineObject& going)
{
    if (item == nullptr || item->getOwner() == nullptr) {
        return false;
    }
    for (const orrery::core::ModelObject* owner = item->getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (owner == &going) {
            return false;
        }
    }
    auto* device = dynamic_cast<EngineObject*>(item);
    NodeManager* manager = NodeManager::current();
    return device != nullptr && manager != nullptr && !manager->isPendingDeletion(device);
}

} // namespace

DeviceChain::~DeviceChain()
{
    for (std::size_t index = 0; index < getPlaybackDevicesCount(); ++index) {
        stopPlaying(getPlaybackDevicesItem(index));
    }
}

void DeviceChain::insertIntoDevices(orrery::core::ModelObject* item, std::size_t index)
{
    DeviceChainBase::insertIntoDevices(item, index);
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
    for (std::size_t index = 0; index < getDevicesCount(); ++index) {
        if (!plays(getDevicesItem(index))) {
            sendDeviceNode(DeviceChainNode::LET_GO_OF_DEVICE_MESSAGE, getDevicesItem(index));
        }
    }
    DeviceChainBase::removeAllDevices();
}

void DeviceChain::insertIntoPlaybackDevices(orrery::core::ModelObject* item, std::size_t index)
{
    if (item != nullptr) {
        auto& member = DeviceChainClass::PlaybackDevicesRelationshipDefinition::in(*getClassDefinition());
        if (const char* why = whyNotToPlay(item, getPlaybackDevicesCount())) {
            refuseListItem(member, *item, why);
        }
        if (getPlaybackDevicesCount() >= MAX_PLAYBACK_DEVICES) {
            refuseListItem(member, *item, "does not fit: the chain plays the most devices it can.");
        }
    }
    DeviceChainBase::insertIntoPlaybackDevices(item, index);
    setPlayingChainOf(item, this);
    addChildNode(DeviceChainNode::PLAYBACK_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void DeviceChain::removeFromPlaybackDevices(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    DeviceChain* owner = owningChainOf(item);
    removeChildNode(DeviceChainNode::PLAYBACK_LIST, item, index);
    stopPlaying(item);
    DeviceChainBase::removeFromPlaybackDevices(item, index, deleted);
    if (owner != nullptr) {
        owner->holdIfNotPlaying(item);
    }
}

void DeviceChain::removeAllPlaybackDevices()
{
    // The owned ones go back to their chains' holds; their "devices" keep them alive meanwhile.
    std::vector<std::pair<DeviceChain*, orrery::core::ModelObject*>> owned;
    for (std::size_t index = 0; index < getPlaybackDevicesCount(); ++index) {
        stopPlaying(getPlaybackDevicesItem(index));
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
    auto& member = DeviceChainClass::PlaybackDevicesRelationshipDefinition::in(*getClassDefinition());
    for (std::size_t index = 0; index < getPlaybackDevicesCount();) {
        orrery::core::ModelObject* item = getPlaybackDevicesItem(index);
        const char* why = item != nullptr ? whyNotToPlay(item, index) : nullptr;
        if (why == nullptr) {
            setPlayingChainOf(item, this);
            ++index;
            continue;
        }
        base::core::System::getErrorStream()->println(listItemRefusal(member, *item, why) + " The entry is dropped.");
        // No node has been made from the list yet: the model's removal alone.
        DeviceChainBase::removeFromPlaybackDevices(item, index, false);
    }
}

const char* DeviceChain::whyNotToPlay(const orrery::core::ModelObject* item, std::size_t before) const
{
    if (indexOfPlaybackDevices(item) < before) {
        return "plays in this chain already.";
    }
    if (otherChainPlaying(item) != nullptr) {
        return "plays in another chain already: a device plays in one chain at a time.";
    }
    return nullptr;
}

void DeviceChain::beforeNodeGoesWith(const EngineObject& going)
{
    DeviceChainBase::beforeNodeGoesWith(going);
    // Last first, so that each removal's index is still the one list 0 has. The device's own record deletes the
    // node of one that no chain's hold takes.
    for (std::size_t index = getPlaybackDevicesCount(); index-- > 0;) {
        orrery::core::ModelObject* item = getPlaybackDevicesItem(index);
        if (otherChainPlaying(item) != nullptr || !outlives(item, going)) {
            continue;
        }
        removeChildNode(DeviceChainNode::PLAYBACK_LIST, item, index);
        stopPlaying(item);
        if (DeviceChain* owner = owningChainOf(item)) {
            owner->holdIfNotPlaying(item);
        }
    }
}

void DeviceChain::setPlayingChainOf(orrery::core::ModelObject* item, const DeviceChain* chain)
{
    if (auto* device = dynamic_cast<Device*>(item)) {
        device->setPlayingChain(chain);
    }
}

void DeviceChain::stopPlaying(orrery::core::ModelObject* item) const
{
    if (otherChainPlaying(item) == nullptr) {
        setPlayingChainOf(item, nullptr);
    }
}

const DeviceChain* DeviceChain::otherChainPlaying(const orrery::core::ModelObject* item) const
{
    const auto* device = dynamic_cast<const Device*>(item);
    const auto* chain = device != nullptr ? static_cast<const DeviceChain*>(device->getPlayingChain()) : nullptr;
    return chain != this ? chain : nullptr;
}

DeviceChain* DeviceChain::owningChainOf(orrery::core::ModelObject* item)
{
    auto* owner = item != nullptr ? dynamic_cast<DeviceChain*>(item->getOwner()) : nullptr;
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
    if (device == nullptr || device->getNode() == nullptr || NodeManager::current() == nullptr) {
        return;
    }
    EngineObjectNode* node = device->getNode();
    sendToNodeIfAny(*this, messageId, [node](engine::Arguments& arguments) { arguments.addEngineObject(node); });
}

void DeviceChain::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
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
    parts.inputMeter = mNodeInputMeter.takeInitialized(getInputMeter());
    parts.previewNotePlayer = mNodePreviewNotePlayer.takeInitialized(getPreviewNotePlayer());
    parts.preFxSource = mNodePreFxSource.takeInitialized(getPreFxAudioOutputSource());
    parts.observeInputEvents = getObserveInputEvents();
    parts.positionOfFirstInstrument = getPositionOfFirstInstrument();
    return parts;
}

} // namespace kst::core
