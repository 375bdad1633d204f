// engine/model/preferences/AudioBus.h — a named group of an audio device's channels. The engine device of the
// device that holds the bus names its ports after it, so every name from the front end reaches that device.
#pragma once

#include "engine/model/preferences/AudioBusBase.h"

namespace kst::preferences {

/// Document thread only.
class AudioBus : public AudioBusBase {
public:
    using AudioBusBase::AudioBusBase;

    /// Stores a name that differs, then, equal or not, tells the engine device of the owning device object, by
    /// the list that holds the bus; a bus without a device, or on a device without an engine device, only stores.
    void setName(const base::core::String& value) override;
};

} // namespace kst::preferences
