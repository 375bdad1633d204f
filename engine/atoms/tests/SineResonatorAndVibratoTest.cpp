// The sine resonator against a plain model of its control updates, strikes and decay: silence, the first strike,
// triggers in one frame and in a block's last frame, exponential pitch and its flag, decay times of 0, below 0
// and not finite, updates on every eighth frame of the processor's life. The vibrato's triangle: its slope, swing
// and period, a limiting time range, the glide back and the constant 0 at rest, rates that are 0 or not a number.
#include "engine/atoms/SinePhase.h"
#include "engine/atoms/SineResonatorAtomProcessor.h"
#include "engine/atoms/VibratoDelaytimeModulationProcessor.h"
#include "engine/atoms/tests/PortsRig.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::int32_t MONO = 0;
constexpr std::int32_t FLOAT_EVENTS = 9;
constexpr double RATE = 48000.0;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// ---- resonator ---------------------------------------------------------------------------------------------

using ResonatorRig = test::PortsRig<SineResonatorAtomProcessor>;

struct Strike {
    /// In 1/256 frame from the start of the run.
    std::int64_t time;
    // Becomes the amplitude outright, replacing what still rings instead of adding to it.
    float value;
};

/// The resonator's formulas, frame by frame over the run, its control inputs per frame of the run.
struct ResonatorModel {
    // A full turn is 2 to the power 32, so unsigned overflow is the wrap from one cycle to the
    // next.
    std::uint32_t phase = 0;
    std::uint32_t increment = 0;
    float amplitude = 0;
    float multiplier = 0;
    // The raw input of the last update, not hertz. Starting at 0 fits an increment of 0, so an
    // input of 0 needs no work at first.
    float lastFrequency = 0;
    float lastDecay = 0;
    // Frames until the next control update. It starts at 0, so the first frame updates, and it
    // runs on across block borders.
    int countdown = 0;
    bool exponential = false;

    void update(float c, float e)
    {
        if (c != lastFrequency) {
            // Pitch 69 gives 440 Hz and 81 gives 880 Hz, as the factor is 1/12 in float. A change
            // of the flag alone does not get here, because the test above looks at the input.
            const float f = exponential ? 440.0f * std::exp2((c - 69.0f) * 0.0833333358f) : c;
            if (std::isfinite(f)) {
                // Goes through a 64-bit integer because frequencies from 48000 Hz up exceed 32
                // bits, and converting such a double straight to uint32_t is undefined. The second
                // cast drops whole turns: 48000 Hz gives an increment of 0.
                increment = static_cast<std::uint32_t>(static_cast<std::int64_t>(4294967296.0 / RATE * f));
            }
            // Stored even when not finite. NaN differs from every value, so the next finite input
            // counts as a change and is taken.
            lastFrequency = c;
        }
        if (e != lastDecay) {
            if (std::isfinite(e)) {
                const double g = e * RATE;
                // g is the decay time in frames, and the factor falls to 0.01 after g
                // multiplications: 1 s gives g = 48000 and about 0.999904. A negative time would
                // give a factor above 1, hence the limit; 0 is kept away from the division and
                // silences the next frame.
                multiplier = g != 0 ? std::min(static_cast<float>(std::pow(0.01, 1.0 / g)), 1.0f) : 0.0f;
            }
            lastDecay = e;
        }
        countdown = 8;
    }
};

struct Resonated {
    std::vector<float> samples;
    std::vector<bool> constantBlocks;
    std::vector<float> model;
};

