/*
 * Plays the engine's side against a ScriptedFrontEnd, over a socket and named semaphores, and
 * checks the handshake, the login, record order, flow control and the ways a connection ends. The
 * fixture's helpers build on each other: accept runs a handshake on a second thread, connect
 * expects it to be accepted, and logIn goes on until the engine has read the login answer. After
 * that, records pass between the RawEngine and the FrontEndConnection, while a SemaphoreProbe
 * opens the semaphores by name to count or take their units.
 */
#include "tools/frontend/ScriptedFrontEnd.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RawEngine.h"
#include "tools/frontend/tests/RecordValues.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include "base/core/Exception.h"
#include "base/core/NamedSemaphore.h"
#include "base/core/ServerHandshake.h"
#include "base/core/System.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace frontend {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using tests::classNameOf;
using tests::numberOf;
using tests::RawEngine;
using tests::textOf;

// A bound for what must happen soon; tests never wait this long unless the front end is broken.
constexpr std::chrono::milliseconds REQUEST_PATIENCE(10000);
// For asking what is there already, without waiting for more.
constexpr std::chrono::milliseconds NOT_AT_ALL(0);

// A small record whose user id serves the tests as a sequence number, to tell which record
// arrived.
SmartPtr<ModelObject> userRemoved(std::int32_t userId)
{
    return RecordBuilder("user_removed_event").set("user_id", userId).build();
}

/// A handle of a named semaphore of the other side, to count it and take from it as the engine would.
class SemaphoreProbe {
public:
    // The semaphore must exist by now. A failed open is reported as a test failure but does not
    // throw, so mHandle can stay SEM_FAILED, which the destructor checks for.
    explicit SemaphoreProbe(const String& name) : mHandle(open(name))
    {
        EXPECT_NE(mHandle, SEM_FAILED) << name.toUtf8();
    }
    ~SemaphoreProbe()
    {
        // Closing gives back this handle alone; the semaphore and its name stay until they are
        // unlinked.
        if (mHandle != SEM_FAILED) {
            ::sem_close(mHandle);
        }
    }
    static bool exists(const String& name)
    {
        sem_t* handle = open(name);
        if (handle == SEM_FAILED) {
            return false;
        }
        ::sem_close(handle);
        return true;
    }
    // Does not wait: false when no unit is free at this moment.
    bool tryTake() { return ::sem_trywait(mHandle) == 0; }
    /// Waits as the engine's request thread does, but gives up after REQUEST_PATIENCE.
    bool take()
    {
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        // sem_timedwait wants an absolute CLOCK_REALTIME time, so the 10000 ms become 10 seconds
        // added to now. The deadline is set once, before the loop, so that interrupted waits do
        // not lengthen it.
        deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(REQUEST_PATIENCE).count();
        while (::sem_timedwait(mHandle, &deadline) != 0) {
            // A signal may interrupt the wait with EINTR, which is no answer, so it is tried
            // again. Other errors, the elapsed deadline among them, end it.
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }
    int value()
    {
        // Stays -1 when the count cannot be read, which no expected count equals.
        int count = -1;
        ::sem_getvalue(mHandle, &count);
        return count;
    }

private:
    static sem_t* open(const String& name)
    {
        // The tests pass the name as it stands in the login records; it is turned into the user's
        // system-wide name here. With 0 as flags, sem_open opens an existing semaphore and creates
        // none, which exists depends on.
        return ::sem_open(base::core::System::makeUserScopedName(name).c_str(), 0);
    }

    sem_t* mHandle;
};

class ScriptedFrontEndConcurrencyTest : public ::testing::Test {
protected:
    /// Runs the engine's handshake on a thread of its own, since it waits for the answer that accept gives;
    /// answers what the handshake threw, or "" when it was accepted.
    std::unique_ptr<FrontEndConnection> accept(const std::function<void()>& handshake, std::string& refusal,
                                               const String& refuseText = {})
    {
        // The async policy matters: a deferred handshake would start only at get below, after
        // accept had waited for it in vain.
        std::future<void> answered = std::async(std::launch::async, handshake);
        std::unique_ptr<FrontEndConnection> connection = mFrontEnd.accept(REQUEST_PATIENCE, refuseText);
        // get waits for the handshake thread to end and rethrows what it threw. Only an
        // IOException becomes text; others reach the test. An accepted handshake leaves refusal as
        // it was, so callers pass in an empty string.
        try {
            answered.get();
        } catch (const base::core::IOException& error) {
            refusal = error.getMessage().toUtf8();
        }
        return connection;
    }
    /// An engine whose handshake was accepted.
    std::unique_ptr<FrontEndConnection> connect(RawEngine& engine)
    {
        std::string refusal;
        auto connection =
            accept([&] { base::core::sendServerHandshake(engine.socket(), "orrery/doc", "doc"); }, refusal);
        EXPECT_EQ(refusal, "");
        return connection;
    }
    /// An engine that logged in and read the answer.
    std::unique_ptr<FrontEndConnection> logIn(RawEngine& engine, const LoginOptions& options,
                                              SmartPtr<ModelObject>& answer)
    {
        auto connection = connect(engine);
        // These steps share the test thread, so their order counts: the request must be written
        // before serveLogin reads it, and the answer before receive waits for it.
        engine.logIn();
        connection->serveLogin(*mDocument, options);
        answer = engine.receive();
        return connection;
    }

