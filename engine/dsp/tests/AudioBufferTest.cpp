/*
 * Tests how AudioBuffer is laid out in memory and how it exchanges samples with interleaved and
 * per-channel arrays. The helpers build the two kinds of buffer, one repeated frame with stride 0
 * or separate samples with a stride equal to the channel count, and the tests convert them and
 * compare raw floats. Targets are prefilled with UNTOUCHED, so the positions a call must leave
 * alone are checked along with those it writes.
 */
#include "engine/dsp/AudioBuffer.h"

#include "engine/dsp/tests/AudioBufferTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace engine {
namespace {

using tests::allocateBuffer;
using tests::AssertionRecorder;
using tests::BufferPtr;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Differs from the samples and results used in these tests, so a position that still holds it was
// not written.
constexpr float UNTOUCHED = 99.0f;

// Sets no stride, relying on allocation to leave it at 0. The frame is repeated across the first
// vector, which is all that a constant buffer defines; its size should divide VECTOR_FLOATS.
BufferPtr constantBuffer(const std::vector<float>& frame)
{
    BufferPtr buffer = allocateBuffer(64, static_cast<std::uint32_t>(frame.size()));
    for (std::size_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
        buffer->getSamples()[k] = frame[k % frame.size()];
    }
    return buffer;
}

// The samples are interleaved and their number must be a multiple of channels: 24 floats with 2
// channels make 12 frames. The stride has to be set, as a new buffer starts out constant.
BufferPtr sampleBuffer(std::uint32_t channels, const std::vector<float>& samples)
{
    BufferPtr buffer = allocateBuffer(static_cast<std::uint32_t>(samples.size()) / channels, channels);
    std::memcpy(buffer->getSamples(), samples.data(), samples.size() * sizeof(float));
    buffer->setStride(static_cast<std::int32_t>(channels));
    return buffer;
}

std::vector<float> ramp(std::size_t count, float start)
{
    std::vector<float> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        values[k] = start + static_cast<float>(k);
    }
    return values;
}

// Reads storage in order without regard to the stride, so count must stay within the allocated
// area.
std::vector<float> samplesOf(const AudioBuffer& buffer, std::size_t count)
{
    return std::vector<float>(buffer.getSamples(), buffer.getSamples() + count);
}

TEST(AudioBufferTest, AllocationGivesAnAlignedConstantZeroBlock)
{
    const struct {
        std::uint32_t frames;
        std::uint32_t channels;
        std::uint16_t sampleSize;
        // The expected sizes equal 128 bytes plus the samples rounded up to 32: 3 mono floats take
        // 12 bytes, rounded to 32, giving 160, while 512 stereo frames take 4096, giving 4224.
        // Zero frames still leave the 128.
        std::size_t bytes;
    } cases[] = {
        {512, 2, 4, 4224}, {3, 1, 4, 160}, {0, 8, 4, 128}, {512, 2, 8, 8320}, {3, 1, 8, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels, " << c.sampleSize);
        EXPECT_EQ(AudioBuffer::allocationSize(c.frames, c.channels, c.sampleSize), c.bytes);
        const BufferPtr buffer(AudioBuffer::allocate(c.frames, c.channels, c.sampleSize));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % 32, 0u);
        // Copies out the first 16 bytes to pin the header layout: stride, channel count, capacity
        // in frames and sample size, each as a 32-bit integer. The stride of 0 marks the new
        // buffer as constant.
        std::int32_t header[4];
        std::memcpy(header, buffer.get(), sizeof(header));
        EXPECT_THAT(header, ElementsAre(0, static_cast<std::int32_t>(c.channels),
                                        static_cast<std::int32_t>(c.frames), c.sampleSize));
        EXPECT_EQ(reinterpret_cast<const char*>(buffer->getSamples()) - reinterpret_cast<const char*>(buffer.get()),
                  32);
        // Holds for the empty buffer as well, so a constant read of a new buffer gives silence
        // even with no frames.
        EXPECT_THAT(samplesOf(*buffer, 8), Each(0.0f));
    }
}