/// Runs the resonator and its model in blocks of block frames; strikes at their times, the inputs per frame.
Resonated resonate(std::uint32_t frames, std::uint32_t block, const std::vector<Strike>& strikes,
                   const std::function<float(std::uint32_t)>& frequency,
                   const std::function<float(std::uint32_t)>& decay, bool exponential = false,
                   const std::function<void(ResonatorRig&, ResonatorModel&, std::uint32_t)>& beforeBlock = {})
{
    ResonatorRig rig({FLOAT_EVENTS, MONO, MONO}, {MONO});
    rig.processor->setExponentialPitch(exponential);
    ResonatorModel model;
    model.exponential = exponential;
    Resonated out;
    for (std::uint32_t start = 0; start < frames; start += block) {
        if (beforeBlock) {
            beforeBlock(rig, model, start);
        }
        auto& events = rig.events<engine::FloatEvent>(0);
        events.clear();
        std::vector<Strike> inBlock;
        for (const Strike& s : strikes) {
            // A strike belongs to the block whose half-open span holds its time, and is passed on
            // relative to the block's start: 511 * 256 + 1 falls in the block from 256 and becomes
            // 255 * 256 + 1. The model takes strikes in list order, so the list must be sorted by
            // time.
            if (s.time >= std::int64_t{start} << 8 && s.time < std::int64_t{start + block} << 8) {
                events.add({static_cast<std::int32_t>(s.time - (std::int64_t{start} << 8)), s.value});
                inBlock.push_back(s);
            }
        }
        for (std::uint32_t k = 0; k < block; ++k) {
            rig.audio(1).getSamples()[k] = frequency(start + k);
            rig.audio(2).getSamples()[k] = decay(start + k);
        }
        rig.audio(1).setStride(1);
        rig.audio(2).setStride(1);
        rig.run(block);
        const engine::AudioBuffer& output = rig.audioOutput();
        for (std::uint32_t k = 0; k < block; ++k) {
            out.samples.push_back(output.getSamples()[output.isConstant() ? 0 : k]);
        }
        out.constantBlocks.push_back(output.isConstant());
        // The model: one strike a frame in the frame after its time, the rest at the block's end.
        std::size_t next = 0;
        for (std::uint32_t k = 0; k < block; ++k) {
            if (model.countdown == 0) {
                model.update(frequency(start + k), decay(start + k));
            }
            --model.countdown;
            // Strictly greater, so a strike at time 0 starts at frame 1. Being an if and not a
            // loop, it takes one strike a frame: times 5 * 256 + 3 and 5 * 256 + 200 start at
            // frames 6 and 7.
            if (next < inBlock.size() && (std::int64_t{start + k} << 8) > inBlock[next].time) {
                model.amplitude = inBlock[next++].value;
                // A quarter turn, the peak of the wave: x is 0.5 there and 4 * (0.5 - 0.25) = 1.
                model.phase = 0x40000000u;
            }
            model.phase += model.increment;
            const float x = static_cast<float>(static_cast<std::int32_t>(model.phase)) / 2147483648.0f;
            out.model.push_back(4.0f * (x - std::fabs(x) * x) * model.amplitude);
            // Decays after the sample is written, so the strike's first frame sounds at its full
            // value.
            model.amplitude *= model.multiplier;
        }
        // Strikes in the last frame find no later frame in the block and are applied here, to
        // sound from the next block. If several are left the last one wins: of 0.6 and 0.7 in
        // frame 511, frame 512 plays 0.7.
        for (; next < inBlock.size(); ++next) {
            model.amplitude = inBlock[next].value;
            model.phase = 0x40000000u;
        }
    }
    EXPECT_EQ(rig.allocations, 0u);
    return out;
}

float constantInput(float value, std::uint32_t) { return value; }

