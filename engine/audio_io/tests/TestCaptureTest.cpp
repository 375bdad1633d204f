// The "testing" device's capture: the calling thread renders callbacks into a 16-bit WAVE file of the device's
// sixteen outputs, each channel where the engine wrote it and silence where it wrote nothing, while the clock
// thread renders nothing; after a death the device base's thread renders beside the capture without reaching it;
// what cannot capture says why and changes nothing.
#include "engine/audio_io/DummyAudioHostApiIoDevice.h"

#include "engine/io_device/DeviceEngine.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/media/WaveSampleFile.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kst::preferences {
namespace {

using base::core::SmartPtr;
using Mode = DummyAudioHostApiIoDevice::Mode;

constexpr Mode CAPTURING{.realtime = false, .testCapture = true};
constexpr std::int32_t RATE = 48000;
constexpr std::int32_t CHANNELS = DummyAudioHostApiIoDevice::MAX_CHANNELS;
constexpr std::chrono::seconds CAPTURE_PATIENCE(10);

/// What the engine writes to device channel in the first half of each callback; the second half is its negative.
/// Whole multiples of 1/32, so that 16 bits hold them exactly.
float level(std::int32_t channel)
{
    return static_cast<float>(channel + 1) / 32.0f;
}

/// Writes each callback in two chunks through stereo pairs: channels 0 to 14 get their level, channel 15 nothing
/// (its pair names channel 14 and one the device does not have). Counts the callbacks that run on a thread other
/// than the test's while the test says it captures; those write nothing unless the test asks.
class PairWritingEngine final : public engine::DeviceEngine {
public:
    explicit PairWritingEngine(DummyAudioHostApiIoDevice& device)
        : mDevice(device), mBuffer(engine::AudioBuffer::allocate(1024, 2))
    {
    }
    ~PairWritingEngine() { std::free(mBuffer); }

    void processRealtime(std::uint32_t frames, std::int64_t, std::int64_t, bool) override
    {
        if (std::this_thread::get_id() != mTestThread) {
            mOtherThreadRenders.fetch_add(1);
            if (capturing.load()) {
                mRendersBesideCapture.fetch_add(1);
            }
            if (writesOnOtherThreads.load()) {
                writeChunk(frames, 0, 1.0f);
            }
            return;
        }
        const std::uint32_t half = frames / 2;
        writeChunk(half, 0, 1.0f);
        writeChunk(frames - half, half, -1.0f);
    }

    int otherThreadRenders() const { return mOtherThreadRenders.load(); }
    int rendersBesideCapture() const { return mRendersBesideCapture.load(); }

    std::atomic<bool> capturing{false};
    /// Once no callback runs on the test's thread any more: the other threads' callbacks write their outputs too.
    std::atomic<bool> writesOnOtherThreads{false};

private:
    void writeChunk(std::uint32_t frames, std::uint32_t offset, float sign)
    {
        for (std::int32_t pair = 0; pair < CHANNELS / 2; ++pair) {
            const bool last = pair == CHANNELS / 2 - 1;
            const std::int32_t map[2] = {last ? CHANNELS - 2 : 2 * pair, last ? CHANNELS + 3 : 2 * pair + 1};
            const float values[2] = {sign * level(map[0]), sign * level(map[1])};
            float* samples = mBuffer->getSamples();
            for (std::uint32_t frame = 0; frame < frames; ++frame) {
                samples[2 * frame] = values[0];
                samples[2 * frame + 1] = values[1];
            }
            mBuffer->setStride(2);
            mDevice.writeOutputs(*mBuffer, map, 2, frames, offset);
        }
    }

    DummyAudioHostApiIoDevice& mDevice;
    engine::AudioBuffer* const mBuffer;
    const std::thread::id mTestThread = std::this_thread::get_id();
    std::atomic<int> mOtherThreadRenders{0};
    std::atomic<int> mRendersBesideCapture{0};
};

std::filesystem::path capturePath(const std::string& name)
{
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".wav");
}

/// The file's 16-bit samples, interleaved; its format in format.
std::vector<std::int16_t> readSamples(const std::filesystem::path& path, engine::SampleFileFormat& format)
{
    engine::WaveSampleFile file;
    file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_READ);
    format = file.getFormat();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(format.frameCount) * format.channelCount);
    std::ifstream bytes(path, std::ios::binary);
    bytes.seekg(file.getDataOffset());
    bytes.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return samples;
}

