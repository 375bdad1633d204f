// orrery/client/ByteArrayValueChangeRequest.h — the front end's or the engine's new value for a byte array
// attribute.
#pragma once

#include "orrery/client/ByteArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class ByteArrayValueChangeRequest
    : public TypedValueChangeRequest<ByteArrayValueChangeRequest, ByteArrayValueChangeRequestBase,
                                     orrery::core::ByteArrayAttributeDefinition> {
public:
    using Class = ByteArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
