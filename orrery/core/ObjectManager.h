// orrery/core/ObjectManager.h — the owner of one document: a tree of model objects under one root. It keeps an
// index from object id to object for the whole tree, current through every insertion, removal and move below
// the root; knows the document's users and their locks; tells its listeners when a unit of work starts and ends;
// and runs every change to the document as an action on its event thread, one at a time.
//
// Any thread may queue actions (queueAction, asyncExec, execAndWait) and ask for the shutdown; everything else
// (the id map, users, listeners, the end-of-action work) belongs to the event thread, and during set-up to the
// thread that sets the manager up. An action that throws still ends: its end-of-action work and endAction run
// before the exception leaves executeAction.
#pragma once

#include "orrery/core/MonotonicClock.h"
#include "orrery/core/ObjectIdMap.h"

#include "base/core/Condition.h"
#include "base/core/Mutex.h"
#include "base/core/Runnable.h"
#include "base/core/String.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orrery::core {

class Lock;
class ModelChangeListener;
class ModelObject;
class ObjectManagerAction;
class ObjectManagerListener;
class Relationship;
class User;

class ObjectManager : public ObjectIdMap {
public:
    explicit ObjectManager(MonotonicClock clock = std::chrono::steady_clock::now);
    ~ObjectManager() override;

    /// The manager whose root is object or the nearest of its owners; null when none is. Thread-safe: yes.
    static ObjectManager* getObjectManager(const ModelObject* object);

    ModelObject* getObjectById(std::int32_t objectId) override;
    ModelObject* getRootObject() const noexcept { return mRoot.get(); }
    /// Makes root the document: enters it in the process-wide root map and its tree in the id map, and from
    /// now on follows every change below it.
    virtual void setRootObject(ModelObject* root);

    /// A new user named name, or name followed by 2, 3, … when a user has that name; the manager holds it.
    User* createUser(const base::core::String& name);
    void addUser(User* user);
    /// Removes the first entry of user; the user keeps its locks and its manager.
    void removeUser(User* user);
    const std::vector<base::core::SmartPtr<User>>& getUsers() const noexcept { return mUsers; }

    /// Takes ownership of action and runs it on the event thread. Thread-safe: yes.
    virtual void queueAction(ObjectManagerAction* action) = 0;
    /// Runs function as an action on the event thread. Thread-safe: yes.
    void asyncExec(std::function<void()>&& function);
    /// Runs function after the current action's work and before its endAction; outside an action, at the start
    /// of the next one. Discarded once a shutdown has been requested.
    void runAtEndOfCurrentAction(std::function<void()>&& function);
    /// Runs action (the caller keeps it) on the event thread and returns when it has ended; an exception that
    /// the action threw is thrown here. On the manager's thread the action runs at once, nested.
    /// Thread-safe: yes.
    virtual void execAndWait(ObjectManagerAction& action);
    /// Runs one action: beginAction, the end-of-action work already registered, the action, the end-of-action
    /// work registered meanwhile, endAction. Actions nest.
    virtual void executeAction(ObjectManagerAction& action);
    /// Whether the calling thread may touch the document now. Thread-safe: yes.
    virtual bool isOnManagerThread() const = 0;
    /// Ends the set-up phase.
    virtual void finishSetup() {}
    /// Tells the listeners that a unit of work starts.
    virtual void beginAction();
    /// Tells the listeners that the unit of work has finished, then lets go of the objects it deleted.
    virtual void endAction();
    /// One pass of the event thread's loop, for code on that thread that waits for something.
    virtual void processEvents() = 0;
    /// Periodic work, called by the event thread's tick; nothing here.
    virtual void tick() {}

    /// Queues the shutdown once. Thread-safe: yes.
    virtual void requestShutdown();
    /// Returns when the shutdown has been carried out and its action has ended. Thread-safe: yes.
    virtual void waitForShutdown();
    /// Carries the shutdown out at once on the manager's thread; from another thread, requests it and waits.
    virtual void shutdown();
    /// Tells the listeners, then marks the manager terminated.
    virtual void shutdownNow();
    bool isShutdownRequested() const noexcept { return mShutdownRequested.load(); }
    bool isTerminated() const noexcept { return mTerminated.load(); }

    void addListener(ObjectManagerListener* listener);
    /// Removes the first entry of listener.
    void removeListener(ObjectManagerListener* listener);
    void notifyShutdown();
    void notifyLockCreated(Lock& lock);
    void notifyLockRemoved(Lock& lock);

    // Tree upkeep, reached through the listener on the root. Only strong relationships change the tree.
    virtual void relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted);
    virtual void childAdded(Relationship& relationship, ModelObject* child);
    virtual void itemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted);
    virtual void allItemsRemoved(Relationship& relationship);

    /// checkAllInvariants when enabled and the interval has passed since the last check; true.
    virtual bool periodicInvariantCheck();
    virtual bool isInvariantCheckEnabled() { return true; }
    /// Milliseconds.
    virtual int invariantCheckInterval() { return 200; }
    /// Checks every object reachable from the root once, the objects it holds or refers to before itself; the
    /// first failure is thrown.
    virtual void checkAllInvariants();

protected:
    /// Lets go of the document, users, listeners and pending end-of-action work.
    bool prepareForDeletion() override;

private:
    void attachObject(ModelObject* object);
    void detachObject(ModelObject* object, bool deleted);
    void registerObjectIds(ModelObject* object);
    void unregisterObjectIds(ModelObject* object);
    void runEndOfActionRunnables();
    void releaseShutdownWaiters();
    void checkInvariantsBelow(ModelObject* object, std::unordered_set<ModelObject*>& visited);
    template <typename Call>
    void forEachListener(Call call);

    const MonotonicClock mClock;
    base::core::SmartPtr<ModelObject> mRoot;
    std::unordered_map<std::int32_t, ModelObject*> mObjectsById;
    std::vector<base::core::SmartPtr<ObjectManagerListener>> mListeners;
    std::vector<base::core::SmartPtr<User>> mUsers;
    std::int32_t mNextUserId = 0;
    base::core::SmartPtr<ModelChangeListener> mTreeListener;
    // Objects released from the tree for a move and not inserted again; their ids stay in the map.
    std::map<ModelObject*, base::core::SmartPtr<ModelObject>> mMovingObjects;
    // Kept alive until the end of the action that deleted them.
    std::map<ModelObject*, base::core::SmartPtr<ModelObject>> mDeletedObjects;
    // Moved objects inserted again, kept alive until the end of the action that inserted them.
    std::vector<base::core::SmartPtr<ModelObject>> mArrivedObjects;
    std::chrono::steady_clock::time_point mLastInvariantCheck{};
    std::vector<std::unique_ptr<base::core::Runnable>> mEndOfActionRunnables;
    int mActionDepth = 0;

    base::core::Mutex mLock;
    base::core::Condition mShutdownCondition;
    // Set under mLock; read anywhere.
    std::atomic<bool> mShutdownRequested{false};
    std::atomic<bool> mTerminated{false};
    // Guarded by mLock: the shutdown is done and its action, if any, has ended.
    bool mShutdownComplete = false;
};

} // namespace orrery::core
