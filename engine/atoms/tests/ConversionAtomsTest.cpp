// The conversion atoms against plain models of their formulas in the test: the integer-to-audio value, its jump
// and its slew glide frame by frame, its messages; the integer-to-boolean stream after the carried record; beat
// time at a tempo; the ranged logarithm in 32 and 64 bits, constant and per sample, with a range of 0 and
// mismatched layouts; and the records' creators, messages and the settings of the processors they make. The audio
// thread allocates nothing.
#include "engine/atoms/ConversionAtomProcessors.h"
#include "engine/atoms/ConversionAtoms.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/PortsRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kst::common_atoms::conversion_test {
namespace {

// Block length and sample rate that the expected values below are worked out with; the slew
// constants are divided by this rate, so changing it changes how many blocks a glide needs.
constexpr std::uint32_t BLOCK = 256;
constexpr double RATE = 48000.0;
constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;
// The 64-bit codes are the 32-bit ones plus 4 (mono 0 and 4, stereo 1 and 5), which the
// constant-input test below uses to tell the sample width by code >= 4.
constexpr std::int32_t STEREO64 = 5;
constexpr std::int32_t MONO64 = 4;
constexpr std::int32_t INTS = 13;
constexpr std::int32_t BOOL_VALUES = engine::BOOL_EVENT_PORT_CODE;
constexpr std::int32_t CARRIED = engine::CARRIED_VALUE_TIME;

/// The shared rig with the integer records of inport 0 set per block.
template <class P>
struct Rig : test::PortsRig<P> {
    using test::PortsRig<P>::PortsRig;

    // Replaces the records of inport 0 instead of adding to them, so a test states the whole
    // content of the next block, the carried record included.
    void setInts(std::vector<engine::IntEvent> records)
    {
        // The base class depends on P, so the member template is found only through this-> and
        // needs the template keyword.
        engine::EventBuffer<engine::IntEvent>& ints = this->template events<engine::IntEvent>(0);
        ints.clear();
        for (const engine::IntEvent& record : records) {
            ints.add(record);
        }
    }
    engine::AudioBuffer& output(std::uint32_t outport = 0) { return this->audioOutput(outport); }
};

// Samples are interleaved by frame: frame 3, channel 1 of a stereo buffer is index 7. A constant
// buffer is read at its first frame whatever frame is asked for, here index 1, because the later
// frames need not hold anything current.
float sampleAt(const engine::AudioBuffer& buffer, std::uint32_t frame, std::uint32_t channel = 0)
{
    const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
    return buffer.getSamples()[(buffer.isConstant() ? 0 : frame) * channels + channel];
}

// The same lookup for 64-bit ports, whose doubles lie in the storage that getSamples() types as
// float; the index counts doubles, not floats.
double doubleAt(const engine::AudioBuffer& buffer, std::uint32_t frame, std::uint32_t channel = 0)
{
    const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
    return reinterpret_cast<const double*>(buffer.getSamples())[(buffer.isConstant() ? 0 : frame) * channels + channel];
}

// A constant has to be repeated over the whole vector, not just written to the first frame, so
// each of its floats is checked. A failed ASSERT leaves this helper only, and the calling test
// goes on.
void expectConstant(const engine::AudioBuffer& buffer, float value)
{
    ASSERT_TRUE(buffer.isConstant());
    for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
        EXPECT_EQ(buffer.getSamples()[k], value) << "float " << k;
    }
}

// ---- int to audio ------------------------------------------------------------------------------------------

/// The glide as the formulas say: d = k × |t − c| × (t − c); a step of at most s moves by s instead, stopping at t.
struct SlewModel {
    // Slew coefficient: scales the squared distance to the target into the step of one frame.
    double k;
    // Smallest step of a frame, which brings the glide to its end in finite time; the squared term
    // alone would get slower and slower without arriving.
    double s;
    double current;

