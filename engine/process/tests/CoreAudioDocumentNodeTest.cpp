// A project engine on the CoreAudio device over the simulated HAL: the document node's block runs on the output
// unit's render thread, and a ramp on the device's inputs reaches its outputs through the project's hardware
// source and destination.
#include "engine/audio_hosts/CoreAudioIoDevice.h"
#include "engine/process/tests/CoreAudioTestFixture.h"
#include "engine/process/tests/RoutedProject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t FRAMES = 256;
constexpr std::size_t RAMP_FRAMES = 4096;

const std::string DESCRIPTION = R"({
  "default_input": "io", "default_output": "io",
  "devices": [
    {"uid": "io", "input_streams": [2], "output_streams": [2], "sample_rates": [[48000, 48000]],
     "sample_rate": 48000, "buffer_size": 256}
  ]})";

/// Frame n of the input ramp on a side: never 0, so that silence shows; the right side is negated.
float rampAt(std::size_t n, std::size_t side)
{
    const float value = static_cast<float>(n % RAMP_FRAMES + 1) / static_cast<float>(RAMP_FRAMES);
    return side == 0 ? value : -value;
}

// The document node reads its load clock at the start and the end of every block: the thread it runs on.
std::atomic<std::thread::id> gBlockThread;
std::atomic<int> gClockReads{0};
std::int64_t recordingClock() noexcept
{
    gBlockThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    gClockReads.fetch_add(1, std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class CoreAudioDocumentNodeTest : public CoreAudioFixture {
protected:
    CoreAudioDocumentNodeTest() : CoreAudioFixture(DESCRIPTION)
    {
        load();
        std::vector<float> ramp(RAMP_FRAMES * 2);
        for (std::size_t n = 0; n < RAMP_FRAMES; ++n) {
            ramp[2 * n] = rampAt(n, 0);
            ramp[2 * n + 1] = rampAt(n, 1);
        }
        Sim::setInputSignal(ramp);
        gClockReads.store(0);
        gBlockThread.store(std::thread::id());
    }
    ~CoreAudioDocumentNodeTest() override
    {
        if (mDevice) {
            mDevice->stopProcessing();
            mDevice->closeDevice();
        }
    }

    base::core::SmartPtr<prefs::CoreAudioIoDevice> mDevice;
};

TEST_F(CoreAudioDocumentNodeTest, TheDocumentNodeRunsOnTheRenderThreadAndFeedsTheDeviceOutputs)
{
    const platform::AudioDeviceID io = Sim::deviceId("io");
    mDevice = new prefs::CoreAudioIoDevice(*mHostApi, 0, io, io, 48000, FRAMES, mHostApi->getAggregateDeviceId());
    ::testing::internal::CaptureStdout();
    mDevice->startProcessing();
    ::testing::internal::GetCapturedStdout();
    const std::thread::id renderThread = Sim::renderThreadId();
    ASSERT_NE(renderThread, std::thread::id()) << "the unit has no render thread";
    {
        kst::process_test::RoutedProject project(mDevice, {0, 1}, {0, 1}, recordingClock, mModel);
        ASSERT_TRUE(project.isRunning());
        // 40 blocks: about 0.2 s of audio, past the first blocks' silence.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (gClockReads.load() < 80 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GE(gClockReads.load(), 80) << "the document node did not run";
        EXPECT_EQ(gBlockThread.load(), renderThread);
        EXPECT_FALSE(mDevice->hasAudioThreadDied());
    }
    mDevice->stopProcessing();

    const std::vector<float> captured = Sim::capturedOutput();
    const auto firstSample = std::find_if(captured.begin(), captured.end(), [](float v) { return v != 0.0f; });
    const auto first = static_cast<std::size_t>(firstSample - captured.begin()) / 2;
    ASSERT_LT(2 * (first + 8 * FRAMES), captured.size()) << "the ramp did not reach the outputs";
    const auto rampIndex = static_cast<std::size_t>(std::lround(captured[2 * first] * RAMP_FRAMES)) - 1;
    const std::size_t delay = (first + RAMP_FRAMES - rampIndex) % RAMP_FRAMES;
    EXPECT_EQ(delay % FRAMES, 0u) << "delay " << delay;
    for (std::size_t n = first; n < first + 8 * FRAMES; ++n) {
        ASSERT_EQ(captured[2 * n], rampAt(n + RAMP_FRAMES - delay, 0)) << n;
        ASSERT_EQ(captured[2 * n + 1], rampAt(n + RAMP_FRAMES - delay, 1)) << n;
    }
}

} // namespace
} // namespace kst::engine_configuration::testing
