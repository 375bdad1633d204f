/*
 * Tests DefaultObjectManager in three settings. In the first, the test's own thread acts as the
 * manager's thread, so actions run inline and the id map, reference counts, users, locks and
 * listener log can be read right after each step. In the second, the manager runs on an event
 * thread of its own and other threads hand it actions through asyncExec and execAndWait. In the
 * last, two managers share one thread that a manual clock ticks. Edits to the tree are made inside
 * actions, because the end of an action is when the manager lets go of removed objects.
 */
#include "orrery/core/ObjectManager.h"

#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/Lock.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ObjectManagerAction.h"
#include "orrery/core/ObjectManagerListener.h"
#include "orrery/core/User.h"
#include "orrery/core/tests/EngineObjectManagers.h"
#include "orrery/core/tests/ManualClock.h"
#include "orrery/core/tests/TestModel.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orrery::core {
namespace {

using base::core::IOException;
using base::core::Semaphore;
using base::core::SmartPtr;
using base::core::String;
using test_model::TestObject;

// Upper bound for waits on a semaphore that another thread signals. A signal that does not come
// then fails the test after this time instead of blocking the run.
constexpr double HANG_GUARD_SECONDS = 30.0;

// Turns a callable into an action. The manager passed to execute is ignored, so a body reaches the
// manager through its own captures.
class TestAction final : public ObjectManagerAction {
public:
    explicit TestAction(std::function<void()> body) : mBody(std::move(body)) {}

    void execute(ObjectManager&) override { mBody(); }

private:
    std::function<void()> mBody;
};

/// Logs what the manager tells it; mOnFinished runs inside actionFinished.
class LoggingListener final : public ObjectManagerAdapter {
public:
    // Keeps a reference to the log, which therefore has to outlive the listener. The fixture
    // declares mLog before mListener for that reason.
    explicit LoggingListener(std::vector<std::string>& log) : mLog(log) {}

    void actionStarted(ObjectManager&) override { mLog.push_back("started"); }
    void actionFinished(ObjectManager&) override
    {
        // Logged before the hook runs, so an entry the hook adds would follow "finished".
        mLog.push_back("finished");
        if (mOnFinished) {
            mOnFinished();
        }
    }
    void objectManagerShutDown(ObjectManager&) override { mLog.push_back("shut down"); }
    // The user's name is read during the callback, so the lock must still know its user here, and
    // in lockRemoved as well.
    void lockCreated(Lock& lock) override { mLog.push_back("lock created by " + lock.getUser().getName().toUtf8()); }
    void lockRemoved(Lock& lock) override { mLog.push_back("lock removed by " + lock.getUser().getName().toUtf8()); }

    // Empty unless a test sets it. The lambdas capture locals of the test body, so no action may
    // end after that body has returned.
    std::function<void()> mOnFinished;

private:
    std::vector<std::string>& mLog;
};

/// A song (id 1) holding a transport (2) and the tracks kick (3), snare (4) and hat (5); kick holds a clip (6)
/// that holds another (7). The test's thread acts as the manager's thread: the manager stays in set-up.
class ObjectManagerTest : public ::testing::Test {
protected:
    // The tree is complete before setRootObject, so the manager has to find these ids by walking
    // the tree and not by being told of changes. Adding the listener last leaves the log empty
    // when a test begins.
    ObjectManagerTest()
    {
        mSong->setObjectId(1);
        mTransport->setObjectId(2);
        store(*mSong, "transport", *mTransport);
        for (const char* name : {"kick", "snare", "hat"}) {
            const SmartPtr<TestObject> track = create("test_model.track", name);
            // The size is read before the push_back below, which gives kick 3 + 0 = 3, snare 4 and
            // hat 5.
            track->setObjectId(static_cast<std::int32_t>(3 + mTracks.size()));
            store(*mSong, "tracks", *track);
            mTracks.push_back(track);
        }
        mClip->setObjectId(6);
        mInner->setObjectId(7);
        store(*mClip, "clips", *mInner);
        store(*mTracks[0], "clips", *mClip);
        mManager->setRootObject(mSong.get());
        mManager->addListener(mListener.get());
    }

