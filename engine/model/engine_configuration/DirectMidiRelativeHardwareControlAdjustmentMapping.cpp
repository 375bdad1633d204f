/*
 * Turns a matched encoder value into a RELATIVE_ADJUSTMENT event measured in rotations. The base
 * flow calls apply, apply calls the encoding's decode, and an encoding can use steps to scale its
 * count.
 */
#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControlAdjustmentMapping.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

namespace kst::engine_configuration {

void DirectMidiRelativeHardwareControlAdjustmentMapping::onRead()
{
    DirectMidiRelativeHardwareControlAdjustmentMappingBase::onRead();
    if (getNumStepsForOneRotation() == 0) {
        throw base::core::RuntimeException(
            base::core::String("A relative hardware-control mapping needs at least one step for a rotation"));
    }
}

void DirectMidiRelativeHardwareControlAdjustmentMapping::apply(std::int64_t value, std::int64_t max,
                                                               std::int64_t time) const noexcept
{
    const double amount = decode(value, max);
    if (amount != 0.0) {
        writeEvent(HardwareControllerEvent::RELATIVE_ADJUSTMENT, time, amount);
    }
}

double DirectMidiRelativeHardwareControlAdjustmentMapping::steps(std::int64_t count) const noexcept
{
    const std::int32_t perRotation = getNumStepsForOneRotation();
    // The sign gives the direction. In the two's complement encoding, value 122 with max 127 is
    // 122 - 128 = -6 steps, which at 24 steps for a rotation gives -0.25.
    return perRotation != 0 ? static_cast<double>(count) / perRotation : 0.0;
}

} // namespace kst::engine_configuration
