// The state-variable filter's other types: the bandpass, notch, allpass, bell and shelves against the cookbook's
// prewarped bilinear filters, their sub-stepped figures and identities, the bell's and shelves' unity copy and
// what it leaves alone, the two-stage slopes' lanes, delay and response, and the AVX2 and scalar loops' bits for
// every tap with type changes between blocks.
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/atoms/tests/SvfFilterRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/SvfLoops.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kst::common_atoms::svf_tests {
namespace {

/// The cookbook's analog prototypes (Q = 1/k; the bell's A = √G) through the bilinear transform prewarped at the
/// cutoff, at f.
std::complex<double> cookbookResponse(std::int32_t type, double f, double cutoff, double k, double gain)
{
    // Normalised so that s is 0 at 0 Hz and exactly i at the cutoff, where s² + 1 vanishes. There
    // the bandpass gives 1/k, the notch 0 and the allpass −1, whatever the cutoff is.
    const std::complex<double> s(0.0, std::tan(M_PI * f / RATE) / std::tan(M_PI * cutoff / RATE));
    const std::complex<double> damped = s * s + k * s + 1.0;
    // The shelves' denominator has its damping fixed at 1, so k does not reach them and only the
    // gain shapes their response.
    const std::complex<double> unit = s * s + s + 1.0;
    const double root = std::sqrt(gain);
    switch (type) {
    case BANDPASS: return s / damped;
    case NOTCH: return (s * s + 1.0) / damped;
    case ALLPASS: return (s * s - k * s + 1.0) / damped;
    // At the cutoff only the middle terms remain, and their ratio is root · root = G: gain 4 gives
    // a root of 2 and k cancels out. Far from the cutoff the s² and 1 terms dominate and the
    // response tends to 1.
    case BELL: return (s * s + s * (root * k) + 1.0) / (s * s + s * (k / root) + 1.0);
    // G multiplies the terms that survive at s = 0, so DC is raised by G and high frequencies tend
    // to 1.
    case LOW_SHELF: return (s * s + gain * s + gain) / unit;
    // The high shelf mirrors the low one: 1 at DC and G towards high frequencies. Any type without
    // a case of its own lands here too, so a new type needs a case above.
    default: return (gain * s * s + gain * s + 1.0) / unit;
    }
}

// The same count, seed and amplitude give the same samples, so two rigs can be fed identical input
// by repeating the seed. Tests use different seeds where the blocks should differ.
std::vector<float> noise(std::size_t count, std::uint32_t seed, float amplitude = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> audio(-amplitude, amplitude);
    std::vector<float> values(count);
    for (float& x : values) x = audio(random);
    return values;
}

// Float comparison treats −0.0 and 0.0 as equal; their bits differ, which lets a test require that
// a copy kept the sign of zero.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The inverse of bitsOf, used to step through the floats next to 1, whose bits are 0x3F800000.
float floatOf(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Each case is measured with a sine and compared with the analytic response as a complex number,
// so magnitude and phase are both held to the reference.
TEST(SvfFilterShapesTest, AtFactorOneEachTypeIsTheCookbooksPrewarpedBilinearFilter)
{
    struct Case {
        std::int32_t type;
        float q;
        float gain;
    };
    const Case cases[] = {{BANDPASS, 0.707f, 1.0f}, {BANDPASS, 4.0f, 1.0f}, {NOTCH, 0.707f, 1.0f},
                          {NOTCH, 2.0f, 1.0f},      {ALLPASS, 0.707f, 1.0f}, {ALLPASS, 3.0f, 1.0f},
                          {BELL, 1.0f, 4.0f},       {BELL, 2.0f, 0.25f},     {LOW_SHELF, 1.0f, 3.0f},
                          {HIGH_SHELF, 1.0f, 3.0f}};
    for (const Case& c : cases) {
        for (const double f : {50.0, 300.0, 700.0, 900.0, 1000.0, 1100.0, 1500.0, 3000.0, 8000.0, 15000.0}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", Q " + std::to_string(c.q) + ", " + std::to_string(f) +
                         " Hz");
            // A new rig for every frequency, so that no ringing from the previous sine enters the
            // measurement.
            FilterRig rig(1, 1, 0, c.type);
            rig.setControls(1000.0f, c.q);
            rig.setGain(c.gain);
            // The rig's resonance input holds Q here, while the reference takes damping, hence
            // 1/Q.
            const std::complex<double> expected = cookbookResponse(c.type, f, 1000.0, 1.0 / c.q, c.gain);
            const std::complex<double> measured = measuredResponse(rig, f);
            // The tolerance is relative above a magnitude of 1 and absolute below it: a bell peak
            // of 4 may be off by 4e-4, a response near 0 by 1e-4.
            EXPECT_NEAR(std::abs(measured), std::abs(expected), 1.0e-4 * std::max(1.0, std::abs(expected)));
            // At the notch's centre the expected value is practically 0, where a phase means
            // nothing and the quotient would blow up.
            if (std::abs(expected) > 1.0e-3) {
                // The argument of the quotient is taken, not the difference of two arguments,
                // which could jump by 2π when the allpass sits near ±π.
                EXPECT_NEAR(std::arg(measured / expected), 0.0, 1.0e-4);
            }
            if (c.type == ALLPASS) {
                EXPECT_NEAR(std::abs(measured), 1.0, 1.0e-5);
            }
        }
    }

    // A sine at the frequency of the block's g: the notch cancels it, the allpass inverts it.
    FilterRig probe(1, 1, 0, NOTCH);
    SvfFilterAtomProcessor& filter = probe.filter();
    using Scratch = SvfFilterAtomProcessor::Scratch;
    // Asks the filter itself for the coefficients of the rig's default 1000 Hz cutoff, because the
    // float g it runs with need not be the exact tangent.
    engine::AudioBuffer& g = *filter.freshScratch(Scratch::G_SCRATCH);
    filter.computeCoefficients<1>(&probe.context(), BLOCK, g, *filter.freshScratch(Scratch::K_SCRATCH),
                                  *filter.freshScratch(Scratch::A_SCRATCH));
    // Inverts g = tan(π f0 / RATE). The null lies at this frequency, perhaps a hair away from 1000
    // Hz, and only a sine placed exactly there can meet a bound as tight as 1e-6.
    const double f0 = std::atan(static_cast<double>(g.getSamples()[0])) * RATE / M_PI;
    EXPECT_LT(std::abs(measuredResponse(probe, f0)), 1.0e-6);
    FilterRig inverting(1, 1, 0, ALLPASS);
    // f0 came from the notch's rig but holds here as well, since both rigs keep the constructor's
    // cutoff of 1000 Hz.
    EXPECT_NEAR(measuredResponse(inverting, f0).real(), -1.0, 1.0e-5);

    // The figures: 1/k in phase at the cutoff; the bell's G at the cutoff and nearly 1 a decade below; the
    // shelves' G, √((G − 1)² + G²) and 1.
    FilterRig band(1, 1, 0, BANDPASS);
    band.setControls(1000.0f, 4.0f);
    const std::complex<double> peak = measuredResponse(band, 1000.0);
    EXPECT_NEAR(peak.real(), 4.0, 4.0e-4);
    EXPECT_NEAR(peak.imag(), 0.0, 4.0e-4);
    FilterRig bell(1, 1, 0, BELL);
    bell.setGain(4.0f);
    EXPECT_NEAR(std::abs(measuredResponse(bell, 1000.0)), 4.0, 4.0e-4);
    // The margin is needed: at a tenth of the cutoff the prototype with gain 4 and k = 1 still
    // gives about 1.019.
    EXPECT_NEAR(std::abs(measuredResponse(bell, 100.0)), 1.0, 0.02);
    for (const std::int32_t type : {LOW_SHELF, HIGH_SHELF}) {
        FilterRig shelf(1, 1, 0, type);
        shelf.setGain(3.0f);
        // Sixteen blocks of a constant 1 let the transient die out, so the last sample is the DC
        // gain.
        const float dc = shelf.runLong(std::vector<float>(BLOCK * 16, 1.0f)).back();
        EXPECT_NEAR(dc, type == LOW_SHELF ? 3.0f : 1.0f, 1.0e-4f);
        // For G = 3 the formula gives √(2² + 3²) = √13, about 3.606, the same for both shelves.
        EXPECT_NEAR(std::abs(measuredResponse(shelf, 1000.0)), std::sqrt(13.0), 1.0e-3);
        EXPECT_NEAR(std::abs(measuredResponse(shelf, 20000.0)), type == LOW_SHELF ? 1.0 : 3.0, 0.02);
    }
}

// Every sub-step sees the same input sum, so the cutoff is no longer exact: figures of a float64 run of the
// recurrence with the exact tangent.
TEST(SvfFilterShapesTest, SubSteppedBandNotchAndAllpassKeepTheirFiguresAtTheCutoff)
{
    // Magnitude measured at the cutoff itself, where without sub-steps the notch would be 0 and
    // the allpass 1.
    const auto at = [](std::int32_t type, std::int32_t factor, float cutoff, float q) {
        FilterRig rig(1, factor, 0, type);
        rig.setControls(cutoff, q);
        return std::abs(measuredResponse(rig, cutoff));
    };
    EXPECT_NEAR(at(BANDPASS, 2, 15000.0f, 1.0f), 0.5305, 2.0e-3);
    // Both tables are indexed by factor − 2, so factor 3 reads 0.0031078 at 1000 Hz and 0.29665 at
    // 10000 Hz. The notch's residue grows with the factor and much more with the cutoff.
    const double nearDc[] = {0.0026233, 0.0031078, 0.0032773};
    const double nearNyquist[] = {0.26101, 0.29665, 0.30838};
    for (std::int32_t factor = 2; factor <= 4; ++factor) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        EXPECT_NEAR(at(NOTCH, factor, 1000.0f, 0.707f), nearDc[factor - 2], 2.0e-5);
        EXPECT_NEAR(at(NOTCH, factor, 10000.0f, 0.707f), nearNyquist[factor - 2], 2.0e-3);
        EXPECT_NEAR(at(ALLPASS, factor, 1000.0f, 1.0f), 0.995, 1.0e-3);
        EXPECT_NEAR(at(ALLPASS, factor, 1000.0f, 0.707f), 0.995, 1.0e-3);
    }
    // The loss grows with frequency: 0.995 at 1000 Hz has become 0.4435 at a quarter of the sample
    // rate.
    EXPECT_NEAR(at(ALLPASS, 2, 12000.0f, 1.0f), 0.4435, 2.0e-3);
}

TEST(SvfFilterShapesTest, NoDampingPassesNotchAndAllpassExactlyTheBandDecaysAndAnImpulseGivesOneLessKA)
{
    const std::vector<float> signal = noise(BLOCK * 2, 3);
    for (std::int32_t factor = 1; factor <= 4; ++factor) {
        for (const std::int32_t type : {NOTCH, ALLPASS}) {
            SCOPED_TRACE("factor " + std::to_string(factor) + ", type " + std::to_string(type));
            FilterRig rig(1, factor, 0, type);
            // Run with the default damping first, to leave energy in the state. From an empty
            // state the equality below would say much less.
            rig.runLong(signal);
            // In this mode the resonance input is the damping itself, so the 0 sent next means k =
            // 0, which a Q could not express.
            rig.message(SvfFilterAtomProcessor::RESONANCE_MODE_MESSAGE, 1);
            rig.setControls(3000.0f, 0.0f);
            EXPECT_NE(rig.state()[4], 0.0f) << "the band state rings on";
            // Both taps subtract a multiple of k · band from the input. With k = 0 that term is 0
            // however large the band is, so the output must equal the input exactly, not just
            // closely.
            EXPECT_EQ(rig.runLong(signal), signal);
        }
        SCOPED_TRACE("factor " + std::to_string(factor) + ", bandpass");
        FilterRig dc(1, factor, 0, BANDPASS);
        EXPECT_NEAR(dc.runLong(std::vector<float>(BLOCK * 16, 1.0f)).back(), 0.0f, 1.0e-5f);
        // The same DC check with a constant input buffer in place of per-sample values. runAsIs
        // keeps the block length of 256 frames left by the last block of runLong.
        dc.input().setConstant(0.5f);
        for (int block = 0; block < 16; ++block) dc.runAsIs();
        EXPECT_NEAR(dc.runAsIs().back(), 0.0f, 1.0e-5f);
        FilterRig nyquist(1, factor, 0, BANDPASS);
        // A signal at half the sample rate: each sample cancels the one before it, so the sum of
        // neighbouring inputs that drives the filter is 0 after the first frame.
        std::vector<float> alternating(BLOCK * 16);
        for (std::size_t n = 0; n < alternating.size(); ++n) alternating[n] = n % 2 == 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(nyquist.runLong(alternating).back(), 0.0f, 1.0e-5f);
    }

    const auto g = static_cast<float>(std::tan(M_PI * 1000.0 / RATE));
    // The 2 is the damping for Q 0.5. With g about 0.0655, a is about 0.0577, which is the band
    // after a unit impulse.
    const float a = g / (1.0f + g * (g + 2.0f));
    for (const std::int32_t type : {NOTCH, ALLPASS}) {
        FilterRig impulse(1, 1, 0, type);
        impulse.setControls(1000.0f, 0.5f);
        // The notch takes off k · a and the allpass twice that: with k = 2, about 0.885 and 0.769.
        EXPECT_NEAR(impulse.run({1.0f, 0.0f})[0], type == NOTCH ? 1.0f - 2.0f * a : 1.0f - 4.0f * a, 1.0e-6f);
        // soft_limit's first frame scales the band away: the input itself.
        FilterRig limited(1, 1, SOFT_LIMIT, type);
        EXPECT_EQ(limited.run({0.5f, 0.25f})[0], 0.5f);
    }
    FilterRig limitedBand(1, 1, SOFT_LIMIT, BANDPASS);
    // The bandpass outputs the band alone, so the first frame scaled away leaves exactly 0.
    EXPECT_EQ(limitedBand.run({0.5f, 0.25f})[0], 0.0f);
}

/// Runs a bell or shelf block at gain 4 and a two-stage one, so that every vector of the state is worth keeping.
void prime(FilterRig& rig, std::int32_t type)
{
    // The rig must already be set to the bell, shelf or other type under test, because the first
    // block runs with whatever type it holds.
    const auto channels = static_cast<std::uint32_t>(rig.input().getChannelCount());
    rig.setGain(4.0f);
    rig.run(noise(BLOCK * channels, 5));
    // The two-stage block fills the parts of the state that a bell or shelf does not write. The
    // type is restored afterwards, but the gain stays at 4, so callers set the gain they need.
    rig.setType(LOWPASS24);
    rig.run(noise(BLOCK * channels, 6));
    rig.setType(type);
}

TEST(SvfFilterShapesTest, AConstantUnityGainCopiesTheInputAndLeavesTheStateAndAnythingElseFilters)
{
    for (const std::int32_t type : {BELL, LOW_SHELF, HIGH_SHELF}) {
        // Walks the adjacent floats around 1. Spacing is 2⁻²⁴ below 1 and 2⁻²³ above it.
        for (std::uint32_t bits = 0x3F7FFFFD; bits <= 0x3F800003; ++bits) {
            SCOPED_TRACE("type " + std::to_string(type) + ", gain bits " + std::to_string(bits));
            // Two floats either side of 1 still count as unity, from 1 − 2⁻²³ to 1 + 2⁻²²; the
            // third one on each side must filter.
            const bool unity = bits != 0x3F7FFFFD && bits != 0x3F800003;
            FilterRig rig(2, 1, 0, type);
            prime(rig, type);
            const std::vector<float> before = rig.state();
            rig.setGain(floatOf(bits));
            const std::vector<float> in = noise(BLOCK * 2, 9);
            const std::vector<float> out = rig.run(in);
            // Comparing the two booleans tests both directions: unity must copy exactly, and the
            // nearest gain outside it must change the output.
            EXPECT_EQ(out == in, unity);
            EXPECT_EQ(rig.state() == before, unity);
            rig.input().setConstant(-0.0f);
            // Written after setConstant, which would otherwise overwrite it. The input frame is
            // now −0.0 on channel 0 and 0.75 on channel 1.
            rig.input().getSamples()[1] = 0.75f;
            const std::vector<float> constant = rig.runAsIs();
            EXPECT_EQ(rig.output().isConstant(), unity);
            if (unity) {
                // The constant output must repeat that frame across a whole vector, and −0.0 must
                // keep its sign, which is why bits are compared.
                for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
                    EXPECT_EQ(bitsOf(rig.output().getSamples()[k]), bitsOf(k % 2 == 0 ? -0.0f : 0.75f)) << k;
                }
            }
        }
        // A per-sample gain of 1 filters: m or G − 1 is 0, and the states decay.
        FilterRig perSample(1, 1, 0, type);
            prime(perSample, type);
        const std::vector<float> before = perSample.state();
        std::fill(perSample.gain().getSamples(), perSample.gain().getSamples() + BLOCK, 1.0f);
        // Stride 1 marks the gain as per-sample. Although every value is 1, the block is then
        // filtered and not copied.
        perSample.gain().setStride(1);
        perSample.run(noise(BLOCK, 10));
        EXPECT_NE(perSample.state(), before);
    }

    // The copy reads a narrower input as the pass-through does: a pair into four channels, the rest 0.
    FilterRig narrow(4, 1, 0, BELL, 2);
    const std::vector<float> pair = noise(BLOCK * 2, 19);
    const std::vector<float> copied = narrow.run(pair);
    for (std::uint32_t n = 0; n < BLOCK; ++n) {
        // The rig's default gain of 1 selects the copy. Output frame 2, for example, must be
        // pair[4], pair[5], 0, 0.
        const std::vector<float> frame(copied.begin() + 4 * n, copied.begin() + 4 * n + 4);
        ASSERT_EQ(frame, (std::vector<float>{pair[2 * n], pair[2 * n + 1], 0.0f, 0.0f})) << n;
    }

    // A block of no frames on the filter path keeps the state and makes the output per-sample.
    for (const std::int32_t type : {BANDPASS, NOTCH, ALLPASS, BELL, LOW_SHELF, HIGH_SHELF, LOWPASS24, BANDPASS12}) {
        FilterRig empty(2, 3, SOFT_LIMIT, type);
        prime(empty, type);
        // Any gain other than unity keeps the bell and the shelves off the copy path; the other
        // types do not need it.
        empty.setGain(2.0f);
        const std::vector<float> before = empty.state();
        empty.run({});
        EXPECT_EQ(empty.state(), before) << type;
        EXPECT_EQ(empty.output().getStride(), 2) << type;
    }

    // Every channel of a constant gain takes part: (1, 2) filters the shelves with G 1 from channel 0 on both.
    FilterRig shelf(2, 1, 0, LOW_SHELF);
            prime(shelf, LOW_SHELF);
    engine::AudioOutport stereo(BLOCK, 2);
    for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
        stereo.getBuffer()->getSamples()[k] = k % 2 == 0 ? 1.0f : 2.0f;
    }
    // Stride 0 makes this pair one constant frame, 1 for channel 0 and 2 for channel 1.
    stereo.getBuffer()->setStride(0);
    shelf.connectGain(&stereo);
    const std::vector<float> before = shelf.state();
    const std::vector<float> in = noise(BLOCK * 2, 11);
    // The output alone cannot tell a copy from a shelf at G = 1, since both return the input. The
    // changed state below shows that the filter ran.
    EXPECT_EQ(shelf.run(in), in);
    EXPECT_NE(shelf.state(), before);
}

