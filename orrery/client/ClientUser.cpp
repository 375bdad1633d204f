/*
 * Looks up the lock that this user already has on an object and acquires it once more; without one
 * the caller gets null and no lock changes.
 */
#include "orrery/client/ClientUser.h"

#include "orrery/core/Lock.h"

namespace orrery::client {

ClientUser::ClientUser(const base::core::String& name, std::int32_t id, Client& client)
    : User(name, id), mClient(client)
{
}

orrery::core::Lock* ClientUser::acquireLock(orrery::core::ModelObject* object)
{
    orrery::core::Lock* lock = getLock(object);
    if (lock) {
        lock->acquire();
    }
    return lock;
}

} // namespace orrery::client
