// The signal atoms' processors against models of their formulas: the follower's attack and release for every
// lane count and both kinds of time input, the limiter's ramp, jump and held output, the sine's bits in both
// formulas with its message switching them, the shifter's spectrum, the noise's statistics; the safe forms for
// times and rates that are no time or rate, frequencies out of range and channel counts nothing defines;
// the AVX2 and scalar kernels giving the same bits; no allocation while processing.
#include "engine/atoms/SignalAtomProcessors.h"
#include "engine/atoms/tests/SignalAtomsRig.h"

#include "engine/dsp/SignalKernels.h"
#include "engine/graph/Arguments.h"

#include "platform/ipp/IppMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace kst::common_atoms {
namespace {

using test::SignalRig;

// Feeds the signal processors known inputs through a test rig and checks what comes out. A rig is
// built with the channel count of its inports and of its outport, its inputs are set as constants
// or per-frame functions, and run returns interleaved samples. Processor state lives on between
// runs of one rig, so several tests run twice to see what a changed input, a message or stop does
// to it. Expected values come from small scalar models that carry the same state, or from
// statistics and spectra where no sample-exact model is used. Separate tests call the kernel
// tables directly and compare output bits.
constexpr float RATE = 48000.0f;
// Every comparison with NaN is false, so a check written as time > 0 sends it to the fallback
// branch along with the zero and negative values.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

/// Runs the loop of every lane count from both kernel builds over 512 frames of the runs that fill sets up, and
/// expects the same output bits.
template <class Run, class Loops, class Fill>
void expectBothBuildsAlike(Loops engine::SignalKernelTable::*loops, Fill fill)
{
    // The slot is the base-two logarithm of the lane count: slots 0, 1, 2 and 3 hold the loops for
    // 1, 2, 4 and 8 lanes.
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        const std::uint32_t lanes = 1u << slot;
        std::vector<float> outputs[2] = {std::vector<float>(8 * 512), std::vector<float>(8 * 512)};
        // Each build has its own state, zeroed again for each lane count, so both start equal and
        // nothing leaks from the previous slot. Eight floats aligned to 32 bytes fit one AVX
        // register.
        alignas(32) float states[2][8] = {};
        const engine::SignalKernelTable* tables[2] = {&engine::signalKernels(), &engine::scalarSignalKernels()};
        for (int t = 0; t < 2; ++t) {
            Run run;
            // The callback sets inputs, strides and coefficients for the given lane count. Output,
            // state and frames are assigned after it, so it cannot override them, and its input
            // must cover 512 * lanes samples.
            fill(run, lanes);
            run.output = outputs[t].data();
            run.state = states[t];
            run.frames = 512;
            (tables[t]->*loops)[slot](run);
        }
        // Comparing bytes is stricter than comparing floats: +0 and -0 count as different. Only
        // the 512 * lanes samples that this lane count uses are compared, at 4 bytes each.
        EXPECT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), 512 * lanes * 4), 0) << lanes;
    }
}

// ---- envelope follower -------------------------------------------------------------------------------------

/// The follower's formulas in float, with the coefficients made as the processor makes them.
float coefficient(float time)
{
    // One time constant is time * RATE frames, so the exponent is -1 / (time * RATE). For 0.01 s
    // that is -1/480 and the coefficient is about 0.99792.
    float g = 1.0f / (time * -RATE);
    // The exponential comes from IPP and not from std::exp, whose last bits may differ; a later
    // test compares a level built on this coefficient for exact equality.
    ippsExp_32f_A11(&g, &g, 1);
    // Zero, negative and NaN times fail this comparison and give 0, which makes the level jump to
    // the new square. Without it a negative time would give a coefficient above 1.
    return time > 0.0f ? g : 0.0f;
}

// Samples in x are interleaved, while attack and release hold one time per frame shared by all
// channels. The level is kept per channel and starts at 0.
std::vector<float> followerModel(const std::vector<float>& x, std::uint32_t channels,
                                 const std::vector<float>& attack, const std::vector<float>& release)
{
    std::vector<float> out(x.size());
    std::vector<float> s(channels, 0.0f);
    for (std::size_t frame = 0; frame * channels < x.size(); ++frame) {
        const float ga = coefficient(attack[frame]);
        const float gr = coefficient(release[frame]);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float square = x[frame * channels + c] * x[frame * channels + c];
            // The square is compared with the level before its update: above it the attack
            // applies, at or below it the release.
            const float g = square > s[c] ? ga : gr;
            // Smoothing works on squares and the root is taken only for the output, so s stays in
            // squared units. With g = 0 the level becomes the square itself.
            s[c] = g * s[c] + (1.0f - g) * square;
            // A level below 0 would turn the root into NaN, hence the clamp.
            out[frame * channels + c] = std::sqrt(std::max(s[c], 0.0f));
        }
    }
    return out;
}

