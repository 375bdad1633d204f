// orrery/client/Int64ValueChangeRequest.h — the front end's or the engine's new value for an int64 attribute.
#pragma once

#include "orrery/client/Int64ValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/NumericAttributeDefinition.h"

namespace orrery::protocol {

class Int64ValueChangeRequest : public TypedValueChangeRequest<Int64ValueChangeRequest, Int64ValueChangeRequestBase,
                                                               orrery::core::Int64AttributeDefinition> {
public:
    using Class = Int64ValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