    // Moves the model on by one frame and returns the new value, so it must be called once per
    // frame and in order. With k = 0.0228 and s = 0.0000021, a glide from 0 to 1 first moves by
    // 0.0228. Once the distance is below about 0.0095, k × distance² is less than s and the rest
    // is covered in equal steps of s.
    double step(double target)
    {
        // Using the absolute value for one of the two factors keeps the sign, so the step points
        // towards the target from either side.
        const double d = k * std::abs(target - current) * (target - current);
        if (std::abs(d) <= s) {
            // A remaining distance of at most s lands exactly on the target; a full step would
            // overshoot and then swing around it.
            current = std::abs(target - current) <= s ? target : current + (target > current ? s : -s);
        } else {
            current += d;
        }
        return current;
    }
};

// The output is value × multiplier + offset: 3 × 2 + 1 = 7, then -4 × 2 + 1 = -7. The first block
// has no earlier output to glide from, so it gives 7 with smoothing on as well.
TEST(IntToAudioAtomTest, NewValuesJumpWithoutSmoothingAndTheFirstBlockJumpsWithIt)
{
    for (const bool smoothing : {false, true}) {
        SCOPED_TRACE(smoothing);
        Rig<IntToAudioAtomProcessor> rig({INTS}, {MONO});
        rig.processor->configure(2.0, 1.0, smoothing);
        rig.setInts({{CARRIED, 3}});
        rig.run();
        expectConstant(rig.output(), 7.0f);
        if (!smoothing) {
            // The new record comes at time 512, yet the block is constant at -7 from its first
            // frame: without smoothing the last record decides the whole block.
            rig.setInts({{CARRIED, 3}, {512, -4}});
            rig.run();
            expectConstant(rig.output(), -7.0f);
        }
    }
    // Without any record the value before stands: 0 before the first.
    Rig<IntToAudioAtomProcessor> empty({INTS}, {MONO});
    // The value is 0 before any record, so the offset is all that remains: 0 × 2 + 1.5.
    empty.processor->configure(2.0, 1.5, true);
    empty.run();
    expectConstant(empty.output(), 1.5f);
    EXPECT_EQ(empty.allocations, 0u);
}

// Compares each frame with SlewModel until the processor reports a constant buffer, which is how
// it shows that the glide has ended.
TEST(IntToAudioAtomTest, SmoothedChangesGlideFrameByFrameAsTheSlewModel)
{
    Rig<IntToAudioAtomProcessor> rig({INTS}, {MONO});
    rig.processor->configure(0.25, 0.0, true);
    EXPECT_DOUBLE_EQ(rig.processor->getSlewCoefficient(), std::exp(7.0) / RATE);
    // The long literal is the float 0.1 written out as a double, so the expected step must start
    // from 0.1f, as the model below does, and not from the double 0.1.
    EXPECT_DOUBLE_EQ(rig.processor->getSlewStep(), 0.10000000149011612 / RATE);
    // This block uses up the jump of the first block and leaves the output resting at 0. Without
    // it the change to 4 would jump as well, and there would be no glide to compare.
    rig.setInts({{CARRIED, 0}});
    rig.run();
    expectConstant(rig.output(), 0.0f);

    SlewModel model{std::exp(7.0) / RATE, static_cast<double>(0.1f) / RATE, 0.0};
    // The target is 4 × 0.25 + 0 = 1. The record's time does not delay the glide: the model takes
    // its first step at frame 0 of this block.
    rig.setInts({{CARRIED, 0}, {256, 4}});
    bool settled = false;
    // By the model the glide takes roughly 36 blocks, so 200 is just a bound that stops the loop
    // if the output does not settle.
    for (int block = 0; block < 200 && !settled; ++block) {
        rig.run();
        const engine::AudioBuffer& output = rig.output();
        if (output.isConstant()) {
            EXPECT_FLOAT_EQ(output.getSamples()[0], 1.0f);
            // The model is not stepped for the constant block, so it must have come to the target
            // by the end of the block before.
            EXPECT_NEAR(model.current, 1.0, 1e-6);
            settled = true;
            break;
        }
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            // The model advances inside the assertion, whose arguments are evaluated once, so each
            // frame moves it by exactly one step.
            ASSERT_NEAR(sampleAt(output, frame), model.step(1.0), 1e-6) << "block " << block << " frame " << frame;
        }
        // Later blocks hold only the carried record: the glide goes on.
        rig.setInts({{CARRIED, 4}});
    }
    EXPECT_TRUE(settled);
    EXPECT_EQ(rig.allocations, 0u);
}

