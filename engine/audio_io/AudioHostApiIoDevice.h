// engine/audio_io/AudioHostApiIoDevice.h — the audio device that a host API builds for one of its device objects.
// The device object links to it while both live and tells it, on the document thread, of every bus and connection
// that the front end adds, removes or renames, so that a device with ports of its own (JACK) can follow the edits.
// The transport asks the device to start and stop it, so that a device with a transport of its own (JACK) can
// lead or follow it.
#pragma once

#include "engine/audio_io/DeviceTransport.h"
#include "engine/io_device/IoDevice.h"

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

    // The transport's hooks. The defaults leave the transport to itself: it starts and stops its own playback
    // and tells the front end; a device with a transport of its own (JACK) leads it instead. The transport does
    // not call them while the device base marks the audio thread dead.

    /// Audio thread: the transport node is ready to start. The default plays it, or leaves it waiting for the
    /// Ableton Link session it follows to reach the start point.
    virtual void startTransport(DeviceTransport& transport);
    /// Document thread: the transport's object was asked to start while the device runs normally. The default
    /// answers at once that the transport is starting.
    virtual void requestTransportStart(DeviceTransportObject& transport);
    /// Audio thread: the transport node got a stop request. The default stops it.
    virtual void stopTransport(DeviceTransport& transport);

    /// The device object's link to this device, which the destructor clears while it still names this device;
    /// null: no device object links here.
    void setDeviceObjectLink(AudioHostApiIoDevice** link) noexcept { mDeviceObjectLink = link; }

protected:
    AudioHostApiIoDevice() = default;

private:
    AudioHostApiIoDevice** mDeviceObjectLink = nullptr;
};

} // namespace kst::preferences