// Amplitudes run from 0.2 on channel 0 to 0.9 on channel 7, so mixed-up lanes show. The quiet
// stretch is 5 percent of the burst and not silence, so the level keeps following a signal while
// it falls.
float burst(std::uint32_t frame, std::uint32_t channel)
{
    // Bursts of a 440 Hz sine, louder per channel, on for 1,000 frames out of 3,000.
    const float gate = frame % 3000 < 1000 ? 1.0f : 0.05f;
    return gate * (0.2f + 0.1f * static_cast<float>(channel)) *
           std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(frame) / RATE);
}

// From level 0 with input 1 the level after n frames is 1 - g^n. With g = e^(-1/480) and n = 480
// that is 1 - 1/e, about 0.632. The output is the root of the level, so it is squared before
// comparing.
TEST(EnvelopeFollowerProcessorTest, ConstantOneRisesToOneMinusOneOverEAfterOneAttackTime)
{
    SignalRig<EnvelopeFollowerProcessor> rig({1, 1, 1}, 1);
    rig.setConstant(0, 1.0f);
    rig.setConstant(1, 0.01f);
    rig.setConstant(2, 0.5f);
    const std::vector<float> out = rig.run(1024);
    // 0.01 s is 480 frames: the 480th frame's square.
    EXPECT_NEAR(out[479] * out[479], 1.0 - std::exp(-1.0), 1e-4);
    EXPECT_EQ(rig.getAllocations(), 0u);
}

TEST(EnvelopeFollowerProcessorTest, FollowsTheModelForEveryLaneCountWithConstantAndPerFrameTimes)
{
    // Two full burst periods of 3,000 frames and the first 144 frames of a third, so attack and
    // release both run more than once.
    constexpr std::uint32_t FRAMES = 6144;
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
        for (const bool perFrame : {false, true}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, per frame " << perFrame);
            SignalRig<EnvelopeFollowerProcessor> rig({channels, 1, 1}, channels);
            const auto attackAt = [perFrame](std::uint32_t frame, std::uint32_t) {
                // Attack times sweep 1 ms to 10.6 ms with period 97 and release times 20 ms to 60
                // ms with period 41, so a pair of times repeats only after 97 * 41 = 3,977 frames.
                return perFrame ? 0.001f + 0.0001f * static_cast<float>(frame % 97) : 0.002f;
            };
            const auto releaseAt = [perFrame](std::uint32_t frame, std::uint32_t) {
                return perFrame ? 0.02f + 0.001f * static_cast<float>(frame % 41) : 0.05f;
            };
            rig.setSignal(0, burst);
            if (perFrame) {
                rig.setSignal(1, attackAt);
                rig.setSignal(2, releaseAt);
            } else {
                // These constants must equal what attackAt and releaseAt return when perFrame is
                // false, because the model takes its times from those functions.
                rig.setConstant(1, 0.002f);
                rig.setConstant(2, 0.05f);
            }
            const std::vector<float> out = rig.run(FRAMES);
            std::vector<float> x(FRAMES * channels);
            std::vector<float> attack(FRAMES);
            std::vector<float> release(FRAMES);
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    x[frame * channels + c] = burst(frame, c);
                }
                attack[frame] = attackAt(frame, 0);
                release[frame] = releaseAt(frame, 0);
            }
            const std::vector<float> model = followerModel(x, channels, attack, release);
            for (std::size_t k = 0; k < model.size(); ++k) {
                // The tolerance is relative, one part in a million; the small absolute term keeps
                // it from shrinking to nothing where the model is at or near 0.
                ASSERT_NEAR(out[k], model[k], 1e-6 * std::abs(model[k]) + 1e-12) << "sample " << k;
            }
            EXPECT_EQ(rig.getAllocations(), 0u);
        }
    }
}

