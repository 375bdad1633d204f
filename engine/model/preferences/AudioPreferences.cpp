/*
 * Stores the selection, then climbs the owner chain to the nearest AudioSystemHolder and has it
 * load the host API if no device is held.
 */
#include "engine/model/preferences/AudioPreferences.h"

#include "base/core/Exception.h"

namespace kst::preferences {

void AudioPreferences::setSelectedAudioHostApi(orrery::core::ModelObject* value)
{
    if (value != getSelectedAudioHostApi()) {
        AudioPreferencesBase::setSelectedAudioHostApi(value);
    }
    // This also runs for an unchanged value, so selecting the same host API again repeats a load
    // that failed.
    for (orrery::core::ModelObject* owner = getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (auto* holder = dynamic_cast<AudioSystemHolder*>(owner)) {
            if (!holder->holdsAudioDevice()) {
                try {
                    holder->loadAudioSystem();
                } catch (const base::core::IOException&) {
                }
            }
            return;
        }
    }
}

} // namespace kst::preferences
