// A render job: the engine started with the render form connects straight to its project, without a MIDI provider
// or an engine configuration, and runs it on a dummy device of the job's rate and block size.
#include "engine/process/tests/ConfigurationModel.h"
#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/tests/ProjectDocument.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/EngineHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;

std::string enginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

TEST(RenderJobEndToEndTest, RunsTheProjectOnADummyDeviceOfTheJobsRateAndBlockSize)
{
    const base::core::SmartPtr<orrery::core::Model> model = newConfigurationModel();
    frontend::EngineHarness harness;
    // The 7 is the project's id, which must come back in the handshake below; 44100 and 512 must
    // come back in the preamble.
    harness.startEngine(enginePath(),
                        {std::to_string(harness.getPort()), "--render", "7", "44100", "512", "/host32", "/host64"});
    // The job's first connection is its project's.
    std::optional<frontend::EngineHarness::ProjectConnection> project = harness.acceptProject(PATIENCE);
    ASSERT_TRUE(project.has_value()) << harness.getErrors();
    EXPECT_EQ(project->connection->getHandshake().id, 7);
    // After the leading byte come two big-endian 32-bit numbers, the rate and the block size:
    // 0xAC44 is 172 * 256 + 68 = 44100, and 0x0200 is 512.
    EXPECT_EQ(project->preamble.bytes, (std::array<std::uint8_t, 9>{1, 0, 0, 0xAC, 0x44, 0, 0, 2, 0}));
    // The served document has object id 1, apart from the project's id 7; the "1.97()" expected
    // below is an invocation on that object.
    project->connection->serveLogin(*process_test::newProjectDocument(*model, 1));

    // "engine_connected": the project's engine runs on the device.
    const base::core::SmartPtr<orrery::core::ModelObject> received = project->connection->nextReceived(PATIENCE);
    ASSERT_TRUE(received) << harness.getErrors();
    std::vector<std::string> lines;
    orrery::client::testing::appendLines(*received, lines);
    // The whole list is compared, so the first record after the login must hold this one
    // invocation and nothing else.
    EXPECT_EQ(lines, (std::vector<std::string>{"invoke_operation_request 1.97()"}));

    // A render job ends with its parent, not with its project connection.
    project->connection->close();
    // An empty result means the engine was still running after the full second, so a passing run
    // spends that second here. An exit later than that would go unnoticed.
    EXPECT_FALSE(harness.waitForExit(1s).has_value()) << harness.getErrors();
}

TEST(RenderJobEndToEndTest, ADeviceThatCannotBeHadEndsTheJobBeforeItConnects)
{
    // The numbers stay text because they go onto the command line as they are, which also lets a
    // case hold a value no device could have.
    struct Case {
        const char* sampleRate;
        const char* blockSize;
        const char* error;
    };
    // Each case pairs one bad value with an acceptable one, so the message shows which check
    // refused it. Zero and negative numbers fail first as invalid; block sizes then fail the range
    // 32 to 2048 on either side. 22050 is half of 44100, not a multiple of it, and 2147483647, the
    // largest 32-bit signed value, is odd and so no multiple of either rate.
    const Case cases[] = {
        {"0", "512", "Exception throw: Invalid render device: sample rate 0, block size 512\n"},
        {"48000", "-256", "Exception throw: Invalid render device: sample rate 48000, block size -256\n"},
        {"48000", "100000", "Exception throw: Unsupported block size: 100000 is not in the range 32 to 2048\n"},
        {"48000", "17", "Exception throw: Unsupported block size: 17 is not in the range 32 to 2048\n"},
        {"48000", "4096", "Exception throw: Unsupported block size: 4096 is not in the range 32 to 2048\n"},
        {"48000", "2147483647",
         "Exception throw: Unsupported block size: 2147483647 is not in the range 32 to 2048\n"},
        {"2147483647", "256",
         "Exception throw: Unsupported sample rate: 2147483647 must be a multiple of 44100Hz or 48000Hz\n"},
        {"22050", "256", "Exception throw: Unsupported sample rate: 22050 must be a multiple of 44100Hz or 48000Hz\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.sampleRate) + " Hz, " + test.blockSize);
        // A new harness for each case keeps the error text of one engine out of the exact
        // comparison for the next.
        frontend::EngineHarness harness;
        harness.startEngine(enginePath(), {std::to_string(harness.getPort()), "--render", "7", test.sampleRate,
                                           test.blockSize, "/host32", "/host64"});
        // The exit is awaited before the errors are read, so that the text is complete. A timeout
        // leaves the result empty, which does not equal 1 and fails too.
        EXPECT_EQ(harness.waitForExit(PATIENCE), 1);
        EXPECT_EQ(harness.getErrors(), test.error);
        // No patience is needed: the process has ended, so a connection it had made would already
        // be waiting to be accepted.
        EXPECT_FALSE(harness.acceptProject(0ms).has_value());
    }
}

} // namespace
} // namespace kst::engine_configuration::testing