TEST(SvfFilterShapesTest, TheShelvesLeaveTheLimitAndTwoStageVectorsAloneReadGainChannelZeroAndCutAtGainZero)
{
    for (const std::int32_t type : {LOW_SHELF, HIGH_SHELF}) {
        FilterRig rig(4, 1, 0, type);
            prime(rig, type);
        const std::vector<float> before = rig.state();
        rig.setGain(2.0f);
        rig.run(noise(BLOCK * 4, 12));
        const std::vector<float> after = rig.state();
        // The first 12 floats are the vectors a shelf may change. Those from 12 on must survive
        // it, and prime has filled them so that a stray write shows.
        EXPECT_EQ(std::vector<float>(after.begin() + 12, after.end()), std::vector<float>(before.begin() + 12, before.end()));
        EXPECT_NE(after, before);

        // A four-channel per-sample gain: channel 0's for every channel.
        FilterRig wide(4, 2, 0, type);
        FilterRig mono(4, 2, 0, type);
        engine::AudioOutport gains(BLOCK, 4);
        float* samples = gains.getBuffer()->getSamples();
        for (std::uint32_t n = 0; n < BLOCK; ++n) {
            // Channel 0's gain rises from 0.5 to almost 1.5 over the block. The 9 on the other
            // channels would be plainly audible in the output if it were read.
            samples[4 * n] = 0.5f + static_cast<float>(n) / BLOCK;
            samples[4 * n + 1] = samples[4 * n + 2] = samples[4 * n + 3] = 9.0f;
            mono.gain().getSamples()[n] = samples[4 * n];
        }
        gains.getBuffer()->setStride(4);
        mono.gain().setStride(1);
        wide.connectGain(&gains);
        const std::vector<float> in = noise(BLOCK * 4, 13);
        EXPECT_EQ(wide.run(in), mono.run(in));
    }

    // G 0 leaves the other side: the low shelf gives the high output, the high shelf the low one (damping 1).
    const std::vector<float> in = noise(BLOCK, 14);
    // With G = 0 the low shelf's numerator shrinks to s² and the high shelf's to 1, the highpass
    // and the lowpass. The references keep the default resonance of 1, which matches the shelves'
    // fixed damping.
    for (const auto& [shelf, plain] : {std::pair{LOW_SHELF, HIGHPASS}, {HIGH_SHELF, LOWPASS}}) {
        FilterRig cut(1, 3, 0, shelf);
        cut.setGain(0.0f);
        FilterRig reference(1, 3, 0, plain);
        const std::vector<float> out = cut.run(in);
        const std::vector<float> expected = reference.run(in);
        for (std::size_t n = 0; n < in.size(); ++n) {
            ASSERT_NEAR(out[n], expected[n], 1.0e-6f) << n;
        }
    }
}

