/*
 * Turns an enumeration name and a value id into the constant they name, in two steps: the name is
 * looked up in the model of the receiving end, then the id within the enumeration found. A miss at
 * either step throws with the name, and for the second also the id, in the message.
 */
#include "orrery/client/EnumValueProtocolValue.h"

#include "orrery/client/ClientOrServer.h"
#include "orrery/client/InvalidProtocolValueException.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/Model.h"

namespace orrery::protocol {

EnumValueProtocolValue::EnumValueProtocolValue(orrery::core::ClassDefinition& classDefinition,
                                               const base::core::String& enumName, std::int32_t enumValueId)
    : EnumValueProtocolValueBase(classDefinition)
{
    // Runs before the two stores so that the name and id given by the caller are what the record
    // ends up holding.
    initializeProperties();
    mEnumName = enumName;
    mEnumValueId = enumValueId;
}

// clientOrServer must not be null, as its model is asked at every call. The const_cast at the end
// is needed because the result is a counted pointer to a non-const Object.
base::core::SmartPtr<base::core::Object> EnumValueProtocolValue::getValueAsObject(ClientOrServer* clientOrServer) const
{
    const orrery::core::EnumDefinition* enumeration = clientOrServer->getModel().getEnum(mEnumName);
    if (enumeration == nullptr) {
        throw InvalidProtocolValueException(base::core::String("Unknown enumeration ") + mEnumName);
    }
    const orrery::core::EnumValueDefinition* value = enumeration->findValueById(mEnumValueId);
    if (value == nullptr) {
        throw InvalidProtocolValueException(base::core::String("Enumeration ") + mEnumName + " has no value with id " +
                                            base::core::String::valueOf(mEnumValueId));
    }
    // Constants are static and never freed, so handing one out as a counted reference is safe.
    return const_cast<orrery::core::EnumValue*>(value->getEnumValue());
}

} // namespace orrery::protocol
