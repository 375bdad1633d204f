/*
 * Checks two-operand processors against a scalar function applied to the same samples. An Input
 * describes one operand once and yields it twice, as an outport for the processor to read and as
 * the samples from which the expected value is worked out. expectFrames joins the two under the
 * setups that forEachSetup supplies: it wires a processor, records its output while the harness
 * runs it, then compares frame by frame. The tests vary which operands are constant, mono or left
 * unconnected.
 */
#include "engine/processors/ArithmeticProcessors.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::uint64_t FRAMES = 1000;

/// One input of a case: a constant frame, or per-sample noise of the seed.
struct Input {
    // Must equal the size of constant when that is filled: connect() then ignores this count,
    // while expectFrames still indexes the samples with it.
    std::uint32_t channels;
    std::vector<float> constant;
    std::uint32_t seed = 0;

    std::vector<float> frames() const
    {
        if (!constant.empty()) {
            std::vector<float> samples;
            for (std::uint64_t i = 0; i < FRAMES; ++i) {
                samples.insert(samples.end(), constant.begin(), constant.end());
            }
            return samples;
        }
        // connect() and the expected values each call this, so makeNoise has to return the same
        // samples for the same seed and length.
        return makeNoise(FRAMES * channels, seed);
    }
    const AudioOutport& connect(ProcessorHarness& harness) const
    {
        return constant.empty() ? harness.addAudioSource(channels, frames()) : harness.addConstantSource(constant);
    }
};

template <typename P>
void expectFrames(const Input& a, const Input& b, const std::function<float(float, float)>& op)
{
    forEachSetup([&](const TestSetup& setup) {
        ProcessorHarness harness(setup);
        // The second port code follows b: 2 channels give 1, 1 channel gives 0. The left input and
        // the output keep code 1, so a has to be stereo.
        const std::unique_ptr<Processor> processor(
            ProcessorCreatorSingleton<P>::instance().create({0, {1, static_cast<std::int32_t>(b.channels - 1)}, {1}}));
        processor->connectInport(0, &a.connect(harness));
        processor->connectInport(1, &b.connect(harness));
        processor->refreshProcessFunc();
        const Recording& output = harness.record(*processor->getOutport(0), 2);
        harness.run(*processor, FRAMES);
        const std::vector<float> left = a.frames();
        const std::vector<float> right = b.frames();
        for (std::uint64_t frame = 0; frame < FRAMES; ++frame) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                const float x = left[frame * 2 + channel];
                // A mono right operand serves both channels: frame 3 reads right[3] twice, while a
                // stereo one reads right[6] and right[7].
                const float y = right[frame * b.channels + (b.channels == 1 ? 0 : channel)];
                ASSERT_EQ(output.at(frame, channel), op(x, y)) << "frame " << frame << ", channel " << channel;
            }
        }
        // A block may be flagged constant only if both operands are; one noise operand must clear
        // the flag in every block.
        const bool constant = !a.constant.empty() && !b.constant.empty();
        EXPECT_TRUE(std::all_of(output.constantBlocks.begin(), output.constantBlocks.end(),
                                [&](bool block) { return block == constant; }));
        EXPECT_EQ(harness.getProcessAllocations(), 0u);
    });
}

TEST(ArithmeticProcessorsTest, FactoryTypeNamesAndPorts)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<AdditionProcessor22>::instance().getTypeName(),
                 "N6engine19AdditionProcessor22E");
    EXPECT_STREQ(ProcessorCreatorSingleton<MultiplicationProcessor21>::instance().getTypeName(),
                 "N6engine25MultiplicationProcessor21E");
    const std::unique_ptr<Processor> addition(
        ProcessorCreatorSingleton<AdditionProcessor22>::instance().create({0, {1, 1}, {1}}));
    EXPECT_EQ(addition->getNumInports(), 2u);
    EXPECT_EQ(addition->getNumOutports(), 1u);
    EXPECT_EQ(addition->getInport(2), nullptr);
    EXPECT_EQ(addition->getOutport(1), nullptr);
}

TEST(ArithmeticProcessorsTest, AdditionFrameByFrame)
{
    const auto add = [](float x, float y) { return x + y; };
    // Both operands are constant: every frame is 1.5 and 1.75, and the blocks are flagged
    // constant.
    expectFrames<AdditionProcessor22>({2, {0.5f, -0.25f}}, {2, {1.0f, 2.0f}}, add);
    expectFrames<AdditionProcessor22>({2, {}, 1}, {2, {1.0f, 2.0f}}, add);
    expectFrames<AdditionProcessor22>({2, {0.5f, -0.25f}}, {2, {}, 2}, add);
    expectFrames<AdditionProcessor22>({2, {}, 1}, {2, {}, 2}, add);
}

TEST(ArithmeticProcessorsTest, MultiplicationByAMonoSignal)
{
    const auto multiply = [](float x, float y) { return x * y; };
    expectFrames<MultiplicationProcessor21>({2, {}, 1}, {1, {0.5f}}, multiply);
    expectFrames<MultiplicationProcessor21>({2, {0.5f, -0.25f}}, {1, {3.0f}}, multiply);
    expectFrames<MultiplicationProcessor21>({2, {0.5f, -0.25f}}, {1, {}, 2}, multiply);
    expectFrames<MultiplicationProcessor21>({2, {}, 1}, {1, {}, 2}, multiply);
}

TEST(ArithmeticProcessorsTest, AnUnconnectedInputReadsSilence)
{
    const Input noise{2, {}, 1};
    forEachSetup([&](const TestSetup& setup) {
        ProcessorHarness harness(setup);
        const std::unique_ptr<Processor> addition(
            ProcessorCreatorSingleton<AdditionProcessor22>::instance().create({0, {1, 1}, {1}}));
        addition->connectInport(0, &noise.connect(harness));
        addition->refreshProcessFunc();
        const Recording& output = harness.record(*addition->getOutport(0), 2);
        harness.run(*addition, FRAMES);
        // Adding silence leaves a float's value unchanged, so the output can be compared exactly
        // with the noise of the one connected input.
        EXPECT_EQ(output.samples, noise.frames());
    });
}

} // namespace

} // namespace engine::tests