TEST(EnvelopeFollowerProcessorTest, TheFourVariantsAndBothKernelBuildsAgreeBitForBit)
{
    std::vector<std::vector<float>> firstChannel;
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
        SignalRig<EnvelopeFollowerProcessor> rig({channels, 1, 1}, channels);
        // Every channel carries the channel 0 burst, whatever the width, so channel 0 of the
        // output must not depend on how many lanes run beside it.
        rig.setSignal(0, [](std::uint32_t frame, std::uint32_t) { return burst(frame, 0); });
        // Attack times cycle through 0 to 6 ms, so every seventh frame also takes the zero-time
        // path.
        rig.setSignal(1, [](std::uint32_t frame, std::uint32_t) { return 0.001f * static_cast<float>(frame % 7); });
        rig.setConstant(2, 0.03f);
        const std::vector<float> out = rig.run(4096);
        std::vector<float> channel0;
        for (std::size_t k = 0; k < out.size(); k += channels) {
            channel0.push_back(out[k]);
        }
        firstChannel.push_back(channel0);
    }
    for (std::size_t k = 1; k < firstChannel.size(); ++k) {
        EXPECT_EQ(std::memcmp(firstChannel[0].data(), firstChannel[k].data(), firstChannel[0].size() * 4), 0);
    }
    // The loops themselves, AVX2 against scalar.
    std::vector<float> input(8 * 512);
    std::vector<float> attack(512);
    for (std::size_t k = 0; k < input.size(); ++k) {
        // Squaring the index modulo 10007 scatters the sine's argument between 0 and about 10
        // radians, giving a repeatable but jagged input that switches often between attack and
        // release.
        input[k] = std::sin(0.001f * static_cast<float>(k * k % 10007));
    }
    for (std::size_t k = 0; k < attack.size(); ++k) {
        // The loops take finished coefficients and not seconds; these run from 0.9 to about 0.951.
        attack[k] = 0.9f + 0.0001f * static_cast<float>(k);
    }
    const float release = 0.999f;
    expectBothBuildsAlike<engine::EnvelopeFollowerRun>(
        &engine::SignalKernelTable::envelopeFollower, [&](engine::EnvelopeFollowerRun& run, std::uint32_t lanes) {
            run.input = input.data();
            run.inputStride = lanes;
            run.attack = attack.data();
            run.attackStride = 1;
            run.release = &release;
        });
}

TEST(EnvelopeFollowerProcessorTest, AFallingInputTakesTheReleaseAndTimesThatAreNoTimeFollowAtOnce)
{
    // Attack 0: the level is x² from the first frame; the fall to 0.5 then decays by the release coefficient.
    SignalRig<EnvelopeFollowerProcessor> rig({1, 1, 1}, 1);
    rig.setSignal(0, [](std::uint32_t frame, std::uint32_t) { return frame < 100 ? 1.0f : 0.5f; });
    rig.setConstant(1, 0.0f);
    rig.setConstant(2, 0.01f);
    const std::vector<float> out = rig.run(256);
    EXPECT_EQ(out[0], 1.0f);
    const float g = coefficient(0.01f);
    // The level stands at 1 when the input falls to 0.5, whose square is 0.25. That is below the
    // level, so the release applies: s is about 0.99844 and the output about 0.9992.
    const float s = g * 1.0f + (1.0f - g) * 0.25f;
    EXPECT_EQ(out[100], std::sqrt(s));

    // Negative, zero and NaN times give the coefficient 0 (a negative time taken as it is would grow for good).
    for (const float time : {0.0f, -0.01f, -1e30f, NaN}) {
        SCOPED_TRACE(time);
        SignalRig<EnvelopeFollowerProcessor> bad({1, 1, 1}, 1);
        // The alternation makes the level rise and fall on successive frames, so both coefficients
        // are used. The squares 0.5625 and 0.0625 and their roots are exact in float, which
        // permits an exact comparison; the output is the magnitude, hence 0.25 for -0.25.
        bad.setSignal(0, [](std::uint32_t frame, std::uint32_t) { return frame % 2 == 0 ? 0.75f : -0.25f; });
        // The attack goes in as a constant and the release as a per-frame signal, so both input
        // kinds meet the odd times.
        bad.setConstant(1, time);
        bad.setSignal(2, [time](std::uint32_t, std::uint32_t) { return time; });
        const std::vector<float> badOut = bad.run(1024);
        for (std::size_t k = 0; k < badOut.size(); ++k) {
            ASSERT_EQ(badOut[k], k % 2 == 0 ? 0.75f : 0.25f) << k;
        }
    }
}

// ---- slew-rate limiter -------------------------------------------------------------------------------------

