// orrery/client/LoginRefusedResponse.h — the server's refusal of a login, with its reason.
#pragma once

#include "orrery/client/LoginRefusedResponseBase.h"

#include "base/core/String.h"

namespace orrery::protocol {

class LoginRefusedResponse final : public LoginRefusedResponseBase {
public:
    using Class = LoginRefusedResponseClass;
    using LoginRefusedResponseBase::LoginRefusedResponseBase;

    const base::core::String& getReason() const noexcept { return mReason; }
};

} // namespace orrery::protocol
