/*
 * Checks the filter's coefficient step on its own, with no audio signal involved. compute() turns
 * pitches and resonances into harness sources, has the harness call the static computeCoefficients
 * on them, and copies the three result buffers into vectors. The tests then compare those vectors
 * with closed forms worked out in double, first at chosen landmarks with constant inputs, then
 * over a sweep in which both inputs change every frame.
 */
#include "engine/processors/LadderFilterProcessor.h"

#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace engine::tests {

namespace {

// Two limits act in turn: the pitch stops at 160, then frequency / rate stops at 0.187, so g
// cannot pass about 0.691. Pitch 69 is 440 Hz, far below both, and gives about 0.056 at 48 kHz.
double closedFormG(double rate, float pitch)
{
    const double frequency = 8.1757989 * std::exp2(std::min(pitch, 160.0f) / 12.0);
    return 1.0 - std::exp(-2.0 * std::numbers::pi * std::min(frequency / rate, 0.187));
}

struct Coefficients {
    std::vector<float> g;
    std::vector<float> k;
    std::vector<float> a;
    bool constant;
};

/// The coefficient step over one block of the pitches and resonances (one value each: constant inputs).
Coefficients compute(double rate, std::vector<float> pitches, std::vector<float> resonances)
{
    // The lengths have to be read before the vectors are moved into the sources below. A single
    // value beside a longer input becomes a constant stream spanning all of its frames.
    const auto frames = static_cast<std::uint32_t>(std::max(pitches.size(), resonances.size()));
    ProcessorHarness harness({rate, frames, 0});
    const auto source = [&](std::vector<float> values) -> const AudioOutport& {
        return values.size() == 1 ? harness.addConstantSource(std::move(values))
                                  : harness.addAudioSource(1, std::move(values));
    };
    const AudioOutport& pitch = source(std::move(pitches));
    const AudioOutport& resonance = source(std::move(resonances));
    BufferPtr g = allocateBuffer(frames, 1);
    BufferPtr k = allocateBuffer(frames, 1);
    BufferPtr a = allocateBuffer(frames, 1);
    Coefficients result;
    harness.run(frames, [&](const Context& context) {
        LadderFilterProcessor::computeCoefficients(&context, *g, *k, *a, *pitch.getBuffer(), *resonance.getBuffer());
    });
    EXPECT_EQ(harness.getProcessAllocations(), 0u);
    result.constant = g->isConstant() && k->isConstant() && a->isConstant();
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        result.g.push_back(frameValue(*g, frame, 0));
        result.k.push_back(frameValue(*k, frame, 0));
        result.a.push_back(frameValue(*a, frame, 0));
    }
    return result;
}

TEST(LadderFilterProcessorTest, CoefficientsAtTheirLandmarks)
{
    struct Case {
        double rate;
        float pitch;
        float resonance;
        double g;
        double k;
    };
    const Case cases[] = {
        {48000.0, 69.0f, 0.0f, 1.0 - std::exp(-2.0 * std::numbers::pi * 440.0 / 48000.0), 0.0},
        {44100.0, 160.0f, 2.0f, 1.0 - std::exp(-2.0 * std::numbers::pi * 0.187), 2.15},
        {96000.0, 200.0f, -1.0f, closedFormG(96000.0, 160.0f), 0.0},
        {96000.0, 0.0f, 0.5f, closedFormG(96000.0, 0.0f), 1.075},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " at " << c.rate);
        const Coefficients result = compute(c.rate, {c.pitch}, {c.resonance});
        EXPECT_TRUE(result.constant);
        EXPECT_NEAR(result.g[0], c.g, 1.0e-6);
        EXPECT_NEAR(result.k[0], c.k, 1.0e-6);
    }
    // A literal value, so that this check does not lean on the same formula as the expected values
    // above.
    EXPECT_NEAR(compute(48000.0, {69.0f}, {0.0f}).g[0], 0.0559, 1.0e-4);
    // Pitches above 160 are 160, and at 44.1 kHz 160 is past the cap already.
    for (const double rate : {44100.0, 96000.0}) {
        EXPECT_EQ(compute(rate, {200.0f}, {0.5f}).g, compute(rate, {160.0f}, {0.5f}).g);
    }
    EXPECT_EQ(compute(44100.0, {140.0f}, {0.0f}).g[0], compute(44100.0, {160.0f}, {0.0f}).g[0]);
}

TEST(LadderFilterProcessorTest, PerFrameCoefficientsFollowTheClosedForm)
{
    std::vector<float> pitches;
    std::vector<float> resonances;
    for (int i = 0; i < 512; ++i) {
        pitches.push_back(-24.0f + 0.45f * static_cast<float>(i));
        // Since 37 is odd, i * 37 modulo 512 visits each step once in scattered order, so
        // resonance is not tied to the rising pitch. Both ranges overshoot their limits: pitch
        // runs from -24 to about 206, resonance from -0.2 to about 1.2.
        resonances.push_back(-0.2f + 1.4f * static_cast<float>((i * 37) % 512) / 512.0f);
    }
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const Coefficients result = compute(rate, pitches, resonances);
        EXPECT_FALSE(result.constant);
        for (std::size_t i = 0; i < pitches.size(); ++i) {
            const double g = closedFormG(rate, pitches[i]);
            const double k = std::min(2.15 * std::clamp<double>(resonances[i], 0.0, 1.0), 0.5 / std::pow(g, 4.0));
            const double a = 3.0 / (3.0 - k);
            ASSERT_NEAR(result.g[i], g, 1.0e-6) << "frame " << i;
            // The tolerance scales with k, so where the resonance is clamped to 0 the result must
            // be exactly 0.
            ASSERT_NEAR(result.k[i], k, 1.0e-5 * k) << "frame " << i;
            ASSERT_NEAR(result.a[i], a, 1.0e-5 * a) << "frame " << i;
        }
    }
}

} // namespace

} // namespace engine::tests
