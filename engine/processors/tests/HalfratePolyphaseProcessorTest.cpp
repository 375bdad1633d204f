/*
 * Checks a 2:1 decimator and a 1:2 interpolator by running signals through ResamplerRig and
 * comparing whole outputs. Run lengths count frames at the lower rate: for each one the decimator
 * reads two input frames and writes one, while the interpolator reads one and writes two, so sizes
 * and offsets differ between them. Expected values come from a double-precision model of one
 * allpass chain, from a second rig or from what a constant must give.
 */
#include "engine/processors/HalfratePolyphaseBaseProcessor.h"

#include "engine/processors/tests/ResamplerRig.h"

#include "engine/dsp/tests/KernelPathTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

/// The impulse response of a chain of allpass sections y = a(x − y1) + x1, in double.
std::vector<double> chainResponse(const float* coefficients, std::size_t sections, std::size_t length)
{
    // The length must be at least 1, since the impulse is written to the first element.
    std::vector<double> response(length, 0.0);
    response[0] = 1.0;
    // The sections run in series over one array: each pass overwrites its input with its output,
    // which the next section then reads. A single section with a = 0.5 turns the impulse into 0.5,
    // 0.75, -0.375 and so on.
    for (std::size_t j = 0; j < sections; ++j) {
        const double a = coefficients[j];
        double x1 = 0.0;
        double y1 = 0.0;
        for (double& value : response) {
            const double y = a * (value - y1) + x1;
            // Keeps the input before value is overwritten with the output.
            x1 = value;
            y1 = y;
            value = y;
        }
    }
    return response;
}

TEST(HalfratePolyphaseProcessorTest, FactoriesAndPorts)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<PolyphaseDownsamplingProcessor>::instance().getTypeName(),
                 "N6engine30PolyphaseDownsamplingProcessorE");
    EXPECT_STREQ(ProcessorCreatorSingleton<PolyphaseUpsamplingProcessor>::instance().getTypeName(),
                 "N6engine28PolyphaseUpsamplingProcessorE");
    ResamplerRig rig({48000.0, 64, 0}, true, 2);
    EXPECT_EQ(rig.processor->getNumInports(), 1u);
    EXPECT_EQ(rig.processor->getNumOutports(), 1u);
    EXPECT_EQ(rig.processor->getInport(1), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
    EXPECT_EQ(static_cast<AudioOutport*>(rig.processor->getOutport(0))->getBuffer()->getCapacity(), 128);
}

TEST(HalfratePolyphaseProcessorTest, AnImpulseAtFrameZeroDecimatesToHalfOfChainA)
{
    // From rest, a section's first output is its coefficient times its input, so the first
    // expected sample is half the product of these four, about 0.01394.
    const float chainA[] = {0.0771150813f, 0.482070625f, 0.796820462f, 0.941251457f};
    const std::vector<double> expected = chainResponse(chainA, 4, 300);
    for (const std::uint32_t channels : {1u, 2u}) {
        std::vector<float> impulse(600 * channels, 0.0f);
        impulse[0] = 1.0f;
        ResamplerRig rig({48000.0, 64, 0}, true, channels);
        const std::vector<float> output = rig.run(impulse, 300);
        for (std::size_t i = 0; i < 300; ++i) {
            ASSERT_NEAR(output[i * channels], 0.5 * expected[i], 1.0e-6) << channels << " channels, frame " << i;
        }
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    }
}

