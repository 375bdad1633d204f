// engine/model/engine_configuration/DirectMidiRelativeHardwareControlAdjustValueMapping.h — a message that turns an
// encoder by a fixed amount, as the increment and decrement buttons of some controllers do.
#pragma once

#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControlAdjustValueMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; apply on the thread that dispatches MIDI.
class DirectMidiRelativeHardwareControlAdjustValueMapping
    : public DirectMidiRelativeHardwareControlAdjustValueMappingBase {
public:
    using DirectMidiRelativeHardwareControlAdjustValueMappingBase::
        DirectMidiRelativeHardwareControlAdjustValueMappingBase;

protected:
    void apply(std::int64_t time) const noexcept override
    {
        writeEvent(HardwareControllerEvent::RELATIVE_ADJUSTMENT, time, getAdjustment());
    }
};

} // namespace kst::engine_configuration