// Message 0 sets the offset, 1 the multiplier and 2 the smoothing. An argument of the wrong type,
// an unknown id and null arguments must leave all three as they were.
TEST(IntToAudioAtomTest, MessagesSetOffsetMultiplierAndSmoothingAndIgnoreOtherTags)
{
    Rig<IntToAudioAtomProcessor> rig({INTS}, {MONO});
    const auto send = [&rig](std::uint32_t id, auto fill) {
        engine::Arguments arguments;
        fill(arguments);
        rig.processor->handleMessage(id, &arguments);
    };
    send(0, [](engine::Arguments& a) { a.addDouble(0.5); });
    send(1, [](engine::Arguments& a) { a.addDouble(3.0); });
    send(2, [](engine::Arguments& a) { a.addBool(true); });
    // Message 1 expects a double, so this int32 is ignored and the multiplier stays at 3.
    send(1, [](engine::Arguments& a) { a.addInt32(9); });
    send(7, [](engine::Arguments& a) { a.addDouble(9.0); });
    rig.processor->handleMessage(0, nullptr);
    EXPECT_EQ(rig.processor->getOffset(), 0.5f);
    EXPECT_EQ(rig.processor->getMultiplier(), 3.0f);
    EXPECT_TRUE(rig.processor->isSmoothing());
    rig.setInts({{CARRIED, 2}});
    rig.run();
    // 2 × 3 + 0.5 = 6.5, at once although smoothing is on, because this is the first block.
    expectConstant(rig.output(), 6.5f);
}

// ---- pitch-bend input --------------------------------------------------------------------------------------

constexpr std::int32_t MIDI = 11;

/// A pitch bend of the 14-bit value on the channel, at time.
engine::MidiEvent bendOf(std::int32_t value, std::int32_t channel = 0, std::int32_t time = 0)
{
    // The status byte with the channel sits in bits 0 to 7, the low seven bits of the value from
    // bit 8 and the high seven from bit 16. For 0x3000 on channel 0 the low part is 0 and the high
    // part 0x60, which gives 0x6000E0.
    return {time, 0xE0 | channel | (value & 0x7F) << 8 | (value >> 7 & 0x7F) << 16};
}

// The range is set in the constructor, before a block can run, so the first block already uses it.
struct BendRig : Rig<PitchBendInputProcessor> {
    explicit BendRig(float range = 2.0f) : Rig<PitchBendInputProcessor>({MIDI}, {MONO})
    {
        processor->setRange(range);
    }
    // Replaces the MIDI events of the inport and runs one block; without arguments the block has
    // no events, and the target of the earlier bend stays in force.
    void block(std::vector<engine::MidiEvent> events = {})
    {
        auto& midi = this->events<engine::MidiEvent>(0);
        midi.clear();
        for (const engine::MidiEvent& event : events) {
            midi.add(event);
        }
        run();
    }
};

