/*
 * Checks the two half-rate resamplers, one halving the rate and one doubling it, against a
 * double-precision all-pass model, steady values and other runs of themselves. ResamplerRig owns
 * the harness, the processor and its input buffer; run() fills the input block by block, calls the
 * process function with a doubled frame count and gathers the interleaved output. Filter state
 * carries over between the blocks of a rig, so tests that compare two signals build a new rig for
 * each.
 */
#include "engine/dsp/processors/HalfratePolyphaseBaseProcessor.h"

#include "engine/dsp/tests/KernelPathTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

/// A resampler built one oversampling step up, fed from a test buffer: each harness block of n frames is n
/// frames of the lower rate, so the resampler runs 2n frames of the higher one. The signal is interleaved at
/// the input's rate; blocks before constantBlocks feed the constant value instead.
struct ResamplerRig {
    // The inport is connected before the process function is refreshed, so the function is chosen
    // with the input in place; run() then fetches and calls it for each block.
    ResamplerRig(const TestSetup& setup, bool decimator, std::uint32_t channels)
        : harness(setup), channels(channels), decimator(decimator),
          processor(decimator ? ProcessorCreatorSingleton<PolyphaseDownsamplingProcessor>::instance().create(
                                    {1, {audioPortCode(channels)}, {audioPortCode(channels)}})
                              : ProcessorCreatorSingleton<PolyphaseUpsamplingProcessor>::instance().create(
                                    {1, {audioPortCode(channels)}, {audioPortCode(channels)}})),
          input(setup.blockFrames << 1, channels)
    {
        processor->connectInport(0, &input);
        processor->refreshProcessFunc();
    }

    // Yields one output frame per lower-rate frame when decimating and two when interpolating. For
    // a stereo block of 64 frames the decimator reads 256 samples and gives 128, while the
    // interpolator reads 128 and gives 256.
    std::vector<float> run(const std::vector<float>& signal, std::uint64_t lowerFrames,
                           std::uint32_t constantBlocks = 0, float constant = 0.0f)
    {
        std::vector<float> output;
        std::size_t position = 0;
        std::uint32_t block = 0;
        // Sized for the interpolator, the larger case, so that push_back need not allocate inside
        // the harness callback; the impulse test expects the harness to count no allocations.
        output.reserve(lowerFrames * 2 * channels + 64);
        harness.run(lowerFrames, [&](const Context& context) {
            Context higher = context;
            higher.blockFrames = context.blockFrames * 2;
            AudioBuffer& in = *input.getBuffer();
            const std::size_t inFrames = decimator ? higher.blockFrames : context.blockFrames;
            if (block++ < constantBlocks) {
                // A constant block is a single vector of equal values with stride 0 instead of
                // samples for every frame. The position stays put, so the signal still starts at
                // its first sample afterwards.
                std::fill_n(in.getSamples(), AudioBuffer::VECTOR_FLOATS, constant);
                in.setStride(0);
            } else {
                // Past the end of the signal the block is filled with zeros. The stride must be
                // set again below, because an earlier constant block leaves it at 0.
                for (std::size_t i = 0; i < inFrames * channels; ++i) {
                    in.getSamples()[i] = position + i < signal.size() ? signal[position + i] : 0.0f;
                }
                in.setStride(static_cast<std::int32_t>(channels));
                position += inFrames * channels;
            }
            processor->getProcessFunc()(&higher);
            const AudioBuffer& out = *static_cast<AudioOutport*>(processor->getOutport(0))->getBuffer();
            const std::size_t outFrames = decimator ? context.blockFrames : higher.blockFrames;
            for (std::size_t i = 0; i < outFrames * channels; ++i) {
                // A constant output need not hold a sample for every frame, so the index wraps at
                // the channel count.
                output.push_back(out.getSamples()[out.isConstant() ? i % channels : i]);
            }
        });
        return output;
    }

