// orrery/client/LoginSucceededResponse.h — the server's acceptance of a login: the whole document, the user the
// client logged in as, the document's other users and the name of the server's request-queue semaphore.
#pragma once

#include "orrery/client/LoginSucceededResponseBase.h"
#include "orrery/client/UserInfo.h"

#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::protocol {

class LoginSucceededResponse final : public LoginSucceededResponseBase {
public:
    using Class = LoginSucceededResponseClass;
    using LoginSucceededResponseBase::LoginSucceededResponseBase;

    /// The document's root object in the compact binary object format.
    const std::vector<std::uint8_t>& getDocumentData() const noexcept { return mDocumentData; }
    const base::core::String& getActualUserName() const noexcept { return mActualUserName; }
    std::int32_t getUserId() const noexcept { return mUserId; }
    std::int32_t getClientIdBitCount() const noexcept { return mClientIdBitCount; }
    /// The user at index (below getUserCount()); null for an entry that is not a user description.
    UserInfo* getUser(std::size_t index) const override
    {
        return dynamic_cast<UserInfo*>(LoginSucceededResponseBase::getUser(index));
    }
    /// "" when the server has no such semaphore.
    const base::core::String& getRequestQueueCapacitySemaphoreName() const noexcept
    {
        return mRequestQueueCapacitySemaphoreName;
    }
};

} // namespace orrery::protocol
