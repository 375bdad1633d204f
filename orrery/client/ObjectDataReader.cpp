/*
 * Turns object data from the peer into new model objects, whatever the format. Both entry points
 * hand a reading lambda to readNewObject, which runs it, turns reader exceptions into rejections,
 * and then checks the ids in the result against the client. The objects are only returned here;
 * adding them to the document is left to the caller.
 */
#include "orrery/client/ObjectDataReader.h"

#include "orrery/client/ClientOrServer.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectClassDefinition.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/StringInputStream.h"

namespace orrery::protocol {
namespace {

// Being noreturn, it lets the callers go on after the call as if the failed case were gone.
[[noreturn]] void rejectData(const base::core::String& message)
{
    throw RequestRejectedException(base::core::String("Could not deserialize object from data sent by server: ") +
                                   message);
}

/// The object that read gives, which must be new to client: the id map would otherwise lose the object it has.
/// Whatever stops the reading of the peer's data rejects the request.
template <typename Read>
base::core::SmartPtr<orrery::core::ModelObject> readNewObject(ClientOrServer& client, Read&& read)
{
    base::core::SmartPtr<orrery::core::ModelObject> object;
    try {
        // The lambda runs inside the try block, so failures while creating the input or looking up
        // the class are translated like those of the reading itself.
        object = read();
    } catch (const base::core::Exception& exception) {
        rejectData(exception.getMessage());
    }
    // The list starts with the object itself, so the loop below checks the root as well as its
    // descendants.
    std::vector<orrery::core::ModelObject*> objects{object.get()};
    object->collectDescendants(objects);
    for (const orrery::core::ModelObject* member : objects) {
        // Id 0 is passed over without a lookup, so several objects in the data may carry it. One
        // clash with any other id rejects the whole object.
        if (member->getObjectId() != 0 && client.getObjectById(member->getObjectId()) != nullptr) {
            rejectData(base::core::String("an object with id ") + base::core::String::valueOf(member->getObjectId()) +
                       base::core::String(" exists on the client already"));
        }
    }
    return object;
}

orrery::core::ObjectClassDefinition& objectClassOf(ClientOrServer& client)
{
    return *client.getModel().getCoreModule()->getObjectClass();
}

} // namespace

base::core::SmartPtr<orrery::core::ModelObject> readObjectFromData(ClientOrServer& client,
                                                                   const std::vector<std::uint8_t>& bytes)
{
    return readNewObject(
        client, [&] { return core::readObjectFromData(objectClassOf(client), bytes, client.getReadOptions()); });
}

base::core::SmartPtr<orrery::core::ModelObject> readObjectFromJSONData(ClientOrServer& client,
                                                                       const base::core::String& text)
{
    return readNewObject(client, [&] {
        // The input lives until the lambda returns, which is after readObject has finished with
        // it.
        base::core::SmartPtr<orrery::io::ObjectInput> input =
            orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
                base::core::makeSmart<base::core::StringInputStream>(text));
        return objectClassOf(client).readObject(*input, *client.getReadOptions());
    });
}

} // namespace orrery::protocol
