// engine/audio_hosts/AsioAudioHostApi.h — ASIO, kept so that documents from its platform load: it loads but
// lists no device, opens none and has no driver panel to show.
#pragma once

#include "engine/model/preferences/AsioAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class AsioAudioHostApi : public AsioAudioHostApiBase {
public:
    using AsioAudioHostApiBase::AsioAudioHostApiBase;

    /// No driver here: any device, or none, changes and sends nothing.
    void showDriverConfigurationPanel(AudioIoDevice* device) override;
};

} // namespace kst::preferences
