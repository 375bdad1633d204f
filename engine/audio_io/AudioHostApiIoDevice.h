// engine/audio_io/AudioHostApiIoDevice.h — the audio device that a host API builds for one of its device objects.
// The device object links to it while both live and tells it, on the document thread, of every bus and connection
// that the front end adds, removes or renames, so that a device with ports of its own (JACK) can follow the edits.
#pragma once

#include "engine/device/IoDevice.h"

namespace kst::preferences {

class AudioBus;
class AudioIoDeviceConnection;

class AudioHostApiIoDevice : public engine::IoDevice {
public:
    /// Clears the device object's link, so that no edit reaches a destroyed device.
    ~AudioHostApiIoDevice() override;

    // Called after the device object's list changed; the bus or connection is the one added, removed or renamed.
    // Devices without ports of their own ignore them.
    virtual void onUserDefinedOutputBusAdded(AudioBus& bus);
    virtual void onUserDefinedOutputBusRemoved(AudioBus& bus);
    virtual void onUserDefinedInputBusAdded(AudioBus& bus);
    virtual void onUserDefinedInputBusRemoved(AudioBus& bus);
    virtual void onOutputConnectionAdded(AudioIoDeviceConnection& connection);
    virtual void onOutputConnectionRemoved(AudioIoDeviceConnection& connection);
    virtual void onInputConnectionAdded(AudioIoDeviceConnection& connection);
    virtual void onInputConnectionRemoved(AudioIoDeviceConnection& connection);
    virtual void onInputBusRenamed(AudioBus& bus);
    virtual void onOutputBusRenamed(AudioBus& bus);

    /// The device object's link to this device, which the destructor clears while it still names this device;
    /// null: no device object links here.
    void setDeviceObjectLink(AudioHostApiIoDevice** link) noexcept { mDeviceObjectLink = link; }

protected:
    AudioHostApiIoDevice() = default;

private:
    AudioHostApiIoDevice** mDeviceObjectLink = nullptr;
};

} // namespace kst::preferences
