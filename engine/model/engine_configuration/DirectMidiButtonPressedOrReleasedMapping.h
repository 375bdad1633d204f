// engine/model/engine_configuration/DirectMidiButtonPressedOrReleasedMapping.h — a message that presses or releases a
// button. The press carries the full pressure, as a button without pressure sensing has.
#pragma once

#include "engine/model/engine_configuration/DirectMidiButtonPressedOrReleasedMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; apply on the thread that dispatches MIDI.
class DirectMidiButtonPressedOrReleasedMapping : public DirectMidiButtonPressedOrReleasedMappingBase {
public:
    using DirectMidiButtonPressedOrReleasedMappingBase::DirectMidiButtonPressedOrReleasedMappingBase;

protected:
    void apply(std::int64_t time) const noexcept override
    {
        writeEvent(getIsPress() ? HardwareControllerEvent::BUTTON_PRESSED : HardwareControllerEvent::BUTTON_RELEASED,
                   time, 1.0);
    }
};

} // namespace kst::engine_configuration
