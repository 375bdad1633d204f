// The engine executable with the demo configuration's dummy device, over real TCP: the active id opens and closes
// the device, a block size the engine cannot run is refused, and a simulated death of the audio
// thread reaches the front end as the configuration's operations.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/model/preferences/AudioIoDeviceBase.h"
#include "engine/model/preferences/CombinedAudioHostApiBase.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"

#include "orrery/client/tests/RecordLines.h"
#include "orrery/core/ClassDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using Root = EngineConfigurationClass;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;
constexpr std::int32_t ROOT_ID = 1;
constexpr std::int32_t HOST_API_ID = 4;

std::string enginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

/// The start of the line of an invocation of the root's operation.
std::string invocation(std::int32_t operationId)
{
    return "invoke_operation_request " + std::to_string(ROOT_ID) + "." + std::to_string(operationId) + "(";
}

class AudioDeviceEndToEndTest : public ::testing::Test {
protected:
    AudioDeviceEndToEndTest()
    {
        mDocument = dynamic_cast<EngineConfiguration*>(
            frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION).c_str()).get());
        // The front end numbers the objects it serves; the file's numbers only link its references.
        mDocument->setObjectId(ROOT_ID);
        selectedHostApi().setObjectId(HOST_API_ID);
    }

    preferences::CombinedAudioHostApiBase& selectedHostApi() const { return testing::selectedHostApi(*mDocument); }
    preferences::AudioIoDeviceBase& selectedDevice() const { return selectedAudioDevice(*mDocument); }

    /// Starts the engine with the document and serves its login.
    void start()
    {
        mConnection.reset();
        mHarness = std::make_unique<frontend::EngineHarness>();
        mHarness->startEngine(enginePath(), {std::to_string(mHarness->getPort())});
        ASSERT_TRUE(mHarness->acceptMidiProvider(PATIENCE)) << mHarness->getErrors();
        mConnection = mHarness->acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConnection) << mHarness->getErrors();
        mConnection->serveLogin(*mDocument);
    }

    /// The lines of the records received until one that contains prefix, that record whole; the engine's errors
    /// join the failure when none came.
    std::vector<std::string> recordLinesUntil(const std::string& prefix)
    {
        return withEngineErrors(testing::recordLinesUntil(*mConnection, prefix, PATIENCE), prefix);
    }

    /// recordLinesUntil(prefix) up to the first line that contains prefix.
    std::vector<std::string> linesUntil(const std::string& prefix)
    {
        return withEngineErrors(testing::linesUntil(*mConnection, prefix, PATIENCE), prefix);
    }

    std::vector<std::string> withEngineErrors(std::vector<std::string> lines, const std::string& prefix)
    {
        if (!testing::anyContains(lines, prefix)) {
            ADD_FAILURE() << "engine errors:\n" << mHarness->getErrors();
        }
        return lines;
    }

    /// The last of linesUntil(prefix), or empty when nothing came.
    std::string lineUntil(const std::string& prefix)
    {
        const std::vector<std::string> lines = linesUntil(prefix);
        return lines.empty() ? std::string() : lines.back();
    }

    void sendActiveId(std::int32_t id)
    {
        mConnection->send(*frontend::RecordBuilder("int32_value_change_request")
                               .set("object_id", ROOT_ID)
                               .set("property_id", static_cast<std::int32_t>(Root::ActiveDocumentServiceIdAttributeDefinition::ID))
                               .set("value", id)
                               .build());
    }

    void invoke(std::int32_t operationId)
    {
        mConnection->send(*frontend::RecordBuilder("invoke_operation_request")
                               .set("object_id", ROOT_ID)
                               .set("operation_id", operationId)
                               .build());
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<EngineConfiguration> mDocument;
    std::unique_ptr<frontend::EngineHarness> mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
};

TEST_F(AudioDeviceEndToEndTest, TheActiveIdOpensAndClosesTheDeviceAndASecondOpenReportsNothing)
{
    start();
    const std::string opened = invocation(Root::EngineOpenedAudioDeviceOperationDefinition::ID);
    const std::vector<std::string> lines = linesUntil(opened);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), opened + "int32_protocol_value = 48000, int32_protocol_value = 256)");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("invoke_operation_request 4.") != std::string::npos; }),
              14);
    ASSERT_TRUE(mHarness->waitForOutput("Opening audio device using Dummy driver model ...\n", PATIENCE));
    EXPECT_NE(mHarness->getOutput().find("Loading audio system ...\nOpening audio device using Dummy driver model"),
              std::string::npos)
        << mHarness->getOutput();

    sendActiveId(0);
    EXPECT_EQ(linesUntil(invocation(Root::EngineClosedAudioDeviceOperationDefinition::ID)).size(), 1u);
    sendActiveId(-1);
    EXPECT_EQ(linesUntil(opened).size(), 1u) << "the loaded host API is not loaded again";
    sendActiveId(-1);
    sendActiveId(0);
    EXPECT_EQ(linesUntil(invocation(Root::EngineClosedAudioDeviceOperationDefinition::ID)).size(), 1u)
        << "the second open reports nothing";
    mConnection->close();
    EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0);
    const std::string output = mHarness->getOutput();
    EXPECT_NE(output.find("Closing audio device ...\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Loading audio system ...\n"), output.rfind("Loading audio system ...\n")) << output;
    EXPECT_EQ(mHarness->getErrors(), "");
}