TEST(SlewRateProcessorTest, AStepRisesByRateOverSampleRateAndHoldsAfterTheCeilingOfFrames)
{
    SignalRig<SlewRateProcessor> rig({1, 1}, 1);
    rig.setConstant(0, 1.0f);
    rig.setConstant(1, 700.0f);
    const std::vector<float> out = rig.run(512);
    // ⌈48,000 / 700⌉ = 69 frames.
    const float d = 700.0f * static_cast<float>(1.0 / 48000.0);
    // A fresh processor starts at 0 and its first frame is already one step up, d = 700 / 48,000,
    // about 0.01458.
    EXPECT_EQ(out[0], d);
    EXPECT_LT(out[67], 1.0f);
    // Index 67 is the 68th step, about 0.9917. The tolerance allows for rounding gathered over the
    // repeated additions.
    EXPECT_NEAR(out[67], 68.0f * d, 1e-5f);
    // The 69th step would reach about 1.006, so it is cut short at the target. The comparison is
    // exact because the output must land on the input and stay there.
    for (std::size_t k = 68; k < out.size(); ++k) {
        ASSERT_EQ(out[k], 1.0f) << k;
    }
    EXPECT_EQ(rig.getAllocations(), 0u);
}

TEST(SlewRateProcessorTest, AfterStopTheNextBlockStartsFromTheInput)
{
    SignalRig<SlewRateProcessor> rig({2, 1}, 2);
    rig.setConstant(0, 1.0f);
    // At this rate 256 frames climb only about 0.053, so a first sample of 0.5 after stop cannot
    // come from continuing the ramp. The opposite signs show that each channel takes its own
    // input.
    rig.setConstant(1, 10.0f);
    rig.run(256);
    rig.processor().stop();
    rig.setSignal(0, [](std::uint32_t, std::uint32_t c) { return c == 0 ? 0.5f : -0.5f; });
    const std::vector<float> out = rig.run(256);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[510], 0.5f);
}

TEST(SlewRateProcessorTest, ConstantsActAsBuffersHoldingThemForEveryLaneCountAndRatesAreMagnitudes)
{
    const auto target = [](std::uint32_t frame, std::uint32_t c) {
        return std::sin(0.01f * static_cast<float>(frame) + static_cast<float>(c));
    };
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(channels);
        SignalRig<SlewRateProcessor> constant({channels, 1}, channels);
        // The step is 100 / 48,000 per frame, so 0.8 is reached after about 384 of the 1,024
        // frames and both the ramp and the held part are compared.
        constant.setConstant(0, 0.8f);
        constant.setConstant(1, 100.0f);
        SignalRig<SlewRateProcessor> buffers({channels, 1}, channels);
        buffers.setSignal(0, [](std::uint32_t, std::uint32_t) { return 0.8f; });
        buffers.setSignal(1, [](std::uint32_t, std::uint32_t) { return 100.0f; });
        EXPECT_EQ(constant.run(1024), buffers.run(1024));

        SignalRig<SlewRateProcessor> positive({channels, 1}, channels);
        positive.setSignal(0, target);
        // The limit is 0.00625 per frame while the sine moves by up to 0.01, so the limiter is
        // active on the steep parts and can catch up near the peaks.
        positive.setConstant(1, 300.0f);
        SignalRig<SlewRateProcessor> negative({channels, 1}, channels);
        negative.setSignal(0, target);
        negative.setConstant(1, -300.0f);
        EXPECT_EQ(positive.run(2048), negative.run(2048));
    }
    // A NaN rate holds the output where it is.
    SignalRig<SlewRateProcessor> held({1, 1}, 1);
    held.setConstant(0, 1.0f);
    // One hundredth per frame reaches 1 after about 100 frames, well inside this run, so the
    // output rests at the target before the rate becomes NaN.
    held.setConstant(1, 480.0f);
    held.run(256);
    held.setConstant(1, NaN);
    const std::vector<float> out = held.run(512);
    for (const float value : out) {
        ASSERT_NEAR(value, 1.0f, 1e-6f);
    }
    // Moving the target away is the telling step: with the target still at 1, holding and
    // following would look the same.
    held.setConstant(0, -1.0f);
    const float last = held.run(256).back();
    EXPECT_NEAR(last, 1.0f, 1e-6f);
}

TEST(SlewRateProcessorTest, BothKernelBuildsGiveTheSameBits)
{
    std::vector<float> input(8 * 512);
    std::vector<float> rate(512);
    for (std::size_t k = 0; k < input.size(); ++k) {
        input[k] = std::sin(0.003f * static_cast<float>(k * k % 10007));
    }
    for (std::size_t k = 0; k < rate.size(); ++k) {
        // Rates cycle from 10 to 94 per second, and step turns them into a change per frame.
        rate[k] = 10.0f + 7.0f * static_cast<float>(k % 13);
    }
    expectBothBuildsAlike<engine::SlewRateRun>(&engine::SignalKernelTable::slewRate,
                                               [&](engine::SlewRateRun& run, std::uint32_t lanes) {
                                                   run.input = input.data();
                                                   run.inputStride = lanes;
                                                   run.rate = rate.data();
                                                   run.rateStride = 1;
                                                   run.step = 1.0f / 48000.0f;
                                               });
}

