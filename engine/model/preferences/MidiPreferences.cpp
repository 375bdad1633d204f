/*
 * Publishes the take-over mode's number as a process setting, both after a set and after the
 * preferences have been read.
 */
#include "engine/model/preferences/MidiPreferences.h"

#include "engine/node/ProcessSettings.h"

namespace kst::preferences {

void MidiPreferences::setControllerTakeOverMode(const orrery::core::EnumValue* value)
{
    MidiPreferencesBase::setControllerTakeOverMode(value);
    publishTakeOverMode();
}

void MidiPreferences::onRead()
{
    MidiPreferencesBase::onRead();
    publishTakeOverMode();
}

void MidiPreferences::publishTakeOverMode() const
{
    // With no mode stored nothing is published, and the setting keeps the number it had.
    if (const orrery::core::EnumValue* mode = getControllerTakeOverMode()) {
        kst::core::publishSetting(kst::core::ProcessSettings::controllerTakeOverMode, mode->getValue());
    }
}

} // namespace kst::preferences
