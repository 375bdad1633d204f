// The track block's activity test: a buffer carries audio when some sample of some channel, at any frame,
// exceeds the silence threshold in magnitude, whether it lies in a whole chunk of the scan or in the tail after
// the last one; a constant buffer holds one value a channel, and a NaN sample hides no loud one beside it.
#include "engine/track/TrackNode.h"

#include "engine/dsp/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kst::track_test {
namespace {

using Buffer = std::unique_ptr<engine::AudioBuffer, void (*)(void*)>;

Buffer activityBuffer(std::uint32_t frames, std::int32_t channels)
{
    Buffer buffer(engine::AudioBuffer::allocate(frames, channels), &std::free);
    buffer->setStride(channels);
    for (std::uint32_t i = 0; i < frames * static_cast<std::uint32_t>(channels); ++i) {
        // Just below the threshold, with both signs: read, and never loud.
        buffer->getSamples()[i] = (i % 2 == 0 ? 1.0f : -1.0f) * core::TrackNode::SILENCE;
    }
    return buffer;
}

TEST(TrackActivityScanTest, OneSampleAboveSilenceAnywhereMakesTheBufferActive)
{
    const float above = std::nextafter(core::TrackNode::SILENCE, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::uint32_t frames;
        std::int32_t channels;
        std::uint32_t at;     // the sample set, or past the end for none
        float value;
        bool active;
    } cases[] = {
        {"all at the threshold", 256, 2, 1u << 20, 0.0f, false},
        {"the first sample", 256, 2, 0, above, true},
        {"the right channel's last frame", 256, 2, 511, -above, true},
        {"inside the last whole chunk", 80, 1, 63, above, true},
        {"in the tail after the chunks", 80, 1, 79, above, true},
        {"a buffer shorter than a chunk", 7, 2, 13, -0.5f, true},
        {"a NaN alone", 256, 2, 100, nan, false},
        {"infinity", 256, 2, 300, -std::numeric_limits<float>::infinity(), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Buffer buffer = activityBuffer(row.frames, row.channels);
        if (row.at < row.frames * static_cast<std::uint32_t>(row.channels)) {
            buffer->getSamples()[row.at] = row.value;
        }
        EXPECT_EQ(core::TrackNode::carriesAudio(buffer.get(), row.frames), row.active);
    }

    // A NaN first in a vector lane leaves a loud sample after it in that lane seen.
    const Buffer mixed = activityBuffer(256, 2);
    mixed->getSamples()[0] = nan;
    mixed->getSamples()[8] = 0.25f;
    EXPECT_TRUE(core::TrackNode::carriesAudio(mixed.get(), 256));

    // A constant buffer: one value a channel, whatever the frame count.
    const Buffer constant = activityBuffer(256, 2);
    constant->setConstant(0.0f);
    EXPECT_FALSE(core::TrackNode::carriesAudio(constant.get(), 256));
    constant->setConstant(-0.5f);
    EXPECT_TRUE(core::TrackNode::carriesAudio(constant.get(), 256));
    EXPECT_FALSE(core::TrackNode::carriesAudio(nullptr, 256));
}

} // namespace
} // namespace kst::track_test
