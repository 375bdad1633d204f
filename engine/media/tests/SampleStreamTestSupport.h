// engine/media/tests/SampleStreamTestSupport.h — a media cache of its own for stream tests: a queue that is not
// running (so jobs and block updates run at once on the test's thread), a clock the test steps, and 16-bit
// files whose every frame can be recognised.
#pragma once

#include "base/core/tests/TemporaryDirectory.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/SampleStream.h"
#include "engine/media/WaveSampleFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace engine::tests {

class ManualClock final : public MediaQueueClock {
public:
    std::int64_t getMonotonicMs() const override { return mNowMs; }
    std::int64_t getWallClockMs() const override { return mNowMs; }
    void advance(std::int64_t ms) { mNowMs += ms; }
    std::int64_t now() const { return mNowMs; }

private:
    std::int64_t mNowMs = 1000000;
};

/// The value a ramp file holds at frame of channel: distinct for the first 16,384 frames of each channel and
/// exact in 16 bits.
inline float rampSample(std::int64_t frame, std::uint32_t channel)
{
    return static_cast<float>((frame % 16384) - 8192 + static_cast<std::int64_t>(channel) * 4) / 16384.0f;
}

class SampleStreamTestBase : public ::testing::Test {
protected:
    ~SampleStreamTestBase() override { mHolders.clear(); }

    std::string path(const std::string& name) const { return mDirectory.native(name); }

    /// A finished 16-bit ramp file.
    std::string writeRamp(const std::string& name, std::int64_t frames, std::uint32_t channels = 2)
    {
        WaveSampleFile file;
        file.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_INT16, channels, 48000});
        file.open(base::core::String(path(name).c_str()), 0, WaveSampleFile::MODE_WRITE);
        std::vector<float> samples(static_cast<std::size_t>(frames * channels));
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                samples[static_cast<std::size_t>(frame * channels + channel)] = rampSample(frame, channel);
            }
        }
        file.writeFrames(samples.data(), static_cast<std::uint32_t>(frames));
        file.close();
        return path(name);
    }

    /// The stream of the file, held by the test until it ends.
    SampleStream& open(const std::string& file)
    {
        mHolders.push_back(mManager.getSampleMediaItem(base::core::String(file.c_str()), 0));
        auto& item = static_cast<SampleMediaItem&>(mHolders.back()->getItem());
        EXPECT_EQ(item.getState(), SampleMediaItem::STATE_LOADED);
        return *item.getStream();
    }

    /// One servicing pass of the media queue over the stream at the clock's time.
    static void service(SampleStream& stream, std::int64_t timeMs)
    {
        const std::lock_guard<SpinLock> lock(stream.getSpinLock());
        stream.updateBlocks(timeMs);
    }

    base::core::tests::TemporaryDirectory mDirectory;
    ManualClock mClock;
    MediaQueue mQueue{mClock};
    MediaManager mManager{mQueue, mClock};
    std::vector<std::unique_ptr<MediaItemHolder>> mHolders;
};

} // namespace engine::tests
