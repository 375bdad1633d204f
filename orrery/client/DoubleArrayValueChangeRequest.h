// orrery/client/DoubleArrayValueChangeRequest.h — the front end's or the engine's new value for a double array
// attribute.
#pragma once

#include "orrery/client/DoubleArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class DoubleArrayValueChangeRequest
    : public TypedValueChangeRequest<DoubleArrayValueChangeRequest, DoubleArrayValueChangeRequestBase,
                                     orrery::core::DoubleArrayAttributeDefinition> {
public:
    using Class = DoubleArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
