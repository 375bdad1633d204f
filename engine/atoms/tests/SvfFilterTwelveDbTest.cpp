// The state-variable filter's 12 dB lowpass and highpass: the coefficients of a block, the kernels' response
// against the prewarped bilinear transform of the analog filter, their edges (impulse, DC and half the rate, the
// soft limit's first frame, empty blocks, idle lanes and channels), the AVX2 and scalar loops' bits, and the
// driver's guard after a non-finite resonance.
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/atoms/tests/SvfFilterRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/SvfLoops.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kst::common_atoms::svf_twelve_db_tests {
namespace {

using svf_tests::BLOCK;
using svf_tests::FilterRig;
using svf_tests::HIGHPASS;
using svf_tests::LOWPASS;
using svf_tests::measuredResponse;
using svf_tests::RATE;

/// The prewarped bilinear transform of 1 / (s² + k·s + 1) (lowpass) or s² / (…) (highpass) at f.
std::complex<double> analogResponse(bool highpass, double f, double cutoff, double k)
{
    // The prewarping makes s exactly i when f equals the cutoff, whatever the rate. The
    // denominator is then k·i, so both types have a gain of 1/k there, for example 2 at Q 2.
    const double g = std::tan(M_PI * cutoff / RATE);
    const std::complex<double> s(0.0, std::tan(M_PI * f / RATE) / g);
    const std::complex<double> denominator = s * s + k * s + 1.0;
    return (highpass ? s * s : std::complex<double>(1.0)) / denominator;
}

TEST(SvfFilterTwelveDbTest, AtFactorOneTheKernelsAreThePrewarpedBilinearLowpassAndHighpass)
{
    for (const std::int32_t type : {LOWPASS, HIGHPASS}) {
        for (const float q : {0.707f, 2.0f}) {
            for (const double f : {50.0, 300.0, 900.0, 1000.0, 1100.0, 3000.0, 8000.0, 15000.0}) {
                SCOPED_TRACE((type == LOWPASS ? "lowpass, Q " : "highpass, Q ") + std::to_string(q) + ", " +
                             std::to_string(f) + " Hz");
                // A rig is made for each tone, so no state from the previous frequency leaks into
                // the measurement. The arguments are the output channels, the sub-steps per frame,
                // the limit mode (4 is the soft limit) and the type.
                FilterRig rig(1, 1, 0, type);
                rig.setControls(1000.0f, q);
                const std::complex<double> expected = analogResponse(type == HIGHPASS, f, 1000.0, 1.0 / q);
                const std::complex<double> measured = measuredResponse(rig, f);
                // The tolerance is relative where the response exceeds 1, near a resonant peak,
                // and absolute below that.
                EXPECT_NEAR(std::abs(measured), std::abs(expected), 1.0e-4 * std::max(1.0, std::abs(expected)));
                if (std::abs(expected) > 1.0e-3) {
                    // The angles are compared without unwrapping, so a phase that crossed ±π would
                    // be off by 2π. The damping term keeps them clear of it: the closest point,
                    // the lowpass at 15 kHz and Q 2, is still about 0.022 rad away.
                    EXPECT_NEAR(std::arg(measured), std::arg(expected), 1.0e-3);
                }
            }
        }
    }
}

// Two sub-steps on the mean input: slightly below 1/k at a low cutoff, further below and late of a quarter period
// near the limit.
TEST(SvfFilterTwelveDbTest, AtFactorTwoTheGainAtTheCutoffFallsBelowOneOverK)
{
    FilterRig lowpass(1, 2, 0, LOWPASS);
    lowpass.setControls(1000.0f, 2.0f);
    // At Q 2, 1/k is 2, so the expected gain is about 1.9957 rather than 2.
    EXPECT_NEAR(std::abs(measuredResponse(lowpass, 1000.0)), 0.99786 * 2.0, 1.0e-3);

    FilterRig highpass(1, 2, 0, HIGHPASS);
    highpass.setControls(15000.0f, 1.0f);
    const std::complex<double> response = measuredResponse(highpass, 15000.0);
    EXPECT_NEAR(std::abs(response), 0.854, 2.0e-3);
    // With k = 1 a single-step highpass has s² / (k·s) = i at its cutoff, a gain of 1 and a phase
    // of +90°. Two sub-steps give 58° here, 32° late.
    EXPECT_NEAR(std::arg(response) * 180.0 / M_PI, 58.0, 1.0);
}

TEST(SvfFilterTwelveDbTest, DcAndHalfTheRatePassOrVanishAtEveryFactorAndAnImpulseGivesGTimesA)
{
    for (std::int32_t factor = 1; factor <= 4; ++factor) {
        for (const std::int32_t type : {LOWPASS, HIGHPASS}) {
            SCOPED_TRACE("factor " + std::to_string(factor) + (type == LOWPASS ? ", lowpass" : ", highpass"));
            FilterRig dc(1, factor, 0, type);
            // Sixteen blocks let the transient die out, so the last sample is the steady state. At
            // s = 0 the lowpass is 1 and the highpass 0.
            const std::vector<float> settled = dc.runLong(std::vector<float>(BLOCK * 16, 1.0f));
            EXPECT_NEAR(settled.back(), type == LOWPASS ? 1.0f : 0.0f, 1.0e-5);
            FilterRig nyquist(1, factor, 0, type);
            std::vector<float> alternating(BLOCK * 16);
            for (std::size_t n = 0; n < alternating.size(); ++n) {
                // Alternating signs are a tone at exactly half the rate, which the bilinear
                // transform maps to an infinite analog frequency. There the lowpass is 0 and the
                // highpass 1.
                alternating[n] = n % 2 == 0 ? 1.0f : -1.0f;
            }
            const std::vector<float> out = nyquist.runLong(alternating);
            // The length is even, so the last input is -1. Comparing with it checks that the
            // highpass keeps the sign as well as the size.
            EXPECT_NEAR(out.back(), type == LOWPASS ? 0.0f : alternating.back(), 1.0e-5);
        }
    }

    FilterRig impulse(1, 1, 0, LOWPASS);
    const std::vector<float> out = impulse.run({1.0f, 0.0f});
    const auto g = static_cast<float>(std::tan(M_PI * 1000.0 / RATE));
    // The rig's default controls are 1000 Hz and Q 1, hence k = 1 in g + k. From zero states the
    // band output is a·x and the lowpass g times that: g is 0.06554, a is 0.06126 and the first
    // output about 0.0040.
    const float a = g / (1.0f + g * (g + 1.0f));
    EXPECT_NEAR(out[0], g * a, 1.0e-6);
}

TEST(SvfFilterTwelveDbTest, TheSoftLimitsFirstFrameAfterAResetStartsFromZeroStatesAndThenLimits)
{
    for (const std::int32_t type : {LOWPASS, HIGHPASS}) {
        FilterRig rig(1, 1, 4, type);
        const std::vector<float> out = rig.run({0.5f, 0.25f});
        // On the first frame the integrators do not move: the lowpass still gives its zero state,
        // and the highpass, with nothing to subtract, gives the input unchanged.
        EXPECT_EQ(out[0], type == LOWPASS ? 0.0f : 0.5f);
        // Slot 12 holds the first lane's limit gain, carried from one frame to the next. After the
        // second frame it must have left its reset value and lie between the floor 0.1 and 1.
        EXPECT_LE(rig.filter().getFilterState()[12], 1.0f);
        EXPECT_GE(rig.filter().getFilterState()[12], 0.1f);
    }
    // A band state whose L·s1² reaches 0.9 floors the next gain at exactly 0.1: a loud input at high resonance.
    FilterRig loud(1, 1, 4, LOWPASS);
    loud.setControls(5000.0f, 40.0f);
    loud.runLong(std::vector<float>(BLOCK * 4, 1000.0f));
    // Exact equality is meant: the floor is a clamp, so the stored gain is the constant itself and
    // not a value that approaches it.
    EXPECT_EQ(loud.filter().getFilterState()[12], 0.1f);
}

TEST(SvfFilterTwelveDbTest, AnEmptyBlockKeepsTheStateIdleLanesStayZeroAndChannelsBeyondTheLanesGetZero)
{
    FilterRig rig(2, 2, 0, LOWPASS);
    rig.run({0.5f, -0.5f, 0.25f, 0.75f});
    // The state pointer refers to the live filter, so the values are copied before the next run
    // could change them.
    std::vector<float> before(rig.filter().getFilterState(), rig.filter().getFilterState() + 20);
    rig.run({});
    EXPECT_EQ(std::vector<float>(rig.filter().getFilterState(), rig.filter().getFilterState() + 20), before);
    // An empty block must still set the output's stride, because a reader downstream takes the
    // channel layout from it.
    EXPECT_EQ(rig.output().getStride(), 2);
    // The state is stored in groups of four floats, one per lane. With two channels the last two
    // of each group are idle, so in the first three groups these are 2 and 3, 6 and 7, 10 and 11.
    for (const std::uint32_t lane : {2u, 3u, 6u, 7u, 10u, 11u}) {
        EXPECT_EQ(before[lane], 0.0f) << lane;
    }

    // An eight-channel output runs the one-channel kernel: channel 0 filtered, the others 0.
    FilterRig wide(8, 1, 0, HIGHPASS);
    std::vector<float> frames(8 * 4, 0.5f);
    const std::vector<float> out = wide.run(frames);
    for (std::size_t frame = 0; frame < 4; ++frame) {
        // The highpass of a step does decay to 0, but at 1000 Hz and Q 1 it first crosses zero
        // after about nine frames, so none of these four can be 0 by chance.
        EXPECT_NE(out[frame * 8], 0.0f);
        for (std::size_t channel = 1; channel < 8; ++channel) {
            EXPECT_EQ(out[frame * 8 + channel], 0.0f) << frame << ", " << channel;
        }
    }

    // A mono input into four lanes feeds every lane; the lanes then agree.
    FilterRig mono(4, 1, 0, LOWPASS, 1);
    const std::vector<float> fed = mono.run({1.0f, 0.5f, -0.25f});
    for (std::size_t frame = 0; frame < 3; ++frame) {
        for (std::size_t channel = 1; channel < 4; ++channel) {
            EXPECT_EQ(fed[frame * 4 + channel], fed[frame * 4]) << frame;
        }
    }
}

TEST(SvfFilterTwelveDbTest, AnInputNarrowerThanTheLanesIsFilteredAsAFilterOfItsOwnWidthAndLeavesTheRestZero)
{
    // With the soft limit (4) every layout rounds alike, so the narrower filter's bits are the ones to expect.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    for (const auto& [lanes, inputChannels] : {std::pair{4u, 2u}, {2u, 1u}}) {
        SCOPED_TRACE(std::to_string(inputChannels) + " channels into " + std::to_string(lanes) + " lanes");
        FilterRig wide(lanes, 1, 4, HIGHPASS, inputChannels);
        FilterRig own(inputChannels, 1, 4, HIGHPASS);
        // Both rigs keep their state between runs, so the second and third blocks also compare
        // what is carried over a block's edge.
        for (int block = 0; block < 3; ++block) {
            std::vector<float> frames(std::size_t{BLOCK} * inputChannels);
            for (float& x : frames) x = audio(random);
            const std::vector<float> out = wide.run(frames);
            const std::vector<float> expected = own.run(frames);
            for (std::size_t frame = 0; frame < BLOCK; ++frame) {
                for (std::size_t channel = 0; channel < lanes; ++channel) {
                    // There are three cases: a mono input is repeated in each lane, a lane with an
                    // input channel matches the narrower filter, and a lane beyond the input is 0.
                    // With two channels into four lanes, frame 3 compares out[12] and out[13] with
                    // expected[6] and expected[7], and out[14] and out[15] with 0.
                    const float want = inputChannels == 1 ? expected[frame]
                                       : channel < inputChannels ? expected[frame * inputChannels + channel]
                                                                 : 0.0f;
                    ASSERT_EQ(out[frame * lanes + channel], want) << block << ", " << frame << ", " << channel;
                }
            }
        }
    }
}

TEST(SvfFilterTwelveDbTest, TheCoefficientsOfABlockFollowTheCutoffTheModeAndTheFactor)
{
    FilterRig rig(1, 1, 0, LOWPASS);
    SvfFilterAtomProcessor& filter = rig.filter();
    using Scratch = SvfFilterAtomProcessor::Scratch;
    const auto g = [&] { return filter.freshScratch(Scratch::G_SCRATCH); };
    engine::AudioBuffer& k = *filter.freshScratch(Scratch::K_SCRATCH);
    engine::AudioBuffer& a = *filter.freshScratch(Scratch::A_SCRATCH);
    engine::AudioBuffer& m = *filter.freshScratch(Scratch::M_SCRATCH);

    engine::AudioBuffer& g1 = *g();
    filter.computeCoefficients<1>(&rig.context(), BLOCK, g1, k, a);
    // This is tan(π · 1000 / 48000), the prewarped gain of one step per frame.
    EXPECT_NEAR(g1.getSamples()[0], 0.06554346f, 1.0e-7);
    // Constant controls must give a buffer marked constant, not just one filled with equal
    // samples.
    EXPECT_TRUE(g1.isConstant());
    EXPECT_NEAR(k.getSamples()[0], 1.0f, 0.0f);
    filter.computeCoefficients<4>(&rig.context(), BLOCK, g1, k, a);
    // The factor divides the angle and not the tangent: tan(π / 192) is 0.01636392, whereas a
    // quarter of the value above would be 0.01638587.
    EXPECT_NEAR(g1.getSamples()[0], 0.01636392f, 1.0e-8);

    // Above the limit the angle is the limit's; a negative cutoff is floored at 0.
    rig.setControls(0.6f * static_cast<float>(RATE), 1.0f);
    filter.computeCoefficients<2>(&rig.context(), BLOCK, g1, k, a);
    const float above = g1.getSamples()[0];
    rig.setControls(0.495f * static_cast<float>(RATE), 1.0f);
    filter.computeCoefficients<2>(&rig.context(), BLOCK, g1, k, a);
    EXPECT_FLOAT_EQ(above, g1.getSamples()[0]);
    rig.setControls(-1000.0f, 1.0f);
    filter.computeCoefficients<1>(&rig.context(), BLOCK, g1, k, a);
    // At a cutoff of 0 the tangent is exactly 0, so no tolerance is needed.
    EXPECT_EQ(g1.getSamples()[0], 0.0f);

    // R2: the resonance input is k, and the k scratch stays the constant 0.
    rig.setControls(1000.0f, 0.3f);
    rig.message(SvfFilterAtomProcessor::RESONANCE_MODE_MESSAGE, 1);
    // The calls above left 1/Q in the k buffer, so the scratch is fetched again to start from the
    // constant 0 that is checked below.
    engine::AudioBuffer& fresh = *filter.freshScratch(Scratch::K_SCRATCH);
    // The returned reference is the damping to use. In this mode it is not the scratch that was
    // passed in, so a caller that read the scratch would filter with k = 0.
    const engine::AudioBuffer& damping = filter.computeCoefficients<1>(&rig.context(), BLOCK, g1, fresh, a);
    EXPECT_NE(&damping, &fresh);
    EXPECT_EQ(damping.getSamples()[0], 0.3f);
    EXPECT_EQ(fresh.getSamples()[0], 0.0f);
    EXPECT_TRUE(fresh.isConstant());

    // The bell reads Q whatever the mode: gain 4, Q 1 give k 0.5 and m 1.5.
    rig.setControls(1000.0f, 1.0f);
    filter.connectInport(SvfFilterAtomProcessor::GAIN_INPORT, engine::AudioOutport::getSilentOutport(1));
    engine::AudioOutport gain(BLOCK, 1);
    gain.getBuffer()->setConstant(4.0f);
    filter.connectInport(SvfFilterAtomProcessor::GAIN_INPORT, &gain);
    const engine::AudioBuffer& bellK = filter.computeBellCoefficients(&rig.context(), BLOCK, g1, fresh, a, m);
    // The numbers follow k = 1 / (Q·√gain) = 1/2 and m = k·(gain - 1) = 0.5 · 3 = 1.5.
    EXPECT_EQ(bellK.getSamples()[0], 0.5f);
    EXPECT_EQ(m.getSamples()[0], 1.5f);

    // A stereo cutoff is read as its channel 0, inside the mono scratch.
    engine::AudioOutport stereo(BLOCK, 2);
    for (std::uint32_t n = 0; n < BLOCK; ++n) {
        stereo.getBuffer()->getSamples()[2 * n] = 1000.0f;
        // The samples are interleaved, so code that ignored the stride would pick up 9000 Hz at
        // the odd indices.
        stereo.getBuffer()->getSamples()[2 * n + 1] = 9000.0f;
    }
    stereo.getBuffer()->setStride(2);
    filter.connectInport(SvfFilterAtomProcessor::CUTOFF_INPORT, &stereo);
    filter.computeCoefficients<1>(&rig.context(), BLOCK, g1, fresh, a);
    EXPECT_EQ(g1.getStride(), 1);
    // The last frame is checked because it lies furthest from the start, where a wrong step
    // through the input would have drifted the most.
    EXPECT_NEAR(g1.getSamples()[BLOCK - 1], 0.06554346f, 1.0e-7);
}

TEST(SvfFilterTwelveDbTest, NoCutoffHoldsTheStateNoDampingRingsAndTheClipLevelScalesTheLimit)
{
    FilterRig held(1, 1, 0, LOWPASS);
    held.run({1.0f, 1.0f, 1.0f});
    const float last = held.run({0.0f}).back();
    // With a cutoff of 0, g is 0 and the integrators stand still. The lowpass then repeats its
    // stored state whatever the input, so the three outputs are equal.
    held.setControls(0.0f, 1.0f);
    const std::vector<float> out = held.run({0.5f, -0.5f, 0.25f});
    for (const float y : out) {
        EXPECT_EQ(y, out.front());
    }
    // This shows that the filter held something. From a zero state the equality above would prove
    // nothing.
    EXPECT_NE(last, 0.0f);

    // R2 with k = 0: an impulse leaves a lossless oscillator, whose peaks neither grow nor fall.
    FilterRig ringing(1, 1, 0, LOWPASS);
    ringing.message(SvfFilterAtomProcessor::RESONANCE_MODE_MESSAGE, 1);
    ringing.setControls(1000.0f, 0.0f);
    std::vector<float> impulse(BLOCK * 40, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> rung = ringing.runLong(impulse);
    const auto peak = [&](std::size_t from) {
        float most = 0.0f;
        // 480 frames are ten periods of 1000 Hz at 48 kHz. Both windows therefore sample the same
        // phases of the wave, and their maxima can be compared directly.
        for (std::size_t n = from; n < from + 480; ++n) {
            most = std::max(most, std::abs(rung[n]));
        }
        return most;
    };
    // The first window starts at 480 to skip the impulse itself, and the lower bound rules out a
    // silent filter passing the comparison below.
    EXPECT_GT(peak(480), 0.01f);
    EXPECT_NEAR(peak(rung.size() - 480), peak(480), 1.0e-3f * peak(480));

    // +20 dB divides L by 10.
    FilterRig limited(1, 1, 4, LOWPASS);
    limited.setControls(3000.0f, 4.0f);
    using Scratch = SvfFilterAtomProcessor::Scratch;
    SvfFilterAtomProcessor& filter = limited.filter();
    // Each call sets its own clip gain before it computes L, so the result does not depend on the
    // order in which the arguments of the check below are evaluated.
    const auto limitAt = [&](float clipGain) {
        engine::Arguments gain;
        gain.addFloat(clipGain);
        filter.handleMessage(SvfFilterAtomProcessor::CLIP_GAIN_MESSAGE, &gain);
        engine::AudioBuffer& limit = *filter.freshScratch(Scratch::L_SCRATCH);
        filter.computeLimitedCoefficients<1>(&limited.context(), BLOCK, *filter.freshScratch(Scratch::G_SCRATCH),
                                             *filter.freshScratch(Scratch::K_SCRATCH),
                                             *filter.freshScratch(Scratch::A_SCRATCH), limit);
        return limit.getSamples()[0];
    };
    // 20 dB is an amplitude ratio of 10, and L falls by that ratio once, not by its square.
    EXPECT_NEAR(limitAt(SvfFilterAtomProcessor::clipGainOf(20.0)), limitAt(1.0f) / 10.0f, 1.0e-6f * limitAt(1.0f));
}

TEST(SvfFilterTwelveDbTest, TheAvx2AndScalarLoopsGiveTheSameBits)
{
    std::mt19937 random(181);
    // The scope spans both loops, so they meet denormals under the same flags.
    const engine::RealtimeFloatScope flushed(engine::FloatControlWord::FLUSH_TO_ZERO | engine::FloatControlWord::DENORMALS_ARE_ZERO);
    for (const engine::SvfTap tap : {engine::SvfTap::LOWPASS, engine::SvfTap::HIGHPASS}) {
        for (const std::uint32_t lanes : {1u, 2u, 4u}) {
            for (std::uint32_t steps = 1; steps <= 4; ++steps) {
                for (const bool limited : {false, true}) {
                    for (const std::uint32_t frames : {0u, 1u, 5u, 1024u}) {
                        const svf_tests::LoopBlock block(random, frames, lanes);
                        alignas(16) float states[2][16];
                        std::vector<float> outputs[2];
                        for (int build = 0; build < 2; ++build) {
                            // Both builds start from the same states. Slots 12 to 15 are the limit
                            // gains and get 0.5, a value inside their range of 0.1 to 1.
                            for (int i = 0; i < 16; ++i) states[build][i] = i < 12 ? 0.01f * static_cast<float>(i) : 0.5f;
                            // Four extra floats follow the block and everything is preset to -7.
                            // The comparison covers them too, so a write past the end by only one
                            // of the loops shows, even for 0 frames.
                            outputs[build].assign(frames * lanes + 4, -7.0f);
                            const auto loop = build == 0 ? engine::svfLoop(tap, lanes, steps, limited, lanes)
                                                         : engine::scalarSvfLoop(tap, lanes, steps, limited, lanes);
                            ASSERT_NE(loop, nullptr);
                            loop(block.runInto(outputs[build].data(), lanes, states[build]));
                        }
                        // Comparing memory is stricter than comparing floats: it tells -0 from 0
                        // and accepts NaNs only when their bits agree.
                        ASSERT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(float)), 0)
                            << lanes << " lanes, " << steps << " steps, " << frames << " frames";
                        ASSERT_EQ(std::memcmp(states[0], states[1], sizeof(states[0])), 0);
                    }
                }
            }
        }
    }
}

TEST(SvfFilterTwelveDbTest, TheGuardClearsTheNaNThatANaNResonanceInTheR2ModePutsIntoTheState)
{
    FilterRig rig(1, 1, 0, LOWPASS);
    rig.message(SvfFilterAtomProcessor::RESONANCE_MODE_MESSAGE, 1);
    // In the R2 mode the resonance is itself the damping, so the NaN enters the state with the
    // first frame.
    rig.setControls(1000.0f, std::numeric_limits<float>::quiet_NaN());
    const std::vector<float> in{0.5f, 0.25f, -0.5f};
    const std::vector<float> out = rig.run(in);
    // NaN equals nothing, itself included, so this equality also proves that none is left in the
    // output.
    EXPECT_EQ(out, in) << "the block passes through";
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(rig.filter().getFilterState()[i], 0.0f) << i;
    }
}

} // namespace
} // namespace kst::common_atoms::svf_twelve_db_tests
