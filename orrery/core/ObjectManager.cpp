/*
 * Runs actions against one document's object tree and keeps an index of its objects by id. Each
 * action is framed by listener calls and followed by the functions registered for its end. A
 * change listener on the root reports strong relationships that gain or lose objects, and the
 * index follows. Deleted objects stay alive until the action ends; objects being moved are held,
 * with their ids still indexed, until they are inserted again. Shutdown may be asked for from any
 * thread, but its work is done on the manager's own.
 */
#include "orrery/core/ObjectManager.h"

#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectManagerAction.h"
#include "orrery/core/ObjectManagerListener.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/User.h"
#include "orrery/core/internal/BriefPoll.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/System.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace orrery::core {

using base::core::SmartPtr;
using base::core::String;

namespace {

/// Every document's root and its manager; read by any thread that looks for the manager of an object.
struct RootMap {
    // Guards managers. The entries are plain pointers, so prepareForDeletion has to take a
    // manager's entry out before the manager goes.
    base::core::Mutex lock;
    std::map<const ModelObject*, ObjectManager*> managers;
};

RootMap& rootMap()
{
    static RootMap map;
    return map;
}

/// Hears every change below the root (and below objects that are being moved) for the manager's tree upkeep.
class ObjectManagerModelChangeListener final : public ModelChangeListener {
public:
    // Holds the manager by plain reference, so it must be taken off every object before the
    // manager is destroyed; prepareForDeletion does that.
    explicit ObjectManagerModelChangeListener(ObjectManager& manager) : mManager(manager) {}

    void relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted) override
    {
        mManager.relationshipValueReplaced(relationship, newValue, deleted);
    }
    void childAdded(Relationship& relationship, ModelObject* child) override
    {
        mManager.childAdded(relationship, child);
    }
    void itemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted) override
    {
        mManager.itemRemoved(relationship, item, index, deleted);
    }
    void allItemsRemoved(Relationship& relationship) override { mManager.allItemsRemoved(relationship); }

private:
    ObjectManager& mManager;
};

class FunctionAction final : public ObjectManagerAction {
public:
    explicit FunctionAction(std::function<void()>&& function) : mFunction(std::move(function)) {}

    void execute(ObjectManager&) override { mFunction(); }

private:
    std::function<void()> mFunction;
};

class ShutdownAction final : public ObjectManagerAction {
public:
    // Run through executeAction, this finds mActionDepth above 0, so the shutdown waiters are
    // released by executeAction and not by shutdownNow.
    void execute(ObjectManager& manager) override { manager.shutdownNow(); }
};

/// What a thread in execAndWait waits for; it lives on that thread's stack.
struct Waiter {
    base::core::Semaphore done;
    std::exception_ptr failure;
};

/// Runs the waiter's action nested in itself and then releases the waiter, also when the action threw.
class ExecAndNotifyAction final : public ObjectManagerAction {
public:
    // Plain references are enough because the thread in execAndWait, which holds both objects,
    // does not leave before done is signalled.
    ExecAndNotifyAction(ObjectManagerAction& action, Waiter& waiter) : mAction(action), mWaiter(waiter) {}

    void execute(ObjectManager& manager) override
    {
        // Only the wrapper went through the queue, so the inner action is given its manager here.
        mAction.setObjectManager(&manager);
        try {
            manager.executeAction(mAction);
        } catch (...) {
            // Everything about the exception is done before the signal: from then on the waiter owns it.
            mWaiter.failure = std::current_exception();
            base::core::System::getErrorStream()->println(String("Action failed: ") +
                                                         currentException()->getMessage());
        }
        // The waiter may return and destroy the action and itself at once.
        mWaiter.done.signal();
    }

private:
    ObjectManagerAction& mAction;
    Waiter& mWaiter;
};

bool isStrong(const Relationship& relationship)
{
    return relationship.getRelationshipDefinition().isStrong();
}

// The object itself comes first, followed by what collectDescendants appends.
std::vector<ModelObject*> subtreeOf(ModelObject* object)
{
    std::vector<ModelObject*> objects{object};
    object->collectDescendants(objects);
    return objects;
}

} // namespace

ObjectManager::ObjectManager(MonotonicClock clock) : mClock(std::move(clock)) {}

ObjectManager::~ObjectManager() = default;

// Climbs the owners from the object itself up to the first one registered as a root, under one
// lock for the whole climb. An object with no registered root above it, such as one detached for a
// move, gives null.
ObjectManager* ObjectManager::getObjectManager(const ModelObject* object)
{
    RootMap& roots = rootMap();
    std::lock_guard lock(roots.lock);
    for (; object; object = object->getOwner()) {
        const auto found = roots.managers.find(object);
        if (found != roots.managers.end()) {
            return found->second;
        }
    }
    return nullptr;
}

