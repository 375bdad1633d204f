// engine/model/engine_configuration/DirectMidiButtonPressedOrReleasedWithPressureMapping.h — a button that reports how
// hard it is pressed: the matched value over its range is the pressure.
#pragma once

#include "engine/model/engine_configuration/DirectMidiButtonPressedOrReleasedWithPressureMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; apply on the thread that dispatches MIDI.
class DirectMidiButtonPressedOrReleasedWithPressureMapping
    : public DirectMidiButtonPressedOrReleasedWithPressureMappingBase {
public:
    using DirectMidiButtonPressedOrReleasedWithPressureMappingBase::
        DirectMidiButtonPressedOrReleasedWithPressureMappingBase;

protected:
    void apply(std::int64_t value, std::int64_t max, std::int64_t time) const noexcept override
    {
        writeEvent(getIsPress() ? HardwareControllerEvent::BUTTON_PRESSED : HardwareControllerEvent::BUTTON_RELEASED,
                   time, static_cast<double>(value) / static_cast<double>(max));
    }
};

} // namespace kst::engine_configuration
