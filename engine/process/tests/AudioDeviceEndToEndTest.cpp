// The engine executable with the demo configuration's dummy device, over real TCP: the active id opens and closes
// the device, a block size the engine cannot run is refused, and a simulated death of the audio
// thread reaches the front end as the configuration's operations.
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
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ENGINE_PROCESS_ENGINE_PROGRAM).string();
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
            frontend::readDocumentFile(*mModel, ENGINE_PROCESS_DEMO_CONFIGURATION).get());
        // The front end numbers the objects it serves; the file's numbers only link its references.
        mDocument->setObjectId(ROOT_ID);
        selectedHostApi().setObjectId(HOST_API_ID);
    }

    preferences::CombinedAudioHostApiBase& selectedHostApi() const
    {
        auto& settings = dynamic_cast<preferences::PreferencesBase&>(*mDocument->getPreferences());
        auto& audio = dynamic_cast<preferences::AudioPreferencesBase&>(*settings.getAudioPreferences());
        return dynamic_cast<preferences::CombinedAudioHostApiBase&>(*audio.getSelectedAudioHostApi());
    }

    preferences::AudioIoDeviceBase& selectedDevice() const
    {
        return dynamic_cast<preferences::AudioIoDeviceBase&>(*selectedHostApi().getSelectedAudioDevice());
    }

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

    /// The lines of the records received until one that contains prefix, that one included.
    std::vector<std::string> linesUntil(const std::string& prefix)
    {
        return testing::linesUntil(*mConnection, prefix, PATIENCE);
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

TEST_F(AudioDeviceEndToEndTest, ABlockSizeOutOfRangeIsRefusedAndTheDeviceIsHeldUntilClosed)
{
    for (const std::int32_t block : {31, 2049}) {
        SCOPED_TRACE(block);
        selectedDevice().setSelectedBlockSize(block);
        start();
        const std::string reason = "Unsupported block size: " + std::to_string(block) + " is not in the range 32 to 2048";
        const std::string failed = invocation(Root::EngineFailedToOpenAudioDeviceOperationDefinition::ID);
        EXPECT_EQ(linesUntil(failed).back(), failed + "string_protocol_value = \"" + reason + "\")");
        sendActiveId(0);
        EXPECT_EQ(linesUntil(invocation(Root::EngineClosedAudioDeviceOperationDefinition::ID)).size(), 1u);
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0);
        EXPECT_EQ(mHarness->getErrors(), "Error opening audio io device: " + reason + "\n");
    }
}

TEST_F(AudioDeviceEndToEndTest, ADeadAudioThreadIsReported)
{
    struct Case {
        const char* name;
        std::int32_t operation;
        std::vector<std::string> reports;
        std::string errors;
    };
    const std::string died = invocation(Root::AudioThreadDiedOperationDefinition::ID);
    const Case cases[] = {
        {"dying", Root::SimulateAudioThreadDyingOperationDefinition::ID,
         {died + "string_protocol_value = \"Simulated audio thread dying\", bool_protocol_value = false)"},
         "Audio thread died: Simulated audio thread dying\n"},
    };
    mDocument->setAudioDeviceNotRespondingTimeout(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        linesUntil(invocation(Root::EngineOpenedAudioDeviceOperationDefinition::ID));
        invoke(c.operation);
        for (const std::string& report : c.reports) {
            EXPECT_EQ(linesUntil(report.substr(0, report.find('(') + 1)).back(), report);
        }
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0);
        EXPECT_THAT(mHarness->getErrors(), ::testing::EndsWith(c.errors));
    }
}

} // namespace
} // namespace kst::engine_configuration::testing
