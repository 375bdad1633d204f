// orrery/client/StringArrayValueChangeRequest.h — the front end's or the engine's new value for a string array
// attribute.
#pragma once

#include "orrery/client/StringArrayValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/ArrayAttributeDefinition.h"

namespace orrery::protocol {

class StringArrayValueChangeRequest
    : public TypedValueChangeRequest<StringArrayValueChangeRequest, StringArrayValueChangeRequestBase,
                                     orrery::core::StringArrayAttributeDefinition> {
public:
    using Class = StringArrayValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
