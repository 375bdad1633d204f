// engine/model/engine_configuration/DirectMidiRelativeHardwareControlBinOffsetAdjustmentMapping.h — an encoder that
// sends steps offset by half the range: for 7 bits, 64 is no movement, 65 one step right and 63 one left.
#pragma once

#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControlBinOffsetAdjustmentMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; decode on the thread that dispatches MIDI.
class DirectMidiRelativeHardwareControlBinOffsetAdjustmentMapping
    : public DirectMidiRelativeHardwareControlBinOffsetAdjustmentMappingBase {
public:
    using DirectMidiRelativeHardwareControlBinOffsetAdjustmentMappingBase::
        DirectMidiRelativeHardwareControlBinOffsetAdjustmentMappingBase;

    double decode(std::int64_t value, std::int64_t max) const noexcept override
    {
        return steps(value - (max + 1) / 2);
    }
};

} // namespace kst::engine_configuration
