// engine/audio_io/hosts/CoreAudioHostApi.h — CoreAudio, the host API of the engine's own platform. Until the
// CoreAudio layer drives it, it stays unloaded and so opens no device.
#pragma once

#include "engine/model/preferences/CoreAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class CoreAudioHostApi : public CoreAudioHostApiBase {
public:
    using CoreAudioHostApiBase::CoreAudioHostApiBase;

    /// Leaves the host API not loaded.
    void loadApi() override;
    /// Throws "Internal error: API not loaded." unless loaded; a loaded one opens nothing yet.
    base::core::SmartPtr<engine::IoDevice> createIoDevice() override;
};

} // namespace kst::preferences