ModelObject* ObjectManager::getObjectById(std::int32_t objectId)
{
    const auto found = mObjectsById.find(objectId);
    return found == mObjectsById.end() ? nullptr : found->second;
}

void ObjectManager::setRootObject(ModelObject* root)
{
    mRoot = root;
    {
        RootMap& roots = rootMap();
        std::lock_guard lock(roots.lock);
        roots.managers[root] = this;
    }
    // The walk indexes what the tree already holds; the listener added below reports what changes
    // afterwards.
    registerObjectIds(root);
    mTreeListener = new ObjectManagerModelChangeListener(*this);
    root->addModelChangeListener(mTreeListener.get());
}

// A taken name gets the first free number from 2 up: with Guest and Guest2 present, a new Guest
// becomes Guest3. The returned user is held by mUsers. addUser makes no such check.
User* ObjectManager::createUser(const String& name)
{
    const auto isTaken = [this](const String& candidate) {
        return std::any_of(mUsers.begin(), mUsers.end(),
                           [&candidate](const SmartPtr<User>& user) { return user->getName() == candidate; });
    };
    String candidate = name;
    for (int counter = 2; isTaken(candidate); ++counter) {
        candidate = name + String::valueOf(counter);
    }
    auto* user = new User(candidate, mNextUserId++);
    addUser(user);
    return user;
}

void ObjectManager::addUser(User* user)
{
    mUsers.emplace_back(user);
    user->setObjectManager(this);
}

void ObjectManager::removeUser(User* user)
{
    const auto found = std::find(mUsers.begin(), mUsers.end(), SmartPtr<User>(user));
    if (found != mUsers.end()) {
        mUsers.erase(found);
    }
}

void ObjectManager::asyncExec(std::function<void()>&& function)
{
    queueAction(new FunctionAction(std::move(function)));
}

// Once shutdown is requested the function is dropped without being run. The list has no lock, so
// this belongs on the thread that runs the actions.
void ObjectManager::runAtEndOfCurrentAction(std::function<void()>&& function)
{
    if (mShutdownRequested.load()) {
        return;
    }
    mEndOfActionRunnables.push_back(std::make_unique<base::core::LambdaRunnable>(std::move(function)));
}

// Returns only when the action has ended, and an exception from it reaches the caller on either
// path.
void ObjectManager::execAndWait(ObjectManagerAction& action)
{
    if (isOnManagerThread()) {
        // Queued, the action would wait behind the one that is running now, which waits for it.
        action.setObjectManager(this);
        executeAction(action);
        return;
    }
    Waiter waiter;
    queueAction(new ExecAndNotifyAction(action, waiter));
    // The signal is given once, so wait is called only when the brief poll did not already get it.
    if (!internal::pollBriefly(waiter.done)) {
        waiter.done.wait();
    }
    if (waiter.failure) {
        std::rethrow_exception(waiter.failure);
    }
}

