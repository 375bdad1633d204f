// engine/model/engine_configuration/DirectMidiRelativeHardwareControlSignedBit2AdjustmentMapping.h — an encoder that
// sends steps with the top bit for right: for 7 bits, 65..127 turn right by 1..63 and 1..64 left.
#pragma once

#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControlSignedBit2AdjustmentMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; decode on the thread that dispatches MIDI.
class DirectMidiRelativeHardwareControlSignedBit2AdjustmentMapping
    : public DirectMidiRelativeHardwareControlSignedBit2AdjustmentMappingBase {
public:
    using DirectMidiRelativeHardwareControlSignedBit2AdjustmentMappingBase::
        DirectMidiRelativeHardwareControlSignedBit2AdjustmentMappingBase;

    double decode(std::int64_t value, std::int64_t max) const noexcept override
    {
        const std::int64_t half = (max + 1) / 2;
        return value > half ? steps(value - half) : steps(-value);
    }
};

} // namespace kst::engine_configuration
