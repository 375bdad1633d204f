/*
 * Stops NaN and infinities from reaching either normalized bound: the check runs before the base
 * setter, whose work is left to it for finite values.
 */
#include "engine/model/core/HardwareControlParameterMapping.h"

#include "engine/model/core/FiniteValue.h"

namespace kst::core {

void HardwareControlParameterMapping::setMinNormalizedValue(double value)
{
    refuseUnlessFinite<HardwareControlParameterMappingClass::MinNormalizedValueAttributeDefinition>(*this, value);
    HardwareControlParameterMappingBase::setMinNormalizedValue(value);
}

void HardwareControlParameterMapping::setMaxNormalizedValue(double value)
{
    // Throws on refusal, so the stored maximum stays as it was.
    refuseUnlessFinite<HardwareControlParameterMappingClass::MaxNormalizedValueAttributeDefinition>(*this, value);
    HardwareControlParameterMappingBase::setMaxNormalizedValue(value);
}

} // namespace kst::core
