// engine/audio_hosts/DummyAudioHostApi.h — the host API without hardware. It loads by its flag, offers the
// dummy device's modes and channel layouts as its devices, and opens a dummy device for the selected one.
#pragma once

#include "engine/model/preferences/DummyAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class DummyAudioHostApi : public DummyAudioHostApiBase {
public:
    using DummyAudioHostApiBase::DummyAudioHostApiBase;

    /// Reports the twelve sample rates the dummy device runs at, the device's channel counts by its identifier
    /// (16 and 16 for one the host API does not offer), latencies of 0 and block sizes of 8 to 2048, 256
    /// preferred.
    void updateDeviceMetadata(AudioIoDevice* audioIoDevice) override;
    /// One add per mode and layout, active and without a parent device; no begin and no finish.
    void scanDevices() override;
    /// A closed dummy device for the selected device's rate, block size, channel counts and mode. IOException
    /// "No device selected." without a selection.
    base::core::SmartPtr<engine::IoDevice> createIoDevice() override;
};

} // namespace kst::preferences
