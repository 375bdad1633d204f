// The sum atom's processor across the DSP tests' setup matrix: the constant 0 without connected inputs, and
// sample for sample the sum of what its connected inputs carry, constant and per-sample inputs mixed; an
// unconnected inport and an input of another channel count add nothing, and processing allocates nothing.
#include "engine/devices/SumProcessor.h"

#include "engine/dsp/tests/ProcessorHarness.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::devices_test {
namespace {

using engine::tests::audioPortCode;
using engine::tests::forEachSetup;
using engine::tests::makeNoise;
using engine::tests::ProcessorHarness;
using engine::tests::TestSetup;

// A stereo recording holds two interleaved samples per frame, so a run yields 3000 samples and the
// stereo noise vectors are made 2 * FRAMES long.
constexpr std::uint64_t FRAMES = 1500;

// Builds a sum whose ports are all stereo and takes ownership of what the creator returns. Connect
// the inports first and call refreshProcessFunc() afterwards, as each test here does before its
// run.
std::unique_ptr<engine::Processor> newSum(std::uint32_t inports)
{
    engine::ProcessorPortLayout layout;
    layout.inportCodes.assign(inports, audioPortCode(2));
    layout.outportCodes = {audioPortCode(2)};
    return std::unique_ptr<engine::Processor>(
        engine::ProcessorCreatorSingleton<core::SumProcessor>::instance().create(layout));
}

TEST(SumProcessorTest, WithoutConnectedInputsTheOutputIsTheConstantZero)
{
    forEachSetup([](const TestSetup& setup) {
        ProcessorHarness harness(setup);
        const std::unique_ptr<engine::Processor> sum = newSum(3);
        sum->refreshProcessFunc();
        const engine::tests::Recording& output = harness.record(*sum->getOutport(0), 2);
        harness.run(*sum, FRAMES);
        // The flag is checked apart from the samples, because a block filled with zeros frame by
        // frame would pass the sample check without being marked constant.
        for (const bool constant : output.constantBlocks) {
            EXPECT_TRUE(constant);
        }
        for (const float sample : output.samples) {
            ASSERT_EQ(sample, 0.0f);
        }
        EXPECT_EQ(harness.getProcessAllocations(), 0u);
    });
}

TEST(SumProcessorTest, TheOutputIsTheSumOfTheConnectedInputsSampleForSample)
{
    // The flag only swaps what inport 0 reads. Inport 2 carries noise in both cases, so the first
    // case adds two moving signals and the second adds a fixed value per channel to a moving one.
    const struct {
        const char* name;
        bool constantFirst;
    } cases[] = {{"two per-sample inputs", false}, {"a constant and a per-sample input", true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        forEachSetup([&](const TestSetup& setup) {
            ProcessorHarness harness(setup);
            const std::vector<float> first = makeNoise(2 * FRAMES, 1);
            const std::vector<float> second = makeNoise(2 * FRAMES, 2);
            // One value per channel, and they differ, so a sum that applied the left constant to
            // both channels would fail on channel 1.
            const std::vector<float> constant{0.25f, -0.5f};
            const std::unique_ptr<engine::Processor> sum = newSum(4);
            // Inport 1 stays unconnected; inport 3 carries mono audio, which a stereo sum leaves out.
            sum->connectInport(0, test.constantFirst ? &harness.addConstantSource(constant)
                                                     : &harness.addAudioSource(2, first));
            sum->connectInport(2, &harness.addAudioSource(2, second));
            sum->connectInport(3, &harness.addAudioSource(1, makeNoise(FRAMES, 3)));
            sum->refreshProcessFunc();
            const engine::tests::Recording& output = harness.record(*sum->getOutport(0), 2);
            harness.run(*sum, FRAMES);
            ASSERT_EQ(output.getFrames(), FRAMES);
            for (std::size_t frame = 0; frame < FRAMES; ++frame) {
                for (std::uint32_t channel = 0; channel < 2; ++channel) {
                    // Noise is interleaved, so frame 10, channel 1 is first[21], while the
                    // constant has one value per channel whatever the frame.
                    const float a = test.constantFirst ? constant[channel] : first[2 * frame + channel];
                    // Exact equality is fair because the expected value is one float addition of
                    // the same two operands. Anything contributed by inport 1 or 3 would show as a
                    // difference.
                    ASSERT_EQ(output.at(frame, channel), a + second[2 * frame + channel])
                        << "frame " << frame << ", channel " << channel;
                }
            }
            EXPECT_EQ(harness.getProcessAllocations(), 0u);
        });
    }
}

TEST(SumProcessorTest, ConstantInputsOnlyGiveAConstantSum)
{
    forEachSetup([](const TestSetup& setup) {
        ProcessorHarness harness(setup);
        const std::unique_ptr<engine::Processor> sum = newSum(2);
        sum->connectInport(0, &harness.addConstantSource({0.5f, 0.5f}));
        sum->connectInport(1, &harness.addConstantSource({0.5f, 0.5f}));
        sum->refreshProcessFunc();
        const engine::tests::Recording& output = harness.record(*sum->getOutport(0), 2);
        harness.run(*sum, FRAMES);
        // Both sources hold 0.5 in both channels, so the sum is exactly 1.0 and has to stay marked
        // constant instead of being spread over the frames.
        for (const bool constant : output.constantBlocks) {
            ASSERT_TRUE(constant);
        }
        for (const float sample : output.samples) {
            ASSERT_EQ(sample, 1.0f);
        }
    });
}

} // namespace
} // namespace kst::devices_test