// ---- sine --------------------------------------------------------------------------------------------------

float parabola(std::uint32_t phase, bool highQuality)
{
    // Reading the phase as signed maps one cycle of 2^32 onto -1 to 1: 0x40000000 becomes 0.5, and
    // 0x80000000 becomes -1.
    const float x = static_cast<float>(static_cast<std::int32_t>(phase)) * 0x1.0p-31f;
    // The parabola 4x(1 - |x|) is 0 at 0 and at both ends and reaches 1 at x = 0.5 and -1 at x =
    // -0.5.
    float y = 4.0f * (x - std::abs(x) * x);
    if (highQuality) {
        // The correction leaves 0, 1 and -1 alone and bends the values between them towards the
        // sine. At x = 0.25 it turns 0.75 into 0.7078, where the true sine is 0.7071.
        y = 0.225f * (std::abs(y) * y - y) + y;
    }
    return y;
}

// The phase is passed in and out: it starts the model and returns advanced past the last frame.
// Each sample is taken before its frame's increment is added.
std::vector<float> sineModel(const std::vector<float>& frequency, bool highQuality, std::uint32_t& phase)
{
    std::vector<float> out;
    const double k = (1.0 / 48000.0) * 4294967296.0;
    for (const float f : frequency) {
        out.push_back(parabola(phase, highQuality));
        const double increment = k * static_cast<double>(f);
        // The increment is truncated towards zero, and unsigned addition wraps at a full cycle.
        // Values that do not fit a signed 32-bit integer, NaN included, would be undefined to
        // cast, so they step by 0x80000000, half a cycle.
        phase += increment > -2147483649.0 && increment < 2147483648.0
                     ? static_cast<std::uint32_t>(static_cast<std::int32_t>(increment))
                     : 0x80000000u;
    }
    return out;
}

TEST(SineOscillatorProcessorTest, EqualsTheModelBitForBitInBothFormulasPerFrameAndConstant)
{
    for (const bool highQuality : {false, true}) {
        for (const bool perFrame : {false, true}) {
            SCOPED_TRACE(testing::Message() << "high quality " << highQuality << ", per frame " << perFrame);
            const auto frequencyAt = [perFrame](std::uint32_t frame, std::uint32_t) {
                // The sweep runs from 50 Hz to about 18.5 kHz and starts again after 5,000 frames.
                return perFrame ? 50.0f + 3.7f * static_cast<float>(frame % 5000) : 1234.5f;
            };
            SignalRig<SineOscillatorProcessor> rig({1}, 1);
            rig.processor().setHighQuality(highQuality);
            rig.processor().refreshProcessFunc();
            if (perFrame) {
                rig.setSignal(0, frequencyAt);
            } else {
                rig.setConstant(0, 1234.5f);
            }
            const std::vector<float> out = rig.run(8192);
            std::vector<float> frequency(8192);
            for (std::uint32_t frame = 0; frame < 8192; ++frame) {
                frequency[frame] = frequencyAt(frame, 0);
            }
            std::uint32_t phase = 0;
            const std::vector<float> model = sineModel(frequency, highQuality, phase);
            EXPECT_EQ(std::memcmp(out.data(), model.data(), model.size() * 4), 0);
            // The end phase must match exactly too, since the next block continues from it.
            EXPECT_EQ(rig.processor().getPhase(), phase);
            EXPECT_EQ(rig.getAllocations(), 0u);
        }
    }
}