// A bend becomes (value - 8192) / 8192 × range in semitones. The centre 0x2000 gives 0 and the
// lowest value exactly -2, but the highest, 0x3FFF, stops one step short of +2.
TEST(PitchBendInputTest, BendsOfChannelZeroBecomeSemitonesAndTheBlocksLastWins)
{
    struct Row {
        std::vector<engine::MidiEvent> events;
        double target;
    };
    // In the last row 0x3000 would give +1, but the later 0x1000 replaces it with -4096 / 8192 × 2
    // = -1; the 0x2800 after that is on channel 3 and does not count.
    const std::vector<Row> rows{
        {{bendOf(0x2000)}, 0.0},
        {{bendOf(0x3FFF)}, 2.0 * 8191.0 / 8192.0},
        {{bendOf(0)}, -2.0},
        {{bendOf(0x3000, 1), bendOf(0x3000, 15)}, 0.0},
        // A note-on, a controller and system messages are no bends.
        {{{0, 0x7F3C90}, {0, 0x7F01B0}, {0, 0xF8}, {0, 0x7F7FF0}}, 0.0},
        {{bendOf(0x3000, 0, 0), bendOf(0x1000, 0, 256), bendOf(0x2800, 3, 512)}, -1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        // A new rig for each row, since a target outlives its block and the rows that expect 0
        // must not inherit the one before.
        BendRig rig;
        rig.block(row.events);
        EXPECT_DOUBLE_EQ(rig.processor->getTarget(), row.target);
    }
}

// The coefficient is divided by the span and the smallest step multiplied by it, so measured
// against the span the glide is the same for each range: a bend to half the range takes as many
// frames at 2 semitones as at 24.
TEST(PitchBendInputTest, TheSlewGlidesAsTheModelAndSettlesIntoAConstantBuffer)
{
    for (const float range : {2.0f, 24.0f}) {
        SCOPED_TRACE(range);
        BendRig rig(range);
        // The distance between the lowest and the highest bend, as the range counts both ways: 4
        // and 48 semitones here.
        const double span = 2.0 * range;
        EXPECT_DOUBLE_EQ(rig.processor->getSlewCoefficient(), std::exp(7.0) / RATE / span);
        EXPECT_DOUBLE_EQ(rig.processor->getMinimumStep(), span * 0.10000000149011612 / RATE);
        // Lets the output come to rest at the centre first, so that the next bend glides from 0.
        rig.block();
        expectConstant(rig.output(), 0.0f);

        SlewModel model{std::exp(7.0) / RATE / span, span * static_cast<double>(0.1f) / RATE, 0.0};
        // 0x3000 lies 0x1000 above the centre, and 0x1p-13 is 1/8192, so the target is half the
        // range: 1 or 12 semitones.
        const double target = 0x1000 * 0x1p-13 * range;
        // This already runs the first block of the glide, so the loop looks at the output before
        // it runs the next one.
        rig.block({bendOf(0x3000, 0, 1024)});
        bool settled = false;
        for (int block = 0; block < 400 && !settled; ++block) {
            const engine::AudioBuffer& output = rig.output();
            if (output.isConstant()) {
                EXPECT_FLOAT_EQ(output.getSamples()[0], static_cast<float>(target));
                EXPECT_NEAR(model.current, target, 1e-6);
                settled = true;
                break;
            }
            // The tolerance grows with the range, as the rounding error of a float grows with the
            // size of the value.
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                // The bend applies from the block's start, wherever in it it came.
                ASSERT_NEAR(sampleAt(output, frame), model.step(target), 1e-5 * range) << block << " " << frame;
            }
            rig.block();
        }
        EXPECT_TRUE(settled);
        EXPECT_EQ(rig.allocations, 0u);
    }
}

