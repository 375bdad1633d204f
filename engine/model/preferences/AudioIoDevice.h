// engine/model/preferences/AudioIoDevice.h — one audio device that a host API offers, with the user's choices on
// it. While its host API has built an engine device for it, the device object links to that device (without
// owning it) and tells it of every bus that enters or leaves its lists or is renamed.
#pragma once

#include "engine/model/preferences/AudioIoDeviceBase.h"

#include <cstdint>
#include <vector>

namespace kst::preferences {

class AudioBus;
class AudioHostApiIoDevice;

/// Of the rates a device reports, those whose whole-Hz part is a positive multiple of 44100 or 48000, in their
/// order and unchanged; a rate that is not finite or has no whole-Hz part in the int32 range is dropped.
std::vector<double> supportedSampleRates(const std::vector<double>& rates);

struct SupportedBlockSizes {
    std::int32_t preferred;
    std::vector<std::int32_t> sizes;
};

/// Of the block sizes a device reports, those the engine can split into internal blocks: 32 to 1024 frames, or
/// up to 2048 when they divide into 2 to 15 blocks of 32 to 1024 frames. A usable preferred size stands;
/// otherwise it is the smallest kept size of at least 256 (walking back from the last kept size while the one
/// before is 256 or more), 256 when none is kept.
SupportedBlockSizes supportedBlockSizes(std::int32_t preferred, const std::vector<std::int32_t>& sizes);

/// Document thread only, the engine device's hooks included.
class AudioIoDevice : public AudioIoDeviceBase {
public:
    using AudioIoDeviceBase::AudioIoDeviceBase;
    /// Unlinks the engine device, which may outlive the object.
    ~AudioIoDevice() override;

    /// Links device (null: none), unlinking the one linked before. The link clears itself when device dies.
    void attachEngineDevice(AudioHostApiIoDevice* device) noexcept;
    AudioHostApiIoDevice* getEngineDevice() const noexcept { return mEngineDevice; }

    /// Sends the front end only the rates and sizes that the engine can run (supportedSampleRates,
    /// supportedBlockSizes).
    void setSupportedSampleRates(const std::vector<double>& sampleRates) override;
    void setSupportedBlockSizes(std::int32_t preferredSize, const std::vector<std::int32_t>& blockSizes) override;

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
    void forgetDestination(const orrery::core::ModelObject* bus);
    /// After a clear: each released bus forgotten and told as removed, in list order.
    void busesLeft(const std::vector<base::core::SmartPtr<orrery::core::ModelObject>>& buses, BusEdit removed);

    AudioHostApiIoDevice* mEngineDevice = nullptr;
};

} // namespace kst::preferences