    // An objectId of 0 means the object has no id, and looking up 0 in the manager finds nothing.
    SmartPtr<TestObject> create(const char* className, const std::string& tag, std::int32_t objectId = 0) const
    {
        SmartPtr<TestObject> object = test_model::create(*mModel, className, tag);
        object->setObjectId(objectId);
        return object;
    }
    // Used to assemble trees that the manager does not watch yet, or after a change has been
    // announced by hand. Edits that the manager must follow go through insert and remove.
    static void store(TestObject& holder, const char* relationship, TestObject& item)
    {
        test_model::relationship(holder, relationship).store(holder, &item);
    }
    static void insert(TestObject& holder, const char* relationship, TestObject& item, std::size_t index = 0)
    {
        test_model::relationship(holder, relationship).insert(holder, &item, index);
    }
    // With deleted true the item is gone for good and its ids leave the map. With false it is only
    // being moved, and the manager keeps its ids until it turns up again.
    static void remove(TestObject& holder, const char* relationship, std::size_t index, bool deleted)
    {
        test_model::relationship(holder, relationship).remove(holder, index, deleted);
    }
    /// Runs body as one action.
    void act(std::function<void()> body)
    {
        // The action lives on this stack frame. That suffices because executeAction runs it before
        // returning, and an exception from the body passes through to the caller of act.
        TestAction action(std::move(body));
        mManager->executeAction(action);
    }
    // Compares addresses, so another object registered under the same id counts as not found.
    bool found(std::int32_t objectId, const ModelObject* object) { return mManager->getObjectById(objectId) == object; }
    bool gone(std::int32_t objectId) { return mManager->getObjectById(objectId) == nullptr; }