TEST(AudioBufferTest, SizesAreComputedInSixtyFourBits)
{
    // 2^32 − 1 frames of 8 channels: a 32-bit product would wrap to a few bytes.
    EXPECT_EQ(AudioBuffer::allocationSize(0xFFFFFFFFu, 8), 128u + 32u * 0xFFFFFFFFull);
    EXPECT_EQ(AudioBuffer::allocationSize(0xFFFFFFFFu, 8, 8), 128u + 64u * 0xFFFFFFFFull);
    // Here even 64 bits are too few: the product is close to 2^67, so the size must be refused
    // instead of wrapping.
    EXPECT_THROW(AudioBuffer::allocationSize(0xFFFFFFFFu, 0xFFFFFFFFu, 8), std::bad_alloc);
    // A capacity the header cannot hold is refused before anything is allocated.
    EXPECT_THROW(AudioBuffer::allocate(0x80000000u, 1), std::bad_alloc);
}

// The map is indexed by buffer channel and names the source channel to read. With {3, 0} and four
// source channels, the first frame 1, 2, 3, 4 becomes 4, 1. An entry that names no source channel
// yields 0, not the old contents.
TEST(AudioBufferTest, FromChannelArrayMapsChannelsAndZeroesSkippedOnes)
{
    const std::vector<float> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const struct {
        const char* name;
        std::uint32_t sourceChannels;
        std::vector<std::int32_t> map;
        std::vector<float> expected;
    } cases[] = {
        {"identity", 2, {0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"swap", 2, {1, 0}, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11}},
        {"negative entry", 2, {1, -1}, {2, 0, 4, 0, 6, 0, 8, 0, 10, 0, 12, 0}},
        {"entry past the array", 2, {2, 0}, {0, 1, 0, 3, 0, 5, 0, 7, 0, 9, 0, 11}},
        {"from four channels", 4, {3, 0}, {4, 1, 8, 5, 12, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Constant before, with stale per-sample data after the first vector: neither may show through.
        BufferPtr buffer = sampleBuffer(2, std::vector<float>(24, UNTOUCHED));
        buffer->setStride(0);
        // Twelve floats are 6 frames of two channels or 3 frames of four, so the last case fills
        // only 6 floats of the buffer.
        const auto frames = static_cast<std::uint32_t>(source.size() / c.sourceChannels);
        buffer->fromChannelArray(source.data(), frames, c.sourceChannels, c.map.data());
        EXPECT_EQ(buffer->getStride(), 2);
        EXPECT_THAT(samplesOf(*buffer, c.expected.size()), ElementsAreArray(c.expected));
    }
}

// The map runs the other way from fromChannelArray: it is indexed by buffer channel and names the
// target channel to write. A negative entry drops the channel, and target channels that no entry
// names keep their contents.
TEST(AudioBufferTest, ToChannelArrayWritesMappedChannelsOnly)
{
    const BufferPtr constantStereo = constantBuffer({0.5f, -2.0f});
    const BufferPtr sampleMono = sampleBuffer(1, {1.5f, -3.0f, 1.0f, 0.25f, -1.0f, 2.0f, -0.5f});
    // 21 stereo frames are 42 floats, five vectors of eight and two left over, so both the vector
    // part and the remainder are exercised.
    const BufferPtr sampleStereo = sampleBuffer(2, ramp(42, -20.0f));
    const struct {
        const char* name;
        const AudioBuffer* buffer;
        std::uint32_t frames;
        std::uint32_t targetChannels;
        std::vector<std::int32_t> map;
        // Limits the output to the range -1 to 1, so a sample of -2 is written as -1; without it
        // the values pass unchanged.
        bool clip;
        std::vector<float> expected; // followed by UNTOUCHED in the target
    } cases[] = {
        {"constant, identity, clipped", constantStereo.get(), 5, 2, {0, 1}, true,
         {0.5f, -1, 0.5f, -1, 0.5f, -1, 0.5f, -1, 0.5f, -1}},
        {"constant, identity", constantStereo.get(), 5, 2, {0, 1}, false,
         {0.5f, -2, 0.5f, -2, 0.5f, -2, 0.5f, -2, 0.5f, -2}},
        {"per-sample, identity, clipped", sampleMono.get(), 7, 1, {0}, true, {1, -1, 1, 0.25f, -1, 1, -0.5f}},
        {"per-sample, identity, vectors and rest", sampleStereo.get(), 21, 2, {0, 1}, false, ramp(42, -20.0f)},
        {"into channels 2 and 3", sampleStereo.get(), 2, 4, {2, 3}, false, {UNTOUCHED, UNTOUCHED, -20, -19,
                                                                            UNTOUCHED, UNTOUCHED, -18, -17}},
        {"two onto one: the higher channel wins", sampleStereo.get(), 2, 4, {0, 0}, false,
         {-19, UNTOUCHED, UNTOUCHED, UNTOUCHED, -17, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
        {"constant, mapped, clipped", constantStereo.get(), 2, 3, {2, -1}, true,
         {UNTOUCHED, UNTOUCHED, 0.5f, UNTOUCHED, UNTOUCHED, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 9 floats of margin are one more than a vector of eight, so a whole vector written
        // past the end is noticed.
        std::vector<float> target(c.expected.size() + 9, UNTOUCHED);
        c.buffer->toChannelArray(target.data(), c.frames, c.targetChannels, c.map.data(), c.clip);
        std::vector<float> expected = c.expected;
        expected.resize(target.size(), UNTOUCHED);
        EXPECT_THAT(target, ElementsAreArray(expected));
    }
}

// Mono fills only the left array, and four channels write to neither. The arrays hold one float
// more than the 3 frames requested, which must survive.
TEST(AudioBufferTest, ToChannelArraysStereoSplitsMonoAndStereoOnly)
{
    const BufferPtr sampleStereo = sampleBuffer(2, {1, 2, 3, 4, 5, 6});
    const BufferPtr constantStereo = constantBuffer({0.5f, -0.5f});
    const BufferPtr sampleMono = sampleBuffer(1, {7, 8, 9});
    const BufferPtr constantMono = constantBuffer({0.3f});
    const BufferPtr quad = sampleBuffer(4, ramp(12, 0.0f));
    const struct {
        const char* name;
        const AudioBuffer* buffer;
        std::vector<float> left;
        std::vector<float> right;
    } cases[] = {
        {"per-sample stereo", sampleStereo.get(), {1, 3, 5}, {2, 4, 6}},
        {"constant stereo", constantStereo.get(), {0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}},
        {"per-sample mono", sampleMono.get(), {7, 8, 9}, {UNTOUCHED, UNTOUCHED, UNTOUCHED}},
        {"constant mono", constantMono.get(), {0.3f, 0.3f, 0.3f}, {UNTOUCHED, UNTOUCHED, UNTOUCHED}},
        {"four channels", quad.get(), {UNTOUCHED, UNTOUCHED, UNTOUCHED}, {UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left(4, UNTOUCHED);
        std::vector<float> right(4, UNTOUCHED);
        float* const targets[2] = {left.data(), right.data()};
        c.buffer->toChannelArraysStereo(targets, 3);
        EXPECT_THAT(left, ElementsAre(c.left[0], c.left[1], c.left[2], UNTOUCHED));
        EXPECT_THAT(right, ElementsAre(c.right[0], c.right[1], c.right[2], UNTOUCHED));
    }
}

// Stereo is mixed as the mean of both channels: 0.5 and 0.25 give 0.375. Mono is copied at full
// level.
TEST(AudioBufferTest, ToChannelArrayMonoMixesStereoAndRefusesMore)
{
    const BufferPtr sampleStereo = sampleBuffer(2, {1, 0, 0.5f, 0.25f});
    const BufferPtr constantStereo = constantBuffer({1.0f, 2.0f});
    const BufferPtr constantMono = constantBuffer({0.3f});
    std::vector<float> target(21, UNTOUCHED);

    sampleStereo->toChannelArrayMono(target.data(), 2);
    EXPECT_EQ(target[0], 0.5f);
    EXPECT_EQ(target[1], 0.375f);
    EXPECT_EQ(target[2], UNTOUCHED);

    // The target is reused, so only float 3 is still unwritten from the start and can show a write
    // past the third frame.
    constantStereo->toChannelArrayMono(target.data(), 3);
    EXPECT_THAT(std::vector<float>(target.begin(), target.begin() + 4), ElementsAre(1.5f, 1.5f, 1.5f, UNTOUCHED));

    // 20 frames are two vectors of eight and four more; the last float of the target guards the
    // end.
    constantMono->toChannelArrayMono(target.data(), 20);
    EXPECT_THAT(std::vector<float>(target.begin(), target.begin() + 20), Each(0.3f));
    EXPECT_EQ(target[20], UNTOUCHED);

    const BufferPtr quad = sampleBuffer(4, ramp(8, 1.0f));
    std::vector<float> untouched(4, UNTOUCHED);
    // Starts after the accepted conversions, so the report checked below comes from the
    // four-channel call.
    const AssertionRecorder recorder;
    quad->toChannelArrayMono(untouched.data(), 2);
    EXPECT_THAT(recorder.lines(), HasSubstr("\tfalse\tNot implemented\n"));
    EXPECT_THAT(untouched, Each(UNTOUCHED));
}

} // namespace
} // namespace engine
