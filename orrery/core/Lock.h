// orrery/core/Lock.h — one user's hold on one model object. Locks are re-entrant: the user that holds one
// acquires it again by raising its count, and the lock goes when every acquire has been released. The lock
// belongs to its user's locks; it does not keep the user alive, so whoever keeps a lock beyond its user's life
// must not ask for the user. Used on the object manager's event thread only.
#pragma once

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::core {

class ModelObject;
class User;

class Lock : public base::core::Object {
public:
    /// A lock held once; object is not owned.
    Lock(User& user, ModelObject* object) : mUser(user), mObject(object) {}

    User& getUser() const noexcept { return mUser; }
    ModelObject* getLockedObject() const noexcept { return mObject; }
    void acquire() noexcept { ++mCount; }
    /// The last release gives the lock up through the user's releaseLock.
    void release();
    bool isReleased() const noexcept { return mCount == 0; }
    std::int32_t getCount() const noexcept { return mCount; }

private:
    User& mUser;
    ModelObject* const mObject;
    std::int32_t mCount = 1;
};

} // namespace orrery::core
