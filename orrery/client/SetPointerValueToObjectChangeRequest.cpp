/*
 * Points a link at an object that is named by id. create stores the three ids unchecked;
 * getTargetObject looks the target up in the client it is given.
 */
#include "orrery/client/SetPointerValueToObjectChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/NewProtocolRecord.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ModelObject.h"

namespace orrery::protocol {

base::core::SmartPtr<SetPointerValueToObjectChangeRequest>
SetPointerValueToObjectChangeRequest::create(std::int32_t objectId, std::int32_t propertyId, std::int32_t toObjectId)
{
    base::core::SmartPtr<SetPointerValueToObjectChangeRequest> request =
        newProtocolRecord<SetPointerValueToObjectChangeRequest>();
    request->mObjectId = objectId;
    request->mPropertyId = propertyId;
    request->mToObjectId = toObjectId;
    return request;
}

base::core::SmartPtr<orrery::core::ModelObject>
SetPointerValueToObjectChangeRequest::getTargetObject(orrery::client::Client& client)
{
    orrery::core::ModelObject* target = client.getObjectById(mToObjectId);
    // Null must not be passed on: to the base class it means "no target", so an unknown id would
    // clear the link instead of being rejected.
    if (target == nullptr) {
        throw RequestRejectedException(base::core::String("Object with id ") +
                                       base::core::String::valueOf(mToObjectId) + base::core::String(" not found"));
    }
    return target;
}

} // namespace orrery::protocol
