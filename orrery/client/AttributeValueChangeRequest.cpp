/*
 * Builds the text of a value change request and refuses changes the front end may not make:
 * settableAttribute checks the member's kind first and then whether its value may be set, and
 * either check ends the request with an exception.
 */
#include "orrery/client/AttributeValueChangeRequest.h"

#include "orrery/client/ReplicaEditRules.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/AttributeDefinition.h"

namespace orrery::protocol {

base::core::String AttributeValueChangeRequest::toString() const
{
    return AttributeValueChangeRequestBase::toString() + base::core::String("objectId = ") +
           base::core::String::valueOf(mObjectId) + base::core::String(" attributeId = ") +
           base::core::String::valueOf(mPropertyId);
}

void AttributeValueChangeRequest::rejectKind(const orrery::core::MemberDefinition& member) const
{
    // reject must not return: settableAttribute goes on to dereference the pointer that was null.
    reject(base::core::String("The member ") + member.getName() +
           base::core::String(" does not take a value of this kind"));
}

void AttributeValueChangeRequest::checkClientSettable(const orrery::core::AttributeDefinition& attribute,
                                                      bool familySettable) const
{
    // Both conditions must hold; a family closed to the front end refuses even an attribute that
    // is settable by itself.
    if (!familySettable || !isClientSettable(attribute)) {
        throw RequestRejectedException(base::core::String("The value of the ") + attribute.getName() +
                                       base::core::String(" attribute cannot be changed"));
    }
}

} // namespace orrery::protocol
