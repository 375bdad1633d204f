/*
 * Checks a new position, stores it through the base class and then sends it on as an event; the
 * check throws before anything is stored.
 */
#include "engine/model/engine_configuration/AbsoluteHardwareControl.h"

#include "orrery/core/ValueOutOfRangeException.h"

#include "base/core/PrimitiveValue.h"

#include <cmath>

namespace kst::engine_configuration {

void AbsoluteHardwareControl::setValue(double value)
{
    if (value < 0.0 || value > 1.0) {
        throw orrery::core::ValueOutOfRangeException(
            AbsoluteHardwareControlClass::ValueAttributeDefinition::in(*getClassDefinition()),
            new base::core::Double(value));
    }
    AbsoluteHardwareControlBase::setValue(value);
    // Both range comparisons are false for a NaN, so it gets this far.
    if (!std::isnan(value)) {
        writeEventFromApplication(HardwareControllerEvent::ABSOLUTE_VALUE, value);
    }
}

} // namespace kst::engine_configuration
