/*
 * Runs a real client against the scripted front end and checks its login, queue semaphores,
 * reference lookup, locks, custom buffers and the registry that leads from an object to its
 * client. A typical test configures the client first, calls start(), and then works on the replica
 * inside onDocumentThread, because the document belongs to that thread. Changes made there are
 * checked from the test thread by receiving the records that reach the front end. Tests that look
 * at what remains after the end call stop() themselves or let the session go out of scope.
 */
#include "orrery/client/Client.h"

#include "orrery/client/ClientUser.h"
#include "orrery/client/CustomBuffer.h"
#include "orrery/client/ProtocolReductionBuffer.h"
#include "orrery/client/tests/ClientSession.h"

#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/Lock.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/User.h"

#include "base/core/NamedSemaphore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace orrery::client::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;

std::string utf8(const String& text)
{
    return text.toUtf8();
}

TEST(ClientTest, QueueCapacitySemaphoreNamesAreFreshVersion4UUIDs)
{
    ClientSession session;
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID.
    const std::regex form("orrery-queue-capacity-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const String first = session.client->createQueueCapacitySemaphoreName();
    const String second = session.client->createQueueCapacitySemaphoreName();
    // The prefix "orrery-queue-capacity-" has 22 characters and the UUID text 36, which makes 58.
    EXPECT_EQ(first.length(), 58);
    EXPECT_TRUE(std::regex_match(utf8(first), form)) << utf8(first);
    EXPECT_TRUE(std::regex_match(utf8(second), form)) << utf8(second);
    EXPECT_NE(first, second);
}

TEST(ClientTest, LoginBuildsTheReplicaWithTheServersUsersAndSendsTheFirstChanges)
{
    ClientSession session;
    // Must be set before start(). It runs on the document thread before loggedIn is signalled, so
    // the change to 42 belongs to the login itself and is the first record the front end receives.
    session.client->onLogin([](Client& client) {
        dynamic_cast<replica::Board&>(*client.getObjectManager()->getRootObject()).setCountAndReport(42);
    });
    frontend::LoginOptions options;
    options.actualUserName = "engine-7";
    options.userId = 7;
    options.users = {{"alice", 2}, {"bob", 3}};
    session.start(options);

    EXPECT_EQ(session.receiveBoardInt32Change(replica::BoardClass::CountAttributeDefinition::ID), 42);
    session.onDocumentThread([&] {
        Client& client = *session.client;
        EXPECT_EQ(session.replica().getObjectId(), BOARD_ID);
        EXPECT_EQ(session.replica().getCardsCount(), 2u);
        EXPECT_EQ(client.getObjectById(SECOND_CARD_ID), session.replica().getCardsItem(1));
        EXPECT_EQ(client.getObjectById(99), nullptr);
        EXPECT_EQ(Client::getClientOfObject(*session.replica().getCardsItem(0)), &client);

        std::vector<std::pair<std::string, std::int32_t>> users;
        for (const SmartPtr<orrery::core::User>& user : session.manager().getUsers()) {
            EXPECT_NE(dynamic_cast<ClientUser*>(user.get()), nullptr) << utf8(user->getName());
            users.emplace_back(utf8(user->getName()), user->getId());
        }
        // The user who logged in comes first, followed by the others in the order of the login
        // options; the lock test below indexes the users by this order.
        EXPECT_THAT(users, ::testing::ElementsAre(::testing::Pair("engine-7", 7), ::testing::Pair("alice", 2),
                                                  ::testing::Pair("bob", 3)));
        EXPECT_EQ(client.getLocalUser(), session.manager().getUsers().front().get());
    });
}

TEST(ClientTest, RefusedLoginIsReportedAndEndsTheClientsThreads)
{
    ClientSession session;
    frontend::LoginOptions options;
    options.refuseReason = "No such project";
    ::testing::internal::CaptureStderr();
    // Passing false skips the wait for loggedIn, which a refused login does not signal; start()
    // would otherwise fail after its full patience.
    session.start(options, false);
    ASSERT_TRUE(session.client->loginFailedSignal.wait(PATIENCE_SECONDS));
    // Stopped before the captured text is read, so that the report is complete and the capture
    // ends with the client's work.
    session.client->stop();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Login failed: No such project\n"));
    EXPECT_EQ(utf8(session.client->failure), "No such project");
    EXPECT_TRUE(session.client->isClosed());
    // With no object manager there is no document thread either, so manager() and onDocumentThread
    // cannot be used in this test.
    EXPECT_EQ(session.client->getObjectManager(), nullptr);
    EXPECT_TRUE(session.connection->waitForClosed(PATIENCE));
    EXPECT_EQ(session.connection->receivedCount(), 0u);
}

TEST(ClientTest, OwnResponseSemaphoreIsAnnouncedAtLoginAndRemovedWhenTheClientStops)
{
    ClientSession session;
    // Has to precede start(), because the login request carries the semaphore's name.
    session.client->useResponseSemaphore();
    session.start();
    const String name = loginSemaphoreName(*session.connection);
    EXPECT_EQ(name.length(), 58);
    // Constructing with a name alone opens an existing semaphore and throws when there is none, so
    // the same expression proves its presence here and its removal after stop().
    EXPECT_NO_THROW(base::core::NamedSemaphore{name});
    session.client->stop();
    EXPECT_THROW(base::core::NamedSemaphore{name}, base::core::IOException);
}

// One run of the collision test: whether the client finds a free name after the taken one, and
// what it must then print.
struct NameCollisionCase {
    const char* description;
    bool laterNameFree;
    const char* expectedReport;
};

class ClientNameCollisionTest : public ::testing::TestWithParam<NameCollisionCase> {};

TEST_P(ClientNameCollisionTest, TakenNamesAreSkippedAndLeftAlone)
{
    const NameCollisionCase& scenario = GetParam();
    // The process id keeps test processes that run at the same time from taking each other's
    // names.
    const String taken = String("orrery-client-test-taken-") + String::valueOf(getpid());
    const String free = String("orrery-client-test-free-") + String::valueOf(getpid());
    // Plays another process's semaphore, with a count of 1 that the client must not consume.
    base::core::NamedSemaphore other(taken, 1);

    ClientSession session;
    session.client->useResponseSemaphore();
    // The observed client repeats its last name for ever. With two names the second attempt gets
    // the free one; with one name every attempt collides, which drives the client to give up.
    session.client->nameSemaphores(scenario.laterNameFree ? std::vector<String>{taken, free} : std::vector<String>{taken});
    ::testing::internal::CaptureStderr();
    // The login is expected to succeed in both cases: a client that found no free name goes on
    // without its own semaphore.
    session.start();
    session.client->stop();
    const std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(loginSemaphoreName(*session.connection), scenario.laterNameFree ? free : String());
    EXPECT_THAT(report, ::testing::HasSubstr(scenario.expectedReport));
    // Opening it again shows that the client did not remove a semaphore it had not created. The
    // wait of zero seconds succeeds only if the count is still 1.
    base::core::NamedSemaphore stillThere(taken);
    EXPECT_TRUE(stillThere.wait(0.0)) << "the other process's count was touched";
}

// The description becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, ClientNameCollisionTest,
    ::testing::Values(NameCollisionCase{"AnotherName", true, ""},
                      NameCollisionCase{"EveryNameTaken", false,
                                        "Could not create named semaphore for request queue capacity: Could not "
                                        "create named server semaphore orrery-client-test-taken-"}),
    [](const auto& info) { return std::string(info.param.description); });