// Loading clears the host API's error message, reported in the request that reports the open device (after it:
// the protocol sends changes of values after other changes). The front end hears it only when its message was not
// empty already, since the protocol drops a change to the value that both sides hold.
TEST_F(AudioDeviceEndToEndTest, LoadingClearsTheHostApisErrorMessageForTheFrontEnd)
{
    const std::string cleared = "string_value_change_request " + std::to_string(HOST_API_ID) + "/" +
                                std::to_string(preferences::AudioHostApiClass::ErrorMessageAttributeDefinition::ID);
    for (const char* stored : {"Error loading audio system", ""}) {
        SCOPED_TRACE(stored);
        selectedHostApi().setErrorMessage(stored);
        start();
        const std::vector<std::string> lines =
            recordLinesUntil(invocation(Root::EngineOpenedAudioDeviceOperationDefinition::ID));
        const auto changes = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(cleared);
        });
        EXPECT_EQ(changes, *stored == '\0' ? 0 : 1) << ::testing::PrintToString(lines);
        if (*stored != '\0' && !lines.empty()) {
            EXPECT_EQ(lines.back(), cleared + " = \"\"");
        }
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0);
    }
}

// A refused device is let go at once: a project named afterwards finds no device, tries to open one and is
// refused again, so that nothing ever connects on a format the engine cannot run.
TEST_F(AudioDeviceEndToEndTest, AFormatOutOfRangeIsRefusedClosedAndNoProjectConnectsOnIt)
{
    struct Case {
        double rate;
        std::int32_t block;
        std::string reason;
    };
    const Case cases[] = {
        {48000.0, 31, "Unsupported block size: 31 is not in the range 32 to 2048"},
        {48000.0, 17, "Unsupported block size: 17 is not in the range 32 to 2048"},
        {48000.0, 2049, "Unsupported block size: 2049 is not in the range 32 to 2048"},
        {48000.0, 4096, "Unsupported block size: 4096 is not in the range 32 to 2048"},
        {48000.0, 2147483647, "Unsupported block size: 2147483647 is not in the range 32 to 2048"},
        {2147483647.0, 256, "Unsupported sample rate: 2147483647 must be a multiple of 44100Hz or 48000Hz"},
    };
    const std::string failed = invocation(Root::EngineFailedToOpenAudioDeviceOperationDefinition::ID);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        selectedDevice().setSelectedSampleRate(c.rate);
        selectedDevice().setSelectedBlockSize(c.block);
        start();
        const std::string refusal = failed + "string_protocol_value = \"" + c.reason + "\")";
        EXPECT_EQ(lineUntil(failed), refusal);
        sendActiveId(5);
        EXPECT_EQ(lineUntil(failed), refusal) << "the project finds no device and opens a new one";
        EXPECT_FALSE(mHarness->acceptProject(500ms).has_value());
        sendActiveId(0);
        sendActiveId(-1);
        const std::vector<std::string> lines = linesUntil(failed);
        EXPECT_FALSE(testing::anyContains(lines, invocation(Root::EngineClosedAudioDeviceOperationDefinition::ID)))
            << "no device was held to close";
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0);
        const std::string error = "Error opening audio io device: " + c.reason + "\n";
        EXPECT_EQ(mHarness->getErrors(), error + error + error);
        EXPECT_EQ(mHarness->getOutput().find("Closing audio device ..."), std::string::npos);
    }
}

/// Sets an environment variable of this process, which the engine started meanwhile inherits, until destroyed.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const char* value) : mName(name) { ::setenv(name, value, 1); }
    ~ScopedEnvironmentVariable() { ::unsetenv(mName); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* mName;
};

TEST_F(AudioDeviceEndToEndTest, ADeadOrHungAudioThreadIsReported)
{
    struct Case {
        const char* name;
        std::int32_t operation;
        std::vector<std::string> reports;
        std::vector<std::string> errors;
    };
    const std::string died = invocation(Root::AudioThreadDiedOperationDefinition::ID);
    const Case cases[] = {
        {"dying", Root::SimulateAudioThreadDyingOperationDefinition::ID,
         {died + "string_protocol_value = \"Simulated audio thread dying\", bool_protocol_value = false)"},
         {"Audio thread died: Simulated audio thread dying\n"}},
        {"device hang", Root::SimulateAudioThreadHangOperationDefinition::ID,
         {died + "string_protocol_value = \"Device is no longer responding\", bool_protocol_value = false)"},
         {"Phase 1 of audio timeout elapsed: ", "Phase 3 of audio timeout elapsed: ",
          "Audio thread died: Device is no longer responding\n"}},
        {"hang while processing", Root::SimulateAudioThreadHangWhileProcessingAudioOperationDefinition::ID,
         {invocation(Root::AudioThreadHungWhileProcessingAudioOperationDefinition::ID) + ")",
          invocation(Root::AudioThreadNoLongerHungWhileProcessingAudioOperationDefinition::ID) + ")"},
         {"Phase 3 of audio timeout elapsed: ", "Audio thread hung inside engine process call\n",
          "Audio thread no longer hung inside engine process call\n"}},
    };
    // The hangs stall 1.5 s instead of 10 s, three timeouts. The watchdog looks at real-time devices only, and
    // the demo's device is the one paced by the transport.
    const ScopedEnvironmentVariable hangLength("ZELKOVA_SIMULATED_HANG_MS", "1500");
    mDocument->setAudioDeviceNotRespondingTimeout(500);
    selectedDevice().setIdentifier("real-time");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        linesUntil(invocation(Root::EngineOpenedAudioDeviceOperationDefinition::ID));
        invoke(c.operation);
        for (const std::string& report : c.reports) {
            EXPECT_EQ(lineUntil(report.substr(0, report.find('(') + 1)), report);
        }
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0);
        const std::string errors = mHarness->getErrors();
        std::size_t from = 0;
        for (const std::string& line : c.errors) {
            const std::size_t found = errors.find(line, from);
            EXPECT_NE(found, std::string::npos) << line << " after " << from << " in " << errors;
            from = found == std::string::npos ? from : found + line.size();
        }
    }
}

} // namespace
} // namespace kst::engine_configuration::testing