// Runs one action between actionStarted and actionFinished, also when it is nested in another. An
// exception is held back until the end has been announced, so listeners see the pair complete;
// when both the action and an end function throw, the first exception is the one rethrown.
void ObjectManager::executeAction(ObjectManagerAction& action)
{
    ++mActionDepth;
    beginAction();
    std::exception_ptr failure;
    try {
        // Runs functions still waiting from before, among them those an enclosing action has
        // registered so far. If one throws, the action itself is not executed.
        runEndOfActionRunnables();
        action.execute(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        runEndOfActionRunnables();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    --mActionDepth;
    endAction();
    // Comes after endAction, so the threads in waitForShutdown wake only when the listeners have
    // heard of the end and the deleted objects have been let go.
    if (mTerminated.load()) {
        releaseShutdownWaiters();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Takes the whole list and runs it in order of registration. A function that throws ends the pass,
// and those after it are destroyed without having run.
void ObjectManager::runEndOfActionRunnables()
{
    // Functions registered while these run wait for the next pass.
    struct Pending {
        std::vector<std::unique_ptr<base::core::Runnable>> runnables;
        ~Pending()
        {
            // Destroys the functions one by one from the last registered to the first, also after
            // a throw; the vector's own destructor promises no order.
            while (!runnables.empty()) {
                runnables.pop_back();
            }
        }
    } pending{std::move(mEndOfActionRunnables)};
    mEndOfActionRunnables.clear();
    for (const auto& runnable : pending.runnables) {
        runnable->run();
    }
}

template <typename Call>
void ObjectManager::forEachListener(Call call)
{
    // A listener may add or remove listeners while it is told.
    const std::vector<SmartPtr<ObjectManagerListener>> listeners = mListeners;
    for (const SmartPtr<ObjectManagerListener>& listener : listeners) {
        call(*listener);
    }
}

void ObjectManager::beginAction()
{
    forEachListener([this](ObjectManagerListener& listener) { listener.actionStarted(*this); });
}

// Listeners are told first, while the objects deleted in the action still exist. A nested action
// empties the sets too, so objects its outer action deleted earlier go when the nested one ends.
void ObjectManager::endAction()
{
    forEachListener([this](ObjectManagerListener& listener) { listener.actionFinished(*this); });
    // Destroying the objects may delete further objects; they go into a fresh set.
    const auto deleted = std::move(mDeletedObjects);
    mDeletedObjects.clear();
    const auto arrived = std::move(mArrivedObjects);
    mArrivedObjects.clear();
}

// The flag is tested and set under the lock, so repeated or simultaneous requests queue a single
// ShutdownAction. It does not wait.
void ObjectManager::requestShutdown()
{
    std::lock_guard lock(mLock);
    if (mShutdownRequested.load()) {
        return;
    }
    mShutdownRequested.store(true);
    queueAction(new ShutdownAction());
}

// The loop checks the flag again after each wake-up. It must not be called on the manager's
// thread, which is the one that has to release the waiters.
void ObjectManager::waitForShutdown()
{
    std::lock_guard lock(mLock);
    while (!mShutdownComplete) {
        mShutdownCondition.wait(mLock);
    }
}

// On the manager's own thread the work is done directly: waiting there would block the thread that
// has to run the queued ShutdownAction.
void ObjectManager::shutdown()
{
    if (!isOnManagerThread()) {
        requestShutdown();
        waitForShutdown();
        return;
    }
    {
        std::lock_guard lock(mLock);
        mShutdownRequested.store(true);
    }
    shutdownNow();
}

void ObjectManager::shutdownNow()
{
    // Listeners hear of the shutdown before mTerminated is set.
    notifyShutdown();
    {
        std::lock_guard lock(mLock);
        mTerminated.store(true);
    }
    // Inside an action the waiters are released when it has ended.
    if (mActionDepth == 0) {
        releaseShutdownWaiters();
    }
}

void ObjectManager::releaseShutdownWaiters()
{
    std::lock_guard lock(mLock);
    mShutdownComplete = true;
    mShutdownCondition.notifyAll();
}

// A listener added twice is told twice, and removeListener takes out one entry per call.
void ObjectManager::addListener(ObjectManagerListener* listener)
{
    mListeners.emplace_back(listener);
}

void ObjectManager::removeListener(ObjectManagerListener* listener)
{
    const auto found = std::find(mListeners.begin(), mListeners.end(), SmartPtr<ObjectManagerListener>(listener));
    if (found != mListeners.end()) {
        mListeners.erase(found);
    }
}

void ObjectManager::notifyShutdown()
{
    forEachListener([this](ObjectManagerListener& listener) { listener.objectManagerShutDown(*this); });
}

void ObjectManager::notifyLockCreated(Lock& lock)
{
    forEachListener([&lock](ObjectManagerListener& listener) { listener.lockCreated(lock); });
}

void ObjectManager::notifyLockRemoved(Lock& lock)
{
    forEachListener([&lock](ObjectManagerListener& listener) { listener.lockRemoved(lock); });
}

// Relies on being told before the new value is stored, since it takes the current item for the old
// one. Detaching comes first so that an object released and set again at once enters the moving
// set and leaves it; the other way round it would stay there.
void ObjectManager::relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted)
{
    if (!isStrong(relationship)) {
        return;
    }
    if (ModelObject* current = relationship.getItemCount() > 0 ? relationship.getItem(0) : nullptr) {
        detachObject(current, deleted);
    }
    if (newValue) {
        attachObject(newValue);
    }
}

void ObjectManager::childAdded(Relationship& relationship, ModelObject* child)
{
    if (isStrong(relationship)) {
        attachObject(child);
    }
}

void ObjectManager::itemRemoved(Relationship& relationship, ModelObject* item, std::size_t, bool deleted)
{
    if (isStrong(relationship)) {
        detachObject(item, deleted);
    }
}

// Works only while the items are still in the relationship, and treats each of them as deleted,
// never as moved.
void ObjectManager::allItemsRemoved(Relationship& relationship)
{
    if (!isStrong(relationship)) {
        return;
    }
    for (std::size_t index = 0; index < relationship.getItemCount(); ++index) {
        detachObject(relationship.getItem(index), true);
    }
}

// Handles both arrivals: an object coming back from a move, whose ids are still indexed, and a new
// one, whose subtree has to be indexed.
void ObjectManager::attachObject(ModelObject* object)
{
    // An object without an id moves like any other: its descendants' ids never left the map either.
    const auto moving = mMovingObjects.find(object);
    if (moving != mMovingObjects.end()) {
        // Back in the tree, its changes reach the listener on the root again; left on the object
        // as well, the listener would hear them twice.
        object->removeModelChangeListener(mTreeListener.get());
        // The insert that announces the object may store it only after this; a mover that holds it by a plain
        // pointer would otherwise see it freed here.
        mArrivedObjects.push_back(std::move(moving->second));
        mMovingObjects.erase(moving);
        return;
    }
    registerObjectIds(object);
}

// Takes a reference in both cases, as the relationship is about to drop its own. A deleted object
// is held until endAction and its ids go at once; a released one keeps its ids, so getObjectById
// still finds it during the move.
void ObjectManager::detachObject(ModelObject* object, bool deleted)
{
    if (deleted) {
        mDeletedObjects.emplace(object, object);
        unregisterObjectIds(object);
        return;
    }
    // Changes inside the detached subtree still have to reach the id map.
    object->addModelChangeListener(mTreeListener.get());
    mMovingObjects.emplace(object, object);
}

void ObjectManager::registerObjectIds(ModelObject* object)
{
    for (ModelObject* member : subtreeOf(object)) {
        // Id 0 means no id. If two objects share an id, the one visited last is found.
        if (member->getObjectId() != 0) {
            mObjectsById[member->getObjectId()] = member;
        }
    }
}

void ObjectManager::unregisterObjectIds(ModelObject* object)
{
    for (ModelObject* member : subtreeOf(object)) {
        const auto found = mObjectsById.find(member->getObjectId());
        // The entry may belong to another object by now: if B with id 7 was indexed after A with
        // id 7, removing A must leave B's entry in place.
        if (found != mObjectsById.end() && found->second == member) {
            mObjectsById.erase(found);
        }
    }
}

bool ObjectManager::periodicInvariantCheck()
{
    const auto interval = std::chrono::milliseconds(invariantCheckInterval());
    if (isInvariantCheckEnabled() && mClock() >= mLastInvariantCheck + interval) {
        checkAllInvariants();
        // The clock is read again, so the interval counts from the end of the check: with 1000 ms,
        // a check running from 5000 to 5300 is followed by the next at 6300 at the earliest. A
        // check that throws leaves the old time, and the next call tries again.
        mLastInvariantCheck = mClock();
    }
    return true;
}

void ObjectManager::checkAllInvariants()
{
    std::unordered_set<ModelObject*> visited;
    if (mRoot) {
        checkInvariantsBelow(mRoot.get(), visited);
    }
}

// Follows weak relationships as well as strong ones, so cycles are possible; marking the object
// before descending ends them and has each object checked once.
void ObjectManager::checkInvariantsBelow(ModelObject* object, std::unordered_set<ModelObject*>& visited)
{
    visited.insert(object);
    std::vector<SmartPtr<Relationship>> relationships;
    object->getRelationships(relationships);
    for (const SmartPtr<Relationship>& relationship : relationships) {
        for (std::size_t index = 0; index < relationship->getItemCount(); ++index) {
            ModelObject* item = relationship->getItem(index);
            if (item && visited.count(item) == 0) {
                checkInvariantsBelow(item, visited);
            }
        }
    }
    // Comes after the loop, so the objects it refers to are checked before it, except where a
    // cycle leads back to one still in progress.
    object->checkInvariants();
}

// Cuts the ties to the outside before dropping references: the listener comes off while the
// objects and the listener itself are still held.
bool ObjectManager::prepareForDeletion()
{
    // Others may hold these objects beyond the manager's life, and their changes would then reach
    // a listener whose manager is gone.
    for (const auto& [object, held] : mMovingObjects) {
        object->removeModelChangeListener(mTreeListener.get());
    }
    if (mRoot) {
        mRoot->removeModelChangeListener(mTreeListener.get());
        RootMap& roots = rootMap();
        std::lock_guard lock(roots.lock);
        const auto found = roots.managers.find(mRoot.get());
        // If another manager has registered the same root since, the entry is that manager's and
        // stays.
        if (found != roots.managers.end() && found->second == this) {
            roots.managers.erase(found);
        }
    }
    mRoot.reset();
    mUsers.clear();
    mListeners.clear();
    mTreeListener.reset();
    mMovingObjects.clear();
    mDeletedObjects.clear();
    mArrivedObjects.clear();
    mEndOfActionRunnables.clear();
    return true;
}

} // namespace orrery::core