TEST(TestCaptureConcurrencyTest, CallbacksOnTheCallingThreadFillTheFileWhileTheClockThreadRendersNothing)
{
    const struct {
        std::int32_t blockSize;
        int callbacks;
    } cases[] = {{256, 3}, {100, 2}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.blockSize);
        const std::filesystem::path path = capturePath("capture");
        const SmartPtr<DummyAudioHostApiIoDevice> device(
            new DummyAudioHostApiIoDevice(RATE, row.blockSize, CHANNELS, CHANNELS, CAPTURING));
        PairWritingEngine renderer(*device);
        device->attachEngine(renderer);
        device->startProcessing();
        device->beginTestCapture(base::core::String(path.c_str()));
        renderer.capturing = true;
        for (int callback = 0; callback < row.callbacks; ++callback) {
            EXPECT_TRUE(device->renderTestCallback());
        }
        // Long enough for the clock thread's rounds at its pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        renderer.capturing = false;
        const int clockRendersBefore = renderer.otherThreadRenders();
        device->endTestCapture();
        EXPECT_FALSE(device->isTestCapturing());
        const auto until = std::chrono::steady_clock::now() + CAPTURE_PATIENCE;
        while (renderer.otherThreadRenders() == clockRendersBefore && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GT(renderer.otherThreadRenders(), clockRendersBefore) << "the clock thread got its callbacks back";
        device->stopProcessing();
        device->detachEngine(renderer);
        EXPECT_EQ(renderer.rendersBesideCapture(), 0);

        engine::SampleFileFormat format;
        const std::vector<std::int16_t> samples = readSamples(path, format);
        std::filesystem::remove(path);
        EXPECT_EQ(format.sampleFormat, engine::WaveSampleFile::SAMPLE_FORMAT_INT16);
        EXPECT_EQ(format.channelCount, static_cast<std::uint32_t>(CHANNELS));
        EXPECT_EQ(format.sampleRate, static_cast<std::uint32_t>(RATE));
        ASSERT_EQ(format.frameCount, std::int64_t{row.blockSize} * row.callbacks);
        // Each callback renders the block rounded up to 8 frames and keeps the block: its second half starts
        // at half of the rounded size.
        const std::int32_t half = (row.blockSize + 7) / 8 * 8 / 2;
        for (std::int64_t frame = 0; frame < format.frameCount; ++frame) {
            const float sign = frame % row.blockSize < half ? 1.0f : -1.0f;
            for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
                const float expected = channel == CHANNELS - 1 ? 0.0f : sign * level(channel);
                ASSERT_EQ(samples[static_cast<std::size_t>(frame * CHANNELS + channel)],
                          static_cast<std::int16_t>(expected * 32768.0f))
                    << "frame " << frame << ", channel " << channel;
            }
        }
    }
}

TEST(TestCaptureConcurrencyTest, AfterADeathTheFallbackThreadsCallbacksNeverReachTheCapture)
{
    const std::filesystem::path path = capturePath("death");
    const SmartPtr<DummyAudioHostApiIoDevice> device(
        new DummyAudioHostApiIoDevice(RATE, 256, CHANNELS, CHANNELS, CAPTURING));
    PairWritingEngine renderer(*device);
    device->attachEngine(renderer);
    device->startProcessing();
    device->beginTestCapture(base::core::String(path.c_str()));
    ASSERT_TRUE(device->renderTestCallback());
    renderer.writesOnOtherThreads = true;
    device->audioThreadDied("gone", false, engine::IoDevice::CLOSE_UNRESPONSIVE);
    const auto rendersReach = [&](int count) {
        const auto until = std::chrono::steady_clock::now() + CAPTURE_PATIENCE;
        while (renderer.otherThreadRenders() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return renderer.otherThreadRenders() >= count;
    };
    ASSERT_TRUE(rendersReach(1)) << "the fallback thread took over";
    EXPECT_FALSE(device->renderTestCallback());
    // Ended while the fallback thread renders on: the capture goes from under it.
    device->endTestCapture();
    EXPECT_TRUE(rendersReach(renderer.otherThreadRenders() + 2));
    device->stopProcessing();
    device->detachEngine(renderer);

    engine::SampleFileFormat format;
    const std::vector<std::int16_t> samples = readSamples(path, format);
    std::filesystem::remove(path);
    ASSERT_EQ(format.frameCount, 256) << "the callback before the death only";
    EXPECT_EQ(samples[0], static_cast<std::int16_t>(level(0) * 32768.0f));
    EXPECT_EQ(samples[static_cast<std::size_t>(255 * CHANNELS)], static_cast<std::int16_t>(-level(0) * 32768.0f));
}

TEST(TestCaptureTest, ACaptureThatCannotStartSaysWhyAndChangesNothing)
{
    const std::filesystem::path path = capturePath("refused");
    const struct {
        Mode mode;
        bool started;
        std::string file;
        const char* reason;
    } cases[] = {
        {{.realtime = false}, true, path.string(), "Only the dummy \"testing\" device renders for tests"},
        {CAPTURING, false, path.string(), "The testing device is not processing"},
        {CAPTURING, true, "/nonexistent-folder/refused.wav", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.file);
        const SmartPtr<DummyAudioHostApiIoDevice> device(
            new DummyAudioHostApiIoDevice(RATE, 256, CHANNELS, CHANNELS, row.mode));
        if (row.started) {
            device->startProcessing();
        }
        try {
            device->beginTestCapture(base::core::String(row.file.c_str()));
            ADD_FAILURE() << "the capture started";
        } catch (const base::core::IOException& exception) {
            if (row.reason != nullptr) {
                EXPECT_EQ(exception.getMessage().toUtf8(), row.reason);
            }
        }
        EXPECT_FALSE(device->isTestCapturing());
        EXPECT_FALSE(device->renderTestCallback());
        EXPECT_FALSE(std::filesystem::exists(row.file));
        device->stopProcessing();
    }
}

} // namespace
} // namespace kst::preferences