TEST(SvfFilterShapesTest, TheBellIgnoresFactorAndModeRoundsAlikeInEveryLayoutAndCutsDeepAtGainZero)
{
    const std::vector<float> mono = noise(BLOCK, 15);
    FilterRig one(1, 1, 0, BELL);
    one.setGain(3.0f);
    const std::vector<float> expected = one.run(mono);
    FilterRig four(1, 4, 0, BELL);
    four.message(SvfFilterAtomProcessor::RESONANCE_MODE_MESSAGE, 1);
    four.setGain(3.0f);
    EXPECT_EQ(four.run(mono), expected);
    for (const std::uint32_t channels : {2u, 4u}) {
        FilterRig wide(channels, 1, 0, BELL);
        wide.setGain(3.0f);
        std::vector<float> frames(BLOCK * channels);
        for (std::uint32_t n = 0; n < BLOCK; ++n) {
            // Channel 0 carries the mono signal and the others a different one, so equality with
            // the mono rig also shows that channels do not mix.
            for (std::uint32_t c = 0; c < channels; ++c) frames[n * channels + c] = c == 0 ? mono[n] : -mono[n] * 0.5f;
        }
        const std::vector<float> out = wide.run(frames);
        for (std::uint32_t n = 0; n < BLOCK; ++n) {
            ASSERT_EQ(out[n * channels], expected[n]) << channels << " channels, frame " << n;
        }
    }
    FilterRig limited(1, 1, SOFT_LIMIT, BELL);
    limited.setGain(3.0f);
    EXPECT_EQ(limited.run({0.5f, 0.25f})[0], 0.5f);

    // Gain 0 and below floor at −120 dB: a deep cut at the cutoff, not a guard that plays the block dry.
    for (const float gain : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        FilterRig cut(1, 1, 0, BELL);
        cut.setGain(gain);
        // A gain of −120 dB is 1e-6, which passes this bound, while a block played dry would
        // measure 1.
        EXPECT_LT(std::abs(measuredResponse(cut, 1000.0)), 1.0e-5) << gain;
        const std::vector<float> state = cut.state();
        EXPECT_NE(state[4], 0.0f) << "the guard did not clear the state";
        for (const float value : state) EXPECT_TRUE(std::isfinite(value));
    }
}

