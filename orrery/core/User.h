// orrery/core/User.h — a user of a document, known to its object manager by a name that is unique among the
// manager's users and a numeric id. A user holds locks on model objects; a lock that another user holds on an
// object keeps this user from acquiring one there. Used on the object manager's event thread only.
#pragma once

#include "orrery/core/Lock.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <functional>
#include <set>

namespace orrery::core {

class ModelObject;
class ObjectManager;

class User : public base::core::Object {
public:
    struct ByAddress {
        bool operator()(const base::core::SmartPtr<Lock>& a, const base::core::SmartPtr<Lock>& b) const noexcept
        {
            return std::less<const Lock*>()(a.get(), b.get());
        }
    };
    /// The user's locks, ordered by address.
    using Locks = std::set<base::core::SmartPtr<Lock>, ByAddress>;

    User(const base::core::String& name, std::int32_t id);

    /// The name.
    base::core::String toString() const override { return mName; }
    const base::core::String& getName() const noexcept { return mName; }
    std::int32_t getId() const noexcept { return mId; }
    /// The manager the user was last added to, or null; not counted.
    ObjectManager* getObjectManager() const noexcept { return mManager; }
    /// Called by ObjectManager::addUser.
    void setObjectManager(ObjectManager* manager) noexcept { mManager = manager; }
    /// The root object of the manager's document, or null.
    ModelObject* getRootObject() const;
    const Locks& getLocks() const noexcept { return mLocks; }

    /// A new lock held once on object, which the manager's listeners hear of (lockCreated).
    Lock* createLock(ModelObject* object);
    /// Gives lock up; the manager's listeners hear of it (lockRemoved) after it has left the locks.
    void removeLock(Lock* lock);
    /// This user's lock on object, or null.
    Lock* getLock(const ModelObject* object) const;
    bool hasLock(const ModelObject* object) const { return getLock(object) != nullptr; }
    /// This user's lock on object acquired once more; null when another user of the manager holds one there;
    /// otherwise a new lock.
    virtual Lock* acquireLock(ModelObject* object);
    /// Called by the lock's last release.
    virtual void releaseLock(Lock* lock);

private:
    ObjectManager* mManager = nullptr;
    const base::core::String mName;
    const std::int32_t mId;
    Locks mLocks;
};

} // namespace orrery::core
