// orrery/client/BoolArrayValueChangeRequest.h — the front end's or the engine's new value for a bool array
// attribute.
#pragma once

#include "orrery/client/BoolArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class BoolArrayValueChangeRequest
    : public TypedValueChangeRequest<BoolArrayValueChangeRequest, BoolArrayValueChangeRequestBase,
                                     orrery::core::BoolArrayAttributeDefinition> {
public:
    using Class = BoolArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