    // Declaration order matters from here on. The objects below are created from mModel, mListener
    // binds to mLog, and mManager comes last so that it is destroyed first, while the tree and the
    // listener still exist.
    const SmartPtr<Model> mModel = test_model::newTestModel();
    const SmartPtr<TestObject> mSong = create("test_model.song", "song");
    const SmartPtr<TestObject> mTransport = create("test_model.transport", "transport");
    const SmartPtr<TestObject> mClip = create("test_model.track", "clip");
    const SmartPtr<TestObject> mInner = create("test_model.track", "inner");
    std::vector<SmartPtr<TestObject>> mTracks;
    std::vector<std::string> mLog;
    const SmartPtr<LoggingListener> mListener = new LoggingListener(mLog);
    const SmartPtr<DefaultObjectManager> mManager = new DefaultObjectManager();
};

TEST_F(ObjectManagerTest, TheIdMapHoldsTheWholeTreeFromTheStart)
{
    // Listed in the order of their ids, so the object at index i has the id i + 1.
    const std::vector<const ModelObject*> objects{mSong.get(), mTransport.get(), mTracks[0].get(), mTracks[1].get(),
                                                  mTracks[2].get(), mClip.get(), mInner.get()};
    for (std::size_t index = 0; index < objects.size(); ++index) {
        EXPECT_TRUE(found(static_cast<std::int32_t>(index + 1), objects[index])) << index + 1;
    }
    // The ids just outside 1 to 7 must find nothing.
    EXPECT_TRUE(gone(0));
    EXPECT_TRUE(gone(8));
}

TEST_F(ObjectManagerTest, AnInsertedSubtreeIsFoundAtOnce)
{
    // The clip already holds its inner clip when it is inserted. Only the clip is announced, so
    // the manager has to walk below it to learn the id 21. Both lookups happen inside the action,
    // before its end could have updated the map.
    const SmartPtr<TestObject> clip = create("test_model.track", "new clip", 20);
    const SmartPtr<TestObject> inner = create("test_model.track", "new inner", 21);
    store(*clip, "clips", *inner);
    act([&] {
        insert(*mTracks[1], "clips", *clip);
        EXPECT_TRUE(found(20, clip.get()));
        EXPECT_TRUE(found(21, inner.get()));
    });
}

TEST_F(ObjectManagerTest, ADeletedItemLeavesTheMapAtOnceButLivesUntilEndAction)
{
    // A reference and not another SmartPtr: a copy would raise the counts compared below by one.
    const SmartPtr<TestObject>& kick = mTracks[0];
    int heldAtFinish = 0;
    // The count is taken inside actionFinished, the last moment at which the manager must still
    // hold the removed track.
    mListener->mOnFinished = [&] { heldAtFinish = kick->getRefCount(); };
    act([&] {
        // Removing kick (3) must also take out the clip (6) and the inner clip (7) below it,
        // although only kick is announced.
        remove(*mSong, "tracks", 0, true);
        EXPECT_TRUE(gone(3));
        EXPECT_TRUE(gone(6));
        EXPECT_TRUE(gone(7));
    });
    // Held by the test and, until the action's end, by the manager.
    EXPECT_EQ(heldAtFinish, 2);
    // The manager's reference is gone once executeAction has returned, which leaves the one in
    // mTracks.
    EXPECT_EQ(kick->getRefCount(), 1);
}

TEST_F(ObjectManagerTest, AMovedItemKeepsItsIdsAndChangesInsideItAreFollowed)
{
    const SmartPtr<TestObject>& kick = mTracks[0];
    const SmartPtr<TestObject> newClip = create("test_model.track", "new clip", 30);
    act([&] {
        // Between this removal and the insert at the end, kick has no owner and the root no longer
        // leads to it. Its ids have to stay in the map all the same.
        remove(*mSong, "tracks", 0, false);
        EXPECT_TRUE(found(3, kick.get()));
        EXPECT_TRUE(found(6, mClip.get()));

        // Edits below the detached track still reach the manager.
        insert(*kick, "clips", *newClip, 1);
        EXPECT_TRUE(found(30, newClip.get()));
        // Two levels below the detached track: kick holds the clip and the clip holds the inner
        // one. A deletion there still has to remove id 7.
        remove(*mClip, "clips", 0, true);
        EXPECT_TRUE(gone(7));

        insert(*mTracks[1], "clips", *kick);
    });
    EXPECT_TRUE(found(3, kick.get()));
    EXPECT_TRUE(found(6, mClip.get()));
    EXPECT_TRUE(found(30, newClip.get()));
    EXPECT_EQ(kick->getOwner(), mTracks[1].get());
    // Back in the tree, the track needs no listener of its own.
    EXPECT_EQ(modelChangeListeners.count(kick.get()), 0u);
}

// The insert announces the item before it stores it: a mover holding it by a plain pointer must not see it freed
// in between.
TEST_F(ObjectManagerTest, AMovedItemHeldOnlyByAPlainPointerLivesUntilItsActionEnds)
{
    // Dropping the fixture's SmartPtr leaves the song as the only holder of hat. After the remove
    // below, the manager's reference alone keeps the track alive until snare stores it.
    TestObject* const hat = mTracks[2].get();
    mTracks.pop_back();
    int heldAtFinish = 0;
    mListener->mOnFinished = [&] { heldAtFinish = hat->getRefCount(); };
    act([&] {
        remove(*mSong, "tracks", 2, false);
        insert(*mTracks[1], "clips", *hat);
    });
    EXPECT_EQ(heldAtFinish, 2) << "its new owner and, until the action's end, the manager";
    // Only snare's reference is left. A count of 2 would mean that the manager kept the moved item
    // beyond its action.
    EXPECT_EQ(hat->getRefCount(), 1);
    EXPECT_EQ(hat->getOwner(), mTracks[1].get());
    EXPECT_TRUE(found(5, hat));
}

TEST_F(ObjectManagerTest, AMovedItemWithoutAnIdIsFreedOnceDeleted)
{
    // With the id 0 the track has no entry in the map, so the manager cannot rely on ids to keep
    // track of it while it moves. The child with id 60 shows whether the subtree was followed.
    const SmartPtr<TestObject> loose = create("test_model.track", "without id");
    const SmartPtr<TestObject> below = create("test_model.track", "below", 60);
    store(*loose, "clips", *below);
    act([&] { insert(*mTracks[1], "clips", *loose); });
    // The track is moved from snare to hat within one action, so it is detached and attached again
    // before the action ends.
    act([&] {
        remove(*mTracks[1], "clips", 0, false);
        insert(*mTracks[2], "clips", *loose);
    });
    EXPECT_TRUE(found(60, below.get()));
    // Back in the tree, changes below it must reach the manager once, through the root.
    EXPECT_EQ(modelChangeListeners.count(loose.get()), 0u);

    // Deleting after the move shows that no reference was left over from it. The count then falls
    // to the one that loose itself holds.
    act([&] { remove(*mTracks[2], "clips", 0, true); });
    EXPECT_TRUE(gone(60));
    EXPECT_EQ(loose->getRefCount(), 1) << "only the test holds the deleted item";
}

TEST_F(ObjectManagerTest, AReplacedValueAndAClearedListLeaveTheMap)
{
    const SmartPtr<TestObject> transport = create("test_model.transport", "new transport", 40);
    act([&] {
        // The replacement is announced first and stored second, the same order that an insert
        // follows.
        mSong->notifyRelationshipValueReplaced(*mSong->getRelationship("transport"), transport.get(), true);
        store(*mSong, "transport", *transport);
        mSong->notifyAllItemsRemoved(*mSong->getRelationship("tracks"));
    });
    EXPECT_TRUE(gone(2));
    EXPECT_TRUE(found(40, transport.get()));
    // The tracks are 3 to 5, while 6 and 7 lie below kick. Clearing a list has to drop whole
    // subtrees, not just the items in it.
    for (const std::int32_t objectId : {3, 4, 5, 6, 7}) {
        EXPECT_TRUE(gone(objectId)) << objectId;
    }
    // The song now stores the new transport and the action is over, so only the fixture still
    // holds the old one.
    EXPECT_EQ(mTransport->getRefCount(), 1);
}

TEST_F(ObjectManagerTest, WeakRelationshipsLeaveTheMapAlone)
{
    const SmartPtr<TestObject> track = create("test_model.track", "favourite", 50);
    act([&] {
        // A weak relationship refers to objects that live elsewhere. Adding to it must not
        // register id 50, and a removal flagged as deleted must not drop snare (4), which the song
        // still holds among its tracks.
        const SmartPtr<Relationship> favourites = mSong->getRelationship("favourites");
        mSong->notifyChildAdded(*favourites, track.get());
        mSong->notifyItemRemoved(*favourites, mTracks[1].get(), 0, true);
        mSong->notifyAllItemsRemoved(*favourites);
    });
    EXPECT_TRUE(gone(50));
    EXPECT_TRUE(found(4, mTracks[1].get()));
}

TEST_F(ObjectManagerTest, TheRootMapFindsTheManagerOfEveryObjectInTheTree)
{
    // The inner clip sits three owners below the song (clip, kick, song), yet it leads to the same
    // manager as the root itself.
    EXPECT_EQ(ObjectManager::getObjectManager(mInner.get()), mManager.get());
    EXPECT_EQ(ObjectManager::getObjectManager(mSong.get()), mManager.get());
    const SmartPtr<TestObject> loose = create("test_model.track", "loose");
    EXPECT_EQ(ObjectManager::getObjectManager(loose.get()), nullptr);

    SmartPtr<DefaultObjectManager> other = new DefaultObjectManager();
    other->setRootObject(loose.get());
    EXPECT_EQ(ObjectManager::getObjectManager(loose.get()), other.get());
    // Releases the only reference to the second manager. It has to take back its entry in the root
    // map and its change listener, or both would refer to a manager that no longer exists.
    other.reset();
    EXPECT_EQ(ObjectManager::getObjectManager(loose.get()), nullptr);
    EXPECT_EQ(modelChangeListeners.count(loose.get()), 0u);
}

// Names are filled from the lowest free number, while ids only count up. Removing the second guest
// frees "guest2" for the fourth, who still gets the new id 3 and not the old 1.
TEST_F(ObjectManagerTest, CreateUserNumbersClashingNamesAndCountsIds)
{
    std::vector<std::string> names;
    std::vector<std::int32_t> ids;
    const auto createGuest = [&] {
        User* user = mManager->createUser("guest");
        names.push_back(user->getName().toUtf8());
        ids.push_back(user->getId());
        return user;
    };
    createGuest();
    User* second = createGuest();
    createGuest();
    mManager->removeUser(second);
    createGuest();

    EXPECT_EQ(names, (std::vector<std::string>{"guest", "guest2", "guest3", "guest2"}));
    EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(mManager->getUsers().size(), 3u);
    EXPECT_EQ(mManager->getUsers()[0]->getObjectManager(), mManager.get());
    EXPECT_EQ(mManager->getUsers()[0]->getRootObject(), mSong.get());
}

TEST_F(ObjectManagerTest, LocksAreReentrantPerUserAndExclusiveBetweenUsers)
{
    User* alice = mManager->createUser("alice");
    User* bob = mManager->createUser("bob");

    // The second acquire by the same user returns the same lock with a count of 2, so two releases
    // are needed before another user can have it.
    Lock* lock = alice->acquireLock(mClip.get());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(alice->acquireLock(mClip.get()), lock);
    EXPECT_EQ(lock->getCount(), 2);
    EXPECT_EQ(bob->acquireLock(mClip.get()), nullptr);
    // The inner clip lies below the clip that alice has locked, yet bob gets it: a lock covers one
    // object and not its subtree.
    Lock* other = bob->acquireLock(mInner.get());
    ASSERT_NE(other, nullptr);

    lock->release();
    EXPECT_TRUE(alice->hasLock(mClip.get()));
    lock->release();
    EXPECT_FALSE(alice->hasLock(mClip.get()));
    EXPECT_TRUE(alice->getLocks().empty());

    ASSERT_NE(bob->acquireLock(mClip.get()), nullptr);
    EXPECT_EQ(bob->getLocks().size(), 2u);
    // Only the first acquire and the last release reach the listener. The reentrant acquire, bob's
    // refused attempt and alice's first release leave no entry.
    EXPECT_EQ(mLog, (std::vector<std::string>{"lock created by alice", "lock created by bob", "lock removed by alice",
                                              "lock created by bob"}));
}

TEST_F(ObjectManagerTest, EndOfActionWorkRunsBeforeEndActionOrAtTheStartOfTheNextAction)
{
    // No action is running, so this work waits. It runs after the next action has been announced
    // as started but before its body.
    mManager->runAtEndOfCurrentAction([this] { mLog.push_back("registered outside"); });
    act([this] {
        mLog.push_back("execute");
        mManager->runAtEndOfCurrentAction([this] { mLog.push_back("registered inside"); });
    });
    EXPECT_EQ(mLog, (std::vector<std::string>{"started", "registered outside", "execute", "registered inside",
                                              "finished"}));
}

TEST_F(ObjectManagerTest, NestedActionsEachBeginAndEnd)
{
    act([this] {
        mManager->runAtEndOfCurrentAction([this] { mLog.push_back("outer's work"); });
        // The inner action ends first, and with it the work registered so far.
        act([this] {
            mLog.push_back("inner");
            mManager->runAtEndOfCurrentAction([this] { mLog.push_back("inner's work"); });
        });
        mLog.push_back("outer");
    });
    // Starting an action runs the work that is pending. The outer action's work therefore comes
    // right after the second "started" and before the inner body, while the inner action's own
    // work runs at the inner end.
    EXPECT_EQ(mLog, (std::vector<std::string>{"started", "started", "outer's work", "inner", "inner's work",
                                              "finished", "outer", "finished"}));
}

TEST_F(ObjectManagerTest, AFailingActionStillEndsAndThrows)
{
    const SmartPtr<TestObject>& kick = mTracks[0];
    try {
        // The body registers work, removes a track and then throws. The end of the action must
        // still run the work, tell the listener and release the track, and only then may the
        // exception reach the caller.
        act([&] {
            mManager->runAtEndOfCurrentAction([this] { mLog.push_back("end work"); });
            remove(*mSong, "tracks", 0, true);
            throw IOException("disk gone");
        });
        FAIL() << "no exception";
    } catch (const IOException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "disk gone");
    }
    EXPECT_EQ(mLog, (std::vector<std::string>{"started", "end work", "finished"}));
    EXPECT_EQ(kick->getRefCount(), 1);
}

