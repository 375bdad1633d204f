// engine/model/preferences/SeparatedAudioHostApi.h — a host API that opens an output device and, optionally, a
// separate input device (CoreAudio, WASAPI). The output device is the one it opens.
#pragma once

#include "engine/model/preferences/SeparatedAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class SeparatedAudioHostApi : public SeparatedAudioHostApiBase {
public:
    using SeparatedAudioHostApiBase::SeparatedAudioHostApiBase;

    /// The "selected_audio_output_device", if it is an audio device.
    AudioIoDevice* getSelectedDevice() override;
    /// Scans when loaded; a host API that is not loaded drops the request silently.
    void askEngineToListSelectableDevices() override;
};

} // namespace kst::preferences
