// The engine executable with the CoreAudio host API over a described device, driven by the front-end harness:
// the device opens at the selected format, and unplugging or an outside rate change stops the audio thread with
// its reason while the engine goes on. The engine's simulated HAL is scripted through its command file. A
// concurrency suite: under ThreadSanitizer the engine's notifier, render and document threads meet here, and a
// report makes the engine's exit status fail the test.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "platform/coreaudio/SimulatedCoreAudio.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"

#include "orrery/client/tests/RecordLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using Root = EngineConfigurationClass;
using Sim = platform::SimulatedCoreAudio;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;

// The device runs at 44.1 kHz with 512 frames until the engine asks for the selection, 48 kHz and 256 frames.
const std::string DEVICES = R"({"default_output": "speakers", "devices": [
  {"uid": "speakers", "name": "Speakers", "output_streams": [2], "sample_rates": [[44100, 48000]],
   "sample_rate": 44100, "buffer_size": 512, "buffer_size_settable": true, "buffer_size_range": [64, 1024]}]})";

std::filesystem::path testData()
{
    return std::filesystem::path(besideTestProgram(ENGINE_PROCESS_CLASS_TABLE)).parent_path();
}

std::string enginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

std::string invocation(std::int32_t operationId)
{
    return "invoke_operation_request 1." + std::to_string(operationId) + "(";
}

class CoreAudioEndToEndConcurrencyTest : public ::testing::Test {
protected:
    CoreAudioEndToEndConcurrencyTest()
    {
        std::filesystem::create_directories(mFolder);
        std::ofstream(mFolder / "devices.json") << DEVICES;
        std::ofstream(mFolder / "commands.txt").flush();
        mDocument = dynamic_cast<EngineConfiguration*>(
            frontend::readDocumentFile(*mModel, base::core::String((testData() / "coreaudio_configuration.json").c_str())).get());
        mDocument->setObjectId(1);
    }
    ~CoreAudioEndToEndConcurrencyTest() override { std::filesystem::remove_all(mFolder); }

    /// Starts the engine with the description (the fixture's unless another file is named) and the command file,
    /// and serves its login.
    void start(const std::string& devices = "")
    {
        mHarness = std::make_unique<frontend::EngineHarness>();
        // Only the engine gets the variables: this process's own simulated HAL stays as it is.
        setenv(Sim::DEVICES_VARIABLE, devices.empty() ? (mFolder / "devices.json").c_str() : devices.c_str(), 1);
        setenv(Sim::COMMANDS_VARIABLE, (mFolder / "commands.txt").c_str(), 1);
        // Races are this suite's business; the client threads that the engine leaves running at its exit are not.
        const char* const sanitizer = std::getenv("TSAN_OPTIONS");
        const std::string saved = sanitizer != nullptr ? sanitizer : "";
        setenv("TSAN_OPTIONS", (saved + " report_thread_leaks=0").c_str(), 1);
        mHarness->startEngine(enginePath(), {std::to_string(mHarness->getPort())});
        sanitizer != nullptr ? setenv("TSAN_OPTIONS", saved.c_str(), 1) : unsetenv("TSAN_OPTIONS");
        unsetenv(Sim::DEVICES_VARIABLE);
        unsetenv(Sim::COMMANDS_VARIABLE);
        ASSERT_TRUE(mHarness->acceptMidiProvider(PATIENCE)) << mHarness->getErrors();
        mConnection = mHarness->acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConnection) << mHarness->getErrors();
        mConnection->serveLogin(*mDocument);
    }

    void command(const std::string& line) { std::ofstream(mFolder / "commands.txt", std::ios::app) << line << "\n"; }

    /// The lines received until one that holds text, that one included.
    /// The lines received up to and with the first that holds text; what came after it in the same record is kept
    /// for the next call, as two threads' reports may share a record. On a failure the last line is empty.
    std::vector<std::string> linesUntil(const std::string& text)
    {
        std::vector<std::string> lines = std::move(mLinesLeft);
        mLinesLeft.clear();
        for (std::size_t first = 0;;) {
            for (std::size_t index = first; index < lines.size(); ++index) {
                if (lines[index].find(text) != std::string::npos) {
                    mLinesLeft.assign(lines.begin() + static_cast<std::ptrdiff_t>(index) + 1, lines.end());
                    lines.resize(index + 1);
                    return lines;
                }
            }
            first = lines.size();
            const SmartPtr<orrery::core::ModelObject> record = mConnection->nextReceived(PATIENCE);
            if (!record) {
                break;
            }
            orrery::client::testing::appendLines(*record, lines);
        }
        ADD_FAILURE() << "no " << text << " in " << ::testing::PrintToString(lines);
        lines.emplace_back();
        return lines;
    }

    const std::filesystem::path mFolder =
        std::filesystem::temp_directory_path() / ("coreaudio-e2e-" + std::to_string(::getpid()));
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<EngineConfiguration> mDocument;
    std::unique_ptr<frontend::EngineHarness> mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
    std::vector<std::string> mLinesLeft;
};

