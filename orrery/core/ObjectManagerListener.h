// orrery/core/ObjectManagerListener.h — what an object manager tells its listeners: the start and end of every
// unit of work on the document (actions, and tick work that brackets itself the same way), its shutdown, and the
// locks that its users take and give up. All calls come on the manager's event thread. ObjectManagerAdapter
// answers each with nothing, for listeners that want only some of them.
#pragma once

#include "base/core/Object.h"

namespace orrery::core {

class Lock;
class ObjectManager;

class ObjectManagerListener : public base::core::Object {
public:
    virtual void actionStarted(ObjectManager& manager) = 0;
    /// The action's work, its end-of-action work included, is done; objects it deleted still live.
    virtual void actionFinished(ObjectManager& manager) = 0;
    virtual void objectManagerShutDown(ObjectManager& manager) = 0;
    virtual void lockCreated(Lock& lock) = 0;
    /// lock has left its user's locks; it lives until this call returns.
    virtual void lockRemoved(Lock& lock) = 0;
};

class ObjectManagerAdapter : public ObjectManagerListener {
public:
    void actionStarted(ObjectManager&) override {}
    void actionFinished(ObjectManager&) override {}
    void objectManagerShutDown(ObjectManager&) override {}
    void lockCreated(Lock&) override {}
    void lockRemoved(Lock&) override {}
};

} // namespace orrery::core
