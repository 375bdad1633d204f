// The test render. In the process: the project engine on a "testing" device whose clock thread waits at its
// first sleep, so the test's thread is the document thread and the only one that renders; the render goes on
// callback by callback until the transport has passed the end, or stops after one callback when the transport
// stands; a tempo that would not move the transport (0, below 0, a range of 0) renders at the slowest tempo. Over real TCP: the project renders into a WAVE file of the device's sixteen outputs at 16 bits, and
// whatever happens, a file or none, the front end hears that the test render finished; what cannot render leaves
// no file and a line that says why; a front end that goes ends the render with its file finished.
#include "engine/process/tests/FinishedWaveFile.h"
#include "engine/process/tests/ProjectModel.h"
#include "engine/process/tests/ProjectSwitchingSession.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/process/KestrelEngine.h"
#include "engine/process/TestRender.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DecimalValueType.h"
#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/core/TransportBase.h"
#include "engine/transport/TransportNodes.h"

#include "engine/media/WaveSampleFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kst::process_test {
namespace {

constexpr std::int32_t BLOCK = 256;
constexpr std::chrono::seconds PATIENCE(10);

/// Steady time whose sleeps wait until the test opens the gate; from then on they return at once.
class GatedClock final : public preferences::DeviceClock {
public:
    std::int64_t nowNs() override { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    void sleepFor(std::int64_t) override
    {
        std::unique_lock lock(mMutex);
        mWaiting = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
    }
    bool waitUntilWaiting()
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, PATIENCE, [this] { return mWaiting; });
    }
    void open()
    {
        const std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mWaiting = false; // under mMutex
    bool mOpen = false;    // under mMutex
};

/// Renders project (prepared by prepare before its engine starts) until endBeat on a testing device, the transport
/// playing or not; the frames of the file written.
template <typename Prepare>
std::int64_t renderedFrames(bool playing, double endBeat, Prepare prepare)
{
    ProjectModel project;
    prepare(project);
    const SmartPtr<GatedClock> clock(new GatedClock);
    const SmartPtr<preferences::DummyAudioHostApiIoDevice> device(new preferences::DummyAudioHostApiIoDevice(
        static_cast<std::int32_t>(ProjectModel::SAMPLE_RATE), BLOCK, 16, 16, {.realtime = false, .testCapture = true},
        clock));
    device->startProcessing();
    if (!clock->waitUntilWaiting()) {
        ADD_FAILURE() << "the device's clock thread never slept";
        return -1;
    }
    std::optional<core::KestrelEngine> engine;
    engine.emplace(device, &project.document());
    project.action([&] { engine->init(); });
    core::NodeManager::setRunning(&project.manager());
    if (playing) {
        project.node()->getTransportNode()->startPlayback();
    }

    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("test-render-" + std::to_string(::getpid()) + ".wav");
    project.action([&] { core::renderForTest(project.document(), base::core::String(path.c_str()), endBeat); });
    EXPECT_FALSE(device->isTestCapturing());
    clock->open();
    engine.reset();
    device->stopProcessing();

    engine::WaveSampleFile file;
    file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_READ);
    const std::int64_t frames = file.getFrameCount();
    EXPECT_EQ(file.getChannelCount(), 16u);
    EXPECT_EQ(file.getSampleFormat(), engine::WaveSampleFile::SAMPLE_FORMAT_INT16);
    EXPECT_FALSE(file.isRecording()) << "the header is final";
    file.close();
    std::filesystem::remove(path);
    return frames;
}

TEST(TestRenderTest, RendersUntilTheCallbackInWhichTheTransportPassedTheEnd)
{
    const struct {
        bool playing;
        double endBeat;
        std::int64_t frames;
    } cases[] = {
        // 120 beats per minute at 48 kHz: a beat is 24000 frames, passed in the callback that ends at 24064.
        {true, 1.0, 24064},
        {true, 0.5, 12032},
        {false, 1.0, BLOCK},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.endBeat);
        EXPECT_EQ(renderedFrames(row.playing, row.endBeat, [](ProjectModel&) {}), row.frames);
    }
}

TEST(TestRenderTest, ATempoThatWouldNotMoveTheTransportRendersAtTheSlowestTempoAndEnds)
{
    const struct {
        const char* name;
        double min, max, tempo;
    } cases[] = {
        {"a range of 0 to 0", 0.0, 0.0, 120.0},
        {"a tempo of 0", 0.0, 999.0, 0.0},
        {"a range below 0", -50.0, -10.0, -20.0},
        {"a range below the slowest tempo", 1.0, 5.0, 5.0},
    };
    // The first block after the transport's creation runs at 110 beats per minute, 256 frames, 0.00978 beats; the
    // rest of the beat at 20 per minute at 48 kHz takes 142592 frames, passed in the callback that ends at 143104.
    ASSERT_EQ(core::TransportNode::MIN_TEMPO, 20.0);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::int64_t frames = renderedFrames(true, 1.0, [&](ProjectModel& project) {
            auto& transport = dynamic_cast<core::TransportBase&>(*project.document().getTransport());
            auto& atom = dynamic_cast<core::DecimalValueAtom&>(*transport.getTempo());
            auto& type = dynamic_cast<core::DecimalValueType&>(*atom.getValueType());
            type.setMin(row.min);
            type.setMax(row.max);
            atom.setValue(row.tempo);
        });
        EXPECT_EQ(frames, 143104);
    }
}

} // namespace
} // namespace kst::process_test

