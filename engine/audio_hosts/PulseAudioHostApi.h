// engine/audio_hosts/PulseAudioHostApi.h — PulseAudio, kept so that documents naming it load: it never loads,
// scans and analyses nothing, and has neither a selected device nor one to open.
#pragma once

#include "engine/model/preferences/PulseAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class PulseAudioHostApi : public PulseAudioHostApiBase {
public:
    using PulseAudioHostApiBase::PulseAudioHostApiBase;

    /// Leaves the host API not loaded.
    void loadApi() override;
};

} // namespace kst::preferences
