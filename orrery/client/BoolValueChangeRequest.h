// orrery/client/BoolValueChangeRequest.h — the front end's or the engine's new value for a bool attribute.
#pragma once

#include "orrery/client/BoolValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/BoolAttributeDefinition.h"

namespace orrery::protocol {

class BoolValueChangeRequest : public TypedValueChangeRequest<BoolValueChangeRequest, BoolValueChangeRequestBase,
                                                              orrery::core::BoolAttributeDefinition> {
public:
    using Class = BoolValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
