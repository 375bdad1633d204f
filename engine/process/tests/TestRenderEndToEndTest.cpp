// Rendering for a test over real TCP: on the dummy "testing" device the project renders into a WAVE file of the
// device's sixteen outputs at 16 bits, and whatever happens, a file or none, the front end hears that the test
// render finished; what cannot render leaves no file and a line that says why.
#include "engine/process/tests/ProjectSwitchingSession.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/model/core/KestrelDocumentBase.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace kst::engine_configuration::testing {
namespace {

// Checks test rendering from outside the engine process, through what the front end receives, what
// the engine prints and what is left on disk. A test connects a project, sends a render request
// and blocks until the finish answer arrives; only then does it look at the file or the error
// output. Each test works in a temporary directory that its fixture makes and removes.
constexpr std::int32_t PROJECT_ID = 5;
/// The demo device's block: the stopped transport ends the render after the first callback.
constexpr sf_count_t BLOCK_FRAMES = 256;
// The finish call as a received line: object 1, the same object the request is sent to, then the
// operation's id and empty parentheses, as it carries no arguments.
const std::string FINISHED = "invoke_operation_request 1." +
    std::to_string(core::KestrelDocumentClass::EngineFinishedTestRenderingOperationDefinition::ID) + "()";

class TestRenderEndToEndTest : public ProjectSwitchingSession {
protected:
    explicit TestRenderEndToEndTest(const char* deviceIdentifier = "testing")
        : ProjectSwitchingSession(deviceIdentifier, preferences::DummyAudioHostApiIoDevice::MAX_CHANNELS)
    {
        std::filesystem::create_directories(mDirectory);
    }
    // Runs after a failed assertion too, so the next test in this process, which gets the same
    // directory name, starts with it empty.
    ~TestRenderEndToEndTest() override { std::filesystem::remove_all(mDirectory); }

    frontend::FrontEndConnection& connectProject()
    {
        sendActiveId(PROJECT_ID);
        frontend::FrontEndConnection& project = serveProject(PROJECT_ID);
        // Waiting here keeps a render request from going out before the engine has the project.
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(PROJECT_ID), PATIENCE))
            << mHarness.getErrors();
        return project;
    }

    /// Asks for a test render and waits for its answer.
    void renderForTest(frontend::FrontEndConnection& project, const std::string& file, double end)
    {
        // The arguments go by position: file name, a double kept at 0.0, end in beats.
        project.send(
            *frontend::RecordBuilder("invoke_operation_request")
                 .set("object_id", 1)
                 .set("operation_id", core::KestrelDocumentClass::AskEngineToRenderForTestOperationDefinition::ID)
                 .add("arguments", frontend::RecordBuilder("string_protocol_value").set("value", file.c_str()).build())
                 .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", 0.0).build())
                 .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", end).build())
                 .build());
        // Files may be checked only after this answer; before it the render could still be
        // running.
        EXPECT_TRUE(anyContains(linesUntil(project, FINISHED, PATIENCE), FINISHED)) << mHarness.getErrors();
    }

    std::string path(const char* file) const { return (mDirectory / file).string(); }

    // The process id keeps test programs running side by side apart.
    const std::filesystem::path mDirectory =
        std::filesystem::temp_directory_path() / ("test-render-" + std::to_string(::getpid()));
};

class OtherDeviceTestRenderTest : public TestRenderEndToEndTest {
protected:
    OtherDeviceTestRenderTest() : TestRenderEndToEndTest("real-time") {}
};

TEST_F(TestRenderEndToEndTest, RendersTheDevicesSixteenOutputsAt16BitsOrNothingWithTheReason)
{
    frontend::FrontEndConnection& project = connectProject();
    const std::string rendered = path("rendered.wav");
    renderForTest(project, rendered, 1.0);
    SF_INFO info{};
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading.
    SNDFILE* sound = sf_open(rendered.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr) << mHarness.getErrors();
    EXPECT_EQ(info.channels, 16);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, BLOCK_FRAMES);
    // One short per channel and frame: 256 frames of 16 channels make 4096. The read below counts
    // frames, so it returns 256.
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_short(sound, samples.data(), info.frames), info.frames);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), static_cast<std::ptrdiff_t>(samples.size()))
        << "the empty project is silent";
    sf_close(sound);

    // A null reason means that only the finish answer is checked. The last end is finite, yet
    // still refused.
    const struct {
        const char* file;
        double end;
        const char* reason;
    } refused[] = {
        {"", 1.0, nullptr},
        {"relative.wav", 1.0, "Test render: No project directory: cannot write \"relative.wav\""},
        {"not-a-position.wav", std::numeric_limits<double>::infinity(), "Test render: Invalid end beat time"},
        {"too-far.wav", 3.0e9, "Test render: Invalid end beat time"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.file);
        // The empty and the relative name go out as they are; the others become absolute, so that
        // only their end can be the cause of the refusal.
        const std::string file = row.file[0] == '\0' || std::string(row.file) == "relative.wav" ? row.file
                                                                                                : path(row.file);
        renderForTest(project, file, row.end);
        if (row.reason != nullptr) {
            EXPECT_TRUE(mHarness.waitForErrors(row.reason, PATIENCE)) << mHarness.getErrors();
        }
        EXPECT_FALSE(!file.empty() && std::filesystem::exists(file));
    }
    // Counting the entries also catches a file left under an unexpected name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDirectory), {}), 1) << "only rendered.wav";
}

TEST_F(OtherDeviceTestRenderTest, ADeviceOtherThanTheTestingOneRendersNothingButTheRenderStillFinishes)
{
    frontend::FrontEndConnection& project = connectProject();
    const std::string file = path("other.wav");
    renderForTest(project, file, 1.0);
    // The path and end would do on the testing device, so the device alone causes this refusal.
    EXPECT_TRUE(mHarness.waitForErrors("Test render: Only the dummy \"testing\" device renders for tests", PATIENCE))
        << mHarness.getErrors();
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace kst::engine_configuration::testing