TEST(SineOscillatorProcessorTest, AQuarterOfTheRateGivesZeroOneZeroMinusOneAndZeroHertzHolds)
{
    for (const bool highQuality : {false, true}) {
        for (const bool perFrame : {false, true}) {
            SignalRig<SineOscillatorProcessor> rig({1}, 1);
            rig.processor().setHighQuality(highQuality);
            rig.processor().refreshProcessFunc();
            if (perFrame) {
                rig.setSignal(0, [](std::uint32_t, std::uint32_t) { return 12000.0f; });
            } else {
                rig.setConstant(0, 12000.0f);
            }
            const std::vector<float> out = rig.run(512);
            for (std::size_t k = 0; k < out.size(); ++k) {
                // The phase moves by 2^30 per frame, so x runs through 0, 0.5, -1 and -0.5. Both
                // formulas give exactly 0, 1, 0 and -1 there.
                ASSERT_EQ(out[k], (k % 4 == 1 ? 1.0f : k % 4 == 3 ? -1.0f : 0.0f)) << k;
            }
            // Frame 512 has phase 0 again: 128 frames on, phase 2^30 × 128.
            rig.setConstant(0, 1000.0f);
            // This moves the phase away from 0, so the value held at 0 Hz is not simply 0.
            rig.run(5);
            rig.setConstant(0, 0.0f);
            const std::vector<float> held = rig.run(512);
            // At 0 Hz the phase does not move, so the phase read after the run still describes all
            // of its samples.
            const float value = parabola(rig.processor().getPhase(), highQuality);
            for (const float v : held) {
                ASSERT_EQ(v, value);
            }
        }
    }
    SignalRig<SineOscillatorProcessor> fresh({1}, 1);
    fresh.setConstant(0, 0.0f);
    for (const float v : fresh.run(256)) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(SineOscillatorProcessorTest, MessageZeroSwitchesTheFormulaAtTheNextBlockWithoutTouchingThePhase)
{
    SignalRig<SineOscillatorProcessor> rig({1}, 1);
    rig.setConstant(0, 440.0f);
    rig.run(256);
    const std::uint32_t phase = rig.processor().getPhase();
    engine::Arguments arguments;
    arguments.addBool(true);
    rig.processor().handleMessage(SineOscillatorProcessor::SET_HIGH_QUALITY_MESSAGE, &arguments);
    EXPECT_TRUE(rig.processor().isHighQuality());
    EXPECT_EQ(rig.processor().getPhase(), phase);
    const std::vector<float> out = rig.run(256);
    // The model advances the phase it is given, so it works on a copy. Starting from the saved
    // phase shows that the new formula carries on where the old one stopped.
    std::uint32_t modelPhase = phase;
    EXPECT_EQ(out, sineModel(std::vector<float>(256, 440.0f), true, modelPhase));
    // Other ids and values of another kind are ignored.
    engine::Arguments number;
    // Read as a flag, 0.0 would switch the high quality off, so the final check shows that a
    // double is not converted.
    number.addDouble(0.0);
    rig.processor().handleMessage(0, &number);
    rig.processor().handleMessage(7, &arguments);
    EXPECT_TRUE(rig.processor().isHighQuality());
}

TEST(SineOscillatorProcessorTest, FrequenciesOutOfRangeStepHalfACycleAndAWideOutputGetsTheSineInEveryChannel)
{
    // At 24,000 Hz the increment is 2^31, one more than a signed 32-bit integer can hold; at
    // -24,000 Hz it is -2^31, which fits. Both end up as the same bits, a step of half a cycle.
    for (const float f : {24000.0f, -24000.0f, 1e9f, NaN, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(f);
        SignalRig<SineOscillatorProcessor> rig({1}, 1);
        rig.setConstant(0, f);
        rig.run(256);
        // 256 steps of 2^31 come back to 0.
        EXPECT_EQ(rig.processor().getPhase(), 0u);
        rig.setSignal(0, [f](std::uint32_t, std::uint32_t) { return f; });
        rig.run(255);
        EXPECT_EQ(rig.processor().getPhase(), 0u);
    }
    SignalRig<SineOscillatorProcessor> wide({1}, 4);
    wide.setConstant(0, 700.0f);
    const std::vector<float> out = wide.run(1024);
    std::uint32_t phase = 0;
    const std::vector<float> model = sineModel(std::vector<float>(1024, 700.0f), false, phase);
    for (std::size_t frame = 0; frame < model.size(); ++frame) {
        for (std::size_t c = 0; c < 4; ++c) {
            ASSERT_EQ(out[frame * 4 + c], model[frame]) << frame;
        }
    }
}

TEST(SineOscillatorProcessorTest, BothKernelBuildsGiveTheSameBits)
{
    std::vector<float> frequency(1000);
    for (std::size_t k = 0; k < frequency.size(); ++k) {
        // Frequencies run from -30,000 to about 31,239 Hz, past half the rate on both sides, so
        // the loops meet increments that do not fit as well as ordinary ones.
        frequency[k] = -30000.0f + 61.3f * static_cast<float>(k);
    }
    for (int quality = 0; quality < 2; ++quality) {
        for (int constant = 0; constant < 2; ++constant) {
            float outputs[2][1008];
            std::uint32_t phases[2];
            const engine::SignalKernelTable* tables[2] = {&engine::signalKernels(), &engine::scalarSignalKernels()};
            for (int t = 0; t < 2; ++t) {
                engine::SineRun run;
                // The constant case reads the last entry, about 31,239 Hz, again and again through
                // stride 0, so it covers an increment that is out of range.
                run.frequency = constant ? &frequency[999] : frequency.data();
                run.frequencyStride = constant ? 0 : 1;
                run.phaseScale = 4294967296.0 / 48000.0;
                run.output = outputs[t];
                run.phase = 12345;
                run.frames = 1000;
                phases[t] = tables[t]->sine[quality][constant](run);
            }
            // The output arrays start uninitialised and are longer than the run, so only the 1,000
            // frames asked for are compared.
            EXPECT_EQ(std::memcmp(outputs[0], outputs[1], 1000 * 4), 0);
            EXPECT_EQ(phases[0], phases[1]);
        }
    }
}

// ---- frequency shifter -------------------------------------------------------------------------------------

/// Magnitudes of the Hann-windowed DFT of frames [from, from + n) of channel c, bins of RATE / n.
std::vector<double> spectrum(const std::vector<float>& out, std::uint32_t channels, std::uint32_t c,
                             std::size_t from, std::size_t n)
{
    std::vector<double> magnitude(n / 2);
    for (std::size_t bin = 0; bin < n / 2; ++bin) {
        std::complex<double> sum = 0.0;
        const double w = 2.0 * std::numbers::pi * static_cast<double>(bin) / static_cast<double>(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / n);
            // The transform is summed directly, n steps for each of n / 2 bins, so its cost grows
            // with the square of n.
            sum += window * out[(from + k) * channels + c] * std::polar(1.0, -w * static_cast<double>(k));
        }
        // The Hann window sums to n / 2 and a sine puts half its amplitude on the positive side,
        // so dividing by n / 4 makes a bin read the amplitude: a tone of 0.5 on a bin centre gives
        // 0.5.
        magnitude[bin] = std::abs(sum) / (0.25 * static_cast<double>(n));
    }
    return magnitude;
}

std::vector<float> shifted(std::uint32_t channels, float shift, std::vector<float> tones)
{
    SignalRig<FrequencyShifterAtomProcessor> rig({channels, 1}, channels);
    rig.setSignal(0, [tones](std::uint32_t frame, std::uint32_t) {
        float sum = 0.0f;
        for (const float f : tones) {
            // The cycle count is reduced to its fraction in double before it becomes a float.
            // After one second a 10 kHz tone has passed 10,000 cycles, where a float angle would
            // be too coarse.
            sum += 0.5f * std::sin(2.0f * std::numbers::pi_v<float> *
                                   static_cast<float>(std::fmod(static_cast<double>(f) * frame / 48000.0, 1.0)));
        }
        return sum;
    });
    rig.setConstant(1, shift);
    // Integer division gives 187 whole blocks, 47,872 frames, and one more makes 48,128, the first
    // whole number of blocks past one second.
    std::vector<float> out = rig.run(48000 / 256 * 256 + 256);
    EXPECT_EQ(rig.getAllocations(), 0u);
    return out;
}

TEST(FrequencyShifterAtomProcessorTest, MovesAToneByTheShiftAndKeepsEverythingElseFortyDecibelsDown)
{
    constexpr std::size_t N = 4800; // 10 Hz bins, from frame 9,600 on
    for (const std::uint32_t channels : {1u, 2u}) {
        for (const float shift : {100.0f, -100.0f}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, shift " << shift);
            const std::vector<float> out = shifted(channels, shift, {1000.0f});
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::vector<double> magnitude = spectrum(out, channels, c, 9600, N);
                const std::size_t peak = std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin();
                // The tone moves from bin 100 to bin 110 or 90. These are bin centres, so the
                // window spreads a clean tone only to the bins next to the peak.
                EXPECT_EQ(peak, static_cast<std::size_t>((1000.0f + shift) / 10.0f));
                EXPECT_NEAR(20.0 * std::log10(magnitude[peak] / 0.5), 0.0, 0.5);
                for (std::size_t bin = 0; bin < magnitude.size(); ++bin) {
                    // Two bins on either side of the peak are exempt. Adding to bin avoids
                    // subtracting from an unsigned peak, which would wrap near 0. Beyond them the
                    // limit of 0.01 is -40 dB.
                    if (bin + 2 < peak || bin > peak + 2) {
                        ASSERT_LT(magnitude[bin], magnitude[peak] * 0.01) << bin * 10 << " Hz";
                    }
                }
            }
        }
    }
}