    /// The test's one engine, connected on first use; tests of several engines make their own instead, since
    /// the front end accepts connections in the order they were made.
    RawEngine& engine()
    {
        if (!mEngine) {
            mEngine.emplace(mFrontEnd.getPort());
        }
        return *mEngine;
    }

    // Declared before mEngine, so that the engine's side is destroyed first.
    ScriptedFrontEnd mFrontEnd;
    std::optional<RawEngine> mEngine;
    const SmartPtr<ModelObject> mDocument =
        RecordBuilder("user_info").set("user_name", "doc").set("user_id", 9).build();
};

TEST_F(ScriptedFrontEndConcurrencyTest, HandshakeIsReadAndAnsweredAsAsked)
{
    struct Case {
        const char* label;
        std::function<void(base::core::Socket&)> handshake;
        const char* refuseText;
        Handshake expected;
    };
    // Expected values are the kind, the two texts and the id. What a kind does not carry is
    // expected to be empty or 0. The accented letter checks that text outside ASCII arrives
    // unchanged.
    const Case cases[] = {
        {"named service",
         [](base::core::Socket& s) { base::core::sendServerHandshake(s, "orrery/doc", String(u"\u00e9")); }, "",
         {Handshake::NAMED_SERVICE, "orrery/doc", String(u"\u00e9"), 0}},
        {"id", [](base::core::Socket& s) { base::core::sendServerHandshake(s, -7); }, "", {Handshake::ID, {}, {}, -7}},
        {"refused", [](base::core::Socket& s) { base::core::sendServerHandshake(s, 3); }, "no such project",
         {Handshake::ID, {}, {}, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawEngine engine(mFrontEnd.getPort());
        std::string refusal;
        const auto connection = accept([&] { c.handshake(engine.socket()); }, refusal, c.refuseText);
        // Even a refused handshake gives a connection, so what was read can be checked in the
        // third case too. The refuse text reaches the engine's side as the message of its
        // exception.
        ASSERT_TRUE(connection);
        EXPECT_EQ(refusal, c.refuseText);
        const Handshake& handshake = connection->getHandshake();
        EXPECT_EQ(handshake.kind, c.expected.kind);
        EXPECT_EQ(handshake.first, c.expected.first);
        EXPECT_EQ(handshake.second, c.expected.second);
        EXPECT_EQ(handshake.id, c.expected.id);
    }
}

TEST_F(ScriptedFrontEndConcurrencyTest, AcceptGivesNothingWithoutConnectionAndRefusesWhatIsNoHandshake)
{
    // This engine is dealt with before the silent one connects, since accept takes connections in
    // the order they were made.
    RawEngine wrongTag(mFrontEnd.getPort());
    wrongTag.socket().getOutputStream()->writeInt32(0x12345678);
    wrongTag.socket().getOutputStream()->flush();
    EXPECT_EQ(base::core::tests::ioExceptionMessage([&] { mFrontEnd.accept(REQUEST_PATIENCE); }),
              "Not a server handshake: tag 0x12345678");

    // Connects but sends nothing, so accept finds a connection and then runs out of its 20 ms
    // waiting for the handshake.
    const RawEngine silent(mFrontEnd.getPort());
    EXPECT_EQ(base::core::tests::ioExceptionMessage([&] { mFrontEnd.accept(std::chrono::milliseconds(20)); }),
              "Timed out waiting for the peer");

    // Both connections were taken by the calls above. With none left, the result is nullptr and
    // not an exception.
    EXPECT_EQ(mFrontEnd.accept(NOT_AT_ALL), nullptr);
}

TEST_F(ScriptedFrontEndConcurrencyTest, LoginAnswerCarriesTheDocumentTheUserAndTheUsers)
{
    LoginOptions options;
    options.actualUserName = "kestrel-7";
    options.userId = 42;
    options.clientIdBitCount = 12;
    options.users = {{"ann", 1}, {"bo", 2}};
    SmartPtr<ModelObject> answer;
    const auto connection = logIn(engine(), options, answer);

    ASSERT_TRUE(connection->getLoginRequest());
    EXPECT_EQ(classNameOf(*connection->getLoginRequest()), "login_request");
    ASSERT_EQ(classNameOf(*answer), "login_succeeded_response");
    // valueOf returns a copy, which this reference keeps alive to the end of the test.
    const std::vector<std::uint8_t>& documentData =
        tests::valueOf<orrery::core::ByteArrayAttributeDefinition>(*answer, "document_data");
    // The document travels as a serialized record inside the answer, so it is read back before its
    // members are compared. Its user id 9 differs from the login's 42, so mixing up the two would
    // show.
    const SmartPtr<ModelObject> document = orrery::core::readObjectFromData(
        tests::protocolObjectClass(), documentData, orrery::core::ReadOptions::ALL_PROPERTIES);
    EXPECT_EQ(textOf(*document, "user_name"), "doc");
    EXPECT_EQ(numberOf(*document, "user_id"), 9);
    EXPECT_EQ(textOf(*answer, "actual_user_name"), "kestrel-7");
    EXPECT_EQ(numberOf(*answer, "user_id"), 42);
    EXPECT_EQ(numberOf(*answer, "client_id_bit_count"), 12);
    auto& users = tests::definitionOf<orrery::core::OneToManyRelationshipDefinition>(*answer, "users");
    ASSERT_EQ(users.getItemCount(*answer), 2u);
    EXPECT_EQ(textOf(*users.getItem(*answer, 0), "user_name"), "ann");
    EXPECT_EQ(numberOf(*users.getItem(*answer, 1), "user_id"), 2);
    const std::string semaphoreName = textOf(*answer, "request_queue_capacity_semaphore_name");
    // Searching backwards from position 0 can match only at the start, so 0 means that the name
    // begins with the prefix.
    EXPECT_EQ(semaphoreName.rfind(FrontEndConnection::REQUEST_SEMAPHORE_PREFIX, 0), 0u) << semaphoreName;
}

TEST_F(ScriptedFrontEndConcurrencyTest, RefusedLoginCarriesTheReasonAndNoSemaphore)
{
    LoginOptions options;
    options.refuseReason = "read-only document";
    SmartPtr<ModelObject> answer;
    const auto connection = logIn(engine(), options, answer);
    // A refusal does not make serveLogin throw; it shows in the class of the answer.
    ASSERT_EQ(classNameOf(*answer), "login_refused_response");
    EXPECT_EQ(textOf(*answer, "reason"), "read-only document");
}

TEST_F(ScriptedFrontEndConcurrencyTest, LoginWithoutRequestFlowControlNamesNoSemaphore)
{
    LoginOptions options;
    options.requestFlowControl = false;
    SmartPtr<ModelObject> answer;
    const auto connection = logIn(engine(), options, answer);
    EXPECT_EQ(textOf(*answer, "request_queue_capacity_semaphore_name"), "");
}

TEST_F(ScriptedFrontEndConcurrencyTest, LoginFailsWhenTheFirstRecordIsNoLoginRequest)
{
    const auto connection = connect(engine());
    engine().send(*userRemoved(1));
    EXPECT_THROW(connection->serveLogin(*mDocument), base::core::IOException);
}

TEST_F(ScriptedFrontEndConcurrencyTest, LoginFailsWhenTheEngineClosesFirst)
{
    const auto connection = connect(engine());
    ::shutdown(engine().socket().getDescriptor(), SHUT_RDWR);
    // The stream ends before any record came, and serveLogin must report that as an exception.
    EXPECT_THROW(connection->serveLogin(*mDocument), base::core::IOException);
}

TEST_F(ScriptedFrontEndConcurrencyTest, RecordsTravelInOrderBothWaysAtOnce)
{
    constexpr std::int32_t COUNT = 200;
    SmartPtr<ModelObject> answer;
    const auto connection = logIn(engine(), {}, answer);
    SemaphoreProbe requestCapacity(String(textOf(*answer, "request_queue_capacity_semaphore_name").c_str()));

    // The engine writes its requests, as its request thread does, while the test thread sends and the
    // connection's reader takes them in.
    RawEngine& client = engine();
    std::thread engineRequests([&] {
        for (std::int32_t sequence = 0; sequence < COUNT; ++sequence) {
            // One unit is taken before each request, so this thread runs no further ahead than the
            // front end's posts allow. On giving up it returns, so the join below still ends, and
            // the missing records fail the test there.
            if (!requestCapacity.take()) {
                ADD_FAILURE() << "no request capacity for request " << sequence;
                return;
            }
            client.send(*userRemoved(sequence));
        }
    });
    for (std::int32_t sequence = 0; sequence < COUNT; ++sequence) {
        // The offset keeps the directions apart: the engine sends 0 to 199 and the front end 1000
        // to 1199.
        connection->send(*userRemoved(1000 + sequence));
    }
    for (std::int32_t sequence = 0; sequence < COUNT; ++sequence) {
        EXPECT_EQ(numberOf(*client.receive(), "user_id"), 1000 + sequence);
    }
    // Joined before the first ASSERT, because returning from the test with a joinable thread would
    // terminate the program.
    engineRequests.join();
    for (std::int32_t sequence = 0; sequence < COUNT; ++sequence) {
        const SmartPtr<ModelObject> record = connection->nextReceived(REQUEST_PATIENCE);
        ASSERT_TRUE(record);
        EXPECT_EQ(numberOf(*record, "user_id"), sequence);
    }
    // Taking records out does not lower the count, and the login request is not part of it: 200
    // after all 200 were taken.
    EXPECT_EQ(connection->receivedCount(), std::size_t(COUNT));
    EXPECT_EQ(connection->nextReceived(NOT_AT_ALL), nullptr);
}

TEST_F(ScriptedFrontEndConcurrencyTest, RequestCapacityIsPostedPerRequestOrHeldForTheTest)
{
    for (const bool postOnReceive : {true, false}) {
        SCOPED_TRACE(postOnReceive ? "posted on receive" : "held");
        RawEngine engine(mFrontEnd.getPort());
        LoginOptions options;
        options.requestQueueCapacity = 2;
        options.postRequestCapacityOnReceive = postOnReceive;
        SmartPtr<ModelObject> answer;
        // Declared outside the block, so that the name can still be tried once the connection is
        // gone.
        String semaphoreName;
        {
            const auto connection = logIn(engine, options, answer);
            semaphoreName = String(textOf(*answer, "request_queue_capacity_semaphore_name").c_str());
            SemaphoreProbe capacity(semaphoreName);
            for (std::int32_t sequence = 0; sequence < 3; ++sequence) {
                // When held, requests 0 and 1 use up the capacity of 2, so the third finds none
                // until the test releases a unit. When posted on receive, three requests pass
                // without help.
                if (!postOnReceive && sequence == 2) {
                    EXPECT_FALSE(capacity.tryTake());
                    connection->releaseRequests(1);
                }
                ASSERT_TRUE(capacity.tryTake());
                engine.send(*userRemoved(sequence));
                ASSERT_TRUE(connection->nextReceived(REQUEST_PATIENCE));
            }
            // Posted: 2 - 3 taken + 3 posted = 2. Held: 2 - 3 taken + 1 released = 0. The first
            // sum needs the unit to be posted before nextReceived hands out the record.
            EXPECT_EQ(capacity.value(), postOnReceive ? 2 : 0);
        }
        EXPECT_FALSE(SemaphoreProbe::exists(semaphoreName)) << "the front end unlinks its own semaphore";
    }
}

TEST_F(ScriptedFrontEndConcurrencyTest, SendTakesOneUnitOfTheEnginesResponseCapacityPerRecord)
{
    // The process id keeps test processes that run at the same time from sharing a semaphore.
    const String name(("frontend-test-response-" + std::to_string(::getpid())).c_str());
    // Here the test owns the semaphore, as the engine's side, and passes its name in the login
    // request.
    base::core::NamedSemaphore responseCapacity(name, 2);
    const auto connection = connect(engine());
    engine().logIn(name.toUtf8().c_str());
    connection->serveLogin(*mDocument);
    ASSERT_EQ(classNameOf(*engine().receive()), "login_succeeded_response");
    EXPECT_EQ(textOf(*connection->getLoginRequest(), "response_queue_capacity_semaphore_name"), name.toUtf8());
    SemaphoreProbe probe(name);
    EXPECT_EQ(probe.value(), 2) << "the login answer takes no capacity";
    connection->send(*userRemoved(1));
    connection->send(*userRemoved(2));
    // Two sends took both units. The third send shares this thread with the signal, so the unit
    // must be given back first.
    EXPECT_EQ(probe.value(), 0);
    responseCapacity.signal();
    connection->send(*userRemoved(3));
    for (std::int32_t userId : {1, 2, 3}) {
        EXPECT_EQ(numberOf(*engine().receive(), "user_id"), userId);
    }
}

TEST_F(ScriptedFrontEndConcurrencyTest, EngineCloseEndsReadingAfterTheRecordsSentBefore)
{
    SmartPtr<ModelObject> answer;
    const auto connection = logIn(engine(), {}, answer);
    engine().send(*userRemoved(5));
    ::shutdown(engine().socket().getDescriptor(), SHUT_RDWR);
    // Waiting for the end first shows that a record read before it is kept and can still be taken
    // afterwards.
    EXPECT_TRUE(connection->waitForClosed(REQUEST_PATIENCE));
    // An orderly close by the engine is not a read failure, so the text stays empty.
    EXPECT_EQ(connection->getReadFailure(), String());
    const SmartPtr<ModelObject> last = connection->nextReceived(REQUEST_PATIENCE);
    ASSERT_TRUE(last);
    EXPECT_EQ(numberOf(*last, "user_id"), 5);
    // nullptr also stands for a wait that ran out; that reading has ended was established by
    // waitForClosed above.
    EXPECT_EQ(connection->nextReceived(REQUEST_PATIENCE), nullptr);
}

TEST_F(ScriptedFrontEndConcurrencyTest, DataThatIsNoRecordEndsReadingWithTheReason)
{
    SmartPtr<ModelObject> answer;
    const auto connection = logIn(engine(), {}, answer);
    engine().socket().getOutputStream()->writeInt32(0x7FFF0000);  // no class has this id
    engine().socket().getOutputStream()->flush();
    EXPECT_TRUE(connection->waitForClosed(REQUEST_PATIENCE));
    // Only the presence of a reason is checked, not its words; an empty text would mean an
    // ordinary close.
    EXPECT_NE(connection->getReadFailure(), String());
}

TEST_F(ScriptedFrontEndConcurrencyTest, CloseBreaksTheEnginesConnection)
{
    SmartPtr<ModelObject> answer;
    const auto connection = logIn(engine(), {}, answer);
    connection->close();
    // The engine sees the close as an exception on its next read, and the front end's own reading
    // ends as well.
    EXPECT_THROW(engine().receive(), base::core::ConnectionClosedException);
    EXPECT_TRUE(connection->waitForClosed(REQUEST_PATIENCE));
}

} // namespace
} // namespace frontend
