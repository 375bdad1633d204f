// engine/model/engine_configuration/DirectMidiRelativeHardwareControlAdjustmentMapping.h — an encoder mapping:
// each encoding decodes the matched value into a step count, which is divided by the steps of one rotation, so a
// rotation of 0 steps is refused when read. A value of no movement is consumed and writes nothing.
#pragma once

#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControlAdjustmentMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; apply and decode on the thread that dispatches MIDI.
class DirectMidiRelativeHardwareControlAdjustmentMapping
    : public DirectMidiRelativeHardwareControlAdjustmentMappingBase {
public:
    using DirectMidiRelativeHardwareControlAdjustmentMappingBase::
        DirectMidiRelativeHardwareControlAdjustmentMappingBase;

    void onRead() override;

    /// The turn, in rotations, that a matched value of 0..max stands for.
    virtual double decode(std::int64_t value, std::int64_t max) const noexcept = 0;

protected:
    void apply(std::int64_t value, std::int64_t max, std::int64_t time) const noexcept override;
    /// count steps in rotations; 0 without steps for a rotation, as for an encoder that is not read yet.
    double steps(std::int64_t count) const noexcept;
};

} // namespace kst::engine_configuration
