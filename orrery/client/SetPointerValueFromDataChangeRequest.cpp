/*
 * Hands the request's binary object data and the client to readObjectFromData, and the object read
 * from it becomes the link's new target.
 */
#include "orrery/client/SetPointerValueFromDataChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/ObjectDataReader.h"

#include "orrery/core/ModelObject.h"

namespace orrery::protocol {

base::core::SmartPtr<orrery::core::ModelObject>
SetPointerValueFromDataChangeRequest::getTargetObject(orrery::client::Client& client)
{
    return readObjectFromData(client, mObjectData);
}

} // namespace orrery::protocol
