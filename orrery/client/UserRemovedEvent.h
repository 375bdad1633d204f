// orrery/client/UserRemovedEvent.h — the server's news that a user left the document.
#pragma once

#include "orrery/client/UserRemovedEventBase.h"

#include <cstdint>

namespace orrery::protocol {

class UserRemovedEvent final : public UserRemovedEventBase {
public:
    using Class = UserRemovedEventClass;
    using UserRemovedEventBase::UserRemovedEventBase;

    std::int32_t getUserId() const noexcept { return mUserId; }

    /// Removes the first user of the client's object manager with that id; without one nothing changes.
    void applyToClient(orrery::client::Client* client) override;
};

} // namespace orrery::protocol
