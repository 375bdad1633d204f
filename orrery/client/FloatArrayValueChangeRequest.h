// orrery/client/FloatArrayValueChangeRequest.h — the front end's or the engine's new value for a float array
// attribute.
#pragma once

#include "orrery/client/FloatArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class FloatArrayValueChangeRequest
    : public TypedValueChangeRequest<FloatArrayValueChangeRequest, FloatArrayValueChangeRequestBase,
                                     orrery::core::FloatArrayAttributeDefinition> {
public:
    using Class = FloatArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
