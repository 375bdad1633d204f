// orrery/client/ClientUser.h — a user of a replica document as the server announced it. Locks on the replica are
// the server's business: a client user only re-acquires a lock it already holds and never creates one.
#pragma once

#include "orrery/core/User.h"

#include "base/core/String.h"

#include <cstdint>

namespace orrery::client {

class Client;

class ClientUser final : public orrery::core::User {
public:
    ClientUser(const base::core::String& name, std::int32_t id, Client& client);

    Client& getClient() const noexcept { return mClient; }

    /// This user's lock on object acquired once more, or null: whether or not another user holds one there.
    orrery::core::Lock* acquireLock(orrery::core::ModelObject* object) override;

private:
    Client& mClient;
};

} // namespace orrery::client
