// engine/model/preferences/AudioIoDevice.h — one audio device that a host API offers, with the user's choices on
// it. While its host API has built an engine device for it, the device object links to that device (without
// owning it) and tells it of every bus that enters or leaves its lists or is renamed.
#pragma once

#include "engine/model/preferences/AudioIoDeviceBase.h"

#include <vector>

namespace kst::preferences {

class AudioBus;
class AudioHostApiIoDevice;

/// Document thread only, the engine device's hooks included.
class AudioIoDevice : public AudioIoDeviceBase {
public:
    using AudioIoDeviceBase::AudioIoDeviceBase;
    /// Unlinks the engine device, which may outlive the object.
    ~AudioIoDevice() override;

    /// Links device (null: none), unlinking the one linked before. The link clears itself when device dies.
    void attachEngineDevice(AudioHostApiIoDevice* device) noexcept;
    AudioHostApiIoDevice* getEngineDevice() const noexcept { return mEngineDevice; }

    // The list edits do their generated work first and then tell the engine device of the bus. A bus that leaves
    // a list is no longer a cue-and-preview destination of this device.
    void insertIntoUserDefinedAudioInputBuses(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromUserDefinedAudioInputBuses(orrery::core::ModelObject* item, std::size_t index,
                                              bool deleted) override;
    void clearUserDefinedAudioInputBuses() override;
    void insertIntoUserDefinedAudioOutputBuses(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromUserDefinedAudioOutputBuses(orrery::core::ModelObject* item, std::size_t index,
                                               bool deleted) override;
    void clearUserDefinedAudioOutputBuses() override;

    /// bus, held by one of this device's lists, has been given a name: tells the engine device.
    void busRenamed(AudioBus& bus);

private:
    enum class BusEdit { INPUT_ADDED, INPUT_REMOVED, OUTPUT_ADDED, OUTPUT_REMOVED, INPUT_RENAMED, OUTPUT_RENAMED };

    void tellEngineDevice(BusEdit edit, orrery::core::ModelObject* bus);
    /// Clears the cue-and-preview destinations that name bus, unreported: the front end drops them itself.
    void forgetDestination(const orrery::core::ModelObject* bus) noexcept;
    /// After a clear: each released bus forgotten and told as removed, in list order.
    void busesLeft(const std::vector<base::core::SmartPtr<orrery::core::ModelObject>>& buses, BusEdit removed);

    AudioHostApiIoDevice* mEngineDevice = nullptr;
};

} // namespace kst::preferences
