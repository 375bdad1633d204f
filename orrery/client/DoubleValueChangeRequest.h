// orrery/client/DoubleValueChangeRequest.h — the front end's or the engine's new value for a double attribute.
#pragma once

#include "orrery/client/DoubleValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/NumericAttributeDefinition.h"

namespace orrery::protocol {

class DoubleValueChangeRequest : public TypedValueChangeRequest<DoubleValueChangeRequest, DoubleValueChangeRequestBase,
                                                                orrery::core::DoubleAttributeDefinition> {
public:
    using Class = DoubleValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
