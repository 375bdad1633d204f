// engine/model/preferences/AudioPreferences.h — the user's audio preferences: the host APIs on offer and the one
// selected. A new selection is loaded at once by the document that holds the preferences, unless that document
// has an audio device open, in which case the selection waits until the device is closed.
#pragma once

#include "engine/model/preferences/AudioPreferencesBase.h"

namespace kst::preferences {

/// What the preferences ask of the document that holds them: the engine configuration, which owns the loaded
/// host API and the open device.
class AudioSystemHolder {
public:
    /// Whether an audio device is held; a selection made meanwhile is not loaded.
    virtual bool holdsAudioDevice() const = 0;
    /// Makes the selected host API the loaded one; base::core::IOException when it fails to load.
    virtual void loadAudioSystem() = 0;

protected:
    ~AudioSystemHolder() = default;
};

/// Document thread only.
class AudioPreferences : public AudioPreferencesBase {
public:
    using AudioPreferencesBase::AudioPreferencesBase;

    /// Stores a different host API, then has the nearest holder above load it when it holds no device. A load
    /// failure is dropped here: the holder has reported it to the front end.
    void setSelectedAudioHostApi(orrery::core::ModelObject* value) override;
};

} // namespace kst::preferences
