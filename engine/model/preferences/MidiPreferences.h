// engine/model/preferences/MidiPreferences.h — the user's MIDI preferences that the engine needs: the take-over
// mode of absolute hardware controls, which the audio thread reads as a process-wide setting.
#pragma once

#include "engine/model/preferences/MidiPreferencesBase.h"

namespace kst::preferences {

/// Document thread only.
class MidiPreferences : public MidiPreferencesBase {
public:
    using MidiPreferencesBase::MidiPreferencesBase;

    /// Stores a mode that differs, then publishes the mode's number whether it differed or not.
    void setControllerTakeOverMode(const orrery::core::EnumValue* value) override;

protected:
    void onRead() override;

private:
    void publishTakeOverMode() const;
};

} // namespace kst::preferences