TEST_F(ObjectManagerTest, ExecAndWaitOnTheManagersThreadRunsTheActionAtOnce)
{
    // The event thread has not been started here. An action that was queued instead of run inline
    // would leave execAndWait waiting forever.
    TestAction action([this] { mLog.push_back("execute"); });
    mManager->execAndWait(action);
    EXPECT_EQ(mLog, (std::vector<std::string>{"started", "execute", "finished"}));
}

TEST_F(ObjectManagerTest, AfterAShutdownRequestEndOfActionWorkIsDiscarded)
{
    // Once set-up is finished, the test's thread no longer counts as the manager's, so the
    // requests below are queued rather than carried out. The thread starts only after both have
    // been made, and still a single "shut down" is logged.
    mManager->finishSetup();
    mManager->requestShutdown();
    mManager->requestShutdown();
    mManager->runAtEndOfCurrentAction([this] { mLog.push_back("discarded"); });

    // The thread runs the one ShutdownAction; its loop ends after that pass.
    mManager->getEventDrivenThread()->start();
    mManager->waitForShutdown();
    mManager->getEventDrivenThread()->quit();

    EXPECT_TRUE(mManager->isTerminated());
    EXPECT_EQ(mLog, (std::vector<std::string>{"started", "shut down", "finished"}));
}

