/*
 * Builds and applies a change to an enumeration attribute whose new value travels as an id. The
 * receiving side looks the id up in the enumeration of the attribute that the property id names,
 * so the same number can stand for different constants in different attributes.
 */
#include "orrery/client/EnumValueChangeRequest.h"

#include "orrery/client/NewProtocolRecord.h"

#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/EnumValueDefinition.h"

namespace orrery::protocol {

base::core::SmartPtr<EnumValueChangeRequest>
EnumValueChangeRequest::create(std::int32_t objectId, std::int32_t propertyId, std::int32_t enumValueId)
{
    base::core::SmartPtr<EnumValueChangeRequest> request = newProtocolRecord<EnumValueChangeRequest>();
    request->mObjectId = objectId;
    request->mPropertyId = propertyId;
    request->mEnumValueId = enumValueId;
    return request;
}

void EnumValueChangeRequest::applyToProperty(orrery::client::Client&, orrery::core::ModelObject& object,
                                             orrery::core::MemberDefinition& member)
{
    auto& attribute = settableAttribute<orrery::core::EnumAttributeDefinition, true>(member);
    orrery::core::EnumDefinition* enumeration = attribute.getEnumDefinition();
    orrery::core::EnumValueDefinition* value = enumeration->findValueById(mEnumValueId);
    // The lookup comes before the setter, so an unknown id leaves the attribute as it was.
    // reject() must not return here, since value is dereferenced right after.
    if (value == nullptr) {
        reject(base::core::String("The enumeration ") + enumeration->getName() +
               base::core::String(" has no value with id ") + base::core::String::valueOf(mEnumValueId));
    }
    attribute.setValueFromClient(object, value->getEnumValue());
}

} // namespace orrery::protocol
