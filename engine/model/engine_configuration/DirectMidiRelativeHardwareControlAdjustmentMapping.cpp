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

} // namespace kst::engine_configuration
