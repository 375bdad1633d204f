// A test render in the process: the project engine on a "testing" device whose clock thread waits at its first
// sleep, so the test's thread is the document thread and the only one that renders. The render goes on callback
// by callback until the transport has passed the end, or stops after one callback when the transport stands.
#include "engine/process/tests/ProjectModel.h"

#include "engine/process/KestrelEngine.h"
#include "engine/process/TestRender.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/transport/TransportNodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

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
        ProjectModel project;
        const SmartPtr<GatedClock> clock(new GatedClock);
        const SmartPtr<preferences::DummyAudioHostApiIoDevice> device(new preferences::DummyAudioHostApiIoDevice(
            static_cast<std::int32_t>(ProjectModel::SAMPLE_RATE), BLOCK, 16, 16,
            {.realtime = false, .testCapture = true}, clock));
        device->startProcessing();
        ASSERT_TRUE(clock->waitUntilWaiting());
        std::optional<core::KestrelEngine> engine;
        engine.emplace(device, &project.document());
        project.action([&] { engine->init(); });
        core::NodeManager::setRunning(&project.manager());
        auto& transport = dynamic_cast<core::TransportNode&>(
            *project.node()->getFixedChild(core::KestrelDocumentNode::TRANSPORT));
        if (row.playing) {
            transport.startPlayback();
        }

        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("test-render-" + std::to_string(::getpid()) + ".wav");
        project.action([&] { core::renderForTest(project.document(), base::core::String(path.c_str()), row.endBeat); });
        EXPECT_FALSE(device->isTestCapturing());
        clock->open();
        engine.reset();
        device->stopProcessing();

        engine::WaveSampleFile file;
        file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_READ);
        EXPECT_EQ(file.getFrameCount(), row.frames);
        EXPECT_EQ(file.getChannelCount(), 16u);
        EXPECT_EQ(file.getSampleFormat(), engine::WaveSampleFile::SAMPLE_FORMAT_INT16);
        EXPECT_FALSE(file.isRecording()) << "the header is final";
        file.close();
        std::filesystem::remove(path);
    }
}

} // namespace
} // namespace kst::process_test
