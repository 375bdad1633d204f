// The AVX2 build of the allpass group loops against the scalar build, bit for bit, on random inputs, delays
// and line positions.
#include "engine/dsp/AllpassKernels.h"

#include "engine/dsp/AlignedArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace engine {
namespace {

// Floats in each delay line; the delays drawn below can exceed it.
constexpr std::uint32_t LINE = 512;

std::vector<float> noise(std::mt19937& random, std::size_t count)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values) {
        value = uniform(random);
    }
    return values;
}

TEST(AllpassKernelsTest, VectorAndScalarBuildsGiveTheSameBits)
{
    // The seed is fixed, so the trial number printed on failure is enough to find the same inputs
    // again.
    std::mt19937 random(1234);
    for (int trial = 0; trial < 200; ++trial) {
        const auto frames = static_cast<std::uint32_t>(1 + random() % 256);
        const std::vector<float> x = noise(random, 256);
        const std::vector<float> g1 = noise(random, 256);
        const std::vector<float> g2 = noise(random, 256);
        // Room for two lines of LINE floats, each followed by 8 extra floats, so the inner line
        // starts at float 520 of 1040. Both builds work on their own copy of these contents.
        const std::vector<float> start = noise(random, 2 * (LINE + 8));
        const auto write = static_cast<std::uint32_t>(random() % LINE);
        // From -100 to 1399, which takes in negative delays and delays longer than the 512 floats
        // of the line; d2 runs from 0 to 599.
        const auto d1 = static_cast<std::int64_t>(random() % 1500) - 100;
        const auto d2 = static_cast<std::int64_t>(random() % 600);
        // Alternates between 0 and 1, and the nested run gives g2 the opposite stride. That run is
        // taken on every third trial, so it still meets both: trial 0 has stride 0 for g1, trial 3
        // has stride 1.
        const std::uint32_t stride = trial % 2;
        std::vector<float> lines[2] = {start, start};
        std::vector<float> outputs[2] = {std::vector<float>(256), std::vector<float>(256)};
        const AllpassKernelTable* tables[2] = {&allpassKernels(), &scalarAllpassKernels()};
        for (int build = 0; build < 2; ++build) {
            if (trial % 3 == 0) {
                NestedAllpassRun run;
                run.input = x.data();
                run.g1 = g1.data();
                run.g1Stride = stride;
                run.g2 = g2.data();
                run.g2Stride = 1 - stride;
                run.output = outputs[build].data();
                run.outer = lines[build].data();
                run.inner = lines[build].data() + LINE + 8;
                run.lineLength = LINE;
                run.write = write;
                run.outerDelay = d1;
                run.innerDelay = d2;
                run.frames = frames;
                tables[build]->nested(run);
            } else {
                AllpassRun run;
                run.input = x.data();
                run.g = g1.data();
                run.gStride = stride;
                run.output = outputs[build].data();
                run.line = lines[build].data();
                run.lineLength = LINE;
                run.write = write;
                run.delay = d1;
                run.frames = frames;
                tables[build]->allpass(run);
            }
        }
        // Compares bytes, so 0.0 and -0.0 differ. All 256 floats are compared, not just the first
        // frames: both outputs start as zeros, so a stray write by one build alone shows up.
        ASSERT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), 256 * sizeof(float)), 0) << trial;
        // The lines carry state into later runs, so they must match too, including the extra
        // floats after each.
        ASSERT_EQ(std::memcmp(lines[0].data(), lines[1].data(), lines[0].size() * sizeof(float)), 0) << trial;
    }
}

} // namespace
} // namespace engine
