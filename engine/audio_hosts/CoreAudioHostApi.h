// engine/audio_hosts/CoreAudioHostApi.h — CoreAudio, the host API of the engine's own platform. Loading gives
// the HAL no run loop (so that its notifications arrive on its own thread), finds the HAL plug-in, listens for
// device-list changes and creates a private aggregate device for joining separate input and output devices.
// Scanning lists the devices to the front end and watches each for appearing and vanishing; analysing reports a
// device's channels, names, rates and block sizes. HAL notifications only log and post actions: the work runs
// on the document thread.
#pragma once

#include "engine/model/preferences/CoreAudioHostApiBase.h"

#include "platform/coreaudio/CoreAudio.h"

#include <vector>

namespace kst::preferences {

/// Document thread, except hardwarePropertyListener (the HAL's notification thread).
class CoreAudioHostApi : public CoreAudioHostApiBase {
public:
    using CoreAudioHostApiBase::CoreAudioHostApiBase;
    /// Unloads a loaded host API, so that no HAL listener outlives it.
    ~CoreAudioHostApi() override;

    void updateDeviceMetadata(AudioIoDevice* audioIoDevice) override;
    void scanDevices() override;
    /// IOException "CoreAudio error: " + the status name, or "Could not determine ID of CoreAudio abstraction
    /// layer.", when a step fails; the loaded flag then stays clear.
    void loadApi() override;
    void unloadApi() override;
    /// IOException "Internal error: API not loaded.", "No output device selected." or "Selected output device
    /// not available.".
    base::core::SmartPtr<engine::IoDevice> createIoDevice() override;

    /// A monitored device appeared or vanished: analyses again, while loaded, each configured device that
    /// resolves to it or to none.
    void deviceStateChanged(platform::AudioDeviceID device);
    platform::AudioDeviceID getAggregateDeviceId() const noexcept { return mAggregateDeviceId; }

    static platform::OSStatus hardwarePropertyListener(platform::AudioObjectID object, std::uint32_t count,
                                                       const platform::AudioObjectPropertyAddress* addresses,
                                                       void* clientData);

private:
    void createAggregateDevice();
    /// Lists the devices, retrying a failed listing; empty lists after five failures.
    void listDevices(std::vector<platform::AudioDeviceID>& inputs, std::vector<platform::AudioDeviceID>& outputs);
    void addSelectableDevices(const std::vector<platform::AudioDeviceID>& devices, bool isInput,
                              platform::AudioDeviceID skipped);
    void monitor(platform::AudioDeviceID device);
    void reportBlockSizes(AudioIoDevice& device, platform::AudioDeviceID id);
    /// The device's class; 0 when it lacks the property.
    static std::uint32_t classOf(platform::AudioDeviceID device);

    platform::AudioObjectID mPluginId = 0;
    std::vector<platform::AudioDeviceID> mMonitoredDevices;
    platform::AudioDeviceID mAggregateDeviceId = 0;
};

} // namespace kst::preferences
