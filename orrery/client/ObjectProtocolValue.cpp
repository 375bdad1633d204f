/*
 * Stores an object in its serialized form and builds the model object only when getValueAsObject
 * is called. The bytes stay in the value, so every call reads them anew with the model and read
 * options of the end it is given.
 */
#include "orrery/client/ObjectProtocolValue.h"

#include "orrery/client/ClientOrServer.h"
#include "orrery/client/InvalidProtocolValueException.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ObjectClassDefinition.h"
#include "orrery/core/ReadOptions.h"

#include <utility>

namespace orrery::protocol {

ObjectProtocolValue::ObjectProtocolValue(orrery::core::ClassDefinition& classDefinition,
                                         std::vector<std::uint8_t> objectData)
    : ObjectProtocolValueBase(classDefinition)
{
    // The data is stored after the properties are initialised, and moved so that the bytes are not
    // copied again.
    initializeProperties();
    mObjectData = std::move(objectData);
}

// clientOrServer is dereferenced without a check and must not be null.
base::core::SmartPtr<base::core::Object> ObjectProtocolValue::getValueAsObject(ClientOrServer* clientOrServer) const
{
    // Read as the root class "object", so that the class id in the data decides the concrete class.
    orrery::core::ObjectClassDefinition* objectClass = clientOrServer->getModel().getCoreModule()->getObjectClass();
    // Only SerializationException is translated; an exception of an unrelated type reaches the
    // caller unchanged.
    try {
        return orrery::core::readObjectFromData(*objectClass, mObjectData, clientOrServer->getReadOptions());
    } catch (const orrery::io::SerializationException& exception) {
        throw InvalidProtocolValueException(base::core::String("Could not read object value sent by server: ") +
                                            exception.getMessage());
    }
}

} // namespace orrery::protocol
