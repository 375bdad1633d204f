// engine/model/engine_configuration/DirectMidiRelativeHardwareControl2sComplementAdjustmentMapping.h — an encoder that
// sends steps in two's complement: for 7 bits, 1..64 turn right and 65..127 left by 63..1.
#pragma once

#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControl2sComplementAdjustmentMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; decode on the thread that dispatches MIDI.
class DirectMidiRelativeHardwareControl2sComplementAdjustmentMapping
    : public DirectMidiRelativeHardwareControl2sComplementAdjustmentMappingBase {
public:
    using DirectMidiRelativeHardwareControl2sComplementAdjustmentMappingBase::
        DirectMidiRelativeHardwareControl2sComplementAdjustmentMappingBase;

    double decode(std::int64_t value, std::int64_t max) const noexcept override
    {
        const std::int64_t half = (max + 1) / 2;
        return steps(value > half ? value - (max + 1) : value);
    }
};

} // namespace kst::engine_configuration
