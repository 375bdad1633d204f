/*
 * Checks a stereo low-pass filter that works in place on an AudioBuffer and carries its state from
 * one call to the next. Noise filtered in one long call serves as the reference for every block
 * split of the harness, sines measure the pass and stop bands, and a constant buffer must keep its
 * form and values.
 */
#include "engine/dsp/FrequencyShifterFilter.h"

#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace engine::tests {

namespace {

/// Filters the stereo signal through the harness's blocks.
std::vector<float> filterInBlocks(const TestSetup& setup, const std::vector<float>& signal)
{
    // Each call makes a new filter, so runs with different setups start from the same state and
    // can be compared exactly.
    ProcessorHarness harness(setup);
    FrequencyShifterFilter filter;
    AudioOutport& source = harness.addAudioSource(2, signal);
    const Recording& recording = harness.record(source, 2);
    harness.run(signal.size() / 2,
                [&](const Context& context) { filter.process(*source.getBuffer(), context.blockFrames); });
    EXPECT_EQ(harness.getProcessAllocations(), 0u);
    return recording.samples;
}

TEST(FrequencyShifterFilterTest, AnyBlockSplitAndOneLongBlockFilterAlike)
{
    const std::vector<float> noise = makeNoise(2 * 5000, 21);
    // Far longer than any block: the filter keeps no per-block work buffer.
    const BufferPtr whole = allocateBuffer(5000, 2);
    std::copy(noise.begin(), noise.end(), whole->getSamples());
    // Samples are written first and the stride then set to the channel count, which marks the
    // buffer as per-sample; with stride 0 only the first frame would count.
    whole->setStride(2);
    FrequencyShifterFilter filter;
    filter.process(*whole, 5000);
    const std::vector<float> reference(whole->getSamples(), whole->getSamples() + noise.size());
    forEachSetup([&](const TestSetup& setup) { EXPECT_EQ(filterInBlocks(setup, noise), reference); });
}

TEST(FrequencyShifterFilterTest, PassesLowFrequenciesAndStopsHighOnes)
{
    // About 0.05 × the rate passes at unit gain, 0.35 × the rate lies in the stop band (whole cycles in the
    // measured 4096 frames, so the energy needs no window); left and right filter alike.
    const TestSetup setup{48000.0, 512, 0};
    const std::size_t frames = 8192;
    std::vector<float> signal(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double cycle = 2.0 * std::numbers::pi * static_cast<double>(n) / 4096.0;
        signal[2 * n] = static_cast<float>(std::sin(205.0 * cycle));
        signal[2 * n + 1] = static_cast<float>(std::sin(1434.0 * cycle));
    }
    const std::vector<float> output = filterInBlocks(setup, signal);
    double passEnergy = 0.0;
    double stopEnergy = 0.0;
    // The first 4096 frames are left out so that the filter's start-up does not disturb the
    // measurement.
    for (std::size_t n = 4096; n < frames; ++n) {
        passEnergy += output[2 * n] * output[2 * n];
        stopEnergy += output[2 * n + 1] * output[2 * n + 1];
    }
    // A unit sine has a mean square of one half, so 4096 frames hold an energy of 2048.
    const double inputEnergy = 4096 / 2.0;
    EXPECT_NEAR(passEnergy / inputEnergy, 1.0, 1.0e-5);
    EXPECT_LT(10.0 * std::log10(stopEnergy / inputEnergy), -100.0);
}

TEST(FrequencyShifterFilterTest, ConstantBufferStaysUnchanged)
{
    const BufferPtr buffer = allocateBuffer(64, 2);
    // The buffer's stride is left as allocated, which is constant, so the stereo frame is repeated
    // four times over the first eight floats.
    for (int i = 0; i < 8; ++i) {
        buffer->getSamples()[i] = i % 2 == 0 ? 0.25f : -0.5f;
    }
    FrequencyShifterFilter filter;
    filter.process(*buffer, 64);
    EXPECT_TRUE(buffer->isConstant());
    EXPECT_EQ(frameValue(*buffer, 40, 0), 0.25f);
    EXPECT_EQ(frameValue(*buffer, 40, 1), -0.5f);
}

} // namespace

} // namespace engine::tests
