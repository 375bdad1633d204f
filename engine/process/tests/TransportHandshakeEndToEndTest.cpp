// The transport's start handshake between the engine executable and the front-end harness over real TCP: on the
// demo's dummy device and on a simulated CoreAudio device the engine answers "request_transport_start" with
// "transport_starting", starts on "transport_ready_to_start" and stops on "request_transport_stop", each
// reported once; after the audio thread's death the transport answers and starts and stops by itself.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TransportBase.h"

#include "platform/coreaudio/SimulatedCoreAudio.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using Root = EngineConfigurationClass;
using Transport = core::TransportClass;
using namespace std::chrono_literals;

// The limit applies to each wait on its own, so a whole test may run for several times this long
// before it fails.
constexpr auto PATIENCE = 20s;
// Set on the configuration object before login, so that operations and property changes can
// address the root by it.
constexpr std::int32_t ROOT_ID = 1;
// Written to the root's active document property, then expected back in the engine's "Connected to
// project 5" output.
constexpr std::int32_t PROJECT_ID = 5;

// "default_output" repeats the uid of the one device listed, so the two have to change together.
const std::string COREAUDIO_DEVICES = R"({"default_output": "speakers", "devices": [
  {"uid": "speakers", "name": "Speakers", "output_streams": [2], "sample_rates": [[44100, 48000]],
   "sample_rate": 48000, "buffer_size": 256, "buffer_size_settable": true, "buffer_size_range": [64, 1024]}]})";

// The text stops at the opening parenthesis, so a line matches whatever its arguments are, while
// the id still has to match in full: invocation(5, 12) gives "invoke_operation_request 5.12(",
// which is not found in a line for operation 123.
std::string invocation(std::int32_t objectId, std::int32_t operationId)
{
    return "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(";
}

class TransportHandshakeEndToEndTest : public ::testing::Test {
protected:
    // The dummy device tests never create the folder; remove_all accepts a missing path.
    ~TransportHandshakeEndToEndTest() override { std::filesystem::remove_all(mFolder); }

