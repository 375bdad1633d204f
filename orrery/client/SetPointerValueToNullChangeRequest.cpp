/*
 * Builds the request that clears a link. create fills in only the object and the relationship,
 * because the record needs no target: its getTargetObject answers null.
 */
#include "orrery/client/SetPointerValueToNullChangeRequest.h"

#include "orrery/client/NewProtocolRecord.h"

#include "orrery/core/ModelObject.h"

namespace orrery::protocol {

base::core::SmartPtr<SetPointerValueToNullChangeRequest>
SetPointerValueToNullChangeRequest::create(std::int32_t objectId, std::int32_t propertyId)
{
    base::core::SmartPtr<SetPointerValueToNullChangeRequest> request =
        newProtocolRecord<SetPointerValueToNullChangeRequest>();
    request->mObjectId = objectId;
    request->mPropertyId = propertyId;
    return request;
}

} // namespace orrery::protocol