TEST_F(ObjectManagerTest, ShutdownOnTheManagersThreadIsCarriedOutAtOnce)
{
    // Still in set-up, so the shutdown runs inline and without an action around it. That is why
    // the log has neither "started" nor "finished".
    mManager->shutdown();
    EXPECT_TRUE(mManager->isShutdownRequested());
    EXPECT_TRUE(mManager->isTerminated());
    EXPECT_EQ(mLog, (std::vector<std::string>{"shut down"}));
    mManager->waitForShutdown();
}

/// A manager that counts its invariant walks.
class CheckCountingManager final : public DefaultObjectManager {
public:
    using DefaultObjectManager::DefaultObjectManager;

    bool isInvariantCheckEnabled() override { return mEnabled; }
    // Counts the call and then does the real walk, so a broken invariant still shows up in the
    // test.
    void checkAllInvariants() override
    {
        ++mChecks;
        DefaultObjectManager::checkAllInvariants();
    }

    bool mEnabled = true;
    int mChecks = 0;
};

TEST_F(ObjectManagerTest, PeriodicInvariantChecksComeAtMostOncePerInterval)
{
    test::ManualClock clock;
    // The manual clock replaces real time, which makes the number of checks exact.
    const SmartPtr<CheckCountingManager> manager = new CheckCountingManager(clock.function());
    manager->setRootObject(mSong.get());
    // Called every 15 ms for 450 ms: checks at 0, 210 and 420 ms.
    for (int call = 0; call <= 30; ++call) {
        EXPECT_TRUE(manager->periodicInvariantCheck());
        clock.advance(std::chrono::milliseconds(15));
    }
    // The calls at 15 to 195 ms come too early and the one at 210 ms is due, then the same again
    // up to 420 ms. The last call, at 450 ms, is only 30 ms after a check.
    EXPECT_EQ(manager->mChecks, 3);

    manager->mEnabled = false;
    // A second is well past the interval, so it is the switch alone that keeps the count at 3.
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(manager->periodicInvariantCheck());
    EXPECT_EQ(manager->mChecks, 3);
}

