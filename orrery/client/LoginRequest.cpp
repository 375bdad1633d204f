/*
 * Builds a login request by making a blank protocol record and copying the three strings into it.
 */
#include "orrery/client/LoginRequest.h"

#include "orrery/client/NewProtocolRecord.h"

namespace orrery::protocol {

base::core::SmartPtr<LoginRequest> LoginRequest::create(const base::core::String& userName,
                                                        const base::core::String& password,
                                                        const base::core::String& responseQueueCapacitySemaphoreName)
{
    // The record comes from newProtocolRecord, which binds its properties before the fields are
    // set; a directly constructed one would lack that step.
    base::core::SmartPtr<LoginRequest> request = newProtocolRecord<LoginRequest>();
    request->mUserName = userName;
    request->mPassword = password;
    request->mResponseQueueCapacitySemaphoreName = responseQueueCapacitySemaphoreName;
    return request;
}

} // namespace orrery::protocol
