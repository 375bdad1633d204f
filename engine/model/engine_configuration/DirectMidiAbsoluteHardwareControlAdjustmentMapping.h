// engine/model/engine_configuration/DirectMidiAbsoluteHardwareControlAdjustmentMapping.h — a fader or knob position:
// the matched value over its range gives 0..1.
#pragma once

#include "engine/model/engine_configuration/DirectMidiAbsoluteHardwareControlAdjustmentMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; apply on the thread that dispatches MIDI.
class DirectMidiAbsoluteHardwareControlAdjustmentMapping
    : public DirectMidiAbsoluteHardwareControlAdjustmentMappingBase {
public:
    using DirectMidiAbsoluteHardwareControlAdjustmentMappingBase::
        DirectMidiAbsoluteHardwareControlAdjustmentMappingBase;

protected:
    void apply(std::int64_t value, std::int64_t max, std::int64_t time) const noexcept override
    {
        writeEvent(HardwareControllerEvent::ABSOLUTE_VALUE, time,
                   static_cast<double>(value) / static_cast<double>(max));
    }
};

} // namespace kst::engine_configuration
