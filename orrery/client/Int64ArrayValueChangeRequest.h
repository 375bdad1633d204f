// orrery/client/Int64ArrayValueChangeRequest.h — the front end's or the engine's new value for an int64 array
// attribute. No int64 array of a document takes a value from the front end, so applying one is always refused.
#pragma once

#include "orrery/client/Int64ArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class Int64ArrayValueChangeRequest
    : public TypedValueChangeRequest<Int64ArrayValueChangeRequest, Int64ArrayValueChangeRequestBase,
                                     orrery::core::Int64ArrayAttributeDefinition, false> {
public:
    using Class = Int64ArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
