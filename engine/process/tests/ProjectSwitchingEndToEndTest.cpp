// The engine executable switching projects as the front end's "active_document_service_id" names them, over real
// TCP with the demo configuration's dummy device: each project is connected on its own connection, and a switch
// stops the old project at once and connects the next only once the old document has gone.
#include "engine/process/tests/ProjectSwitchingSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace kst::engine_configuration::testing {
namespace {

using namespace std::chrono_literals;

using ProjectSwitchingEndToEndTest = ProjectSwitchingSession;

// Plays the front end's part over one plain switch, and then checks that repeating the active id
// is harmless.
TEST_F(ProjectSwitchingEndToEndTest, ASwitchStopsTheOldProjectAndConnectsTheNextOnceItsDocumentHasGone)
{
    sendActiveId(5);
    serveProject(5);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();

    sendActiveId(7);
    // Serving waits for the engine's next connection, which comes only after project 5's document
    // has gone. The test thus needs no wait of its own for the disconnect.
    serveProject(7);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 7", PATIENCE)) << mHarness.getErrors();
    // The search starts at the switch, so lines logged while project 5 was connecting can't
    // satisfy the expected order.
    expectInOrder(outputFrom("Set active project to 7"),
                  {"Disconnecting from project 5...", "Stopped project client",
                   "Project disconnecting from has been deleted", "Disconnected from project 5",
                   "Connecting to active project 7...", "Connected to project 7"});

    // The connected id again changes nothing.
    sendActiveId(7);
    // An id of -1 names no project, so project 7 is disconnected and nothing is connected after
    // it.
    sendActiveId(-1);
    // The message operands are evaluated only on failure. They add the engine's exit code, or -1
    // when it is still running after a second.
    ASSERT_TRUE(mHarness.waitForOutput("Disconnected from project 7", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors() << mHarness.waitForExit(1s).value_or(-1);
    // Equal first and last positions mean the line occurs no more than once. Had the repeated id 7
    // caused a disconnect as well, find and rfind would give different positions.
    EXPECT_EQ(outputFrom("Set active project to 7").find("Disconnecting from project 7"),
              outputFrom("Set active project to 7").rfind("Disconnecting from project 7"));
}

// An id of 0 also closes the audio device, and that must come after the old project's document is
// deleted.
TEST_F(ProjectSwitchingEndToEndTest, ClosingTheDeviceWhileConnectedWaitsForTheOldDocument)
{
    sendActiveId(5);
    serveProject(5);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();
    sendActiveId(0);
    // This is the last line of the expected sequence, so once it has arrived the earlier ones can
    // be checked without further waiting.
    ASSERT_TRUE(mHarness.waitForOutput("Closing audio device", PATIENCE)) << mHarness.getOutput();
    expectInOrder(outputFrom("Set active project to 0"),
                  {"Disconnecting from project 5...", "Stopped project client",
                   "Project disconnecting from has been deleted", "Disconnected from project 5",
                   "Closing audio device"});
}

TEST_F(ProjectSwitchingEndToEndTest, AChangeDuringALoginDisconnectsWhenTheLoginEnds)
{
    sendActiveId(5);
    // Accepts the connection but leaves the login unanswered, which holds the engine in the middle
    // of logging in to project 5.
    std::optional<frontend::EngineHarness::ProjectConnection> delayed = mHarness.acceptProject(PATIENCE);
    ASSERT_TRUE(delayed.has_value()) << mHarness.getErrors();
    sendActiveId(7);
    // The engine must have taken in the new id before the login is answered; otherwise the login
    // could end first and this would be an ordinary switch.
    ASSERT_TRUE(mHarness.waitForOutput("Set active project to 7", PATIENCE)) << mHarness.getErrors();
    delayed->connection->serveLogin(*process_test::newProjectDocument(*mModel, 1));
    serveProject(7);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 7", PATIENCE)) << mHarness.getOutput();
    // The login isn't cut short: project 5 is still reported as connected, then disconnected, and
    // only then is project 7 tried.
    expectInOrder(outputFrom("Set active project to 7"),
                  {"Connected to project 5", "Disconnecting from project 5...", "Disconnected from project 5",
                   "Connecting to active project 7..."});
}

TEST_F(ProjectSwitchingEndToEndTest, ARefusedLoginIsRetriedWhileTheIdNamesTheProject)
{
    sendActiveId(5);
    std::optional<frontend::EngineHarness::ProjectConnection> refused = mHarness.acceptProject(PATIENCE);
    ASSERT_TRUE(refused.has_value()) << mHarness.getErrors();
    frontend::LoginOptions options;
    // A refuse reason that isn't empty makes the scripted front end turn the login down.
    options.refuseReason = "not yet";
    refused->connection->serveLogin(*process_test::newProjectDocument(*mModel, 1), options);
    // No id is sent again, so this second connection can only come from the engine's own retry.
    serveProject(5);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();
    EXPECT_NE(mHarness.getErrors().find("Login refused for project 5"), std::string::npos);
}

// Each refusal doubles the wait before the next attempt, up to two seconds, and a login that succeeds starts the
// waits again from the shortest.
TEST_F(ProjectSwitchingEndToEndTest, RefusedLoginsAreRetriedAfterAGrowingDelayThatALoginResets)
{
    // Takes one connection attempt and refuses it. The lambda must return void, because
    // ASSERT_TRUE leaves it with a plain return.
    const auto refuse = [this](std::int32_t id) {
        std::optional<frontend::EngineHarness::ProjectConnection> refused = mHarness.acceptProject(PATIENCE);
        ASSERT_TRUE(refused.has_value()) << mHarness.getErrors();
        // The handshake names the project the client asks for, so an attempt for another id is
        // noticed here.
        EXPECT_EQ(refused->connection->getHandshake().id, id);
        frontend::LoginOptions options;
        options.refuseReason = "not yet";
        refused->connection->serveLogin(*process_test::newProjectDocument(*mModel, 1), options);
        // Moved into the fixture's list so that the connection outlives this lambda instead of
        // going with the local variable.
        mProjects.push_back(std::move(refused->connection));
    };
    sendActiveId(5);
    // Seven refusals are enough to reach the upper limit and stay there: the waits add up to 7100
    // ms, and no single accept has to wait more than about two seconds.
    for (int attempt = 0; attempt < 7; ++attempt) {
        refuse(5);
    }
    serveProject(5);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();
    // The wait doubles from 100 to 1600 ms; the next doubling would give 3200, so it is held at
    // 2000, and the seventh refusal gives 2000 again.
    expectInOrder(mHarness.getOutput(),
                  {"Retrying project 5 in 100 ms", "Retrying project 5 in 200 ms", "Retrying project 5 in 400 ms",
                   "Retrying project 5 in 800 ms", "Retrying project 5 in 1600 ms", "Retrying project 5 in 2000 ms",
                   "Retrying project 5 in 2000 ms", "Connected to project 5"});

    // The last wait for project 5 was 2000 ms, so a first wait of 100 ms for project 7 shows that
    // the delay started again.
    sendActiveId(7);
    refuse(7);
    ASSERT_TRUE(mHarness.waitForOutput("Retrying project 7 in 100 ms", PATIENCE)) << mHarness.getOutput();
    serveProject(7);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 7", PATIENCE)) << mHarness.getErrors();
}

TEST_F(ProjectSwitchingEndToEndTest, ClosingTheProjectConnectionEndsTheEngine)
{
    sendActiveId(5);
    // Closes right after the login is served, without waiting for the engine to report the
    // connection, so the close may reach it while it is still taking the project in.
    serveProject(5).close();
    // An engine that is still running when the patience ends gives no exit code, which doesn't
    // equal 0, so a hang fails here too.
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
}

} // namespace
} // namespace kst::engine_configuration::testing