namespace kst::engine_configuration::testing {
namespace {

constexpr std::int32_t PROJECT_ID = 5;
/// The demo device's block: the stopped transport ends the render after the first callback.
constexpr sf_count_t BLOCK_FRAMES = 256;
const std::string FINISHED = "invoke_operation_request 1." +
    std::to_string(core::KestrelDocumentClass::EngineFinishedTestRenderingOperationDefinition::ID) + "()";

class TestRenderEndToEndTest : public ProjectSwitchingSession {
protected:
    explicit TestRenderEndToEndTest(const char* deviceIdentifier = "testing")
        : ProjectSwitchingSession(deviceIdentifier, preferences::DummyAudioHostApiIoDevice::MAX_CHANNELS)
    {
        std::filesystem::create_directories(mDirectory);
    }
    ~TestRenderEndToEndTest() override { std::filesystem::remove_all(mDirectory); }

    frontend::FrontEndConnection& connectProject(bool playing = false)
    {
        sendActiveId(PROJECT_ID);
        const base::core::SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        dynamic_cast<core::TransportBase&>(*dynamic_cast<core::KestrelDocumentBase&>(*document).getTransport())
            .setIsPlaying(playing);
        frontend::FrontEndConnection& project = serveProject(PROJECT_ID, document);
        EXPECT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(PROJECT_ID), PATIENCE))
            << mHarness.getErrors();
        return project;
    }

    /// Asks for a test render and waits for its answer.
    void renderForTest(frontend::FrontEndConnection& project, const std::string& file, double end)
    {
        askForTestRender(project, file, end);
        EXPECT_TRUE(anyContains(linesUntil(project, FINISHED, PATIENCE), FINISHED)) << mHarness.getErrors();
    }

    static void askForTestRender(frontend::FrontEndConnection& project, const std::string& file, double end)
    {
        project.send(
            *frontend::RecordBuilder("invoke_operation_request")
                 .set("object_id", 1)
                 .set("operation_id", core::KestrelDocumentClass::AskEngineToRenderForTestOperationDefinition::ID)
                 .add("arguments", frontend::RecordBuilder("string_protocol_value").set("value", file.c_str()).build())
                 .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", 0.0).build())
                 .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", end).build())
                 .build());
    }

    std::string path(const char* file) const { return (mDirectory / file).string(); }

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
    SNDFILE* sound = sf_open(rendered.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr) << mHarness.getErrors();
    EXPECT_EQ(info.channels, 16);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, BLOCK_FRAMES);
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_short(sound, samples.data(), info.frames), info.frames);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), static_cast<std::ptrdiff_t>(samples.size()))
        << "the empty project is silent";
    sf_close(sound);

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
        const std::string file = row.file[0] == '\0' || std::string(row.file) == "relative.wav" ? row.file
                                                                                                : path(row.file);
        renderForTest(project, file, row.end);
        if (row.reason != nullptr) {
            EXPECT_TRUE(mHarness.waitForErrors(row.reason, PATIENCE)) << mHarness.getErrors();
        }
        EXPECT_FALSE(!file.empty() && std::filesystem::exists(file));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDirectory), {}), 1) << "only rendered.wav";
}

// A test render of two million beats would write for days: once its front end has gone the engine ends it at the
// next block, finishes its file with the frames so far and exits.
TEST_F(TestRenderEndToEndTest, ALostFrontEndEndsTheRenderAtItsNextBlockWithItsFileFinished)
{
    frontend::FrontEndConnection& project = connectProject(true);
    const std::string file = path("long.wav");
    askForTestRender(project, file, 2000000.0);
    const auto givenUp = std::chrono::steady_clock::now() + PATIENCE;
    std::error_code error;
    while (std::filesystem::file_size(file, error) < 1000000 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), givenUp) << "the render wrote nothing\n" << mHarness.getErrors();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    project.close();
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
    process_test::expectFinishedWithTheFramesWritten(file, 2);
}

TEST_F(OtherDeviceTestRenderTest, ADeviceOtherThanTheTestingOneRendersNothingButTheRenderStillFinishes)
{
    frontend::FrontEndConnection& project = connectProject();
    const std::string file = path("other.wav");
    renderForTest(project, file, 1.0);
    EXPECT_TRUE(mHarness.waitForErrors("Test render: Only the dummy \"testing\" device renders for tests", PATIENCE))
        << mHarness.getErrors();
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace kst::engine_configuration::testing
