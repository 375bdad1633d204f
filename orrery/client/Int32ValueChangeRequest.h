// orrery/client/Int32ValueChangeRequest.h — the front end's or the engine's new value for an int32 attribute.
#pragma once

#include "orrery/client/Int32ValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/NumericAttributeDefinition.h"

namespace orrery::protocol {

class Int32ValueChangeRequest : public TypedValueChangeRequest<Int32ValueChangeRequest, Int32ValueChangeRequestBase,
                                                               orrery::core::Int32AttributeDefinition> {
public:
    using Class = Int32ValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