TEST(SineResonatorAtomProcessorTest, FollowsTheModelForEachCase)
{
    using namespace std::placeholders;
    const auto at = [](float value) { return std::function<float(std::uint32_t)>(std::bind(constantInput, value, _1)); };
    // Blocks of 12 put the updates at differing places in a block: frames 0, 8, 16 and 24 of the
    // run are frames 0, 8, 4 and 0 of their blocks. A countdown restarted per block would fail
    // that case.
    const struct {
        const char* name;
        std::uint32_t frames;
        std::uint32_t block;
        std::vector<Strike> strikes;
        std::function<float(std::uint32_t)> frequency;
        std::function<float(std::uint32_t)> decay;
        bool exponential;
    } cases[] = {
        {"a strike of 1 at time 0, 1 s", 48128, 256, {{0, 1.0f}}, at(440.0f), at(1.0f), false},
        {"two strikes in one frame, one in a block's last frame", 1024, 256,
         {{5 * 256 + 3, 0.5f}, {5 * 256 + 200, 0.8f}, {255 * 256 + 10, 0.3f}, {511 * 256, 0.6f}, {511 * 256 + 1, 0.7f}},
         at(1000.0f), at(0.2f), false},
        {"updates on every eighth frame of its life in blocks of 12", 600, 12, {{0, 1.0f}},
         [](std::uint32_t frame) { return 200.0f + static_cast<float>(frame); },
         [](std::uint32_t frame) { return 0.05f + 0.001f * static_cast<float>(frame % 13); }, false},
        {"exponential pitch", 2048, 256, {{0, 1.0f}},
         [](std::uint32_t frame) { return frame < 1024 ? 69.0f : 81.0f; }, at(0.5f), true},
        {"a decay time of 0 lasts one frame", 512, 256, {{10 * 256, 1.0f}, {300 * 256, 0.5f}}, at(500.0f), at(0.0f),
         false},
        {"a negative decay time rings without growing", 2048, 256, {{0, 0.9f}}, at(500.0f), at(-1.0f), false},
        {"a frequency or decay not finite leaves the last", 2048, 256, {{0, 1.0f}},
         [](std::uint32_t frame) { return frame < 500 ? 300.0f : NOT_A_NUMBER; },
         [](std::uint32_t frame) { return frame < 700 ? 0.3f : std::numeric_limits<float>::infinity(); }, false},
        {"frequencies at and beyond the rate wrap", 1024, 256, {{0, 1.0f}},
         [](std::uint32_t frame) { return 24000.0f + 100.0f * static_cast<float>(frame); }, at(1.0f), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Resonated r = resonate(c.frames, c.block, c.strikes, c.frequency, c.decay, c.exponential);
        ASSERT_EQ(r.samples.size(), r.model.size());
        for (std::size_t k = 0; k < r.samples.size(); ++k) {
            // Compares exactly, so the model's arithmetic must keep its float and double steps and
            // their order; even a change that is equal on paper can fail here.
            ASSERT_EQ(r.samples[k], r.model[k]) << k;
        }
    }
}

TEST(SineResonatorAtomProcessorTest, StrikesRingAtTheirPeakAndFadeToOnePercentOverTheDecayTime)
{
    const auto at = [](float value) { return [value](std::uint32_t) { return value; }; };
    const Resonated silent = resonate(1024, 256, {}, at(440.0f), at(1.0f));
    EXPECT_TRUE(std::all_of(silent.constantBlocks.begin(), silent.constantBlocks.end(), [](bool c) { return c; }));
    EXPECT_TRUE(std::all_of(silent.samples.begin(), silent.samples.end(), [](float s) { return s == 0.0f; }));

    const Resonated struck = resonate(48128, 256, {{0, 1.0f}}, at(440.0f), at(1.0f));
    EXPECT_EQ(struck.samples[0], 0.0f);
    // The phase moves before the sample is computed, so the first one lies a step past the peak:
    // at 440 Hz x is 0.5183 and the value about 0.9987, within the tolerance.
    EXPECT_NEAR(struck.samples[1], 1.0f, 2e-3);
    // The envelope at frame 48001: the largest magnitude over the cycle around it.
    float around = 0.0f;
    // A cycle at 440 Hz is about 109 frames, so 55 on either side take in a whole one. The centre
    // is 48000 frames after the strike sounds at frame 1.
    for (std::size_t k = 48001 - 55; k < 48001 + 55; ++k) {
        around = std::max(around, std::fabs(struck.samples[k]));
    }
    EXPECT_NEAR(around, 0.01f, 2e-4);
    EXPECT_FALSE(struck.constantBlocks[1]);

    // At frequency 0 the phase stays on the peak and a decay time of 0 clears the amplitude after
    // one frame, so the samples are the strike values themselves.
    const Resonated twice = resonate(256, 256, {{5 * 256 + 3, 0.5f}, {5 * 256 + 200, 0.8f}}, at(0.0f), at(0.0f));
    EXPECT_EQ(twice.samples[5], 0.0f);
    EXPECT_EQ(twice.samples[6], 0.5f) << "the first at the frame after its time";
    EXPECT_EQ(twice.samples[7], 0.8f) << "the second at the frame after that";
    EXPECT_EQ(twice.samples[8], 0.0f);

    const Resonated negative = resonate(4096, 256, {{0, 0.9f}}, at(500.0f), at(-1.0f));
    const float peak = *std::max_element(negative.samples.begin(), negative.samples.end());
    EXPECT_LE(peak, 0.9f);
    // The last 200 frames hold two cycles of 96 frames, enough to meet a peak and show that the
    // ringing has not faded.
    EXPECT_GT(*std::max_element(negative.samples.end() - 200, negative.samples.end()), 0.85f);
}

TEST(SineResonatorAtomProcessorTest, ExponentialPitchGivesConcertPitchAndAFlagWaitsForTheInputToChange)
{
    ResonatorRig rig({FLOAT_EVENTS, MONO, MONO}, {MONO});
    // Ringing, so that the blocks are computed: a strike that lasts.
    rig.audio(2).setConstant(1000.0f);
    rig.audio(1).setConstant(0.0f);
    rig.events<engine::FloatEvent>(0).add({0, 1.0f});
    rig.run(8);
    rig.events<engine::FloatEvent>(0).clear();
    EXPECT_NEAR(rig.processor->getState().amplitude, 1.0f, 1e-6) << "a strike at the first frame's time, taken after it";
    // Blocks of 8 frames: each starts with a control update.
    const auto incrementAt = [&rig](float input) {
        rig.audio(1).setConstant(input);
        rig.run(8);
        return rig.processor->getState().increment;
    };
    // Truncates as the resonator's formula does, so linear pitches compare exactly. It converts
    // straight to uint32_t and so holds for frequencies from 0 to below the rate.
    const auto hertz = [](double f) { return static_cast<double>(static_cast<std::uint32_t>(4294967296.0 / RATE * f)); };
    EXPECT_EQ(incrementAt(69.0f), hertz(69.0));
    engine::Arguments flag;
    flag.addBool(true);
    rig.processor->handleMessage(SineResonatorAtomProcessor::SET_EXPONENTIAL_PITCH_MESSAGE, &flag);
    EXPECT_TRUE(rig.processor->isExponentialPitch());
    EXPECT_EQ(incrementAt(69.0f), hertz(69.0)) << "the input has not changed";
    EXPECT_NEAR(incrementAt(81.0f), hertz(880.0), 2.0);
    // The input of 69 that gave 69 Hz before now gives 440 Hz: leaving it for 81 and coming back
    // is what makes the flag count.
    EXPECT_NEAR(incrementAt(69.0f), hertz(440.0), 2.0);
    engine::Arguments notABool;
    notABool.addInt32(0);
    rig.processor->handleMessage(SineResonatorAtomProcessor::SET_EXPONENTIAL_PITCH_MESSAGE, &notABool);
    EXPECT_TRUE(rig.processor->isExponentialPitch());

    rig.processor->stop();
    EXPECT_EQ(rig.processor->getState().amplitude, 0.0f);
    EXPECT_EQ(rig.processor->getState().phase, 0u);
    EXPECT_NEAR(rig.processor->getState().increment, hertz(440.0), 2.0) << "stop keeps the increment";
    rig.run(8);
    EXPECT_TRUE(rig.audioOutput().isConstant());
}

// ---- vibrato -----------------------------------------------------------------------------------------------

using VibratoRig = test::PortsRig<VibratoDelaytimeModulationAtomProcessor>;

struct Vibrato {
    std::vector<float> offsets;
    std::vector<bool> constantBlocks;
};

// The rig keeps its state between calls, so a second call goes on from the offset where the first
// ended. Frames are rounded up to whole blocks of 256: 4800 runs 4864.
Vibrato vibrate(VibratoRig& rig, float rate, float depth, std::uint32_t frames)
{
    rig.audio(0).setConstant(rate);
    rig.audio(1).setConstant(depth);
    Vibrato out;
    for (std::uint32_t start = 0; start < frames; start += 256) {
        rig.run();
        const engine::AudioBuffer& output = rig.audioOutput();
        for (std::uint32_t k = 0; k < 256; ++k) {
            out.offsets.push_back(output.getSamples()[output.isConstant() ? 0 : k]);
        }
        out.constantBlocks.push_back(output.isConstant());
    }
    return out;
}

/// Frames between the first two maxima of the triangle after skip frames.
std::size_t periodOf(const std::vector<float>& offsets, std::size_t skip)
{
    std::vector<std::size_t> tops;
    for (std::size_t k = skip + 1; k + 1 < offsets.size() && tops.size() < 2; ++k) {
        // A strict rise before and no rise after, so a top of two equal samples counts once. With
        // fewer than two tops the answer is 0, which fails the period check.
        if (offsets[k] > offsets[k - 1] && offsets[k] >= offsets[k + 1]) {
            tops.push_back(k);
        }
    }
    return tops.size() == 2 ? tops[1] - tops[0] : 0;
}

TEST(VibratoDelaytimeModulationTest, ItsTriangleHasTheSlopeSwingAndPeriodOfRateAndDepth)
{
    // Seconds of delay gained per second: the pitch ratio half a semitone up minus that half a
    // semitone down, for a depth of 1.
    const float slope = std::exp2(1.0f / 24.0f) - std::exp2(-1.0f / 24.0f);
    EXPECT_NEAR(slope, 0.0578, 1e-4);
    // The swing is measured from bottom to top. At 5 Hz half a period lasts 0.1 s, giving 0.1 *
    // 0.0578 = 0.00578 s and 48000 / 5 = 9600 frames. A range of 0.002 s is crossed sooner, so up
    // and down take 2 * 0.002 / 0.0578 s, about 3320 frames.
    const struct {
        const char* name;
        double range;
        float rate;
        float swing;
        std::size_t period;
    } cases[] = {
        {"5 Hz, 1 semitone, range 0.05 s", 0.05, 5.0f, 0.1f * slope, 9600},
        {"a smaller range turns early", 0.002, 5.0f, 0.002f, static_cast<std::size_t>(2 * 0.002 / slope * RATE)},
        {"rate 0: the range sets the swing", 0.003, 0.0f, 0.003f, static_cast<std::size_t>(2 * 0.003 / slope * RATE)},
        {"a range not a number sets no limit", std::numeric_limits<double>::quiet_NaN(), 5.0f, 0.1f * slope, 9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VibratoRig rig({MONO, MONO}, {MONO});
        rig.processor->setTimeRange(c.range);
        const Vibrato v = vibrate(rig, c.rate, 1.0f, 48000);
        const auto [low, high] = std::minmax_element(v.offsets.begin(), v.offsets.end());
        const float step = slope / static_cast<float>(RATE);
        // The swing lies evenly around 0. The offset moves in whole steps and can pass the turning
        // point by up to one, hence 1.5 steps of tolerance.
        EXPECT_NEAR(*high, c.swing / 2, 1.5 * step);
        EXPECT_NEAR(*low, -c.swing / 2, 1.5 * step);
        // Each turn comes up to a step late.
        EXPECT_NEAR(static_cast<double>(periodOf(v.offsets, 0)), static_cast<double>(c.period), 1e-3 * c.period + 2);
        EXPECT_NEAR(v.offsets[1] - v.offsets[0], step, 1e-9) << "the slope";
        EXPECT_EQ(rig.allocations, 0u);
    }
}

TEST(VibratoDelaytimeModulationTest, WithoutASwingTheOffsetGlidesBackThenRestsAtAConstantZero)
{
    for (const float stop : {0.0f, NOT_A_NUMBER}) {
        SCOPED_TRACE(stop);
        VibratoRig rig({MONO, MONO}, {MONO});
        rig.processor->setTimeRange(0.05);
        // A quarter period on: the offset near its top.
        vibrate(rig, 5.0f, 1.0f, 2304);
        const float from = rig.processor->getState().offset;
        ASSERT_GT(from, 0.002f);
        // NaN goes in as the rate and 0 as the depth. A rate of 0 would not stop the vibrato, as
        // the range then sets the swing.
        const Vibrato v = std::isnan(stop) ? vibrate(rig, stop, 1.0f, 48000) : vibrate(rig, 5.0f, stop, 48000);
        const float glide = static_cast<float>(0.009999999776482582 / RATE);
        EXPECT_NEAR(v.offsets[0], from - glide, 1e-9);
        EXPECT_NEAR(v.offsets[99], from - 100 * glide, 1e-7);
        // The glide covers 0.01 s of offset per second, so from 0.00277 it takes about 13300
        // frames, well within the run. The check two frames later leaves room for rounding.
        const auto rested = static_cast<std::size_t>(from / 0.01 * RATE);
        EXPECT_EQ(v.offsets[rested + 2], 0.0f);
        EXPECT_FALSE(v.constantBlocks.front());
        EXPECT_TRUE(v.constantBlocks.back());
        EXPECT_TRUE(std::all_of(v.offsets.begin(), v.offsets.end(), [](float o) { return o >= 0.0f; }));
    }
}

TEST(VibratoDelaytimeModulationTest, TheTimeRangeMessageSetsTheRangeOfTheNextBlock)
{
    VibratoRig rig({MONO, MONO}, {MONO});
    rig.processor->setTimeRange(0.05);
    engine::Arguments range;
    range.addDouble(0.001);
    rig.processor->handleMessage(VibratoDelaytimeModulationAtomProcessor::SET_TIME_RANGE_MESSAGE, &range);
    engine::Arguments other;
    other.addDouble(0.5);
    // Another message id with a valid double must leave the range alone.
    rig.processor->handleMessage(0, &other);
    EXPECT_EQ(rig.processor->getTimeRange(), 0.001);
    const Vibrato v = vibrate(rig, 5.0f, 1.0f, 4800);
    // A range of 0.001 s allows half of it above 0; the extra 2e-6 covers one step of about 1.2e-6
    // past the turn. Unlimited, 5 Hz would reach about 0.0029.
    EXPECT_LE(*std::max_element(v.offsets.begin(), v.offsets.end()), 0.0005f + 2e-6f);
}

} // namespace
} // namespace kst::common_atoms
