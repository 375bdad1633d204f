/*
 * Tests the biquad coefficient calculation in two ways. The first tests call the static
 * computeCoefficients and compare its result with sets from designBiquad and identityBiquad, or
 * expect no result at all. The later ones run the whole processor block by block in a
 * CoefficientRig, which keeps every new record with its frame counted from the start, so a test
 * can check when a set was written as well as its values. A rig needs its three inputs connected
 * before it runs, and later checks depend on which inputs and sets came earlier in the same run.
 */
#include "engine/processors/BiquadCoeffProcessor.h"

#include "engine/processors/tests/BiquadCoeffTestSupport.h"
#include "engine/processors/tests/BiquadDesign.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace engine::tests {

namespace {

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Leaves out the time and the transition length, since the design helpers leave them at 0 while
// the processor fills in its own. The comparison allows only a few units in the last place, so
// designBiquad has to compute in double precision with practically the same formulas.
void expectCoefficients(const BiquadEvent& actual, const BiquadEvent& expected)
{
    EXPECT_DOUBLE_EQ(actual.a1, expected.a1);
    EXPECT_DOUBLE_EQ(actual.a2, expected.a2);
    EXPECT_DOUBLE_EQ(actual.b0, expected.b0);
    EXPECT_DOUBLE_EQ(actual.b1, expected.b1);
    EXPECT_DOUBLE_EQ(actual.b2, expected.b2);
}

TEST(BiquadCoeffProcessorTest, CoefficientsOfTheLandmarkRequests)
{
    using P = BiquadCoeffProcessor;
    const BiquadEvent identity = identityBiquad();
    struct Case {
        std::int32_t type;
        double frequency;
        double gain;
        double q;
        BiquadEvent expected;
    };
    // Half of the 48000 Hz sample rate is 24000 Hz. At 30000 Hz a low-pass lets everything through
    // and gives the identity, while a high-pass lets nothing through and gives five zeros. An
    // all-pass outside the range, below 0 or above 24000, is the identity too. The high-pass with
    // gain 0.5 expects the plain design, so gain has no effect on that shape.
    const Case cases[] = {
        {P::LOW_PASS, 1000.0, 1.0, 0.7071, designBiquad(BiquadShape::LOW_PASS, 1000.0, 0.7071, 48000.0)},
        {P::HIGH_PASS, 300.0, 0.5, 2.0, designBiquad(BiquadShape::HIGH_PASS, 300.0, 2.0, 48000.0)},
        {P::LOW_PASS, 30000.0, 1.0, 0.7071, identity},
        {P::HIGH_PASS, 30000.0, 1.0, 0.7071, BiquadEvent{0, 0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {P::ALL_PASS, -10.0, 1.0, 0.7071, identity},
        {P::ALL_PASS, 25000.0, 1.0, 0.7071, identity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.frequency << " Hz");
        const std::optional<BiquadEvent> actual = P::computeCoefficients(c.type, c.frequency, c.gain, c.q, 48000.0);
        // Stops the test here on an empty result, because the next line dereferences it.
        ASSERT_TRUE(actual.has_value());
        expectCoefficients(*actual, c.expected);
    }
    // A gain of exactly 1 makes the peaking and shelving filters the identity, whatever the rest.
    for (const std::int32_t type : {P::PEAKING, P::PEAKING_TOO, P::LOW_SHELF, P::HIGH_SHELF}) {
        // The Q of -1 shows that a gain of 1 decides the result before Q matters: the same kind of
        // Q makes a band-pass give no coefficients in the next test.
        for (const double q : {0.1, 10.0, -1.0}) {
            expectCoefficients(*P::computeCoefficients(type, 1234.0, 1.0, q, 48000.0), identity);
        }
    }
    // Type 5 is the peaking filter again.
    expectCoefficients(*P::computeCoefficients(P::PEAKING_TOO, 1234.0, 3.0, 0.8, 48000.0),
                       *P::computeCoefficients(P::PEAKING, 1234.0, 3.0, 0.8, 48000.0));
    // The angle form of alpha is defined at frequency 0.
    for (const std::int32_t type : {P::BAND_PASS, P::ALL_PASS, P::NOTCH, P::LOW_SHELF, P::HIGH_SHELF}) {
        EXPECT_TRUE(P::computeCoefficients(type, 0.0, 2.0, 0.7, 48000.0).has_value()) << type;
    }
}

TEST(BiquadCoeffProcessorTest, InputsWithoutFiniteCoefficientsGiveNone)
{
    using P = BiquadCoeffProcessor;
    struct Case {
        std::int32_t type;
        double frequency;
        double gain;
        double q;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Covers a zero, negative or NaN Q, a gain that is zero, negative, NaN or infinite, and a
    // frequency that is NaN, infinite or negative. The low-pass at -100 Hz is refused, whereas the
    // all-pass at -10 Hz above gives the identity, so the treatment of a frequency out of range
    // depends on the type.
    const Case cases[] = {{P::LOW_PASS, 1000.0, 1.0, 0.0},   {P::BAND_PASS, 1000.0, 1.0, -2.0},
                          {P::NOTCH, nan, 1.0, 1.0},         {P::HIGH_PASS, 1000.0, 1.0, nan},
                          {P::PEAKING, 1000.0, 0.0, 1.0},    {P::LOW_SHELF, 1000.0, -2.0, 1.0},
                          {P::HIGH_SHELF, 1000.0, nan, 1.0}, {P::PEAKING, 1000.0, infinity, 1.0},
                          {P::LOW_PASS, -100.0, 1.0, 0.7},   {P::NOTCH, infinity, 1.0, 1.0}};
    for (const Case& c : cases) {
        EXPECT_FALSE(P::computeCoefficients(c.type, c.frequency, c.gain, c.q, 48000.0).has_value())
            << "type " << c.type << ", f " << c.frequency << ", gain " << c.gain << ", q " << c.q;
    }
}

TEST(BiquadCoeffProcessorDeathTest, AnUnknownTypeIsAnIllegalState)
{
    EXPECT_DEATH(BiquadCoeffProcessor::computeCoefficients(9, 1000.0, 1.0, 1.0, 48000.0),
                 "Illegal state: Unknown FilterType: 9");
}

TEST(BiquadCoeffProcessorTest, PerFrameChangesAreCheckedEvery513Frames)
{
    // The frequency differs at every frame, so each check finds a change and writes. Checks fall
    // at 0, 513, 1026, 1539, 2052 and 2565; the next would be 3078, past the 3000 frames, which
    // leaves six records whatever the block size.
    forEachSetup([](const TestSetup& setup) {
        std::vector<float> sweep;
        for (int frame = 0; frame < 3000; ++frame) {
            sweep.push_back(200.0f + static_cast<float>(frame));
        }
        CoefficientRig rig(setup, AtomFilterType::LOWPASS);
        rig.connect(rig.harness.addAudioSource(1, sweep), rig.harness.addConstantSource({1.0f}),
                    rig.harness.addConstantSource({0.7f}));
        rig.run(3000);
        ASSERT_EQ(rig.written.size(), 6u);
        for (std::size_t i = 0; i < rig.written.size(); ++i) {
            const WrittenCoefficients& w = rig.written[i];
            EXPECT_EQ(w.frame, 513 * i);
            // The first set has no earlier one to move from and applies at once; each later one is
            // reached over 512 frames, which end before the next check 513 frames on.
            EXPECT_EQ(w.event.transitionFrames, i == 0 ? 0 : 512);
            // The inputs are read at the frame of the check itself: the record at 513 is designed
            // for 200 + 513 = 713 Hz. Q is written as 0.7f because the source carries single
            // precision, and the double 0.7 would give slightly different coefficients.
            expectCoefficients(w.event, designBiquad(BiquadShape::LOW_PASS, sweep[w.frame], 0.7f, setup.sampleRate));
        }
        EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
    });
}

TEST(BiquadCoeffProcessorTest, ATypeChangeAloneWritesAtTheNextCheckAndUnchangedInputsNothing)
{
    forEachSetup([](const TestSetup& setup) {
        CoefficientRig rig(setup, AtomFilterType::LOWPASS);
        rig.connectConstants(1000.0f, 2.0f, 0.7f);
        rig.setType(1500, AtomFilterType::HIGHPASS);
        rig.run(4000);
        ASSERT_EQ(rig.written.size(), 2u);
        EXPECT_EQ(rig.written[0].frame, 0u);
        // Blocks of unchanged constants end at once and leave the next check at the next block's start.
        EXPECT_LE(rig.written[1].frame, 1500u);
        // Together with the line above, this places the write no later than the change and less
        // than a block before it. With blocks of 64 frames from frame 0, the block holding 1500
        // starts at 1472, and 1472 + 64 = 1536 is past 1500.
        EXPECT_GT(rig.written[1].frame + setup.blockFrames, 1500u);
        EXPECT_EQ(rig.written[1].event.transitionFrames, 512);
        expectCoefficients(rig.written[1].event, designBiquad(BiquadShape::HIGH_PASS, 1000.0, 0.7f, setup.sampleRate));
    });
}

TEST(BiquadCoeffProcessorTest, RefusedInputsWriteNothingAndTheFirstGoodSetAppliesAtOnce)
{
    // The checks at 0 and 513 meet a Q of 0 and the one at 1026 meets NaN, so the first usable Q
    // is seen at 1539. The gain of 4 matters: at a gain of 1 the peaking filter is the identity
    // even for a Q of -1.
    std::vector<float> q(2000, 0.0f);
    std::fill(q.begin() + 600, q.begin() + 1200, NOT_A_NUMBER);
    std::fill(q.begin() + 1200, q.end(), 2.0f);
    CoefficientRig rig({44100.0, 64, 0}, AtomFilterType::PEAK);
    rig.connect(rig.harness.addConstantSource({500.0f}), rig.harness.addConstantSource({4.0f}),
                rig.harness.addAudioSource(1, q));
    rig.run(2000);
    ASSERT_EQ(rig.written.size(), 1u);
    EXPECT_EQ(rig.written[0].frame, 1539u);
    // Refused sets do not count as a set to move from, so this one still applies without a
    // transition.
    EXPECT_EQ(rig.written[0].event.transitionFrames, 0);
}

} // namespace

} // namespace engine::tests
