// orrery/client/StringValueChangeRequest.h — the front end's or the engine's new value for a string attribute; the
// string is shared, not copied.
#pragma once

#include "orrery/client/StringValueChangeRequestBase.h"
#include "orrery/client/TypedValueChangeRequest.h"

#include "orrery/core/StringAttributeDefinition.h"

namespace orrery::protocol {

class StringValueChangeRequest : public TypedValueChangeRequest<StringValueChangeRequest, StringValueChangeRequestBase,
                                                                orrery::core::StringAttributeDefinition> {
public:
    using Class = StringValueChangeRequestClass;
    using TypedValueChangeRequest::TypedValueChangeRequest;
};

} // namespace orrery::protocol
