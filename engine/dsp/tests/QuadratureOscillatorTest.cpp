/*
 * Tests an oscillator that multiplies its input by a turning phasor and writes a cosine and a sine
 * output. Rotation and phase are set first, then blocks are processed, and the phase carries over
 * from one call to the next. One test holds the phasor still on each kernel build, one compares a
 * minute of output with the closed form under every harness setup, and one expects the process to
 * end for buffers of four channels.
 */
#include "engine/dsp/QuadratureOscillator.h"

#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/KernelPathTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace engine::tests {

namespace {

// The phasor turns in a kernel: this runs on each of its builds.
class QuadratureOscillatorPathTest : public KernelPathTest {};

TEST_P(QuadratureOscillatorPathTest, WithoutRotationTheInputGoesToCosineAndSilenceToSine)
{
    for (const std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        QuadratureOscillator oscillator;
        oscillator.setRotation(0.0);
        oscillator.setPhase(0.0);
        const BufferPtr in = allocateBuffer(64, channels);
        const BufferPtr cosOut = allocateBuffer(64, channels);
        const BufferPtr sinOut = allocateBuffer(64, channels);
        const std::vector<float> noise = makeNoise(64 * channels, 1);
        std::copy(noise.begin(), noise.end(), in->getSamples());
        // The stride is the number of floats from one frame to the next; setting it to the channel
        // count marks the noise as per-sample.
        in->setStride(static_cast<std::int32_t>(channels));
        oscillator.process(*in, *cosOut, *sinOut, 64);
        EXPECT_EQ(cosOut->getStride(), static_cast<std::int32_t>(channels));
        EXPECT_TRUE(std::equal(noise.begin(), noise.end(), cosOut->getSamples()));
        EXPECT_TRUE(std::all_of(sinOut->getSamples(), sinOut->getSamples() + 64 * channels,
                                [](float sample) { return sample == 0.0f; }));

        // In place, a constant pair becomes per-sample: the first buffer keeps its value, the second falls silent.
        const BufferPtr a = allocateBuffer(64, channels);
        const BufferPtr b = allocateBuffer(64, channels);
        // Only the first 8 floats are filled, so the values checked at frame 63 below must have
        // been written by the call itself.
        std::fill_n(a->getSamples(), 8, 0.5f);
        std::fill_n(b->getSamples(), 8, 0.5f);
        oscillator.processInPlace(*a, *b, 64);
        EXPECT_FALSE(a->isConstant());
        EXPECT_EQ(frameValue(*a, 63, channels - 1), 0.5f);
        EXPECT_EQ(frameValue(*b, 63, channels - 1), 0.0f);
    }
}

ENGINE_INSTANTIATE_KERNEL_PATHS(QuadratureOscillatorPathTest);

TEST(QuadratureOscillatorTest, StaysOnTheClosedFormPhaseForAMinute)
{
    // 1 kHz; the state turns before each output, so frame n carries phase 2π × 1000 × (n + 1) / rate.
    forEachSetup([](const TestSetup& setup) {
        ProcessorHarness harness(setup);
        const auto rate = static_cast<std::int64_t>(setup.sampleRate);
        QuadratureOscillator oscillator;
        oscillator.setRotation(2.0 * std::numbers::pi * 1000.0 / setup.sampleRate);
        oscillator.setPhase(0.0);
        // With an input of 1 in both channels, the outputs are the phasor's cosine and sine
        // themselves.
        AudioOutport& ones = harness.addConstantSource({1.0f, 1.0f});
        const BufferPtr cosOut = allocateBuffer(setup.blockFrames, 2);
        const BufferPtr sinOut = allocateBuffer(setup.blockFrames, 2);
        double worst = 0.0;
        harness.run(static_cast<std::uint64_t>(60 * rate), [&](const Context& context) {
            oscillator.process(*ones.getBuffer(), *cosOut, *sinOut, context.blockFrames);
            // A step of 7 thins the checks over the minute, and being odd it still reaches both
            // even and odd frames.
            for (std::uint32_t frame = 0; frame < context.blockFrames; frame += 7) {
                // The phase in whole cycles' remainder, exact in integers.
                const std::int64_t n = context.samplePosition + frame + 1;
                // Whole cycles are dropped before the conversion to double, so the angle stays
                // below 2π however long the run: at 44100 Hz, n = 45 gives 45000 % 44100 = 900, or
                // 900/44100 of a cycle.
                const double phase = 2.0 * std::numbers::pi * static_cast<double>((n * 1000) % rate) / rate;
                // The cosine is read from channel 1 and the sine from channel 0, so both channels
                // of the stereo path take part.
                worst = std::max({worst, std::abs(frameValue(*cosOut, frame, 1) - std::cos(phase)),
                                  std::abs(frameValue(*sinOut, frame, 0) - std::sin(phase))});
            }
        });
        EXPECT_LT(worst, 1.0e-6);
        EXPECT_EQ(harness.getProcessAllocations(), 0u);
    });
}

TEST(QuadratureOscillatorDeathTest, ThreeOrMoreChannelsAreUnreachable)
{
    QuadratureOscillator oscillator;
    const BufferPtr quad = allocateBuffer(8, 4);
    EXPECT_DEATH(oscillator.process(*quad, *quad, *quad, 8), "\nUnreachable\n");
    EXPECT_DEATH(oscillator.processInPlace(*quad, *quad, 8), "\nUnreachable\n");
}

} // namespace

} // namespace engine::tests