// The manager on a running thread of its own, used from other threads.

/// Counts what it is told; written on the event thread, read by the test.
class CountingListener final : public ObjectManagerAdapter {
public:
    // Actions that end once the manager has terminated are counted a second time on their own.
    // This is how a test sees that the shutdown action itself came to its end.
    void actionFinished(ObjectManager& manager) override
    {
        mFinished.fetch_add(1);
        if (manager.isTerminated()) {
            mFinishedAfterShutdown.fetch_add(1);
        }
    }
    void objectManagerShutDown(ObjectManager&) override { mShutDown.fetch_add(1); }
    // A listener handed over without another holder dies with its manager, so the signal from here
    // tells a test that the manager has let go of it.
    ~CountingListener() override
    {
        if (mOnRelease) {
            mOnRelease->signal();
        }
    }

    std::atomic<int> mFinished{0};
    std::atomic<int> mFinishedAfterShutdown{0};
    std::atomic<int> mShutDown{0};
    // Not owned. The semaphore must outlive the listener.
    Semaphore* mOnRelease = nullptr;
};

class ObjectManagerConcurrencyTest : public ::testing::Test {
protected:
    // The root and the listener are in place before the thread starts, so the event thread does
    // not meet a half-built manager.
    ObjectManagerConcurrencyTest()
    {
        mManager->setRootObject(mSong.get());
        mManager->addListener(mListener.get());
        mManager->finishSetup();
        mManager->getEventDrivenThread()->start();
    }
    ~ObjectManagerConcurrencyTest() override
    {
        // Joining the thread makes sure the manager is let go of here, not on the event thread.
        if (mManager) {
            // Two tests have already shut the manager down when they get here, so a repeated
            // shutdown must return without waiting for anything.
            mManager->shutdown();
            mManager->getEventDrivenThread()->quit();
        }
    }