// A range of zero would make the span a divisor of 0, a NaN would spread into each later sample,
// and a negative range turns the direction of the bend around.
TEST(PitchBendInputTest, RangesOfZeroNotANumberOrBelowZeroStayFinite)
{
    BendRig zero(0.0f);
    // With a span of 0 the coefficient cannot be divided by it and is 1 instead; the target is 0
    // for each bend, so the output stays at rest.
    EXPECT_EQ(zero.processor->getSlewCoefficient(), 1.0);
    zero.block({bendOf(0x3FFF)});
    expectConstant(zero.output(), 0.0f);

    BendRig nan(std::numeric_limits<float>::quiet_NaN());
    // The NaN is not taken over and the range stays at its default of 2, so the lowest bend below
    // still gives -2.
    EXPECT_EQ(nan.processor->getRange(), 2.0f);
    nan.block({bendOf(0)});
    EXPECT_EQ(nan.processor->getTarget(), -2.0);

    // Downwards: it glides to the mirrored value, and the centre is written as +0.
    BendRig down(-2.0f);
    down.block({bendOf(0x3FFF)});
    // Ends as soon as the buffer is constant; if that does not happen within 400 blocks, the check
    // after the loop fails.
    for (int block = 0; block < 400 && !down.output().isConstant(); ++block) {
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            ASSERT_TRUE(std::isfinite(sampleAt(down.output(), frame)));
        }
        down.block();
    }
    expectConstant(down.output(), static_cast<float>(-2.0 * 8191.0 / 8192.0));
    BendRig centred(-2.0f);
    // The centre times a negative range is -0. That compares equal to 0, so expectConstant alone
    // would not notice it, and the sign bit is checked separately.
    centred.block({bendOf(0x2000)});
    expectConstant(centred.output(), 0.0f);
    EXPECT_FALSE(std::signbit(centred.output().getSamples()[0]));
}

// ---- int to bool -------------------------------------------------------------------------------------------

TEST(IntToBoolAtomTest, TheFirstBlockForwardsTheCarriedRecordAndLaterOnesOnlyNewRecords)
{
    Rig<IntToBoolAtomProcessor> rig({INTS}, {BOOL_VALUES});
    const auto output = [&rig] {
        // Looks up the outport's buffer and copies its records on each call, so it must be called
        // after the block it is meant to describe.
        const auto& buffer = *static_cast<engine::EventOutport*>(rig.processor->getOutport(0))
                                  ->getEvents<engine::BoolEvent>();
        std::vector<std::pair<std::int32_t, bool>> records;
        for (std::uint32_t k = 0; k < buffer.getCount(); ++k) {
            records.emplace_back(buffer[k].time, buffer[k].value != 0);
        }
        return records;
    };
    using Records = std::vector<std::pair<std::int32_t, bool>>;
    // The output has no value of its own to carry yet, so the input's carried 5 is forwarded as a
    // carried true.
    rig.setInts({{CARRIED, 5}});
    rig.run();
    EXPECT_EQ(output(), (Records{{CARRIED, true}}));
    // From the second block on the output carries its own last value, so the input's carried
    // record is not converted again. The new records keep their times; 0 becomes false and any
    // other number true, negative ones included.
    rig.setInts({{CARRIED, 5}, {1280, 0}, {2304, -3}});
    rig.run();
    EXPECT_EQ(output(), (Records{{CARRIED, true}, {1280, false}, {2304, true}}));
    // With nothing new, the two events collapse to the last value, true from the -3.
    rig.setInts({{CARRIED, -3}});
    rig.run();
    EXPECT_EQ(output(), (Records{{CARRIED, true}}));
    EXPECT_EQ(rig.allocations, 0u);
}

// ---- beat time to time -------------------------------------------------------------------------------------

TEST(BeattimeToTimeAtomTest, BeatsBecomeSecondsAtTheBlocksTempo)
{
    Rig<BeattimeToTimeAtomProcessor> rig({MONO}, {MONO});
    // Only the first element is 120; the language sets the others to 0. The results below thus
    // hold only if the whole block uses the first frame's tempo.
    const double tempo[BLOCK] = {120.0};
    rig.audio(0).setConstant(2.0f);
    rig.run(BLOCK, tempo);
    // At 120 beats a minute a beat lasts 60 / 120 = 0.5 seconds, so 2 beats are 1 second.
    expectConstant(rig.output(), 1.0f);

    float* beats = rig.audio(0).getSamples();
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        beats[frame] = 0.01f * static_cast<float>(frame);
    }
    // A stride of 1 marks the mono buffer as holding one value per frame; setConstant had left it
    // constant, and the ramp would not be read.
    rig.audio(0).setStride(1);
    rig.run(BLOCK, tempo);
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        EXPECT_FLOAT_EQ(sampleAt(rig.output(), frame), beats[frame] * 0.5f);
    }
    // No tempo yet: nothing to convert with.
    rig.run(BLOCK, nullptr);
    // The ramp is still at the input, so the zero comes from the absent tempo and not from an
    // empty input.
    expectConstant(rig.output(), 0.0f);
    EXPECT_EQ(rig.allocations, 0u);
}

