// engine/audio_hosts/WasapiAudioHostApi.h — WASAPI, kept so that documents from its platform load: it never
// loads, so it opens nothing; its flags are only stored and its notifications never go out.
#pragma once

#include "engine/model/preferences/WasapiAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class WasapiAudioHostApi : public WasapiAudioHostApiBase {
public:
    using WasapiAudioHostApiBase::WasapiAudioHostApiBase;

    /// Leaves the host API not loaded: there is no WASAPI here.
    void loadApi() override;
    /// An empty list: begin, then finish at once.
    void scanDevices() override;
    /// Throws "Internal error: API not loaded." unless loaded; a loaded one opens nothing.
    base::core::SmartPtr<engine::IoDevice> createIoDevice() override;
};

} // namespace kst::preferences
