/*
 * Runs applyTpdfDither over fixed samples and judges the result by its statistics, so no
 * particular random sequence is expected. Integer formats must receive noise with a triangular
 * spread, while the float format must come back untouched.
 */
#include "engine/dsp/Dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace engine::tests {
namespace {

TEST(DitherTest, addsTriangularNoiseOfOneLeastSignificantBitAtMost)
{
    struct Case {
        std::int32_t sampleFormat;
        double leastSignificantBit;
    };
    for (const Case& testCase : {Case{0, 0x1.0p-7}, Case{1, 0x1.0p-15}, Case{2, 0x1.0p-23}}) {
        // The input is silence, so each output sample is the noise itself; dividing by the
        // format's step puts all three formats on one scale, where 0x1.0p-8 in format 0 reads as
        // 0.5.
        std::vector<float> samples(100000, 0.0f);
        applyTpdfDither(samples.data(), testCase.sampleFormat, static_cast<uint>(samples.size()));
        double sum = 0;
        double squares = 0;
        std::size_t central = 0;
        for (float sample : samples) {
            const double noise = sample / testCase.leastSignificantBit;
            ASSERT_LE(std::fabs(noise), 1.0);
            sum += noise;
            squares += noise * noise;
            central += std::fabs(noise) < 0.5 ? 1 : 0;
        }
        const double count = static_cast<double>(samples.size());
        EXPECT_NEAR(sum / count, 0.0, 0.01);
        // A triangle over -1 .. 1 has variance 1/6 and three quarters of its weight within ±0.5.
        EXPECT_NEAR(squares / count, 1.0 / 6.0, 0.01);
        EXPECT_NEAR(static_cast<double>(central) / count, 0.75, 0.01);
    }
}

TEST(DitherTest, floatSamplesGetNone)
{
    std::vector<float> samples(1000, 0.5f);
    applyTpdfDither(samples.data(), 4, static_cast<uint>(samples.size()));
    EXPECT_EQ(samples, std::vector<float>(1000, 0.5f));
}

} // namespace
} // namespace engine::tests
