/*
 * Hands the request's JSON object data and the client to readObjectFromJSONData, and the object
 * read from it becomes the link's new target.
 */
#include "orrery/client/SetPointerValueFromJSONDataChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/ObjectDataReader.h"

#include "orrery/core/ModelObject.h"

namespace orrery::protocol {

base::core::SmartPtr<orrery::core::ModelObject>
SetPointerValueFromJSONDataChangeRequest::getTargetObject(orrery::client::Client& client)
{
    return readObjectFromJSONData(client, mObjectData);
}

} // namespace orrery::protocol
