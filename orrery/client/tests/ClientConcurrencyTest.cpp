#include "orrery/client/Client.h"

#include "orrery/client/tests/ClientSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/EventDrivenThread.h"

#include "base/core/NamedSemaphore.h"
#include "base/core/Runnable.h"
#include "base/core/Value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orrery::client::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;


SmartPtr<orrery::core::ModelObject> boardInt32Change(std::int32_t memberId, std::int32_t value,
                                                     std::int32_t objectId = BOARD_ID)
{
    return frontend::RecordBuilder("int32_value_change_request")
        .set("object_id", objectId)
        .set("property_id", memberId)
        .set("value", value)
        .build();
}

frontend::LoginOptions heldRequests()
{
    frontend::LoginOptions options;
    options.requestQueueCapacity = 0;
    options.postRequestCapacityOnReceive = false;
    return options;
}

class ClientFlowControlConcurrencyTest : public ::testing::TestWithParam<bool> {};

TEST_P(ClientFlowControlConcurrencyTest, EngineChangesReachTheFrontEndInOrder)
{
    ClientSession session;
    frontend::LoginOptions options;
    options.requestFlowControl = GetParam();
    session.start(options);
    for (const std::int32_t value : {7, 8, 9}) {
        session.onDocumentThread([&] { session.replica().setCountAndReport(value); });
        EXPECT_EQ(session.receiveBoardInt32Change(COUNT), value);
    }
}

INSTANTIATE_TEST_SUITE_P(ServerSemaphore, ClientFlowControlConcurrencyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST(ClientConcurrencyTest, EachRequestWaitsForTheServersCapacityWithTheOutputFlushed)
{
    ClientSession session;
    session.start(heldRequests());
    // Each flush queues its own request, whatever the request thread is doing.
    session.onDocumentThread([&] {
        session.replica().setPulseAndReport(1);
        session.client->flushChanges(nullptr);
    });
    // Queued while the first waits, so the request thread may write them in one batch.
    session.onDocumentThread([&] {
        session.replica().setPulseAndReport(2);
        session.client->flushChanges(nullptr);
        session.replica().setPulseAndReport(3);
        session.client->flushChanges(nullptr);
    });
    for (const std::int32_t value : {1, 2, 3}) {
        session.connection->releaseRequests(1);
        EXPECT_EQ(session.receiveBoardInt32Change(PULSE), value);
    }
}

TEST(ClientConcurrencyTest, ChangesMadeWhileARequestWaitsLeaveReducedInOneRequest)
{
    ClientSession session;
    session.start(heldRequests());
    session.onDocumentThread([&] {
        session.replica().setCountAndReport(1);
        session.client->flushChanges(nullptr);
    });
    // The request thread waits to write the first request, so the ends of these actions leave the changes be.
    for (const std::int32_t value : {2, 3}) {
        session.onDocumentThread([&] { session.replica().setCountAndReport(value); });
    }
    session.connection->releaseRequests(1);
    EXPECT_EQ(session.receiveBoardInt32Change(COUNT), 1);
    session.connection->releaseRequests(1);
    EXPECT_EQ(session.receiveBoardInt32Change(COUNT), 3);
    session.connection->releaseRequests(1);
    session.onDocumentThread([&] {
        session.replica().setPulseAndReport(4);
        session.client->flushChanges(nullptr);
    });
    EXPECT_EQ(session.receiveBoardInt32Change(PULSE), 4) << "a change of count went out on its own";
}

TEST(ClientConcurrencyTest, StopEndsARequestThreadThatWaitsForCapacity)
{
    ClientSession session;
    session.start(heldRequests());
    session.onDocumentThread([&] { session.replica().setCountAndReport(1); });
    session.client->stop();
    EXPECT_TRUE(session.client->isClosed());
    EXPECT_TRUE(session.connection->waitForClosed(PATIENCE));
}

class ClientResponseConcurrencyTest : public ::testing::TestWithParam<bool> {};

TEST_P(ClientResponseConcurrencyTest, MessagesWaitingForTheDocumentThreadAreAllAppliedAndBadOnesReported)
{
    ClientSession session;
    if (GetParam()) {
        session.client->useResponseSemaphore();
    }
    session.start();
    base::core::Semaphore gate;
    session.postToDocumentThread([&] { gate.wait(); });

    ::testing::internal::CaptureStderr();
    // With the client's own semaphore the front end may send only as fast as the document thread applies.
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i) {
            session.connection->send(*boardInt32Change(COUNT, i, 999));
        }
        session.connection->send(*boardInt32Change(COUNT, 5));
        session.connection->send(*boardInt32Change(PULSE, 6));
    });
    gate.signal();
    session.onDocumentThread([&] {
        session.pumpUntil([&] { return session.replica().getPulse() == 6; });
        EXPECT_EQ(session.replica().getCount(), 5);
    });
    sender.join();
    const std::string report = ::testing::internal::GetCapturedStderr();

    std::size_t rejected = 0;
    for (std::size_t at = report.find("Request not applied: "); at != std::string::npos;
         at = report.find("Request not applied: ", at + 1)) {
        ++rejected;
    }
    EXPECT_EQ(rejected, 3u) << report;
}