TEST(FrequencyShifterAtomProcessorTest, AShiftBelowTheToneRemovesItAndShiftZeroKeepsTheLevels)
{
    for (const std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        // The tone would land at -4,000 Hz. It has to vanish there and not reappear mirrored at
        // 4,000 Hz.
        const std::vector<float> gone = shifted(channels, -5000.0f, {1000.0f});
        double energy = 0.0;
        for (std::size_t k = 9600 * channels; k < gone.size(); ++k) {
            energy += double{gone[k]} * gone[k];
        }
        const double rms = std::sqrt(energy / static_cast<double>(gone.size() - 9600 * channels));
        // The reference 0.5 / sqrt(2), about 0.354, is the RMS of the unshifted tone, so what
        // remains must stay below about 0.0035.
        EXPECT_LT(20.0 * std::log10(rms / (0.5 / std::sqrt(2.0))), -40.0);

        const std::vector<float> kept = shifted(channels, 0.0f, {1000.0f, 10000.0f});
        const std::vector<double> magnitude = spectrum(kept, channels, 0, 9600, 4800);
        // With 10 Hz bins, indices 100 and 1000 are the two tones at 1 kHz and 10 kHz.
        EXPECT_NEAR(20.0 * std::log10(magnitude[100] / 0.5), 0.0, 0.5);
        EXPECT_NEAR(20.0 * std::log10(magnitude[1000] / 0.5), 0.0, 0.5);
    }
}