// ---- linear to ranged log ----------------------------------------------------------------------------------

double rangedLogModel(double x, double range)
{
    // The lowest level the range covers: 60 dB give 10^-3 = 0.001. For x = 0.0316 the ratio of the
    // logarithms is about 0.5, so the position is 0.5; the clamp sends louder levels to 1 and
    // quieter ones to 0. The range must not be 0 here, as the floor would be 1 and its logarithm
    // the divisor 0.
    const double floor = std::pow(10.0, -range / 20.0);
    return 1.0 - std::log(std::clamp(x, floor, 1.0)) / std::log(floor);
}

TEST(LinearToRangedLogAtomTest, LevelsMapToTheirDecibelPositionIn32And64Bits)
{
    // Includes 2.0 above full scale as well as 0.0001 and 0.0 below the floor, so both ends of the
    // clamp are used, and the logarithm of 0 must not reach the output.
    const std::vector<double> levels = {1.0, 0.001, 0.0001, 0.0316, 2.0, 0.5, 0.1, 0.0};
    const std::pair<double, double> expected[] = {{1.0, 1.0}, {0.001, 0.0}, {0.0001, 0.0}, {0.0316, 0.5}};
    for (const std::int32_t code : {STEREO, STEREO64}) {
        SCOPED_TRACE(code);
        const bool wide = code == STEREO64;
        Rig<LinearToRangedLogAtomProcessor> rig({code}, {code});
        rig.processor->setRangeInDecibels(60.0);
        engine::AudioBuffer& input = rig.audio(0);
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                // The second channel is one level ahead of the first, so mixed-up channels or a
                // wrong frame step show as wrong values.
                const double x = levels[(frame + channel) % levels.size()];
                if (wide) {
                    reinterpret_cast<double*>(input.getSamples())[frame * 2 + channel] = x;
                } else {
                    input.getSamples()[frame * 2 + channel] = static_cast<float>(x);
                }
            }
        }
        // The stride counts values per frame, two for stereo, in 64 bits as well as in 32.
        input.setStride(2);
        rig.run();
        const engine::AudioBuffer& output = rig.output();
        ASSERT_FALSE(output.isConstant());
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                const double x = levels[(frame + channel) % levels.size()];
                const double got = wide ? doubleAt(output, frame, channel) : sampleAt(output, frame, channel);
                // The 32-bit processor sees the level rounded to a float, so the model gets the
                // same rounded value; the tolerance then covers only the arithmetic of each width.
                ASSERT_NEAR(got, rangedLogModel(wide ? x : static_cast<float>(x), 60.0), wide ? 1e-12 : 2e-6)
                    << "level " << x;
            }
        }
        // Checks the model itself against positions known beforehand, so that the model and the
        // processor cannot agree on a wrong formula.
        for (const auto& [level, position] : expected) {
            EXPECT_NEAR(rangedLogModel(level, 60.0), position, 1e-3) << level;
        }
    }
}

