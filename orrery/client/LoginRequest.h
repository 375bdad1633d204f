// orrery/client/LoginRequest.h — the client's first message on a document connection: who logs in, and the name
// of the semaphore with which the client grants the server room in its response queue.
#pragma once

#include "orrery/client/LoginRequestBase.h"

#include "base/core/Object.h"
#include "base/core/String.h"

namespace orrery::protocol {

class LoginRequest final : public LoginRequestBase {
public:
    using Class = LoginRequestClass;
    using LoginRequestBase::LoginRequestBase;

    /// responseQueueCapacitySemaphoreName is "" for a client without that semaphore.
    static base::core::SmartPtr<LoginRequest> create(const base::core::String& userName,
                                                     const base::core::String& password,
                                                     const base::core::String& responseQueueCapacitySemaphoreName);

    const base::core::String& getUserName() const noexcept { return mUserName; }
    const base::core::String& getPassword() const noexcept { return mPassword; }
    const base::core::String& getResponseQueueCapacitySemaphoreName() const noexcept
    {
        return mResponseQueueCapacitySemaphoreName;
    }
};

} // namespace orrery::protocol