TEST(ClientTest, ReadOptionsResolveReferencesToObjectsOfTheReplica)
{
    ClientSession session;
    session.start();
    session.onDocumentThread([&] {
        orrery::core::ReadOptions& options = *session.client->getReadOptions();
        auto& relationship = dynamic_cast<orrery::core::RelationshipDefinition&>(
            *session.replica().getClassDefinition()->getMember(replica::BoardClass::FocusRelationshipDefinition::ID));
        // A leading blank is accepted: " 12" resolves to the same card as "12".
        EXPECT_EQ(options.resolveExternalReference(relationship, " 12"), session.replica().getCardsItem(0));
        EXPECT_EQ(options.resolveExternalReference(relationship, "13"), session.replica().getCardsItem(1));
        // Text that is not a number, an id that no object has and empty text all throw; none of
        // them yields a null reference.
        for (const char* bad : {"x12", "99", ""}) {
            EXPECT_THROW(options.resolveExternalReference(relationship, bad),
                         orrery::core::InvalidExternalReferenceException)
                << bad;
        }
    });
}

TEST(ClientTest, ClientUsersOnlyReacquireTheirOwnLocks)
{
    ClientSession session;
    frontend::LoginOptions options;
    options.users = {{"alice", 2}};
    session.start(options);
    session.onDocumentThread([&] {
        orrery::core::ModelObject* card = session.replica().getCardsItem(0);
        orrery::core::User& engine = *session.manager().getUsers()[0];
        orrery::core::User& alice = *session.manager().getUsers()[1];
        // Acquiring does not create a lock: the engine's user gets null while the card is
        // unlocked, and still does once alice holds it.
        EXPECT_EQ(engine.acquireLock(card), nullptr);
        orrery::core::Lock* lock = alice.createLock(card);
        EXPECT_EQ(engine.acquireLock(card), nullptr);
        // Alice gets her existing lock back and its count rises from 1 to 2.
        EXPECT_EQ(alice.acquireLock(card), lock);
        EXPECT_EQ(lock->getCount(), 2);
        // One release ends the lock although its count was 2, so the lock pointer is not used
        // after this line.
        alice.releaseLock(lock);
        EXPECT_FALSE(alice.hasLock(card));
    });
}

