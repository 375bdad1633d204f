// orrery/client/UserAddedEvent.h — the server's news that a user joined the document.
#pragma once

#include "orrery/client/UserAddedEventBase.h"
#include "orrery/client/UserInfo.h"

namespace orrery::protocol {

class UserAddedEvent final : public UserAddedEventBase {
public:
    using Class = UserAddedEventClass;
    using UserAddedEventBase::UserAddedEventBase;

    /// The user that joined; null when the server sent none.
    UserInfo* getUserInfo() const noexcept { return dynamic_cast<UserInfo*>(mUserInfo.get()); }

    /// Adds the user to the client's object manager; an event without user is rejected.
    void applyToClient(orrery::client::Client* client) override;
};

} // namespace orrery::protocol