TEST(LinearToRangedLogAtomTest, ConstantInputGivesConstantOutputRepeatedOverTheVector)
{
    for (const std::int32_t code : {MONO, STEREO, MONO64, STEREO64}) {
        SCOPED_TRACE(code);
        Rig<LinearToRangedLogAtomProcessor> rig({code}, {code});
        rig.processor->setRangeInDecibels(60.0);
        engine::AudioBuffer& input = rig.audio(0);
        const bool wide = code >= 4;
        // The vector is 32 bytes long, that is 8 floats or 4 doubles; the input is filled over all
        // of it and the output is checked over the same length.
        const std::uint32_t values = 32 / (wide ? 8 : 4);
        for (std::uint32_t k = 0; k < values; ++k) {
            if (wide) {
                reinterpret_cast<double*>(input.getSamples())[k] = 0.0316;
            } else {
                input.getSamples()[k] = 0.0316f;
            }
        }
        // A stride of 0 marks the buffer as constant.
        input.setStride(0);
        rig.run();
        const engine::AudioBuffer& output = rig.output();
        ASSERT_TRUE(output.isConstant());
        for (std::uint32_t k = 0; k < values; ++k) {
            const double got = wide ? reinterpret_cast<const double*>(output.getSamples())[k] : output.getSamples()[k];
            EXPECT_NEAR(got, 0.5, 1e-3) << k;
        }
        EXPECT_EQ(rig.allocations, 0u);
    }
}

// With a range of 0 the floor equals full scale and the general formula would divide 0 by 0, so
// the test states its own rule: 1 from full scale upwards, 0 below it.
TEST(LinearToRangedLogAtomTest, ZeroRangeIsAStepAtFullScaleAndMismatchedLayoutsAreSilent)
{
    // Two pairs of ports on one processor: a matching mono pair, and a 64-bit stereo input that
    // faces a 32-bit stereo output.
    Rig<LinearToRangedLogAtomProcessor> rig({MONO, STEREO64}, {MONO, STEREO});
    rig.processor->setRangeInDecibels(0.0);
    const float levels[] = {1.0f, 0.999f, 2.0f, 0.0f, -1.0f, 0.5f, 1.0f, 0.25f};
    // Fills just the first eight frames, and the check below reads no further than those.
    std::memcpy(rig.audio(0).getSamples(), levels, sizeof(levels));
    rig.audio(0).setStride(1);
    rig.audio(1).setConstant(1.0f);
    rig.run();
    for (std::uint32_t frame = 0; frame < 8; ++frame) {
        EXPECT_EQ(sampleAt(rig.output(0), frame), levels[frame] >= 1.0f ? 1.0f : 0.0f) << frame;
        EXPECT_FALSE(std::isnan(sampleAt(rig.output(0), frame)));
    }
    // The input of this pair is not silent, so the zero comes from the mismatch of the layouts.
    expectConstant(rig.output(1), 0.0f);
}

// ---- records -----------------------------------------------------------------------------------------------

TEST(ConversionAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    // The names are in the mangled form of the Itanium C++ ABI, with each part preceded by its
    // length, so renaming a processor class or moving it to another namespace means changing its
    // row here.
    test::expectCreatorsNameTheirTypes({
        {"beattime_to_time_atom", "N3kst12common_atoms27BeattimeToTimeAtomProcessorE"},
        {"int_to_audio_atom", "N3kst12common_atoms23IntToAudioAtomProcessorE"},
        {"int_to_bool_atom", "N3kst12common_atoms22IntToBoolAtomProcessorE"},
        {"linear_to_ranged_log_atom", "N3kst12common_atoms30LinearToRangedLogAtomProcessorE"},
        {"pitch_bend_input_atom", "N3kst12common_atoms23PitchBendInputProcessorE"},
    });
}

