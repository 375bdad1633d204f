// engine/model/preferences/CombinedAudioHostApi.h — a host API that opens one device for input and output together
// (ASIO, ALSA, the dummy host API). The front end asks for the device list; only a loaded host API answers.
#pragma once

#include "engine/model/preferences/CombinedAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class CombinedAudioHostApi : public CombinedAudioHostApiBase {
public:
    using CombinedAudioHostApiBase::CombinedAudioHostApiBase;

    /// The "selected_audio_device", if it is an audio device.
    AudioIoDevice* getSelectedDevice() override;
    /// Scans when loaded; a host API that is not loaded drops the request silently.
    void askEngineToListSelectableDevices() override;
};

} // namespace kst::preferences
