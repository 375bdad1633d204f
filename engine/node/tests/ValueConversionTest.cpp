/*
 * Checks convertValueBuffer, which turns a buffer of samples from one numbered value domain into
 * another. A table of known pairs covers the arithmetic. The other tests cover the buffer rules: a
 * constant source, marked by stride 0, gives a constant target, and a call with an unknown domain
 * or mismatched shape leaves samples and stride alone. Buffers are made by the helpers below, and
 * a test sets the stride itself wherever the samples vary by frame.
 */
#include "engine/node/ValueConversion.h"

#include "engine/dsp/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using kst::core::convertValueBuffer;

// The buffers are given back with std::free, so the default deleter of unique_ptr, which uses
// delete, would not do.
struct FreeBuffer {
    void operator()(engine::AudioBuffer* buffer) const { std::free(buffer); }
};
using Buffer = std::unique_ptr<engine::AudioBuffer, FreeBuffer>;

Buffer buffer(std::uint32_t frames, std::uint32_t channels)
{
    return Buffer(engine::AudioBuffer::allocate(frames, channels));
}

// With stride 0 one frame stands for all of them. The eight filled samples fit for any channel
// count, since 16 frames hold at least 16 samples.
Buffer constant(std::uint32_t channels, float value)
{
    Buffer result = buffer(16, channels);
    std::fill_n(result->getSamples(), 8, value);
    result->setStride(0);
    return result;
}

// Domain 8 depends on the rate: one second becomes exp(-6.9077554 / 48000) = 0.9998561 per frame.
constexpr float RATE = 48000.0f;

// Pairs without domain 0 check two conversions in a row: 0 in domain 1 is 1 in domain 0, and 69 +
// 12 * log2(1 / 440) = -36.376 in domain 2.
struct Conversion {
    std::uint32_t from;
    std::uint32_t to;
    float value;
    float expected;
    float tolerance;
};

// The domains' defining points, each way where the way back is a point of its own.
const Conversion CONVERSIONS[] = {
    {1, 0, -6.0206f, 0.5f, 1.0e-6f},      {0, 1, 0.0f, -300.0f, 1.0e-3f},    {0, 1, 0.5f, -6.0206f, 1.0e-4f},
    {2, 0, 69.0f, 440.0f, 1.0e-3f},       {0, 2, 440.0f, 69.0f, 1.0e-4f},    {6, 0, 12.0f, 2.0f, 1.0e-6f},
    {6, 0, -12.0f, 0.5f, 1.0e-6f},        {0, 6, 2.0f, 12.0f, 1.0e-5f},      {3, 0, 2.0f, 100.0f, 1.0e-4f},
    {0, 3, 1000.0f, 3.0f, 1.0e-6f},       {4, 0, 4.0f, 0.25f, 0.0f},         {0, 4, 0.25f, 4.0f, 0.0f},
    {5, 0, 2.0f, 8.0f, 0.0f},             {0, 5, 27.0f, 3.0f, 1.0e-6f},      {7, 0, 1.0f, 2.7182817f, 1.0e-6f},
    {0, 7, 1.0f, 0.0f, 0.0f},             {0, 8, 1.0f, 0.9998561f, 1.0e-7f}, {8, 0, 0.9998561f, 1.0f, 1.0e-3f},
    {1, 2, 0.0f, -36.37632f, 1.0e-4f},     {2, 6, 60.0f, 96.37632f, 1.0e-3f},
};

TEST(ValueConversionTest, eachDomainConvertsItsDefiningPointsOnEveryFrameAndChannel)
{
    for (const Conversion& conversion : CONVERSIONS) {
        for (const std::uint32_t channels : {1u, 2u}) {
            // 13 is no multiple of 4 or 8, so a conversion that works in groups must also get the
            // remaining samples right.
            const std::uint32_t frames = 13;
            Buffer source = buffer(frames, channels);
            Buffer target = buffer(frames, channels);
            std::fill_n(source->getSamples(), frames * channels, conversion.value);
            source->setStride(static_cast<std::int32_t>(channels));
            convertValueBuffer(conversion.from, conversion.to, *target, *source, frames, RATE);
            EXPECT_EQ(target->getStride(), static_cast<std::int32_t>(channels));
            for (std::uint32_t i = 0; i < frames * channels; ++i) {
                EXPECT_NEAR(target->getSamples()[i], conversion.expected, conversion.tolerance)
                    << conversion.from << " → " << conversion.to << " of " << conversion.value << " at " << i;
            }
        }
    }
}

