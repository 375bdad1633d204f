/*
 * Keeps a user's locks on model objects and tells the manager, if there is one, when a lock is
 * added or removed. acquireLock consults the other users first; createLock adds a lock without
 * asking.
 */
#include "orrery/core/User.h"

#include "orrery/core/ObjectManager.h"

#include <algorithm>

namespace orrery::core {

using base::core::SmartPtr;

User::User(const base::core::String& name, std::int32_t id) : mName(name), mId(id) {}

ModelObject* User::getRootObject() const
{
    return mManager ? mManager->getRootObject() : nullptr;
}

Lock* User::createLock(ModelObject* object)
{
    const SmartPtr<Lock> lock = new Lock(*this, object);
    mLocks.insert(lock);
    if (mManager) {
        mManager->notifyLockCreated(*lock);
    }
    return lock.get();
}

void User::removeLock(Lock* lock)
{
    // Holds a reference across the erase, which may drop the set's last one, so the notification
    // still gets a live lock.
    const SmartPtr<Lock> removed = lock;
    mLocks.erase(removed);
    if (mManager) {
        mManager->notifyLockRemoved(*removed);
    }
}

Lock* User::getLock(const ModelObject* object) const
{
    const auto found = std::find_if(mLocks.begin(), mLocks.end(),
                                    [object](const SmartPtr<Lock>& lock) { return lock->getLockedObject() == object; });
    return found == mLocks.end() ? nullptr : found->get();
}

Lock* User::acquireLock(ModelObject* object)
{
    if (Lock* lock = getLock(object)) {
        lock->acquire();
        return lock;
    }
    // This user has no lock on the object here, so a hit means another user holds it and the
    // answer is null.
    if (mManager) {
        const auto& users = mManager->getUsers();
        if (std::any_of(users.begin(), users.end(), [object](const auto& user) { return user->hasLock(object); })) {
            return nullptr;
        }
    }
    return createLock(object);
}

void User::releaseLock(Lock* lock)
{
    removeLock(lock);
}

} // namespace orrery::core
