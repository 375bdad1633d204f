#include "orrery/client/PropertyValueChangeRequest.h"

#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

namespace orrery::protocol {

void PropertyValueChangeRequest::applyToClientObject(orrery::client::Client& client, orrery::core::ModelObject& object)
{
    orrery::core::ClassDefinition* objectClass = object.getClassDefinition();
    orrery::core::MemberDefinition* member = objectClass->getMember(mPropertyId);
    if (member == nullptr) {
        throw RequestRejectedException(base::core::String("No member with id ") +
                                       base::core::String::valueOf(mPropertyId) +
                                       base::core::String(" exists on the client for an object of type ") +
                                       objectClass->getName() + base::core::String(". Change request: ") + toString());
    }
    applyToProperty(client, object, *member);
}

} // namespace orrery::protocol
