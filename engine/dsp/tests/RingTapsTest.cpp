// The 16-tap interpolated ring read on each build: against the table's row plus weight times its deltas applied
// in double precision, across the ring's end (read through its mirrored copy), and the same bits on both builds.
#include "engine/dsp/tests/KernelPathTestSupport.h"

#include "engine/dsp/SharedConstants.h"
#include "engine/dsp/VectorKernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace engine::tests {
namespace {

constexpr std::uint32_t LENGTH = 256;

struct Ring {
    Ring()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (std::uint32_t k = 0; k < LENGTH; ++k) {
            floats[k] = sample(random);
        }
        for (std::uint32_t k = 0; k < 4; ++k) {
            floats[LENGTH + k] = floats[k];
        }
    }
    std::vector<float> floats = std::vector<float>(LENGTH + 4);
};

/// Starts at every even index, so that runs cross the end; positions over all rows and weights.
std::vector<std::pair<std::uint32_t, std::uint32_t>> reads()
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
    std::mt19937 random(11);
    for (std::uint32_t start = 0; start < LENGTH; start += 2) {
        all.emplace_back(start, static_cast<std::uint32_t>(random()));
    }
    all.emplace_back(LENGTH - 2, 0xFFFFFFFFu);
    all.emplace_back(0, 0u);
    return all;
}

class RingTapsTest : public KernelPathTest {};

TEST_P(RingTapsTest, EachReadIsTheWeightedTapsOfItsPosition)
{
    const Ring ring;
    const float* table = SharedConstants::interpolationTable();
    for (const auto& [start, position] : reads()) {
        float wet[2];
        readRingTaps(ring.floats.data(), LENGTH - 1, start, position, wet);
        const float* row = table + (position >> 24) * SharedConstants::INTERPOLATION_ROW_FLOATS;
        const double weight = (position >> 8) & 0xFFFFu;
        double left = 0.0;
        double right = 0.0;
        for (std::uint32_t j = 0; j < 16; ++j) {
            const double c = row[j] + weight * row[16 + j];
            left += c * ring.floats[(start + 2 * j) % LENGTH];
            right += c * ring.floats[(start + 2 * j + 1) % LENGTH];
        }
        ASSERT_NEAR(wet[0], left, 2e-6) << start << " " << position;
        ASSERT_NEAR(wet[1], right, 2e-6) << start << " " << position;
    }
}

ENGINE_INSTANTIATE_KERNEL_PATHS(RingTapsTest);

TEST(RingTapsBuildsTest, BothBuildsGiveTheSameBits)
{
    if (activeKernelPath() != KernelPath::AVX2) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    const Ring ring;
    for (const auto& [start, position] : reads()) {
        float fast[2];
        float scalar[2];
        readRingTaps(ring.floats.data(), LENGTH - 1, start, position, fast);
        forceScalarKernels(true);
        readRingTaps(ring.floats.data(), LENGTH - 1, start, position, scalar);
        forceScalarKernels(false);
        ASSERT_EQ(fast[0], scalar[0]) << start << " " << position;
        ASSERT_EQ(fast[1], scalar[1]) << start << " " << position;
    }
}

} // namespace
} // namespace engine::tests
