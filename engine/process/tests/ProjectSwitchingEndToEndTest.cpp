// The engine executable switching projects as the front end's "active_document_service_id" names them, over real
// TCP with the demo configuration's dummy device: each project is connected on its own connection, and a switch
// stops the old project at once and connects the next only once the old document has gone.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/ProjectDocument.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;
constexpr std::int32_t ROOT_ID = 1;

class ProjectSwitchingEndToEndTest : public ::testing::Test {
protected:
    ProjectSwitchingEndToEndTest()
    {
        mConfiguration = frontend::readDocumentFile(*mModel, ENGINE_PROCESS_DEMO_CONFIGURATION);
        mConfiguration->setObjectId(ROOT_ID);
        mHarness.startEngine((std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                              ENGINE_PROCESS_ENGINE_PROGRAM).string(),
                             {std::to_string(mHarness.getPort())});
        EXPECT_TRUE(mHarness.acceptMidiProvider(PATIENCE)) << mHarness.getErrors();
        mConnection = mHarness.acceptConfiguration(PATIENCE);
        EXPECT_TRUE(mConnection) << mHarness.getErrors();
        mConnection->serveLogin(*mConfiguration);
    }

    void sendActiveId(std::int32_t id)
    {
        mConnection->send(
            *frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", ROOT_ID)
                 .set("property_id",
                      static_cast<std::int32_t>(EngineConfigurationClass::ActiveDocumentServiceIdAttributeDefinition::ID))
                 .set("value", id)
                 .build());
    }

    /// Takes the engine's connection to project id and serves its document; the connection stays open.
    frontend::FrontEndConnection& serveProject(std::int32_t id)
    {
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(PATIENCE);
        EXPECT_TRUE(project.has_value()) << mHarness.getErrors();
        EXPECT_EQ(project->connection->getHandshake().id, id);
        // The demo's dummy device: 48 kHz, 256 frames.
        EXPECT_EQ(project->preamble.bytes, (std::array<std::uint8_t, 9>{1, 0, 0, 0xBB, 0x80, 0, 0, 1, 0}));
        project->connection->serveLogin(*process_test::newProjectDocument(*mModel, 1));
        mProjects.push_back(std::move(project->connection));
        return *mProjects.back();
    }

    /// The engine's output from the first line that holds first on.
    std::string outputFrom(const std::string& first) const
    {
        const std::string output = mHarness.getOutput();
        const std::size_t at = output.find(first);
        return at == std::string::npos ? std::string() : output.substr(at);
    }

    // The configuration's module brings the core modules with it: the project documents come from it too.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<orrery::core::ModelObject> mConfiguration;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
    std::vector<std::unique_ptr<frontend::FrontEndConnection>> mProjects;
};

/// The engine's output holds each step after the one before.
void expectInOrder(const std::string& output, std::initializer_list<const char*> steps)
{
    std::size_t at = 0;
    for (const char* step : steps) {
        at = output.find(step, at);
        EXPECT_NE(at, std::string::npos) << step << " in order in:\n" << output;
    }
}

TEST_F(ProjectSwitchingEndToEndTest, ASwitchStopsTheOldProjectAndConnectsTheNextOnceItsDocumentHasGone)
{
    sendActiveId(5);
    serveProject(5);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();

    sendActiveId(7);
    serveProject(7);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 7", PATIENCE)) << mHarness.getErrors();
    expectInOrder(outputFrom("Set active project to 7"),
                  {"Disconnecting from project 5...", "Stopped project client",
                   "Project disconnecting from has been deleted", "Disconnected from project 5",
                   "Connecting to active project 7...", "Connected to project 7"});

    // The connected id again changes nothing.
    sendActiveId(7);
    sendActiveId(-1);
    ASSERT_TRUE(mHarness.waitForOutput("Disconnected from project 7", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors() << mHarness.waitForExit(1s).value_or(-1);
    EXPECT_EQ(outputFrom("Set active project to 7").find("Disconnecting from project 7"),
              outputFrom("Set active project to 7").rfind("Disconnecting from project 7"));
}

TEST_F(ProjectSwitchingEndToEndTest, ClosingTheDeviceWhileConnectedWaitsForTheOldDocument)
{
    sendActiveId(5);
    serveProject(5);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();
    sendActiveId(0);
    ASSERT_TRUE(mHarness.waitForOutput("Closing audio device", PATIENCE)) << mHarness.getOutput();
    expectInOrder(outputFrom("Set active project to 0"),
                  {"Disconnecting from project 5...", "Stopped project client",
                   "Project disconnecting from has been deleted", "Disconnected from project 5",
                   "Closing audio device"});
}

TEST_F(ProjectSwitchingEndToEndTest, AChangeDuringALoginDisconnectsWhenTheLoginEnds)
{
    sendActiveId(5);
    std::optional<frontend::EngineHarness::ProjectConnection> delayed = mHarness.acceptProject(PATIENCE);
    ASSERT_TRUE(delayed.has_value()) << mHarness.getErrors();
    sendActiveId(7);
    ASSERT_TRUE(mHarness.waitForOutput("Set active project to 7", PATIENCE)) << mHarness.getErrors();
    delayed->connection->serveLogin(*process_test::newProjectDocument(*mModel, 1));
    serveProject(7);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 7", PATIENCE)) << mHarness.getOutput();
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
    options.refuseReason = "not yet";
    refused->connection->serveLogin(*process_test::newProjectDocument(*mModel, 1), options);
    serveProject(5);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();
    EXPECT_NE(mHarness.getErrors().find("Login refused for project 5"), std::string::npos);
}

TEST_F(ProjectSwitchingEndToEndTest, ClosingTheProjectConnectionEndsTheEngine)
{
    sendActiveId(5);
    serveProject(5).close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
}

} // namespace
} // namespace kst::engine_configuration::testing