/// z⁻¹·H(z)² in float64: two stages of `steps` sub-steps per frame, damped by √k with a from the full k, the first
/// frame's first sub-step scaled to 0 as a reset soft limit does, no limit after it.
std::vector<double> twoStageModel(std::int32_t type, const std::vector<float>& x, double g, double k, int steps)
{
    // a is derived from the full k although the stages are damped by its root, so the two must not
    // be merged into one damping value.
    const double a = g / (1.0 + g * (g + k));
    // At the cutoff each stage contributes 1/√k, so the pair gives 1/k: for k = 0.5 that is about
    // 1.414 twice, or 2.
    const double kStage = std::sqrt(k);
    double xPrev[2] = {}, s1[2] = {}, s2[2] = {}, yPrev[2] = {};
    std::vector<double> out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        // The second stage reads the first stage's output of the previous frame, which is the z⁻¹
        // of the model.
        const double in[2] = {x[n], yPrev[0]};
        double y[2];
        for (int stage = 0; stage < 2; ++stage) {
            // The sum of this and the last input is formed once per frame and held for all
            // sub-steps.
            const double total = xPrev[stage] + in[stage];
            for (int step = 0; step < steps; ++step) {
                const double u = total - 2.0 * s2[stage];
                // Kept in a temporary because the update of s2 below still needs the old s1.
                const double band = s1[stage] + (a * u - (g + kStage) * 2.0 * a * s1[stage]);
                s2[stage] += g * a * u + 2.0 * a * s1[stage];
                s1[stage] = band;
                if (n == 0 && step == 0) s1[stage] = s2[stage] = 0.0;
            }
            y[stage] = type == LOWPASS24 ? s2[stage]
                       : type == BANDPASS12 ? s1[stage]
                                            : in[stage] - (kStage * s1[stage] + s2[stage]);
            xPrev[stage] = in[stage];
        }
        out[n] = y[1];
        yPrev[0] = y[0];
    }
    return out;
}