    ProcessorHarness harness;
    std::uint32_t channels;
    bool decimator;
    std::unique_ptr<Processor> processor;
    // Holds two block lengths because the decimator reads 2n frames per harness block of n; the
    // interpolator fills only the first half.
    AudioOutport input;
};

/// The resampler's output of a unit impulse at frame 0 and a half one at frame 1, both channels, in double.
std::vector<double> chainResponse(const float* coefficients, std::size_t sections, std::size_t length)
{
    std::vector<double> response(length, 0.0);
    response[0] = 1.0;
    // Runs the sections in series over the same array, each computing y[n] = a * (x[n] - y[n-1]) +
    // x[n-1] from zero state. The input value is saved in x1 before the output replaces it. With a
    // = 0.5 an impulse becomes 0.5, 0.75, -0.375 and so on.
    for (std::size_t j = 0; j < sections; ++j) {
        const double a = coefficients[j];
        double x1 = 0.0;
        double y1 = 0.0;
        for (double& value : response) {
            const double y = a * (value - y1) + x1;
            x1 = value;
            y1 = y;
            value = y;
        }
    }
    return response;
}

TEST(HalfratePolyphaseProcessorTest, FactoriesAndPorts)
{
    // The expected strings are mangled names in which each identifier follows its length, so
    // renaming the class or its namespace means changing both the text and the number.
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
    const float chainA[] = {0.0771150813f, 0.482070625f, 0.796820462f, 0.941251457f};
    const std::vector<double> expected = chainResponse(chainA, 4, 300);
    // An impulse at an even frame excites just one of the two polyphase chains, and the output is
    // half their sum. Output frame 0 is thus half the product of the four coefficients, about
    // 0.0139. Only the first channel carries the impulse and is compared.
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
            // Two blocks of 64 lower-rate frames give 128 output frames when decimating and 256
            // when interpolating. What follows must equal the unpaused run exactly, which fails if
            // the 0.25 input leaves any trace in the filter state.
            const std::size_t pause = 128 * (decimator ? 1 : 2) * channels;
            EXPECT_TRUE(std::all_of(output.begin(), output.begin() + pause, [](float s) { return s == 0.25f; }));
            EXPECT_EQ(std::vector<float>(output.begin() + pause, output.end()), expected);
        }
    }
}

TEST(HalfratePolyphaseProcessorTest, InterpolatedDirectCurrentSettlesAtOne)
{
    ResamplerRig rig({96000.0, 512, 0}, false, 2);
    // The ones are fed as ordinary samples, not as constant blocks, so the filter has to settle
    // from zero. The loop skips the first 3000 of the 4000 output frames for that.
    const std::vector<float> output = rig.run(std::vector<float>(2 * 2000, 1.0f), 2000);
    for (std::size_t i = 2 * 3000; i < output.size(); ++i) {
        ASSERT_NEAR(output[i], 1.0f, 1.0e-6f) << i;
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
                    // Picks one pair out of the interleaved signal: for pair 1 of four channels
                    // these are samples 2 and 3, then 6 and 7. The comparison below is exact, so
                    // the wide path must do the same arithmetic as the stereo one.
                    for (std::size_t i = 0; i < signal.size(); i += channels) {
                        stereo.push_back(signal[i + 2 * pair]);
                        stereo.push_back(signal[i + 2 * pair + 1]);
                    }
                    ResamplerRig single(setup, decimator, 2);
                    const std::vector<float> expected = single.run(stereo, 400);
                    for (std::size_t frame = 0; frame < expected.size() / 2; ++frame) {
                        ASSERT_EQ(output[frame * channels + 2 * pair], expected[2 * frame]) << "pair " << pair;
                        ASSERT_EQ(output[frame * channels + 2 * pair + 1], expected[2 * frame + 1]) << "pair " << pair;
                    }
                }
            }
        }
    });
}

ENGINE_INSTANTIATE_KERNEL_PATHS(HalfratePolyphasePathTest);

} // namespace

} // namespace engine::tests