INSTANTIATE_TEST_SUITE_P(ResponseSemaphore, ClientResponseConcurrencyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Own" : "None"; });

struct SyncAnswerCase {
    const char* description;
    const char* answerClass;
    const char* expectedValue;  // null: no value
    const char* expectedException;
};

class ClientSyncAnswerConcurrencyTest : public ::testing::TestWithParam<SyncAnswerCase> {};

TEST_P(ClientSyncAnswerConcurrencyTest, InvocationReturnsTheFrontEndsAnswer)
{
    const SyncAnswerCase& scenario = GetParam();
    ClientSession session;
    session.start();
    SyncOutcome outcome;
    invokeHaltSync(session, outcome);
    frontend::RecordBuilder answer(scenario.answerClass);
    if (scenario.expectedValue) {
        answer.set("value", scenario.expectedValue);
    }
    answerSyncRequest(session, *answer.build());
    ASSERT_TRUE(outcome.done.wait(PATIENCE_SECONDS));

    EXPECT_THAT(outcome.exception, ::testing::HasSubstr(scenario.expectedException));
    const auto* text = dynamic_cast<const base::core::Value<String>*>(outcome.value.get());
    EXPECT_EQ(text ? text->get().toUtf8() : std::string(), scenario.expectedValue ? scenario.expectedValue : "");
    EXPECT_EQ(outcome.value == nullptr, scenario.expectedValue == nullptr);
    session.onDocumentThread([&] { EXPECT_TRUE(session.client->isNotWaitingForSyncResult()); });
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClientSyncAnswerConcurrencyTest,
    ::testing::Values(SyncAnswerCase{"Value", "string_protocol_value", "done", ""},
                      SyncAnswerCase{"Null", "null_protocol_value", nullptr, ""},
                      SyncAnswerCase{"Error", "error_value", nullptr, "halt"}),
    [](const auto& info) { return std::string(info.param.description); });

TEST(ClientConcurrencyTest, AnAnswerThatNoInvocationWaitsForIsDropped)
{
    ClientSession session;
    session.start();
    ::testing::internal::CaptureStderr();
    session.connection->send(*frontend::RecordBuilder("int32_protocol_value").set("value", 5).build());
    session.connection->send(*boardInt32Change(COUNT, 3));
    session.onDocumentThread([&] { session.pumpUntil([&] { return session.replica().getCount() == 3; }); });
    SyncOutcome outcome;
    invokeHaltSync(session, outcome);
    answerSyncRequest(session, *frontend::RecordBuilder("string_protocol_value").set("value", "fresh").build());
    ASSERT_TRUE(outcome.done.wait(PATIENCE_SECONDS));
    const std::string report = ::testing::internal::GetCapturedStderr();

    const auto* text = dynamic_cast<const base::core::Value<String>*>(outcome.value.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->get().toUtf8(), "fresh");
    EXPECT_THAT(report, ::testing::HasSubstr("Dropped a synchronous result that no invocation waits for\n"));
}

TEST(ClientConcurrencyTest, StopEndsAWaitingInvocationWithConnectionClosed)
{
    ClientSession session;
    session.start();
    SyncOutcome outcome;
    invokeHaltSync(session, outcome);
    ASSERT_TRUE(session.receive());
    session.client->stop();
    ASSERT_TRUE(outcome.done.wait(PATIENCE_SECONDS));
    EXPECT_EQ(outcome.exception, "closed");
}

TEST(ClientConcurrencyTest, ServerClosingTheConnectionReachesConnectionBroken)
{
    ClientSession session;
    session.client->useResponseSemaphore();
    session.start();
    const String name = loginSemaphoreName(*session.connection);
    ASSERT_EQ(name.length(), 58);

    session.connection->close();
    ASSERT_TRUE(session.client->broken.wait(PATIENCE_SECONDS));
    EXPECT_THROW(base::core::NamedSemaphore{name}, base::core::IOException) << "detach keeps the semaphore";
    session.client->stop();
}

/// A document thread that several documents may share, as the engine's do; it ends however the test ends.
struct SharedDocumentThread {
    SharedDocumentThread() { thread->start(); }
    ~SharedDocumentThread() { thread->quit(); }

    /// Returns once the thread has finished what it was running when this was called.
    void waitForCurrentWork() const
    {
        base::core::Semaphore done;
        thread->post(new base::core::LambdaRunnable([&done] { done.signal(); }));
        EXPECT_TRUE(done.wait(PATIENCE_SECONDS));
    }

    const std::unique_ptr<orrery::core::EventDrivenThread> thread =
        orrery::core::EventDrivenThread::create("Shared documents", base::core::Thread::NORMAL);
};

// The creator stops a client and lets go of it on the document thread it shares with other documents, while the
// action of a connection the server broke just before still waits there. The action holds the client, which goes
// only once the action has run; and a break the creator's stop overtook is no news to it.
TEST(ClientConcurrencyTest, AClientLetGoOfOnASharedDocumentThreadLivesUntilItsQueuedBreakHasRun)
{
    SharedDocumentThread shared;
    ClientSession session;
    // Written on the shared thread, read after it signalled gone.
    std::vector<std::string> events;
    base::core::Semaphore gone;
    session.client->shareThread(*shared.thread);
    session.client->onEvent([&](const char* event) {
        events.emplace_back(event);
        if (events.back() == "gone") {
            gone.signal();
        }
    });
    session.start();

    base::core::Semaphore holding;
    base::core::Semaphore breakHeard;
    bool goneWhenLetGo = true;
    shared.thread->post(new base::core::LambdaRunnable([&] {
        holding.signal();
        static_cast<void>(breakHeard.wait(PATIENCE_SECONDS));
        session.client->stop();
        session.client = nullptr;
        goneWhenLetGo = !events.empty() && events.back() == "gone";
    }));
    // Held before the break, the thread runs the break's action only after the client was let go.
    ASSERT_TRUE(holding.wait(PATIENCE_SECONDS));
    session.connection->close();
    ASSERT_TRUE(session.client->lost.wait(PATIENCE_SECONDS));
    breakHeard.signal();
    ASSERT_TRUE(gone.wait(PATIENCE_SECONDS)) << "the queued action keeps the client for ever";
    shared.waitForCurrentWork();
    EXPECT_FALSE(goneWhenLetGo) << "the client went before its queued action ran";
    EXPECT_EQ(events, std::vector<std::string>{"gone"});
}

class ClientStopConcurrencyTest : public ::testing::TestWithParam<bool> {};

// The engine lets go of a project in the action after the one whose last report (a render's end) was flushed, or
// only recorded, on the document thread the project shares; the front end takes requests slowly. What the document
// thread handed on before the stop still reaches the front end before the connection closes.
TEST_P(ClientStopConcurrencyTest, StopOnTheDocumentThreadSendsWhatWasRecordedBeforeIt)
{
    const bool flushed = GetParam();
    SharedDocumentThread shared;
    ClientSession session;
    session.client->shareThread(*shared.thread);
    session.start(heldRequests());
    base::core::Semaphore stopping;
    shared.thread->post(new base::core::LambdaRunnable([&] {
        session.replica().setCountAndReport(5);
        if (flushed) {
            session.client->flushChanges(nullptr);
        }
        stopping.signal();
        session.client->stop();
    }));
    ASSERT_TRUE(stopping.wait(PATIENCE_SECONDS));
    // The front end should make room only once the stop waits for the queue to drain. That wait lies inside the
    // client, under its own lock, with nothing a test can observe, so the pause only makes it likely that the stop
    // got there first: a release that wins still passes (the report then goes out before the stop), and such a run
    // proves nothing about the wait without failing.
    std::this_thread::sleep_for(50ms);
    session.connection->releaseRequests(1);
    EXPECT_EQ(session.receiveBoardInt32Change(COUNT), 5) << "the last report was lost";
    shared.waitForCurrentWork();
    EXPECT_TRUE(session.client->isClosed());
}

INSTANTIATE_TEST_SUITE_P(LastReport, ClientStopConcurrencyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Flushed" : "Recorded"; });

} // namespace
} // namespace orrery::client::testing