TEST(FrequencyShifterAtomProcessorTest, FourOrEightChannelsRunNothingAndStaySilent)
{
    for (const std::uint32_t channels : {4u, 8u}) {
        SignalRig<FrequencyShifterAtomProcessor> rig({channels, 1}, channels);
        EXPECT_TRUE(rig.processor().getProcessFunc().isNull());
        // A non-zero input shows that the silence comes from the processor and not from a silent
        // source.
        rig.setConstant(0, 1.0f);
        for (const float v : rig.run(256)) {
            ASSERT_EQ(v, 0.0f);
        }
    }
}

// ---- noise -------------------------------------------------------------------------------------------------

TEST(NoiseProcessorTest, UniformInTheUnitRangeFlatAndUncorrelatedBetweenVoices)
{
    constexpr std::uint32_t FRAMES = 1000192; // whole blocks past 10^6
    SignalRig<NoiseProcessor> first({}, 1);
    SignalRig<NoiseProcessor> second({}, 1);
    // Differing seeds are what keep two voices from playing the same sequence; the product sum
    // further down measures the result.
    EXPECT_NE(first.processor().getSeed(), second.processor().getSeed());
    const std::vector<float> a = first.run(FRAMES);
    const std::vector<float> b = second.run(FRAMES);
    double sum = 0.0;
    double squares = 0.0;
    double product = 0.0;
    std::vector<std::size_t> bins(20);
    for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_GE(a[k], -1.0f);
        ASSERT_LE(a[k], 1.0f);
        sum += a[k];
        squares += double{a[k]} * a[k];
        product += double{a[k]} * b[k];
        // Twenty bins of width 0.1 cover -1 to 1. A sample of exactly 1 would compute index 20, so
        // it is counted in bin 19.
        ++bins[std::min<std::size_t>(19, static_cast<std::size_t>((a[k] + 1.0f) * 10.0f))];
    }
    const double n = static_cast<double>(a.size());
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    // A uniform distribution over a range of 2 has the variance 4 / 12 = 1/3; the tolerance is 2
    // percent of that.
    EXPECT_NEAR(squares / n - mean * mean, 1.0 / 3.0, 0.02 / 3.0);
    for (const std::size_t count : bins) {
        EXPECT_NEAR(static_cast<double>(count), n / 20.0, 0.05 * n / 20.0);
    }
    // Dividing the mean product by the variance gives the correlation. For about a million
    // independent samples it scatters by roughly 0.001, so the limit of 0.01 leaves a wide margin.
    EXPECT_LT(std::abs(product / n) / (1.0 / 3.0), 0.01);
    EXPECT_EQ(first.getAllocations(), 0u);
    // A stereo outport is filled in both channels.
    SignalRig<NoiseProcessor> stereo({}, 2);
    const std::vector<float> both = stereo.run(256);
    // The first two samples are the left and right of frame 0; they differ, so one value is not
    // copied to both channels.
    EXPECT_NE(both[0], both[1]);
    EXPECT_EQ(stereo.processor().getInport(0), nullptr);
    EXPECT_EQ(stereo.processor().getOutport(1), nullptr);
}

} // namespace
} // namespace kst::common_atoms
