// engine/model/core/FiniteValue.h — refusing a number from the front end that is not finite, for members whose
// value scales or bounds what the engine plays: NaN passes the runtime's range check, as reading expects.
#pragma once

#include "orrery/core/ModelObject.h"
#include "orrery/core/PropertyException.h"

#include "base/core/String.h"

#include <cmath>
#include <string>

namespace kst::core {

/// Throws the runtime's refusal of a value of Member (a generated attribute definition) unless value is finite;
/// the caller stores and sends nothing then.
template <typename Member>
void refuseUnlessFinite(const orrery::core::ModelObject& object, double value)
{
    if (std::isfinite(value)) {
        return;
    }
    auto& member = Member::in(*object.getClassDefinition());
    throw orrery::core::PropertyException(base::core::String("Invalid value ") +
                                              base::core::String(std::to_string(value).c_str()) + " for attribute " +
                                              member.getName() + " in class " + member.getQualifiedClassName() +
                                              ":\nExpected a finite number.",
                                          member);
}

} // namespace kst::core