namespace orrery::client::testing {
namespace {

// The process's registry of clients: response threads enter documents and stopped clients leave while other
// threads look clients up by their objects.
TEST(ClientRegistryConcurrencyTest, LookupsFindTheirClientWhileOtherSessionsComeAndGo)
{
    ClientSession kept;
    kept.start();
    orrery::core::ModelObject& keptRoot = *kept.manager().getRootObject();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> lookups;
    for (int thread = 0; thread < 2; ++thread) {
        lookups.emplace_back([&] {
            while (!done.load()) {
                wrong.fetch_add(Client::getClientOfObject(keptRoot) == kept.client.get() ? 0 : 1);
            }
        });
    }
    std::vector<std::thread> sessions;
    for (int thread = 0; thread < 4; ++thread) {
        sessions.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                // The model outlives the root, whose classes it holds.
                SmartPtr<orrery::core::Model> model;
                SmartPtr<orrery::core::ModelObject> root;
                {
                    ClientSession session;
                    session.start();
                    model = &session.client->getModel();
                    root = session.manager().getRootObject();
                    wrong.fetch_add(Client::getClientOfObject(*root) == session.client.get() ? 0 : 1);
                }
                wrong.fetch_add(Client::getClientOfObject(*root) == nullptr ? 0 : 1);
            }
        });
    }
    for (std::thread& thread : sessions) {
        thread.join();
    }
    done.store(true);
    for (std::thread& thread : lookups) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace orrery::client::testing