TEST(SvfFilterShapesTest, TheTwoStageSlopesRunTwoStagesAFrameApartOnChannelsZeroAndOne)
{
    const std::vector<float> signal = noise(BLOCK * 8, 16, 0.01f);
    for (const std::int32_t type : {LOWPASS24, HIGHPASS24, BANDPASS12}) {
        SCOPED_TRACE("type " + std::to_string(type));
        FilterRig impulse(1, 1, 0, type);
        // The frame of delay between the stages makes the first output exactly 0; the impulse
        // first shows in the second frame.
        const std::vector<float> rung = impulse.run({1.0f, 0.0f, 0.0f});
        EXPECT_EQ(rung[0], 0.0f);
        EXPECT_NE(rung[1], 0.0f);

        FilterRig one(1, 1, 0, type);
        FilterRig two(1, 2, SOFT_LIMIT, type);
        // One rig asks for factor 1 without a limit, the other for factor 2 with the soft limit.
        // Equal output means the slopes run at least two sub-steps and the limit whatever the
        // settings say.
        EXPECT_EQ(one.runLong(signal), two.runLong(signal));

        // Small signals at a +36 dB clip level: the limit stays at 1 and the response is linear.
        for (const std::int32_t factor : {2, 3, 4}) {
            FilterRig linear(1, factor, 0, type);
            linear.setClipGain(SvfFilterAtomProcessor::clipGainOf(36.0));
            linear.setControls(2000.0f, 2.0f);
            const std::vector<float> out = linear.runLong(signal);
            // g belongs to the sub-step rate, so the angle is divided by the factor: at factor 2
            // it is that of 2000 Hz at 96000 Hz.
            const double g = std::tan(M_PI * 2000.0 / RATE / factor);
            const std::vector<double> expected = twoStageModel(type, signal, g, 0.5, factor);
            double peak = 0.0, error = 0.0;
            for (std::size_t n = 0; n < out.size(); ++n) {
                peak = std::max(peak, std::abs(expected[n]));
                error = std::max(error, std::abs(out[n] - expected[n]));
            }
            EXPECT_LT(error, 1.0e-4 * peak) << "factor " << factor;
        }

        // Four channels: 2 and 3 are never read and repeat 0 and 1.
        FilterRig wide(4, 2, 0, type);
        FilterRig other(4, 2, 0, type);
        std::vector<float> frames = noise(BLOCK * 4, 17);
        const std::vector<float> out = wide.run(frames);
        for (std::uint32_t n = 0; n < BLOCK; ++n) {
            frames[4 * n + 2] = std::numeric_limits<float>::quiet_NaN();
            frames[4 * n + 3] = 100.0f;
        }
        EXPECT_EQ(other.run(frames), out);
        for (std::uint32_t n = 0; n < BLOCK; ++n) {
            ASSERT_EQ(out[4 * n + 2], out[4 * n]) << n;
            ASSERT_EQ(out[4 * n + 3], out[4 * n + 1]) << n;
        }
        FilterRig stereo(2, 2, 0, type);
        std::vector<float> pairs(BLOCK * 2);
        for (std::uint32_t n = 0; n < BLOCK; ++n) {
            // Only channels 2 and 3 of frames were overwritten, so channels 0 and 1 still hold
            // what the four-channel rigs were given.
            pairs[2 * n] = frames[4 * n];
            pairs[2 * n + 1] = frames[4 * n + 1];
        }
        const std::vector<float> stereoOut = stereo.run(pairs);
        for (std::uint32_t n = 0; n < BLOCK; ++n) {
            ASSERT_EQ(stereoOut[2 * n], out[4 * n]) << n;
        }

        // A negative R2 damping has no root: the guard clears the state and the block passes through.
        FilterRig negative(1, 1, 0, type);
        negative.message(SvfFilterAtomProcessor::RESONANCE_MODE_MESSAGE, 1);
        negative.setControls(1000.0f, -0.5f);
        const std::vector<float> in = noise(BLOCK, 18);
        EXPECT_EQ(negative.run(in), in);
        EXPECT_EQ(negative.state(), std::vector<float>(SvfFilterAtomProcessor::STATE_FLOATS, 0.0f));
    }
}

