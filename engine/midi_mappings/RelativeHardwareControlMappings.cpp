/*
 * Checks each factor for finiteness before the base setter runs, so a refused value leaves the
 * stored one untouched; the attribute definition passed along tells the check which attribute is
 * meant.
 */
#include "engine/midi_mappings/RelativeHardwareControlMappings.h"

#include "engine/model/core/FiniteValue.h"

namespace kst::core {

void RelativeHardwareControlMappings::setSensitivity(double value)
{
    refuseUnlessFinite<RelativeHardwareControlMappingsClass::SensitivityAttributeDefinition>(*this, value);
    RelativeHardwareControlMappingsBase::setSensitivity(value);
}

void RelativeHardwareControlMappings::setStepSize(double value)
{
    refuseUnlessFinite<RelativeHardwareControlMappingsClass::StepSizeAttributeDefinition>(*this, value);
    RelativeHardwareControlMappingsBase::setStepSize(value);
}

} // namespace kst::core