// Each setter sends its own message, 0 for the offset, 1 for the multiplier or 2 for the
// smoothing, even when the value stays the same. A real change sends a second message with a large
// id ahead of it.
TEST(ConversionAtomRecordsTest, IntToAudioEditsSendTheChangeMessageWhenChangedThenTheirOwnAlways)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    // The manager has to be current before the node is created and while the setters run, as the
    // messages are read from its records afterwards.
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto atom = test::newObject<IntToAudioAtom>("kestrel_common_atoms.int_to_audio_atom");
    auto* node = atom->createNode<core::EngineObjectNode>();
    // The multiplier already is 1, so this sends only message 1 and no change message.
    atom->setMultiplier(1.0);
    atom->setMultiplier(2.5);
    atom->setMultiplier(2.5);
    atom->setOffset(-1.0);
    // Toggling makes this a real change whatever the default is; the new value is read back for
    // the expected list.
    atom->setSmoothing(!atom->getSmoothing());
    const bool smoothing = atom->getSmoothing();

    std::vector<std::pair<std::uint32_t, double>> sent;
    for (const auto& record : manager.records) {
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && record.node == node) {
            ASSERT_NE(record.arguments, nullptr);
            ASSERT_EQ(record.arguments->getCount(), 1);
            // Booleans are turned into 1 or 0 so that all the messages fit one list, whose
            // comparison also checks their order.
            sent.emplace_back(record.messageId, record.arguments->getTag(0) == engine::Arguments::BOOL
                                                    ? (record.arguments->getBool(0) ? 1.0 : 0.0)
                                                    : record.arguments->getDouble(0));
        }
    }
    using Sent = std::vector<std::pair<std::uint32_t, double>>;
    // The two equal entries of message 1 in a row come from the two calls with 2.5: the first
    // follows the change message, the second stands alone.
    EXPECT_EQ(sent, (Sent{{1, 1.0},
                          {0x4000034C, 2.5},
                          {1, 2.5},
                          {1, 2.5},
                          {0x4000034D, -1.0},
                          {0, -1.0},
                          {0x4000034E, smoothing ? 1.0 : 0.0},
                          {2, smoothing ? 1.0 : 0.0}}));
    EXPECT_EQ(atom->getMultiplier(), 2.5);
}

// The settings are made on the atom before its description and processors are, with no message in
// between, so the values found in the processors can only come from their creation.
TEST(ConversionAtomRecordsTest, ProcessorsAreMadeWithTheSettingsOfTheMoment)
{
    const engine::tests::TestEngine engine(256, 48000.0);
    auto toAudio = test::newObject<IntToAudioAtom>("kestrel_common_atoms.int_to_audio_atom");
    toAudio->setMultiplier(4.0);
    toAudio->setOffset(0.5);
    toAudio->setSmoothing(false);
    {
        const std::unique_ptr<core::ProcessorDescription> description(toAudio->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(toAudio->createProcessors(*description));
        ASSERT_EQ(processors->size(), 1u);
        // A cast to a reference throws if the processor is of another type, so a wrong creator
        // fails the test here.
        const auto& made = dynamic_cast<const IntToAudioAtomProcessor&>(*processors->front());
        EXPECT_EQ(made.getMultiplier(), 4.0f);
        EXPECT_EQ(made.getOffset(), 0.5f);
        EXPECT_FALSE(made.isSmoothing());
    }
    auto toLog = test::newObject<LinearToRangedLogAtom>("kestrel_common_atoms.linear_to_ranged_log_atom");
    toLog->setRangeInDecibels(48.0);
    const std::unique_ptr<core::ProcessorDescription> description(toLog->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(toLog->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    EXPECT_EQ(dynamic_cast<const LinearToRangedLogAtomProcessor&>(*processors->front()).getRangeInDecibels(), 48.0f);

    auto bend = test::newObject<PitchBendInputAtom>("kestrel_common_atoms.pitch_bend_input_atom");
    // Pins the default, so that the 12 found below is known to come from the setter.
    EXPECT_EQ(bend->getRange(), 2.0f);
    bend->setRange(12.0f);
    const std::unique_ptr<core::ProcessorDescription> bendDescription(bend->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> bendProcessors(bend->createProcessors(*bendDescription));
    ASSERT_EQ(bendProcessors->size(), 1u);
    EXPECT_EQ(dynamic_cast<const PitchBendInputProcessor&>(*bendProcessors->front()).getRange(), 12.0f);
}

} // namespace
} // namespace kst::common_atoms::conversion_test