/// Holds a pulse that engine code collected away from the document until the client flushes.
class PulseBuffer final : public CustomBuffer {
public:
    // Keeps only a reference to the board, so the board must live as long as the buffer may be
    // flushed.
    PulseBuffer(Client& client, replica::Board& board) : CustomBuffer(&client), mBoard(board) {}

    // A later pulse replaces an earlier one that was not flushed yet. Zero stands for nothing
    // collected and is therefore not reported.
    void collect(std::int32_t pulse) { mPulse = pulse; }
    void flush() override
    {
        if (mPulse != 0) {
            mBoard.setPulseAndReport(mPulse);
            // Reset so that the next flush does not report the same pulse again.
            mPulse = 0;
        }
    }

private:
    replica::Board& mBoard;
    std::int32_t mPulse = 0;
};

TEST(ClientTest, CustomBuffersAreFlushedIntoEachRequestAndLetGoOnDetach)
{
    ClientSession session;
    session.start();
    // Declared outside the action so that the buffer outlives it and can be asked for its client
    // after stop().
    SmartPtr<PulseBuffer> buffer;
    session.onDocumentThread([&] {
        buffer = new PulseBuffer(*session.client, session.replica());
        session.client->addCustomBuffer(buffer.get());
        buffer->collect(5);
        // The collected 5 is not in the document yet; the flush calls the buffer first, and the
        // change it makes goes out with this request.
        session.client->flushChanges(nullptr);
    });
    EXPECT_EQ(session.receiveBoardInt32Change(replica::BoardClass::PulseAttributeDefinition::ID), 5);
    EXPECT_EQ(buffer->getClient(), session.client.get());
    session.client->stop();
    EXPECT_EQ(buffer->getClient(), nullptr);
}

TEST(ClientTest, ABufferThatGoesLeavesItsClientAndTheOthersAreStillFlushed)
{
    ClientSession session;
    session.start();
    SmartPtr<PulseBuffer> kept;
    session.onDocumentThread([&] {
        SmartPtr<PulseBuffer> gone(new PulseBuffer(*session.client, session.replica()));
        session.client->addCustomBuffer(gone.get());
        kept = new PulseBuffer(*session.client, session.replica());
        session.client->addCustomBuffer(kept.get());
        gone->collect(3);
        // Drops the only reference, which destroys the buffer with its 3 still unflushed. The
        // client must not keep the buffer alive or call it afterwards, so the first record carries
        // the 7 of the other one.
        gone = nullptr;
        kept->collect(7);
        session.client->flushChanges(nullptr);
    });
    EXPECT_EQ(session.receiveBoardInt32Change(replica::BoardClass::PulseAttributeDefinition::ID), 7)
        << "the buffer that went was neither kept nor flushed";
    session.client->stop();
    EXPECT_EQ(kept->getClient(), nullptr);
}

TEST(ClientTest, RegistryLeadsToTheClientUntilItIsDestroyed)
{
    // The model outlives the root, whose classes it holds.
    SmartPtr<orrery::core::Model> model;
    // Keeps the root alive beyond the session, so that it can still be looked up once its client
    // is gone.
    SmartPtr<orrery::core::ModelObject> root;
    {
        ClientSession session;
        session.start();
        model = &session.client->getModel();
        root = session.manager().getRootObject();
        EXPECT_EQ(Client::getClientOfObject(*root), session.client.get());
        session.onDocumentThread([&] {
            // Asked of a card and not of the root, which shows that the recorder is found from an
            // object deeper in the document too.
            EXPECT_EQ(orrery::core::findChangeRecorder(*session.replica().getCardsItem(1)),
                      static_cast<orrery::core::ChangeRecorder*>(session.client->getReductionBuffer()));
        });
    }
    // The session's destructor has stopped and released the client by now. The lookups must give
    // null here, not a pointer to the destroyed client.
    EXPECT_EQ(Client::getClientOfObject(*root), nullptr);
    EXPECT_EQ(orrery::core::findChangeRecorder(*root), nullptr);
}

} // namespace
} // namespace orrery::client::testing