TEST(SvfFilterShapesTest, TheAvx2AndScalarLoopsOfEveryTapGiveTheSameBitsAcrossTypeChanges)
{
    using engine::SvfTap;
    const SvfTap taps[] = {SvfTap::LOWPASS,   SvfTap::HIGHPASS,   SvfTap::BANDPASS,           SvfTap::NOTCH,
                           SvfTap::ALLPASS,   SvfTap::BELL,       SvfTap::LOW_SHELF,          SvfTap::HIGH_SHELF,
                           SvfTap::LOWPASS_TWO_STAGE, SvfTap::HIGHPASS_TWO_STAGE, SvfTap::BANDPASS_TWO_STAGE};
    std::mt19937 random(186);
    // The loops are called directly here, without FilterRig::runAsIs, which otherwise sets these
    // modes. Both builds must run under the same ones for their bits to be comparable.
    const engine::RealtimeFloatScope flushed(engine::FloatControlWord::FLUSH_TO_ZERO |
                                             engine::FloatControlWord::DENORMALS_ARE_ZERO);
    // Counts the combinations that exist, so that a loop missing from both builds cannot slip
    // through the null check: 6 fills of 59 loops make 354.
    std::size_t loops = 0;
    // Every way an input fills the lanes: its own width, mono, and a pair into four.
    for (const auto& [lanes, inputChannels] : {std::pair{1u, 1u}, {2u, 1u}, {2u, 2u}, {4u, 1u}, {4u, 2u}, {4u, 4u}}) {
        {
            for (std::uint32_t steps = 1; steps <= 4; ++steps) {
                for (const bool limited : {false, true}) {
                    // Five vectors of four floats for each build. Both start alike and are never
                    // reset between taps, so a difference would carry on into later runs.
                    alignas(16) float states[2][20];
                    for (int build = 0; build < 2; ++build) {
                        for (int i = 0; i < 20; ++i) states[build][i] = i < 12 ? 0.01f * static_cast<float>(i) : 0.5f;
                    }
                    // Each tap in turn on the same state, as type changes between blocks leave it.
                    for (const SvfTap tap : taps) {
                        const engine::SvfLoop avx2 = engine::svfLoop(tap, lanes, steps, limited, inputChannels);
                        const engine::SvfLoop scalar = engine::scalarSvfLoop(tap, lanes, steps, limited, inputChannels);
                        // Some combinations have no loop. The two builds must agree on which ones.
                        ASSERT_EQ(avx2 == nullptr, scalar == nullptr);
                        if (avx2 == nullptr) continue;
                        ++loops;
                        // No frames, a single one, a short odd count and a long run.
                        for (const std::uint32_t frames : {0u, 1u, 5u, 1024u}) {
                            // Drawn once and shared by both builds; drawing inside the loop below
                            // would give them different input.
                            const LoopBlock block(random, frames, inputChannels);
                            std::vector<float> outputs[2];
                            for (int build = 0; build < 2; ++build) {
                                // The four spare floats hold a marker and are part of the
                                // comparison, so a write past the last frame by one build alone is
                                // caught.
                                outputs[build].assign(std::size_t{frames} * lanes + 4, -7.0f);
                                (build == 0 ? avx2 : scalar)(block.runInto(outputs[build].data(), lanes, states[build]));
                            }
                            ASSERT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(),
                                                  outputs[0].size() * sizeof(float)),
                                      0)
                                << "tap " << static_cast<int>(tap) << ", " << lanes << " lanes, " << inputChannels
                                << " input channels, " << steps << " steps, " << frames << " frames";
                            // The state is compared after every block, so a divergence is reported
                            // at the tap that caused it and not at a later one.
                            ASSERT_EQ(std::memcmp(states[0], states[1], sizeof(states[0])), 0);
                        }
                    }
                }
            }
        }
    }
    // Per input fill: five 12 dB taps × 4 factors × hook or not, the bell's two, the shelves' 8, the slopes' 9.
    EXPECT_EQ(loops, std::size_t{6 * (40 + 2 + 8 + 9)});
}

} // namespace
} // namespace kst::common_atoms::svf_tests
