// orrery/client/UUIDValueChangeRequest.h — the front end's or the engine's new value for a UUID attribute.
#pragma once

#include "orrery/client/UUIDValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/UUIDAttributeDefinition.h"

namespace orrery::protocol {

class UUIDValueChangeRequest : public TypedValueChangeRequest<UUIDValueChangeRequest, UUIDValueChangeRequestBase,
                                                              orrery::core::UUIDAttributeDefinition> {
public:
    using Class = UUIDValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