    /// Starts the engine on the demo's dummy device, or on a simulated CoreAudio device, and connects a new
    /// project to it.
    void start(bool coreAudio)
    {
        // The CoreAudio configuration is looked up in the class table's folder, while the demo
        // configuration has a path of its own.
        const std::filesystem::path data =
            std::filesystem::path(besideTestProgram(ENGINE_PROCESS_CLASS_TABLE)).parent_path();
        mConfiguration = frontend::readDocumentFile(
            *mModel, coreAudio ? base::core::String((data / "coreaudio_configuration.json").c_str())
                               : base::core::String(besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION).c_str()));
        mConfiguration->setObjectId(ROOT_ID);
        // Both files are written and closed, and both variables set, before the engine is
        // launched, because a process gets its environment when it starts.
        if (coreAudio) {
            std::filesystem::create_directories(mFolder);
            std::ofstream(mFolder / "devices.json") << COREAUDIO_DEVICES;
            // Opening the stream is what creates the file; the commands stay empty since no test
            // here sends the simulated device any.
            std::ofstream(mFolder / "commands.txt").flush();
            setenv(platform::SimulatedCoreAudio::DEVICES_VARIABLE, (mFolder / "devices.json").c_str(), 1);
            setenv(platform::SimulatedCoreAudio::COMMANDS_VARIABLE, (mFolder / "commands.txt").c_str(), 1);
        }
        mHarness.startEngine(base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM),
                             {std::to_string(mHarness.getPort())});
        // The variables belong to the test process, so leaving them set would hand them to an
        // engine that a later test starts for the dummy device.
        unsetenv(platform::SimulatedCoreAudio::DEVICES_VARIABLE);
        unsetenv(platform::SimulatedCoreAudio::COMMANDS_VARIABLE);
        ASSERT_TRUE(mHarness.acceptMidiProvider(PATIENCE)) << mHarness.getErrors();
        mConnection = mHarness.acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConnection) << mHarness.getErrors();
        mConnection->serveLogin(*mConfiguration);
        // Reads past everything the login caused, up to the engine's report that it opened its
        // audio device; only then is a project chosen.
        linesUntil(*mConnection, invocation(ROOT_ID, Root::EngineOpenedAudioDeviceOperationDefinition::ID), PATIENCE);

        // Storing the project's id in this property is what makes the engine open the second
        // connection, which acceptProject waits for.
        mConnection->send(*frontend::RecordBuilder("int32_value_change_request")
                               .set("object_id", ROOT_ID)
                               .set("property_id", static_cast<std::int32_t>(
                                                       Root::ActiveDocumentServiceIdAttributeDefinition::ID))
                               .set("value", PROJECT_ID)
                               .build());
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(PATIENCE);
        ASSERT_TRUE(project.has_value()) << mHarness.getErrors();
        SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        project->connection->serveLogin(*document);
        // The front end numbers the objects it serves.
        mTransportId = dynamic_cast<core::KestrelDocument&>(*document).getTransport()->getObjectId();
        // The accepted project is local to this method, so its connection moves to the member to
        // stay open for the handshake.
        mProject = std::move(project->connection);
        // Holds start() back until the engine reports the project as connected, so that no test
        // invokes the transport during the login.
        ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(PROJECT_ID), PATIENCE))
            << mHarness.getErrors();
    }

    void invoke(frontend::FrontEndConnection& connection, std::int32_t objectId, std::int32_t operationId)
    {
        connection.send(*frontend::RecordBuilder("invoke_operation_request")
                             .set("object_id", objectId)
                             .set("operation_id", operationId)
                             .build());
    }

    /// Invokes the transport's operation, then expects the engine's invocation of answer on the transport, once
    /// among what came before it.
    void expectAnswer(std::int32_t operation, std::int32_t answer)
    {
        // The request goes out before any reading starts, and reading ends with the awaited
        // answer, so calls in sequence each see the lines that follow the previous answer.
        invoke(*mProject, mTransportId, operation);
        const std::string expected = invocation(mTransportId, answer);
        const std::vector<std::string> lines = linesUntil(*mProject, expected, PATIENCE);
        // Exactly one match is required: a missing answer fails the count just as a repeated one
        // does.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
                  1)
            << ::testing::PrintToString(lines) << mHarness.getErrors();
    }

    /// The whole handshake: start request, ready, stop.
    void expectHandshake()
    {
        // Each step waits for its answer before the next is sent. The first brings only
        // "starting"; "started" is expected after the ready message, and the stop goes out once
        // the transport has reported that it runs.
        expectAnswer(Transport::RequestTransportStartOperationDefinition::ID,
                     Transport::TransportStartingOperationDefinition::ID);
        expectAnswer(Transport::TransportReadyToStartOperationDefinition::ID,
                     Transport::TransportStartedOperationDefinition::ID);
        expectAnswer(Transport::RequestTransportStopOperationDefinition::ID,
                     Transport::TransportStoppedOperationDefinition::ID);
    }

    // The process id keeps test programs running side by side apart. Tests within one process
    // share the path, which is why the destructor empties it.
    const std::filesystem::path mFolder =
        std::filesystem::temp_directory_path() / ("transport-handshake-" + std::to_string(::getpid()));
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<orrery::core::ModelObject> mConfiguration;
    // Declared ahead of the two connections, so it is destroyed after them.
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
    std::unique_ptr<frontend::FrontEndConnection> mProject;
    // Stays 0 until start() has served the project, since the transport has no known number before
    // that.
    std::int32_t mTransportId = 0;
};

TEST_F(TransportHandshakeEndToEndTest, TheDummyDeviceAnswersTheStartRequestAndStartsAndStopsTheTransport)
{
    start(false);
    expectHandshake();
}

TEST_F(TransportHandshakeEndToEndTest, TheSimulatedCoreAudioDeviceAnswersTheStartRequestAndStartsAndStopsIt)
{
    start(true);
    expectHandshake();
}

// Runs the same handshake as the dummy device test, so the front end must see no difference once
// the audio thread is gone.
TEST_F(TransportHandshakeEndToEndTest, AfterTheAudioThreadsDeathTheTransportAnswersAndRunsByItself)
{
    start(false);
    invoke(*mConnection, ROOT_ID, Root::SimulateAudioThreadDyingOperationDefinition::ID);
    // The death is requested on the configuration's connection and the handshake runs on the
    // project's, so this wait is what puts them in order; without it the device could still be the
    // one answering.
    linesUntil(*mConnection, invocation(ROOT_ID, Root::AudioThreadDiedOperationDefinition::ID), PATIENCE);
    expectHandshake();
}

} // namespace
} // namespace kst::engine_configuration::testing