    const SmartPtr<Model> mModel = test_model::newTestModel();
    const SmartPtr<TestObject> mSong = test_model::create(*mModel, "test_model.song", "song");
    const SmartPtr<CountingListener> mListener = new CountingListener();
    // Not const, unlike the other fields, because one test gives up the manager itself.
    SmartPtr<DefaultObjectManager> mManager = new DefaultObjectManager();
};

TEST_F(ObjectManagerConcurrencyTest, ActionsFromFourThreadsRunOneAtATime)
{
    constexpr int THREADS = 4;
    constexpr int ACTIONS = 500;
    // Plain variables: two actions at once would be a data race.
    bool inAction = false;
    int executed = 0;
    const auto body = [&] {
        EXPECT_FALSE(inAction);
        inAction = true;
        ++executed;
        inAction = false;
    };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&] {
            for (int action = 0; action < ACTIONS; ++action) {
                // One action without and one with a waiter per round, so both ways into the queue
                // are mixed across the threads.
                mManager->asyncExec(body);
                TestAction waited(body);
                mManager->execAndWait(waited);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The bodies refer to locals of this test, so nothing may still be queued when it returns.
    // After the shutdown, 4 * 500 * 2 = 4000 runs must have been counted.
    mManager->shutdown();
    EXPECT_EQ(executed, THREADS * ACTIONS * 2);
}

TEST_F(ObjectManagerConcurrencyTest, ExecAndWaitReturnsAfterTheActionHasEnded)
{
    bool endWorkRan = false;
    // Stays at -1 if the action never runs.
    int finishedInside = -1;
    TestAction action([&] {
        finishedInside = mListener->mFinished.load();
        mManager->runAtEndOfCurrentAction([&] { endWorkRan = true; });
    });
    mManager->execAndWait(action);
    EXPECT_TRUE(endWorkRan);
    // The waited-for action is nested in the one that releases the waiter: its own end has passed.
    EXPECT_GE(mListener->mFinished.load(), finishedInside + 1);
}

TEST_F(ObjectManagerConcurrencyTest, AFailingActionReleasesItsWaiterWithTheFailureAndTheThreadGoesOn)
{
    bool endWorkRan = false;
    TestAction failing([&] {
        mManager->runAtEndOfCurrentAction([&] { endWorkRan = true; });
        throw IOException("disk gone");
    });
    // Captured before the first failure, since both messages are written to stderr from the event
    // thread.
    testing::internal::CaptureStderr();
    EXPECT_THROW(mManager->execAndWait(failing), IOException);
    // Nobody waits for this one, so its exception ends up in the thread's own handler. The loop
    // has to survive it.
    mManager->asyncExec([] { throw std::runtime_error("bad state"); });
    int after = 0;
    TestAction next([&] { after = 1; });
    // Queued after the failing action, so its return also means that the second message has been
    // written.
    mManager->execAndWait(next);
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(endWorkRan);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(errors, "Action failed: disk gone\nEventDrivenThread crashed: bad state\n");
}

TEST_F(ObjectManagerConcurrencyTest, ShutdownFromAnotherThreadReturnsAfterTheListenersWereToldAndItsActionEnded)
{
    mManager->shutdown();
    EXPECT_TRUE(mManager->isTerminated());
    EXPECT_EQ(mListener->mShutDown.load(), 1);
    // Read without joining the thread first: shutdown itself must not return before its action has
    // ended.
    EXPECT_EQ(mListener->mFinishedAfterShutdown.load(), 1);
    // Waiting again returns at once.
    mManager->waitForShutdown();
}

TEST_F(ObjectManagerConcurrencyTest, AManagerReleasedByItsOwnActionEndsItsThread)
{
    Semaphore released;
    // Kept as a plain pointer so that the manager is its only holder. A SmartPtr here would keep
    // the listener alive and the signal would not come.
    auto* listener = new CountingListener();
    listener->mOnRelease = &released;
    mManager->addListener(listener);
    Semaphore go;
    // Blocks the event thread until the fixture's reference is gone, which makes sure that the
    // last release happens there and not on this thread.
    mManager->asyncExec([&go] { go.wait(); });
    // The queued action now holds the last reference; it lets go of it on the event thread.
    mManager.reset();
    go.signal();
    EXPECT_TRUE(released.wait(HANG_GUARD_SECONDS));
}

TEST(EngineObjectManagersConcurrencyTest, BothManagersTickOnTheSharedThreadInsideActionsOfTheirOwn)
{
    test::ManualClock clock;
    const SmartPtr<Model> model = test_model::newTestModel();
    const SmartPtr<TestObject> configuration = test_model::create(*model, "test_model.song", "configuration");
    const SmartPtr<TestObject> project = test_model::create(*model, "test_model.song", "project");
    auto thread = EventDrivenThread::create("Object Manager", base::core::Thread::HIGHEST, clock.function());
    // In seconds, so one advance of the clock by 15 ms makes exactly one tick due.
    thread->setTickInterval(0.015);
    const SmartPtr<test::ConfigurationManagerDouble> configurationManager = new test::ConfigurationManagerDouble();
    const SmartPtr<test::DocumentManagerDouble> documentManager = new test::DocumentManagerDouble();
    // The configuration is registered first, and the shared thread ticks its managers in that
    // order.
    configurationManager->setRootObjectAndThread(configuration.get(), thread.get());
    documentManager->setRootObjectAndThread(project.get(), thread.get());
    configurationManager->finishSetup();
    documentManager->finishSetup();
    const SmartPtr<CountingListener> listener = new CountingListener();
    documentManager->addListener(listener.get());
    thread->start();
    // Once the loop has run something, it has taken its start time from the clock.
    TestAction nothing([] {});
    configurationManager->execAndWait(nothing);

    // Without an engine the document manager counts as on its thread anywhere, and its tick does nothing.
    EXPECT_TRUE(documentManager->isOnManagerThread());
    EXPECT_FALSE(configurationManager->isOnManagerThread());
    clock.advance(std::chrono::milliseconds(15));
    ASSERT_TRUE(configurationManager->mFirstWaiter.wait(HANG_GUARD_SECONDS));
    ASSERT_TRUE(configurationManager->mSecondWaiter.wait(HANG_GUARD_SECONDS));
    // A round trip: the tick that woke the waiters has reached the document manager as well.
    configurationManager->execAndWait(nothing);

    // Set before the next advance, so the second tick is the first one that does work for the
    // document.
    documentManager->mHasEngine.store(true);
    EXPECT_FALSE(documentManager->isOnManagerThread());
    clock.advance(std::chrono::milliseconds(15));
    ASSERT_TRUE(configurationManager->mFirstWaiter.wait(HANG_GUARD_SECONDS));
    ASSERT_TRUE(configurationManager->mSecondWaiter.wait(HANG_GUARD_SECONDS));
    // The logs are filled on the event thread, so the thread is stopped before they are read.
    thread->quit();

    EXPECT_EQ(configurationManager->mLog, (std::vector<std::string>{"device work", "device work"}));
    // The document ticks after the configuration: registration order.
    EXPECT_EQ(documentManager->mLog,
              (std::vector<std::string>{"open edit batch", "deliver node messages", "publish edit batch"}));
    // The round trips went through the configuration manager, so the one action the document's
    // listener saw is that of its second tick.
    EXPECT_EQ(listener->mFinished.load(), 1);
}

} // namespace
} // namespace orrery::core
