// engine/model/core/HardwareControlParameterMapping.h — the range of a parameter that a control of a controller
// moves, as normalized values. The bounds reach the node as messages whenever the front end sends them.
#pragma once

#include "engine/model/core/HardwareControlParameterMappingBase.h"

namespace kst::core {

/// Document thread only.
class HardwareControlParameterMapping : public HardwareControlParameterMappingBase {
public:
    using HardwareControlParameterMappingBase::HardwareControlParameterMappingBase;

    /// A bound that is not finite would put NaN into every value the control sets: it is refused (an exception),
    /// nothing stored and nothing sent. Finite values outside 0..1 are refused by the declared range.
    void setMinNormalizedValue(double value) override;
    void setMaxNormalizedValue(double value) override;
};

} // namespace kst::core
