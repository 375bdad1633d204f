/*
 * Passes edits of the input and output connection lists on to the linked engine device. Each edit
 * runs the generated base method first and then hands the connection to the matching hook through
 * tellEngineDevice, which does nothing when no device is linked. Removals and clears hold
 * references of their own across the base call, so the hook still gets a live connection.
 */
#include "engine/model/preferences/ConnectableAudioIoDevice.h"

#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/model/preferences/AudioIoDeviceConnection.h"

namespace kst::preferences {

void ConnectableAudioIoDevice::insertIntoAudioInputConnections(orrery::core::ModelObject* item, std::size_t index)
{
    ConnectableAudioIoDeviceBase::insertIntoAudioInputConnections(item, index);
    tellEngineDevice(&AudioHostApiIoDevice::onInputConnectionAdded, item);
}

void ConnectableAudioIoDevice::removeFromAudioInputConnections(orrery::core::ModelObject* item, std::size_t index,
                                                               bool deleted)
{
    // The list may hold the last reference.
    const base::core::SmartPtr<orrery::core::ModelObject> connection(item);
    ConnectableAudioIoDeviceBase::removeFromAudioInputConnections(item, index, deleted);
    tellEngineDevice(&AudioHostApiIoDevice::onInputConnectionRemoved, item);
}

void ConnectableAudioIoDevice::clearAudioInputConnections()
{
    // A copy, not a reference: the base call empties the member, and the copied pointers keep the
    // connections alive until their hooks have run.
    const auto connections = mAudioInputConnections;
    ConnectableAudioIoDeviceBase::clearAudioInputConnections();
    connectionsLeft(connections, &AudioHostApiIoDevice::onInputConnectionRemoved);
}

void ConnectableAudioIoDevice::insertIntoAudioOutputConnections(orrery::core::ModelObject* item, std::size_t index)
{
    ConnectableAudioIoDeviceBase::insertIntoAudioOutputConnections(item, index);
    tellEngineDevice(&AudioHostApiIoDevice::onOutputConnectionAdded, item);
}

void ConnectableAudioIoDevice::removeFromAudioOutputConnections(orrery::core::ModelObject* item, std::size_t index,
                                                                bool deleted)
{
    // Keeps item alive for the hook after the list has let go of it.
    const base::core::SmartPtr<orrery::core::ModelObject> connection(item);
    ConnectableAudioIoDeviceBase::removeFromAudioOutputConnections(item, index, deleted);
    tellEngineDevice(&AudioHostApiIoDevice::onOutputConnectionRemoved, item);
}

void ConnectableAudioIoDevice::clearAudioOutputConnections()
{
    const auto connections = mAudioOutputConnections;
    ConnectableAudioIoDeviceBase::clearAudioOutputConnections();
    connectionsLeft(connections, &AudioHostApiIoDevice::onOutputConnectionRemoved);
}

void ConnectableAudioIoDevice::connectionsLeft(
    const std::vector<base::core::SmartPtr<orrery::core::ModelObject>>& connections, Hook hook)
{
    // This walks the caller's copy, so a hook that edits the device's own list does not disturb
    // the loop.
    for (const auto& connection : connections) {
        tellEngineDevice(hook, connection.get());
    }
}

// Taking the hook as a member pointer lets all edits share one link check and one cast. A null
// item or one of another class fails the cast and is skipped silently.
void ConnectableAudioIoDevice::tellEngineDevice(Hook hook, orrery::core::ModelObject* item)
{
    auto* connection = dynamic_cast<AudioIoDeviceConnection*>(item);
    AudioHostApiIoDevice* device = getEngineDevice();
    if (device != nullptr && connection != nullptr) {
        (device->*hook)(*connection);
    }
}

} // namespace kst::preferences
