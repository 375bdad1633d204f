// The in-process host: its registry, its main-thread tasks, and its proxy's pending requests, replies, errors
// and notification routing.
#include "pluginhost/LocalPluginHostProxy.h"

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/LambdaPluginHostAction.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/tests/HostFixture.h"
#include "pluginhost/tests/TestRequest.h"

#include <gtest/gtest.h>

#include <thread>

namespace pluginhost::test {

// Keeps the reply's text unless the handler was released. A null reply is recorded as "(empty
// reply)", so a test can tell an empty answer from none at all.
void RecordingReplyHandler::onReply(const base::core::SmartPtr<PluginHostReply>& reply)
{
    if (!released) {
        received.push_back(reply ? reply->toString().toUtf8() : std::string("(empty reply)"));
    }
}

void RecordingReplyHandler::onError(const base::core::String& message)
{
    if (!released) {
        received.push_back("error: " + message.toUtf8());
    }
}

// Puts the instance id before the batch's text, so a test sees both where a batch came from and
// what it held: one modified notification from instance 7 gives "7: PluginModifiedNotification"
// and a line break.
void RecordingNotificationsHandler::onNotifications(const base::core::SmartPtr<PluginNotifications>& notifications)
{
    batches.push_back(std::to_string(notifications->getInstanceId()) + ": " + notifications->toString().toUtf8());
}

namespace {

using Strings = std::vector<std::string>;
using base::core::SmartPtr;

// Joins both ends of the exchange: send puts a request in through the proxy, and the request's
// function answers through handler() once the main thread runs it. The requests of a test share
// mReplies, so replies line up there in the order they arrive, and releasing it for one request
// silences it for the others too.
class LocalPluginHostProxyTest : public HostFixture {
protected:
    LocalPluginHostProxyTest() : mProxy(new LocalPluginHostProxy(*mHost)), mReplies(new RecordingReplyHandler()) {}

    /// As the proxy's request builders send: with the proxy's handler.
    void send(const SmartPtr<TestRequest>& request)
    {
        request->setHandler(mProxy->getHandler());
        mProxy->sendRequest(*request, mReplies);
    }
    PluginHostProxyHandler& handler() { return *mHost->getProxyHandler(); }

