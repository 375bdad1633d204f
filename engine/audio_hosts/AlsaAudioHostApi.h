// engine/audio_hosts/AlsaAudioHostApi.h — ALSA, kept so that documents naming it load: it loads, reports an
// empty device list and opens nothing.
#pragma once

#include "engine/model/preferences/AlsaAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class AlsaAudioHostApi : public AlsaAudioHostApiBase {
public:
    using AlsaAudioHostApiBase::AlsaAudioHostApiBase;

    /// An empty list: begin, then finish at once.
    void scanDevices() override;
};

} // namespace kst::preferences
