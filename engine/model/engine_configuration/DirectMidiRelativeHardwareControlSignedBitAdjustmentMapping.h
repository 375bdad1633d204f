// engine/model/engine_configuration/DirectMidiRelativeHardwareControlSignedBitAdjustmentMapping.h — an encoder that
// sends steps with the top bit for left: for 7 bits, 1..64 turn right and 65..127 left by 1..63.
#pragma once

#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControlSignedBitAdjustmentMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; decode on the thread that dispatches MIDI.
class DirectMidiRelativeHardwareControlSignedBitAdjustmentMapping
    : public DirectMidiRelativeHardwareControlSignedBitAdjustmentMappingBase {
public:
    using DirectMidiRelativeHardwareControlSignedBitAdjustmentMappingBase::
        DirectMidiRelativeHardwareControlSignedBitAdjustmentMappingBase;

    double decode(std::int64_t value, std::int64_t max) const noexcept override
    {
        const std::int64_t half = (max + 1) / 2;
        return value > half ? steps(half - value) : steps(value);
    }
};

} // namespace kst::engine_configuration
