// orrery/client/UserInfo.h — a user of a document as the server describes it: name and id.
#pragma once

#include "orrery/client/UserInfoBase.h"

#include "base/core/String.h"

#include <cstdint>

namespace orrery::protocol {

class UserInfo final : public UserInfoBase {
public:
    using Class = UserInfoClass;
    using UserInfoBase::UserInfoBase;

    const base::core::String& getUserName() const noexcept { return mUserName; }
    std::int32_t getUserId() const noexcept { return mUserId; }
};

} // namespace orrery::protocol
