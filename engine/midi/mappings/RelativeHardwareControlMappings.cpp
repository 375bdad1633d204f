/*
 * Guards two double setters: a NaN or an infinity raises a PropertyException before the base class
 * setter runs, so the earlier value stays in place. Finite values go on to the base class
 * unchanged, with no range check at this level.
 */
#include "engine/midi/mappings/RelativeHardwareControlMappings.h"

#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/PropertyException.h"

#include "base/core/String.h"

#include <cmath>
#include <string>

namespace kst::core {

namespace {

// Member is the attribute's definition type. Its instance is looked up only on refusal, to put the
// attribute and class names in the message.
template <typename Member>
void refuseUnlessFinite(const RelativeHardwareControlMappings& mappings, double value)
{
    if (!std::isfinite(value)) {
        auto& member = Member::in(*mappings.getClassDefinition());
        throw orrery::core::PropertyException(
            base::core::String("Invalid value ") + base::core::String(std::to_string(value).c_str()) +
                " for attribute " + member.getName() + " in class " + member.getQualifiedClassName() +
                ":\nExpected a finite number.",
            member);
    }
}

} // namespace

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