TEST(HalfratePolyphaseProcessorTest, AConstantPassesAndLeavesTheStateWhereItWas)
{
    for (const bool decimator : {true, false}) {
        for (const std::uint32_t channels : {1u, 2u, 8u}) {
            SCOPED_TRACE(testing::Message() << (decimator ? "decimator, " : "interpolator, ") << channels);
            const std::vector<float> noise = makeNoise(2000 * channels, 5 + channels);
            ResamplerRig plain({44100.0, 64, 0}, decimator, channels);
            ResamplerRig paused({44100.0, 64, 0}, decimator, channels);
            const std::vector<float> expected = plain.run(noise, 600);
            // Two constant blocks first, then the signal from its start.
            const std::vector<float> output = paused.run(noise, 600 + 128, 2, 0.25f);
            // The two constant blocks measured in output samples: with 8 channels 1024 for the
            // decimator and 2048 for the interpolator.
            const std::size_t pause = 128 * (decimator ? 1 : 2) * channels;
            // A filter starting from rest would need time to settle, so an exact 0.25 from the
            // first sample on shows that constant blocks bypass it. The remainder must then match
            // the run without a pause bit for bit; any trace left in the state would alter it.
            EXPECT_TRUE(std::all_of(output.begin(), output.begin() + pause, [](float s) { return s == 0.25f; }));
            EXPECT_EQ(std::vector<float>(output.begin() + pause, output.end()), expected);
        }
    }
}

TEST(HalfratePolyphaseProcessorTest, InterpolatedDirectCurrentSettlesAtOne)
{
    ResamplerRig rig({96000.0, 512, 0}, false, 2);
    const std::vector<float> output = rig.run(std::vector<float>(2 * 2000, 1.0f), 2000);
    // The index counts stereo samples: the first 3000 of the 4000 output frames are left for
    // settling.
    for (std::size_t i = 2 * 3000; i < output.size(); ++i) {
        ASSERT_NEAR(output[i], 1.0f, 1.0e-6f) << i;
    }
}

TEST(HalfratePolyphaseProcessorTest, StatesDecayToExactZeroUnderTheEnginesControlWord)
{
    for (const bool decimator : {true, false}) {
        ResamplerRig rig({48000.0, 512, 0}, decimator, 2);
        const std::vector<float> output = rig.run(makeNoise(2 * 1000, 17), 20000);
        // Rules out an output that is zero throughout, which would pass the next check too. That
        // check depends on denormals being flushed: in a feedback path the smallest denormal times
        // 0.94 would round back to itself and stay.
        EXPECT_NE(output[100], 0.0f);
        EXPECT_TRUE(std::all_of(output.end() - 64, output.end(), [](float s) { return s == 0.0f; }))
            << (decimator ? "decimator" : "interpolator");
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    }
}

// Four and eight channels run pair by pair, each as a stereo resampler would; on each build of the kernels.
class HalfratePolyphasePathTest : public KernelPathTest {};

TEST_P(HalfratePolyphasePathTest, WideSignalsRunAsIndependentStereoPairs)
{
    forEachSetup([](const TestSetup& setup) {
        for (const bool decimator : {true, false}) {
            for (const std::uint32_t channels : {4u, 8u}) {
                const std::vector<float> signal = makeNoise(1000 * channels, channels + (decimator ? 1 : 0));
                ResamplerRig wide(setup, decimator, channels);
                const std::vector<float> output = wide.run(signal, 400);
                for (std::uint32_t pair = 0; pair < channels / 2; ++pair) {
                    std::vector<float> stereo;
                    for (std::size_t i = 0; i < signal.size(); i += channels) {
                        // Channels 2 * pair and 2 * pair + 1 form one stereo signal; pair 2 of
                        // eight channels is channels 4 and 5.
                        stereo.push_back(signal[i + 2 * pair]);
                        stereo.push_back(signal[i + 2 * pair + 1]);
                    }
                    ResamplerRig single(setup, decimator, 2);
                    const std::vector<float> expected = single.run(stereo, 400);
                    // The bound is taken from the output because the same 400 frames yield 800
                    // from the interpolator.
                    for (std::size_t frame = 0; frame < expected.size() / 2; ++frame) {
                        ASSERT_EQ(output[frame * channels + 2 * pair], expected[2 * frame]) << "pair " << pair;
                        ASSERT_EQ(output[frame * channels + 2 * pair + 1], expected[2 * frame + 1]) << "pair " << pair;
                    }
                }
            }
        }
    });
}

// Supplies the parameter values, without which the TEST_P above would have nothing to run on.
ENGINE_INSTANTIATE_KERNEL_PATHS(HalfratePolyphasePathTest);

} // namespace

} // namespace engine::tests
