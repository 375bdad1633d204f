// orrery/client/FloatValueChangeRequest.h — the front end's or the engine's new value for a float attribute.
#pragma once

#include "orrery/client/FloatValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/NumericAttributeDefinition.h"

namespace orrery::protocol {

class FloatValueChangeRequest : public TypedValueChangeRequest<FloatValueChangeRequest, FloatValueChangeRequestBase,
                                                               orrery::core::FloatAttributeDefinition> {
public:
    using Class = FloatValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