TEST(ValueConversionTest, dampingOfOneSecondGoesThereAndBack)
{
    Buffer seconds = constant(1, 1.0f);
    Buffer factor = buffer(16, 1);
    convertValueBuffer(0, 8, *factor, *seconds, 16, RATE);
    EXPECT_NEAR(factor->getSamples()[0], std::exp(-6.9077554 / 48000.0), 1.0e-7);
    convertValueBuffer(8, 0, *seconds, *factor, 16, RATE);
    // The way back is loose because the factor lies so near 1: its logarithm is about -1.44e-4,
    // and rounding the factor to a float by 3e-8 already moves the result by about 2e-4 seconds.
    EXPECT_NEAR(seconds->getSamples()[0], 1.0f, 2.0e-3f);
}

TEST(ValueConversionTest, aConstantSourceGivesAConstantInAllEightSlots)
{
    for (const std::uint32_t channels : {1u, 2u, 4u}) {
        Buffer source = constant(channels, -6.0206f);
        Buffer target = buffer(16, channels);
        // The target starts as a varying buffer, so isConstant can only become true through the
        // conversion.
        target->setStride(static_cast<std::int32_t>(channels));
        convertValueBuffer(1, 0, *target, *source, 16, RATE);
        EXPECT_TRUE(target->isConstant());
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(target->getSamples()[i], 0.5f, 1.0e-6f) << channels << " channels, slot " << i;
        }
        // An equal-domain copy of a constant broadcasts its one frame.
        Buffer copy = buffer(16, channels);
        // This slot is the first one after frame 0. A plain copy of the eight slots would carry
        // the 99 over; repeating frame 0 does not.
        source->getSamples()[channels] = 99.0f;
        convertValueBuffer(3, 3, *copy, *source, 16, RATE);
        EXPECT_TRUE(copy->isConstant());
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(copy->getSamples()[i], -6.0206f) << channels << " channels, slot " << i;
        }
    }
}

// Cases that must leave the target as it was: in place within a domain, unknown domains, mismatched shapes.
TEST(ValueConversionTest, conversionsThatChangeNothing)
{
    struct Case {
        const char* name;
        std::uint32_t from;
        std::uint32_t to;
        std::uint32_t sourceChannels;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {"source domain 9", 9, 0, 2, 16},  {"target domain 9", 0, 9, 2, 16}, {"both 12", 12, 12, 2, 16},
        {"channel counts differ", 1, 0, 1, 16}, {"frames beyond the capacity", 1, 0, 2, 17},
    };
    for (const Case& tested : cases) {
        Buffer source = buffer(16, tested.sourceChannels);
        std::fill_n(source->getSamples(), 16 * tested.sourceChannels, 3.0f);
        source->setStride(static_cast<std::int32_t>(tested.sourceChannels));
        // The target starts with values and a stride that a conversion would replace: the source
        // has stride 2 or 1, and its samples are 3, not 7.
        Buffer target = buffer(16, 2);
        std::fill_n(target->getSamples(), 32, 7.0f);
        target->setStride(0);
        convertValueBuffer(tested.from, tested.to, *target, *source, tested.frames, RATE);
        EXPECT_EQ(target->getStride(), 0) << tested.name;
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(target->getSamples()[i], 7.0f) << tested.name << ", slot " << i;
        }
    }

    // Source and target are the same buffer here. The values run from -4.5 to 10.5 in whole steps,
    // which floats hold exactly, so the comparison can be exact.
    Buffer values = buffer(16, 1);
    for (int i = 0; i < 16; ++i) {
        values->getSamples()[i] = static_cast<float>(i) - 4.5f;
    }
    values->setStride(1);
    convertValueBuffer(1, 1, *values, *values, 16, RATE);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(values->getSamples()[i], static_cast<float>(i) - 4.5f);
    }
}

} // namespace