    SmartPtr<LocalPluginHostProxy> mProxy;
    SmartPtr<RecordingReplyHandler> mReplies;
};

TEST_F(LocalPluginHostProxyTest, ARequestRunsOnTheMainThreadAndItsReplyReachesItsHandler)
{
    // Tracing is what produces the two lines expected at the end. The capture spans both the send
    // and the run, so it holds a line for each.
    mHost->setTracing(true);
    startCapture();
    send(new TestRequest(1, true, [this](TestRequest& request) {
        handler().sendReply(request, new PluginUnloadedReply(1));
    }));
    // Sending only queues the request: it counts as pending and has no reply until runPosted gives
    // the main thread its turn.
    EXPECT_EQ(mProxy->getPendingRequestCount(), 1u);
    EXPECT_TRUE(mReplies->received.empty()) << "the sender does not wait";
    runPosted();
    const std::string output = stopCapture().first;
    EXPECT_EQ(mReplies->received, (Strings{"PluginUnloaded"}));
    EXPECT_EQ(mProxy->getPendingRequestCount(), 0u);
    EXPECT_EQ(output, "PluginHost: >>>> TestRequest\nPluginHost: Run TestRequest\n");
}

TEST_F(LocalPluginHostProxyTest, AReplyForARequestDetachedBeforeItRanIsDroppedUnseen)
{
    send(new TestRequest(3, true, [this](TestRequest& request) { handler().sendEmptyReply(request); }));
    send(new TestRequest(4, true, [this](TestRequest& request) { handler().sendEmptyReply(request); }));
    // Both requests are still queued here, so the one for instance 3 loses its handler before its
    // function has run.
    mProxy->detachPluginInstance(3);
    EXPECT_TRUE(mReplies->released) << "the detached request's handler forgets its target";
    // The two requests share this handler, so the release made for instance 3 would also hide the
    // answer of instance 4. Clearing the flag by hand leaves a reply for instance 3 visible too,
    // should one wrongly get through.
    mReplies->released = false;
    runPosted();
    EXPECT_EQ(mReplies->received, (Strings{"(empty reply)"})) << "instance 4 still answers";
    // No request is pending by now and no instance has the id -1, so this detach has no handler to
    // release.
    mProxy->detachPluginInstance(-1);
    EXPECT_FALSE(mReplies->released);
}

TEST_F(LocalPluginHostProxyTest, ErrorsAreEchoedWithTracingOffAndAThrowingRequestErrsInsteadOfEndingTheHost)
{
    send(new TestRequest(1, true, [this](TestRequest& request) { handler().sendError(request, "Broken"); }));
    // The exception's message takes the same path as an error sent by hand: it is echoed to the
    // output and reaches the handler as "error: Plug-in failed".
    send(new TestRequest(1, true, [](TestRequest&) { throw base::core::IOException("Plug-in failed"); }));
    startCapture();
    runPosted();
    const std::string output = stopCapture().first;
    EXPECT_EQ(output, "PluginHost: Sending error message: Broken\nPluginHost: Sending error message: Plug-in failed\n");
    EXPECT_EQ(mReplies->received, (Strings{"error: Broken", "error: Plug-in failed"}));
}

TEST_F(LocalPluginHostProxyTest, TheCreationReplyRoutesTheInstancesBatchesToItsHandler)
{
    const SmartPtr<RecordingNotificationsHandler> notifications = new RecordingNotificationsHandler();
    const auto batch = [](std::int32_t instanceId) {
        return SmartPtr(new PluginNotifications(instanceId, {new PluginModifiedNotification()}));
    };
    send(new TestRequest(
        7, true,
        [&](TestRequest& request) {
            // Instance 7 has no route yet, because the creation reply below is what sets it up. Of
            // the three batches sent here only the one after the reply, for the same id, arrives;
            // the one for 8 has no route either.
            handler().sendNotifications(batch(7));
            handler().sendReply(request, new CreatePluginInstanceReply(
                                             7, 0, false, nullptr,
                                             new PluginIOState(PluginAudioBuses{}, PluginAudioBuses{}, false, false, 0)));
            handler().sendNotifications(batch(7));
            handler().sendNotifications(batch(8));
        },
        notifications.get()));
    runPosted();
    EXPECT_EQ(mReplies->received, (Strings{"CreatePluginInstanceReply"}));
    EXPECT_EQ(notifications->batches, (Strings{"7: PluginModifiedNotification\n"}))
        << "batches before the reply and for unknown instances are dropped";
    // Detaching ends the route, so the count stays at the one batch delivered before.
    mProxy->detachPluginInstance(7);
    handler().sendNotifications(batch(7));
    EXPECT_EQ(notifications->batches.size(), 1u);
}

TEST_F(LocalPluginHostProxyTest, ARequestThatNeverGetsItsReplyStaysPendingUntilDetached)
{
    // The flag tells whether a reply is expected. Neither function answers, so the first request
    // stays pending after it ran, while the second never counts.
    send(new TestRequest(5, true, [](TestRequest&) {}));
    send(new TestRequest(5, false, [](TestRequest&) {}));
    runPosted();
    EXPECT_EQ(mProxy->getPendingRequestCount(), 1u) << "only the request that expects a reply pends";
    mProxy->detachPluginInstance(5);
    EXPECT_EQ(mProxy->getPendingRequestCount(), 0u);
    EXPECT_TRUE(mProxy->isInEngineProcess());
    EXPECT_GT(mProxy->getProcessId(), 0);
}

TEST_F(LocalPluginHostProxyTest, TheRegistryGrowsAsTheIdsNeed)
{
    auto& registry = mHost->getInstanceRegistry();
    // Four slots hold the ids 0 to 3, so 4 is the first id that forces growth. The new capacity is
    // the id plus 5: 4 gives 9, and 20 gives 25.
    EXPECT_EQ(registry.getCapacity(), 4);
    const SmartPtr<ScriptedPluginInstance> four = new ScriptedPluginInstance(mHost.get(), 4, {});
    registry.add(4, four.get());
    EXPECT_EQ(registry.getCapacity(), 9);
    const SmartPtr<ScriptedPluginInstance> twenty = new ScriptedPluginInstance(mHost.get(), 20, {});
    registry.add(20, twenty.get());
    EXPECT_EQ(registry.getCapacity(), 25);
    EXPECT_EQ(mHost->findInstance(4), four.get()) << "slots are copied into the grown array";
    EXPECT_EQ(mHost->findInstance(20), twenty.get());
    // The ids cover a negative one, an empty slot inside the array, the first index past its 25
    // slots and the largest int32. Lookup has to answer null for each without reading outside the
    // array.
    for (const std::int32_t id : {-1, 3, 25, INT32_MAX}) {
        EXPECT_EQ(mHost->findInstance(id), nullptr) << id;
    }
    registry.remove(4);
    EXPECT_EQ(mHost->findInstance(4), nullptr);
    EXPECT_EQ(registry.getObjects().size(), 1u);
}

TEST_F(LocalPluginHostProxyTest, ANestedActionRunsThePendingTasksFirst)
{
    Strings order;
    asAction([&] {
        // The task waits because an action is already running. Starting the nested action flushes
        // it first, so the nested function sees the effects of what was posted before it.
        mHost->postMainThreadTask([&] { order.push_back("task"); });
        asAction([&] { order.push_back("nested action"); });
        order.push_back("outer action");
    });
    EXPECT_EQ(order, (Strings{"task", "nested action", "outer action"}));
    order.clear();
    asAction([&] {
        // The inner task is added while the queue is being run, and it still runs before asAction
        // returns; no runPosted is needed.
        mHost->postMainThreadTask([&] {
            order.push_back("first");
            mHost->postMainThreadTask([&] { order.push_back("added while running"); });
        });
    });
    EXPECT_EQ(order, (Strings{"first", "added while running"}));
}

TEST_F(LocalPluginHostProxyTest, TasksFromOtherThreadsRunOnTheMainThread)
{
    std::vector<bool> onMainThread;
    // The main thread is blocked in join, so the call must post its function and return; waiting
    // for the result would deadlock. The vector needs no lock, as the function runs later on the
    // main thread.
    std::thread([&] {
        runOnPluginHostMainThread([&] { onMainThread.push_back(mHost->isMainThread()); });
    }).join();
    runPosted();
    EXPECT_EQ(onMainThread, std::vector<bool>{true});
}

TEST_F(LocalPluginHostProxyTest, TheLocalContextIsTheOneTheIOStateCarries)
{
    const SmartPtr<ScriptedPluginInstance> plugin = readyInstance({});
    // The proxy hands back the context the IO state already holds, whereas the host's handler
    // makes a separate one from the same state.
    EXPECT_EQ(mProxy->createAudioContext(1, *plugin->getIOState()), plugin->getIOState()->getAudioContext());
    const auto made = handler().createAudioContext(*plugin, *plugin->getIOState());
    ASSERT_TRUE(made);
    EXPECT_NE(made, plugin->getIOState()->getAudioContext());
}

// The counters have static storage, so the lambdas passed as callbacks can change them without a
// capture.
int sleeps = 0;
int wakes = 0;

TEST_F(LocalPluginHostProxyTest, AMenuDeliveredFromAnotherThreadWakesTheWaitingMainThread)
{
    std::thread frontEnd([this] {
        mHost->deliverContextMenu(new ContextMenuInfo({new TitleContextMenuItemInfo("Cutoff")}));
    });
    // The delivery may come before or after this wait begins; the semaphore keeps the signal in
    // the first case, so the menu is there once the wait returns.
    mHost->getContextMenuSemaphore().wait();
    frontEnd.join();
    const SmartPtr<ContextMenuInfo> menu = mHost->takeDeliveredContextMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->getItems().size(), 1u);
    EXPECT_FALSE(mHost->takeDeliveredContextMenu()) << "taken once";

    mHost->setSleepAndWakeCallbacks([] { ++sleeps; }, [] { ++wakes; });
    mHost->systemWillSleep();
    mHost->systemDidWake();
    // A second wake without a sleep between still calls back, so wakes reaches 2 while sleeps
    // stays at 1.
    mHost->systemDidWake();
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(wakes, 2);
    mHost->setComputerKeyboardNoteInputEnabled(true);
    EXPECT_TRUE(mHost->isComputerKeyboardNoteInputEnabled());
}

} // namespace
} // namespace pluginhost::test
