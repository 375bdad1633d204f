// orrery/client/Int32ArrayValueChangeRequest.h — the front end's or the engine's new value for an int32 array
// attribute.
#pragma once

#include "orrery/client/Int32ArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class Int32ArrayValueChangeRequest
    : public TypedValueChangeRequest<Int32ArrayValueChangeRequest, Int32ArrayValueChangeRequestBase,
                                     orrery::core::Int32ArrayAttributeDefinition> {
public:
    using Class = Int32ArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
