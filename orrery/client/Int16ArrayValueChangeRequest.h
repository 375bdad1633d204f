// orrery/client/Int16ArrayValueChangeRequest.h — the front end's or the engine's new value for an int16 array
// attribute. No int16 array of a document takes a value from the front end, so applying one is always refused.
#pragma once

#include "orrery/client/Int16ArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class Int16ArrayValueChangeRequest
    : public TypedValueChangeRequest<Int16ArrayValueChangeRequest, Int16ArrayValueChangeRequestBase,
                                     orrery::core::Int16ArrayAttributeDefinition, false> {
public:
    using Class = Int16ArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