TEST_F(CoreAudioEndToEndConcurrencyTest, TheDeviceOpensAtTheSelectedFormatAndUnpluggingStopsItsThreadOnly)
{
    start();
    const std::vector<std::string> opened = linesUntil(invocation(Root::EngineOpenedAudioDeviceOperationDefinition::ID));
    ASSERT_FALSE(opened.empty());
    EXPECT_THAT(opened.back(), ::testing::EndsWith("int32_protocol_value = 48000, int32_protocol_value = 256)"));
    ASSERT_TRUE(mHarness->waitForOutput("Using single CoreAudio device for audio output ...\n", PATIENCE));

    command("unplug speakers");
    const std::string died = invocation(Root::AudioThreadDiedOperationDefinition::ID);
    EXPECT_THAT(linesUntil(died).back(),
                ::testing::EndsWith("string_protocol_value = \"Device is no longer alive\", bool_protocol_value = false)"));
    ASSERT_TRUE(mHarness->waitForOutput("A monitored CoreAudio device became available or disappeared\n", PATIENCE));

    mConnection->close();
    EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0) << mHarness->getErrors();
}

TEST_F(CoreAudioEndToEndConcurrencyTest, AnOutsideRateChangeUpdatesTheSelectedRateAndStopsTheThread)
{
    start();
    linesUntil(invocation(Root::EngineOpenedAudioDeviceOperationDefinition::ID));
    command("rate speakers 44100");
    const std::string died = invocation(Root::AudioThreadDiedOperationDefinition::ID);
    const std::vector<std::string> lines = linesUntil(died);
    EXPECT_THAT(lines.back(),
                ::testing::EndsWith("string_protocol_value = \"Sample rate changed\", bool_protocol_value = true)"));
    ASSERT_TRUE(mHarness->waitForOutput("CoreAudio: updating sample rate setting to 44100\n", PATIENCE));
    EXPECT_THAT(mHarness->getOutput(), ::testing::HasSubstr("CoreAudio: sample rate changed from 48000 to 44100.0\n"));
    // The model's update and the thread's death come from two threads, in either order.
    const std::string rateChange = "double_value_change_request 0/5650 = 44100.0";
    if (std::none_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(rateChange) != std::string::npos; })) {
        EXPECT_THAT(linesUntil(rateChange).back(), ::testing::HasSubstr(rateChange));
    }
    mConnection->close();
    EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0) << mHarness->getErrors();
}

// Descriptions that once crashed or stalled the engine: each is refused, or its device refused, with the reason,
// and the engine serves on until its configuration connection closes.
TEST_F(CoreAudioEndToEndConcurrencyTest, AHostileDescriptionOrDriverValueIsRefusedAndTheEngineServesOn)
{
    const std::size_t depth = 200'000;
    const std::string speakers = R"({"default_output": "speakers", "devices": [{"uid": "speakers", )";
    const struct {
        std::string name;
        std::string text;
        std::string report;
    } cases[] = {
        {"deep.json", R"({"devices": )" + std::string(depth, '[') + std::string(depth, ']') + "}",
         "Invalid CoreAudio device description: a device is not an object"},
        {"/dev/zero", "", "Invalid CoreAudio device description: /dev/zero is not a regular file"},
        {"channels.json",
         speakers + R"("output_streams": [4294967295], "sample_rates": [[44100, 48000]], "sample_rate": 48000}]})",
         "CoreAudio device reports 4294967295 output channels, more than 4096"},
        {"rate.json",
         speakers + R"("output_streams": [2], "sample_rates": [[44100, 48000]], "sample_rate": 1e308}]})",
         "CoreAudio device reports the sample rate 1e+308.0, outside 1 to 10000000 Hz"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string path = row.name;
        if (!row.text.empty()) {
            path = (mFolder / row.name).string();
            std::ofstream(path) << row.text;
        }
        start(path);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(mHarness->waitForErrors(row.report, PATIENCE)) << mHarness->getErrors();
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0) << mHarness->getErrors();
    }
}

} // namespace
} // namespace kst::engine_configuration::testing
