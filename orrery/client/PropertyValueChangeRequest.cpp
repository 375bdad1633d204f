/*
 * Looks up the member by mPropertyId in the object's class and leaves the change itself to the
 * subclass's applyToProperty.
 */
#include "orrery/client/PropertyValueChangeRequest.h"

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"

namespace orrery::protocol {

void PropertyValueChangeRequest::applyToClientObject(orrery::client::Client& client, orrery::core::ModelObject& object)
{
    applyToProperty(client, object, memberOf(object, mPropertyId));
}

} // namespace orrery::protocol
