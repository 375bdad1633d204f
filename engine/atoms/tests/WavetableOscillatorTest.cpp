// The wavetable oscillator's processor against a plain model of its formulas (frequencies, increments, resets,
// phase advance, level, the two-band Catmull-Rom read of a frame pair) on tables read from a file that the test
// writes; its approximations of 2^y and log2 x; its table messages, process-function choice and phases.
#include "engine/atoms/PlaybackWavetableMessage.h"
#include "engine/atoms/WavetableOscillatorAtomProcessor.h"
#include "engine/atoms/tests/WavetableFiles.h"
#include "engine/dsp/FastExp2.h"
#include "engine/dsp/WavetableUnisonKernels.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/sampling/PlaybackWavetableData.h"
#include "engine/sampling/WavetableData.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace kst::common_atoms::tests {
namespace {

using core::PlaybackWavetableData;
using Processor = WavetableOscillatorAtomProcessor;
using base::core::SmartPtr;

constexpr double RATE = 48000.0;
// A multiple of 32, so the models' i % 32, counted from the start of a run, falls on the same
// frames as a 32-frame grid counted from the start of a block.
constexpr std::uint32_t BLOCK = 256;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

/// Frames of cycleSize samples: a sawtooth, a sine and a square, as many as asked.
std::vector<float> frames(std::int32_t cycleSize, std::int32_t count)
{
    // Frames lie one after another, so sample n of a frame is at frame × cycleSize + n. The shape
    // goes by frame % 3: with cycleSize 16, n = 4 gives x = 0.25, which is -0.5 in the sawtooth, 1
    // in the sine and 0.8 in the square. A fourth frame would be the sawtooth again.
    std::vector<float> samples;
    for (std::int32_t frame = 0; frame < count; ++frame) {
        for (std::int32_t n = 0; n < cycleSize; ++n) {
            const double x = static_cast<double>(n) / cycleSize;
            const double values[3] = {2.0 * x - 1.0, std::sin(2.0 * std::numbers::pi * x), x < 0.5 ? 0.8 : -0.8};
            samples.push_back(static_cast<float>(values[frame % 3]));
        }
    }
    return samples;
}

/// The playback table of a wavetable file written with the frames.
SmartPtr<PlaybackWavetableData> tableFromFile(const base::core::tests::TemporaryDirectory& directory,
                                              std::int32_t cycleSize, std::int32_t count, bool unison = false)
{
    // The name carries the size and the count but not the unison flag. Two calls that differ in
    // the flag alone write the same file again with the same samples, as these depend on size and
    // count.
    const std::string path = directory.native("table" + std::to_string(cycleSize) + "x" + std::to_string(count));
    test::writeWavetableFile(path, cycleSize, frames(cycleSize, count));
    const SmartPtr<core::WavetableData> data = core::WavetableData::read(base::core::String(path.c_str()));
    return PlaybackWavetableData::build(*data, PlaybackWavetableData::PHASE_OWN, unison);
}

// ---- The model: the formulas as written, one frame at a time, channels apart. ----

float modelRead(const PlaybackWavetableData& table, bool interpolate, float level, float position, float phase,
                std::int32_t copy = 0)
{
    // A NaN would pass through clamp, whose comparisons are both false for it, and the cast to an
    // integer below would then be undefined. It reads as position 0 instead.
    position = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
    const std::int32_t frames = table.getTableCount();
    // With interpolation the position spans the gaps between frames, without it the frames
    // themselves. With 3 frames, position 0.5 gives q = 1 in the first case and 1.5 in the second,
    // frame 1 either way; position 1 gives 2 and 3.
    const float q = interpolate ? static_cast<float>(frames - 1) * position : static_cast<float>(frames) * position;
    const float fl = std::floor(q);
    // The minimum matters without interpolation: position 1 gives q equal to the frame count, one
    // past the last frame.
    const auto frame = std::min(static_cast<std::int32_t>(fl), frames - 1);
    // The read mixes a level with the next one, so whole stops at the last but one. With 9 levels,
    // level 8 gives whole = 7 and beta = 1, which takes the last level's values alone; level 5.25
    // gives whole = 5 and beta = 0.25.
    const auto whole = std::min(static_cast<std::int32_t>(std::floor(level)), table.getLevelCount() - 2);
    const float beta = level - static_cast<float>(whole);
    // The cycle halves at each level: a cycle of 2048 is down to 16 points at level 7.
    const std::int32_t t = table.getCycleSize() >> whole;
    const float x = static_cast<float>(t) * phase;
    const float v = std::floor(x);
    const float delta = x - v;
    // First of the four points, one before the point at or below the phase. The mask wraps it and
    // needs t to be a power of two: at v = 0, -1 & (t - 1) gives t - 1. The four pairs are then
    // read straight on without wrapping, so for k = t - 1 the table has to hold three pairs past
    // the cycle's end.
    const std::int32_t k = (static_cast<std::int32_t>(v) - 1) & (t - 1);
    // Copies four pairs of one frame. In each pair the even entry belongs to level whole and the
    // odd one to the next level, which is why the offset is 2 * k.
    auto pairs = [&](std::int32_t f, float* out) {
        const float* base = table.getSamples() + static_cast<std::size_t>(copy) * table.getCopyStride() +
                            static_cast<std::size_t>(f) * table.getTableStride() + table.getLevelOffset(whole) + 2 * k;
        std::copy(base, base + 8, out);
    };
    float values[8];
    pairs(frame, values);
    // At position 1 the frame is the last one and phi would be 0; the check keeps the read from
    // reaching for a frame after it.
    if (interpolate && frame + 1 < frames) {
        float next[8];
        pairs(frame + 1, next);
        const float phi = q - fl;
        for (int j = 0; j < 8; ++j) {
            values[j] = values[j] * (1.0f - phi) + next[j] * phi;
        }
    }
    // Catmull-Rom weights, which sum to 1. At d = 0 they are 0, 1, 0, 0, so a phase right on a
    // point returns that point; at d = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
    const float d = delta;
    const float w[4] = {((-0.5f * d + 1.0f) * d - 0.5f) * d, (1.5f * d - 2.5f) * d * d + 1.0f,
                        ((-1.5f * d + 2.0f) * d + 0.5f) * d, (0.5f * d - 0.5f) * d * d};
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) {
        // The two levels are mixed by beta within each point before the weight is applied.
        sum += w[j] * ((1.0f - beta) * values[2 * j] + beta * values[2 * j + 1]);
    }
    return sum;
}

/// Per-frame inputs of a case; every vector has one value per frame and channel (stereo) or per frame (mono).
struct Case {
    // The tests fill a case by position, so the order of the fields is part of what each written
    // case means; a new field belongs at the end. Fields left out keep the defaults given here.
    const char* name;
    float position[2] = {0.0f, 0.0f};
    // In tenths of an octave: the models multiply it by 10 to get octaves from middle C, so 0.1 is
    // one octave up.
    float pitch[2] = {0.0f, 0.0f};
    /// Pitch per frame and channel added to pitch: slope × frame.
    float pitchSlope[2] = {0.0f, 0.0f};
    float modulation[2] = {0.0f, 0.0f};
    // The pitch is shifted by the ratio of the two. Signs are dropped and a denominator of 0
    // counts as 1, so -3 over 0 plays as 3/1. A numerator of 0 takes the pitch out altogether and
    // leaves the offset alone to move the phase.
    std::int32_t numerator = 1;
    std::int32_t denominator = 1;
    // In semitones, divided by 12 before it joins the pitch.
    float transpose = 0.0f;
    bool mirror = false;
    // In Hz, added after the pitch has become a frequency. With mirror set the right channel gets
    // it negated: 50 raises the left by 50 Hz and lowers the right by as much.
    float offset = 0.0f;
    /// A reset of the left channel only at this frame (besides both at frame 0).
    std::uint32_t leftReset = UINT32_MAX;
    /// NaN pitch from this frame on.
    std::uint32_t nanPitchFrom = UINT32_MAX;
    bool interpolate = true;
    std::int32_t frameCount = 3;
};

// Position, pitch, modulation and reset hold two values per frame, left first, so channel ch of
// frame i is at 2 * i + ch. Transpose and offset hold one value per frame.
struct Inputs {
    std::vector<float> position, pitch, modulation, transpose, offset, reset;
};

// Both the model and the render take their inputs from here, so a difference in the output can't
// come from differing inputs.
Inputs inputsOf(const Case& c, std::uint32_t frames)
{
    Inputs in;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            in.position.push_back(c.position[ch]);
            in.pitch.push_back(i >= c.nanPitchFrom ? NAN_F : c.pitch[ch] + c.pitchSlope[ch] * static_cast<float>(i));
            in.modulation.push_back(c.modulation[ch]);
            // The reset of both channels at frame 0 is what makes a render comparable: a processor
            // starts from phases it draws itself, the model from 0.
            in.reset.push_back(i == 0 || (ch == 0 && i == c.leftReset) ? 1.0f : 0.0f);
        }
        in.transpose.push_back(c.transpose);
        in.offset.push_back(c.offset);
    }
    return in;
}

/// The model's output, interleaved, starting from phases 0 (the resets at frame 0).
std::vector<float> model(const Case& c, const PlaybackWavetableData& table, std::uint32_t frames)
{
    const Inputs in = inputsOf(c, frames);
    // The step is rounded to float before it is multiplied, and the increments below are float
    // too; widening them would move the phases away from the values the tests compare.
    const float g = static_cast<float>(1.0 / RATE);
    const bool hasNumerator = c.numerator != 0;
    const double d = c.denominator == 0 ? 1.0 : std::fabs(static_cast<double>(c.denominator));
    // The ratio as an offset in octaves: 3/2 gives about 0.585. For a numerator of 0 the logarithm
    // would be minus infinity, so r stays 0 and the factor in increments removes the frequency.
    const double r = hasNumerator ? std::log2(std::fabs(static_cast<double>(c.numerator)) / d) : 0.0;
    const bool pitchVaries = c.pitchSlope[0] != 0.0f || c.pitchSlope[1] != 0.0f || c.nanPitchFrom != UINT32_MAX;
    // Decides when increments are worked out: every 32 frames and at resets if the pitch varies,
    // once from frame 0 otherwise. With a numerator of 0 the pitch has no effect, so a varying one
    // still counts as fixed.
    const bool modulated = pitchVaries && hasNumerator;
    float phase[2] = {0.0f, 0.0f}, previous[2] = {0.0f, 0.0f}, increment[2] = {0.0f, 0.0f};
    // Works out both channels' increments, in cycles per frame, from the inputs at frame i. Pitch
    // 0.1 with no transpose and ratio 1/1 gives y = 1, so f is twice MIDDLE_C and the increment is
    // f / 48000 plus the offset's share.
    auto increments = [&](std::uint32_t i) {
        for (int ch = 0; ch < 2; ++ch) {
            const float y = 10.0f * in.pitch[2 * i + ch] +
                            static_cast<float>(static_cast<double>(in.transpose[i]) * (1.0 / 12.0) + r);
            const float f = Processor::MIDDLE_C * engine::exp2approx(y);
            const float o = ch == 1 && c.mirror ? -in.offset[i] : in.offset[i];
            const float inc = g * ((hasNumerator ? 1.0f : 0.0f) * f + o);
            // A channel whose result is NaN or infinite keeps its last increment and goes on
            // sounding at that speed. A single bad value written here would stay in the phase
            // until the next reset.
            if (std::isfinite(inc)) {
                increment[ch] = inc;
            }
        }
    };
    if (!modulated) {
        increments(0);
    }
    std::vector<float> out;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The order within a frame is reset, read phase, increments, output, advance. A reset is
        // therefore heard in its own frame, and new increments first move the phase for the frame
        // after.
        bool reset = false;
        for (int ch = 0; ch < 2; ++ch) {
            if (in.reset[2 * i + ch] > 0.5f) {
                phase[ch] = 0.0f;
                reset = true;
            }
        }
        float theta[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float sum = phase[ch] + in.modulation[2 * i + ch];
            // Modulation shifts the read phase without entering the stored one. Subtracting the
            // floor also wraps negative sums: -0.25 becomes 0.75.
            theta[ch] = sum - std::floor(sum);
        }
        // A reset on one channel renews the increments of both.
        if (modulated && (i % 32 == 0 || reset)) {
            increments(i);
        }
        for (int ch = 0; ch < 2; ++ch) {
            // The advance is the shorter way round the cycle: from 0.99 to 0.01 the difference is
            // 0.98, which becomes 0.02. It is measured on the read phase, so modulation and resets
            // count as movement. With a standing phase and modulation 0.25, frame 0 sees an
            // advance of 0.25 and the frames after it see 0.
            float delta = std::fabs(theta[ch] - previous[ch]);
            delta = delta > 0.5f ? 1.0f - delta : delta;
            const float level = Processor::levelOf(delta, table.getCycleSize(), table.getLevelCount());
            out.push_back(modelRead(table, c.interpolate, level, in.position[2 * i + ch], theta[ch]));
            // Kept through a reset on purpose of the formula: the jump back to 0 is measured
            // against the phase read before it and sets that one frame's level.
            previous[ch] = theta[ch];
            const float next = phase[ch] + increment[ch];
            // The floor keeps the phase within one cycle for negative increments too, which an
            // offset below minus the frequency produces.
            phase[ch] = next - std::floor(next);
        }
    }
    return out;
}

// The 25s and the 26 are the numbers that the tests also hand to addEventSource for the integer
// streams and the mirror stream. Change them together.
engine::ProcessorPortLayout layout(std::uint8_t shift = 0)
{
    return {shift, {1, 1, 1, 25, 25, 0, 26, 0, 1, 25, 0, 0}, {1}};
}

/// A counted message 0 with the table (or none).
std::unique_ptr<engine::Arguments> tableMessage(PlaybackWavetableData* table)
{
    auto arguments = std::make_unique<engine::Arguments>();
    const SmartPtr<PlaybackWavetableMessage> message(new PlaybackWavetableMessage(table));
    // The arguments have to hold their own reference to the message, as the local pointer lets go
    // on return. The table may be null, which tells the processor to let its table go.
    arguments->addCountedObject(message.get());
    return arguments;
}

// GoogleTest builds a new fixture for each test, so each one has a temporary directory of its own
// for its table files.
class WavetableOscillatorTest : public ::testing::Test {
protected:
    /// The processor's output for the case, interleaved.
    std::vector<float> render(const Case& c, const PlaybackWavetableData& table, std::uint32_t frames)
    {
        engine::tests::ProcessorHarness harness({RATE, BLOCK, 0});
        // The seed has no effect on the compared output, since the inputs reset both channels at
        // frame 0.
        Processor processor(layout(), platform::RandomState(7));
        WavetableOscillatorSettings settings;
        settings.disableIndexInterpolation = !c.interpolate;
        processor.setSettings(settings, const_cast<PlaybackWavetableData*>(&table));
        Inputs in = inputsOf(c, frames);
        processor.connectInport(Processor::POSITION_INPORT, &harness.addAudioSource(2, in.position));
        processor.connectInport(Processor::PITCH_INPORT, &harness.addAudioSource(2, in.pitch));
        processor.connectInport(Processor::PHASE_MODULATION_INPORT, &harness.addConstantSource(
                                                                        {c.modulation[0], c.modulation[1]}));
        processor.connectInport(Processor::RESET_INPORT, &harness.addAudioSource(2, in.reset));
        // Has to stay the same condition as pitchVaries in the model, or the two would renew their
        // increments at different frames.
        const bool pitchVaries = c.pitchSlope[0] != 0.0f || c.pitchSlope[1] != 0.0f || c.nanPitchFrom != UINT32_MAX;
        if (!pitchVaries) {
            // Constant buffers take the fixed path, as the model does.
            processor.connectInport(Processor::PITCH_INPORT, &harness.addConstantSource({c.pitch[0], c.pitch[1]}));
        }
        processor.connectInport(Processor::TRANSPOSE_INPORT, &harness.addConstantSource({c.transpose}));
        processor.connectInport(Processor::OFFSET_INPORT, &harness.addConstantSource({c.offset}));
        engine::EventOutport& numerator = harness.addEventSource(25);
        harness.addEvent(numerator, 0, engine::IntEvent{0, c.numerator});
        processor.connectInport(Processor::NUMERATOR_INPORT, &numerator);
        engine::EventOutport& denominator = harness.addEventSource(25);
        harness.addEvent(denominator, 0, engine::IntEvent{0, c.denominator});
        processor.connectInport(Processor::DENOMINATOR_INPORT, &denominator);
        engine::EventOutport& mirror = harness.addEventSource(26);
        // Eight bytes, with the time at offset 0 and the value at offset 4; the alignment is
        // raised from four to eight.
        struct alignas(8) BoolRecord {
            std::int32_t time;
            bool value;
        };
        harness.addEvent(mirror, 0, BoolRecord{0, c.mirror});
        processor.connectInport(Processor::MIRROR_INPORT, &mirror);
        // Comes after the settings and the connections. A test that connects an inport later calls
        // it again before it runs.
        processor.refreshProcessFunc();
        const engine::tests::Recording& output = harness.record(*processor.getOutport(0), 2);
        harness.run(processor, frames);
        // Processing must not allocate, as it runs on the audio thread.
        EXPECT_EQ(harness.getProcessAllocations(), 0u);
        return output.samples;
    }

    base::core::tests::TemporaryDirectory mDirectory;
};

TEST_F(WavetableOscillatorTest, ApproximationsAreExactAtIntegersAndPowersOfTwo)
{
    // The exponents of the normal floats, save the topmost, 127. At whole numbers both functions
    // have to be exact, so equality is asked for rather than nearness.
    for (int k = -126; k < 127; ++k) {
        ASSERT_EQ(engine::exp2approx(static_cast<float>(k)), std::ldexp(1.0f, k)) << k;
        ASSERT_EQ(engine::log2approx(std::ldexp(1.0f, k)), static_cast<float>(k)) << k;
    }
    // Steps of 0.37 land between the whole numbers, where a relative error of 3e-7, two to three
    // float steps near 1, is allowed.
    for (float y = -126.0f; y < 126.0f; y += 0.37f) {
        ASSERT_NEAR(engine::exp2approx(y) / std::exp2(static_cast<double>(y)), 1.0, 3e-7) << y;
    }
    // The ends differ from the true function. 2^-127 exists as a subnormal but comes out as 0, and
    // 2^127 is still a finite float but comes out as infinity, so callers have to expect both.
    EXPECT_EQ(engine::exp2approx(-127.0f), 0.0f);
    EXPECT_EQ(engine::exp2approx(-300.0f), 0.0f);
    EXPECT_EQ(engine::exp2approx(127.0f), std::numeric_limits<float>::infinity());
    // Zero gives a finite -127 instead of minus infinity, which a level computed from a standing
    // phase can then clamp to 0.
    EXPECT_EQ(engine::log2approx(0.0f), -127.0f);
    // Between powers of two the logarithm is a straight line: 3 is 2 × 1.5, so the result is 1 +
    // 0.5, where the true value is about 1.585.
    EXPECT_EQ(engine::log2approx(3.0f), 1.5f);
}

TEST_F(WavetableOscillatorTest, LevelFollowsThePhaseAdvance)
{
    // The values follow log2approx(advance × cycle size) + 1.5, held to 0 and the last level. Here
    // 440 / 48000 × 2048 is 18.773, or 16 × 1.1733, so 4.1733 + 1.5 = 5.673.
    EXPECT_NEAR(Processor::levelOf(static_cast<float>(440.0 / 48000.0), 2048, 9), 5.673f, 1e-3f);
    EXPECT_EQ(Processor::levelOf(0.0f, 2048, 9), 0.0f);
    // One table point per frame: log2 of 1 is 0, which leaves the 1.5.
    EXPECT_EQ(Processor::levelOf(1.0f / 2048.0f, 2048, 9), 1.5f);
    // Half a cycle per frame would give 10 + 1.5 = 11.5, held to the last of the 9 levels. NaN
    // ends there too, so the level stays a valid index.
    EXPECT_EQ(Processor::levelOf(0.5f, 2048, 9), 8.0f);
    EXPECT_EQ(Processor::levelOf(NAN_F, 2048, 9), 8.0f);
    EXPECT_EQ(PlaybackWavetableData::levelCountOf(2048), 9);
}

TEST_F(WavetableOscillatorTest, OutputFollowsTheModel)
{
    // Empty braces give zeros. The slopes of the falling case take the left channel down by 0.7
    // octaves and the right up by 1.4 over 700 frames, so the channels cross levels separately.
    // NaN and -0.5 both have to read as position 0.
    Case cases[] = {
        {"middle C"},
        {"pitch 0.1 on the right", {0.0f, 0.0f}, {0.0f, 0.1f}},
        {"a falling pitch, channels apart", {0.2f, 0.7f}, {0.3f, -0.2f}, {-1e-4f, 2e-4f}},
        {"numerator 0 stands", {0.0f, 0.0f}, {0.3f, 0.3f}, {}, {0.25f, 0.5f}, 0},
        {"numerator 0 with an offset", {0.0f, 0.0f}, {0.3f, 0.3f}, {}, {}, 0, 1, 0.0f, false, 440.0f},
        {"mirrored offset", {0.5f, 0.5f}, {0.0f, 0.0f}, {}, {}, 1, 1, 0.0f, true, 50.0f},
        {"ratio 3/2 and a transpose", {1.0f, 1.0f}, {-0.1f, -0.1f}, {}, {}, 3, 2, 7.0f},
        {"denominator 0, negative ratio", {0.0f, 0.0f}, {0.0f, 0.0f}, {}, {}, -3, 0},
        {"left reset", {0.0f, 0.0f}, {0.05f, 0.05f}, {}, {}, 1, 1, 0.0f, false, 0.0f, 100},
        {"NaN pitch keeps its increments", {0.0f, 0.0f}, {0.0f, 0.0f}, {1e-4f, 1e-4f}, {}, 1, 1, 0.0f, false, 0.0f,
         UINT32_MAX, 300},
        {"positions NaN and -0.5", {NAN_F, -0.5f}},
        {"position 1 without interpolation", {1.0f, 0.5f}, {}, {}, {}, 1, 1, 0.0f, false, 0.0f, UINT32_MAX,
         UINT32_MAX, false},
        {"a high note", {0.0f, 0.0f}, {0.45f, 0.4f}},
    };
    for (const Case& c : cases) {
        const auto table = tableFromFile(mDirectory, 2048, c.frameCount);
        ASSERT_TRUE(table);
        // Not a multiple of the block size, so the run covers two whole blocks and a rest of 188
        // frames. It also passes the reset at 100 and the NaN from 300 on, which the increments
        // first meet at frame 320, the next multiple of 32.
        const std::uint32_t frames = 700;
        const std::vector<float> expected = model(c, *table, frames);
        const std::vector<float> actual = render(c, *table, frames);
        ASSERT_EQ(actual.size(), expected.size()) << c.name;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            ASSERT_TRUE(std::isfinite(actual[k])) << c.name << " " << k;
            // The tolerance leaves room for float operations done in another order than in the
            // model.
            ASSERT_NEAR(actual[k], expected[k], 1e-5f) << c.name << " at " << k / 2 << " channel " << k % 2;
        }
    }
}

TEST_F(WavetableOscillatorTest, PositionsPickFrames)
{
    const auto table = tableFromFile(mDirectory, 16, 3);
    // The read's frames against each frame alone (a one-frame read of frame B is the interpolated read of B).
    const float phase = 0.3f;
    // Level 0 makes beta 0, so one level is read. With a cycle of 16 the phase gives x = 4.8:
    // points 3 to 6 at delta 0.8. Position 1 selects frame 2 with nothing to blend in.
    const float last = modelRead(*table, true, 0.0f, 1.0f, phase);
    EXPECT_EQ(Processor::readWavetableSample(*table, true, 0.0f, 1.0f, phase), last);
    EXPECT_EQ(Processor::readWavetableSample(*table, false, 0.0f, 1.0f, phase), last);
    // Without interpolation q is 1.5 and frame 1 is taken; with it q is exactly 1, so phi is 0 and
    // frame 1 is read unblended. The two must agree to the bit.
    EXPECT_EQ(Processor::readWavetableSample(*table, false, 0.0f, 0.5f, phase),
              modelRead(*table, true, 0.0f, 0.5f, phase));
    // Guards against a read that ignores the position: the sawtooth at frame 0 has to differ from
    // the square at frame 2.
    EXPECT_NE(Processor::readWavetableSample(*table, false, 0.0f, 0.0f, phase), last);
}

TEST_F(WavetableOscillatorTest, EqualChannelsGiveTheLeftSampleOnTheRight)
{
    const auto table = tableFromFile(mDirectory, 2048, 3);
    // The slopes are equal and not zero, so this runs with a varying pitch.
    Case c{"equal", {0.4f, 0.4f}, {0.1f, 0.1f}, {1e-4f, 1e-4f}};
    const std::vector<float> output = render(c, *table, 600);
    for (std::size_t frame = 0; frame < 600; ++frame) {
        // Compares bits, so zeros of opposite sign would fail where a plain comparison would
        // accept them.
        ASSERT_EQ(std::memcmp(&output[2 * frame], &output[2 * frame + 1], sizeof(float)), 0) << frame;
    }
}

TEST_F(WavetableOscillatorTest, TableMessagesChooseTheProcessFunctionAndReleaseOnTheDocumentThread)
{
    engine::tests::ProcessorHarness harness({RATE, BLOCK, 0});
    const auto table = tableFromFile(mDirectory, 64, 2);
    Processor processor(layout(), platform::RandomState(3));
    processor.refreshProcessFunc();
    // Without a table there is no process function to run, so the output must already stand as a
    // constant zero on both channels for whatever reads it.
    EXPECT_TRUE(processor.getProcessFunc().isNull());
    EXPECT_EQ(processor.getOutport(0) != nullptr, true);
    const engine::AudioBuffer* output = static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
    EXPECT_TRUE(output->isConstant());
    EXPECT_EQ(output->getSamples()[0], 0.0f);
    EXPECT_EQ(output->getSamples()[1], 0.0f);

    // Counts are taken relative to this one, so the test doesn't depend on how many references the
    // table has after it was built.
    const std::int32_t held = table->getRefCount();
    auto message = tableMessage(table.get());
    processor.handleMessage(Processor::TABLE_MESSAGE, message.get());
    EXPECT_FALSE(processor.getProcessFunc().isNull());
    EXPECT_EQ(table->getRefCount(), held + 2);   // the processor's and the message's holder's
    message.reset();
    EXPECT_EQ(table->getRefCount(), held + 1);

    // A message of another kind of object, or another id, changes nothing.
    auto other = std::make_unique<engine::Arguments>();
    // An integer where a counted object is expected has to be ignored, not read as a pointer.
    other->addInt32(5);
    processor.handleMessage(Processor::TABLE_MESSAGE, other.get());
    // The null table would make the processor let go if it looked at the content without checking
    // the id.
    processor.handleMessage(1, tableMessage(nullptr).get());
    EXPECT_EQ(processor.getTable(), table.get());

    // Let go on the audio thread: the reference waits for the document thread.
    processor.handleMessage(Processor::TABLE_MESSAGE, tableMessage(nullptr).get());
    EXPECT_TRUE(processor.getProcessFunc().isNull());
    EXPECT_EQ(processor.getTable(), nullptr);
    // Still one more than at the start: the processor no longer points to the table, but its
    // reference is parked. Dropping the last reference there could free the table's memory on the
    // audio thread.
    EXPECT_EQ(table->getRefCount(), held + 1);
    // Plays the document thread's part. The instance is shared by the whole process, so this may
    // also delete what others have retired.
    core::RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(table->getRefCount(), held);
}

TEST_F(WavetableOscillatorTest, PhasesComeFromTheProcessorsOwnGenerator)
{
    engine::tests::ProcessorHarness harness({RATE, BLOCK, 0});
    // Equal seeds have to give equal phases and another seed different ones, so a render can be
    // repeated from its seed.
    Processor first(layout(), platform::RandomState(11));
    Processor second(layout(), platform::RandomState(11));
    Processor third(layout(), platform::RandomState(12));
    for (std::int32_t voice = 0; voice < Processor::MAX_VOICES; ++voice) {
        EXPECT_EQ(first.getPhase(voice), second.getPhase(voice));
        EXPECT_GE(first.getPhase(voice), 0.0f);
        EXPECT_LT(first.getPhase(voice), 1.0f);
    }
    EXPECT_NE(first.getPhase(0), third.getPhase(0));
    EXPECT_NE(first.getPhase(0), first.getPhase(1));
    // start draws new phases: the first processor moves on in its sequence while the second stays
    // at its first draw.
    first.start();
    EXPECT_NE(first.getPhase(0), second.getPhase(0));
    // No block has run and no layout was asked for, which the count shows as -1.
    EXPECT_EQ(first.getLayoutVoiceCount(), -1);
}

TEST_F(WavetableOscillatorTest, BackToOneVoiceStartsBothChannelsInPhase)
{
    engine::tests::ProcessorHarness harness({RATE, BLOCK, 0});
    const auto table = tableFromFile(mDirectory, 64, 1);
    Processor processor(layout(), platform::RandomState(5));
    processor.setSettings({}, table.get());
    engine::EventOutport& voices = harness.addEventSource(25);
    // The second argument places the event in the run: three voices from frame 0, one from the
    // start of the second block.
    harness.addEvent(voices, 0, engine::IntEvent{0, 3});
    harness.addEvent(voices, BLOCK, engine::IntEvent{0, 1});
    processor.connectInport(Processor::VOICE_COUNT_INPORT, &voices);
    processor.refreshProcessFunc();
    // Shows that the equality below is brought about by the change of count and isn't there from
    // the start.
    ASSERT_NE(processor.getPhase(0), processor.getPhase(1));
    harness.run(processor, BLOCK);
    EXPECT_EQ(processor.getLayoutVoiceCount(), 3);
    harness.run(processor, BLOCK);
    EXPECT_EQ(processor.getLayoutVoiceCount(), 1);
    // With one voice, phases 0 and 1 belong to the left and the right channel. Had the right kept
    // the phase of the former second voice, the two would stay apart, as nothing here resets them.
    EXPECT_EQ(processor.getPhase(0), processor.getPhase(1));
    processor.start();
    // Also holds after start, which draws phases again: at a count of one both channels must get
    // the same phase.
    EXPECT_EQ(processor.getPhase(0), processor.getPhase(1));
}

TEST_F(WavetableOscillatorTest, ModuleOversamplingRendersFourFramesPerFrame)
{
    engine::tests::ProcessorHarness harness({RATE, 64, 0});
    const auto table = tableFromFile(mDirectory, 256, 2);
    Processor processor(layout(), platform::RandomState(5));
    WavetableOscillatorSettings settings;
    settings.moduleOversampling = true;
    processor.setSettings(settings, table.get());
    // A mono position ramp: each value holds for four output frames, on both channels.
    std::vector<float> ramp(64);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 64.0f;
    }
    processor.connectInport(Processor::POSITION_INPORT, &harness.addAudioSource(1, ramp));
    processor.connectInport(Processor::PHASE_MODULATION_INPORT, &harness.addConstantSource({0.0f, 0.0f}));
    processor.refreshProcessFunc();
    const engine::AudioBuffer* output = static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
    // The output buffer needs room for 4 × 64 frames before the block runs.
    ASSERT_GE(output->getCapacity(), 256);
    // No reset is connected, so the phase starts at the drawn value, and the expected end is
    // worked out from it.
    const float start = processor.getPhase(0);
    harness.run(64, [&](const engine::Context& context) { processor.runIfChosen(&context); });
    // Phases advance by a quarter of the frame's step: 4 × 64 output frames of middle C.
    const double advanced = start + 256.0 * 0.25 / RATE * Processor::MIDDLE_C;
    EXPECT_NEAR(processor.getPhase(0), advanced - std::floor(advanced), 1e-5);
    const float* samples = output->getSamples();
    std::int32_t changes = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        ASSERT_TRUE(std::isfinite(samples[2 * i]));
        ASSERT_EQ(samples[2 * i], samples[2 * i + 1]) << i;
        // Counts the output frames that differ from the one before. Output that merely held each
        // input frame's value four times could change at most 63 times in 256 frames, so more than
        // 200 shows that the frames between are rendered.
        changes += i > 0 && samples[2 * i] != samples[2 * i - 2] ? 1 : 0;
    }
    EXPECT_GT(changes, 200);
}

TEST_F(WavetableOscillatorTest, StreamsWithoutRecordsAndEmptyInputsKeepTheirValues)
{
    const auto table = tableFromFile(mDirectory, 2048, 3);
    const std::vector<float> expected = model(Case{"middle C"}, *table, 300);
    engine::tests::ProcessorHarness harness({RATE, BLOCK, 0});
    Processor processor(layout(), platform::RandomState(7));
    processor.setSettings({}, table.get());
    // Streams that never hold a record (ratio 1/1, mirror off, one voice) and a pitch outport without a buffer.
    for (const std::uint32_t inport : {Processor::NUMERATOR_INPORT, Processor::DENOMINATOR_INPORT,
                                       Processor::VOICE_COUNT_INPORT}) {
        processor.connectInport(inport, &harness.addEventSource(25));
    }
    processor.connectInport(Processor::MIRROR_INPORT, &harness.addEventSource(26));
    // Declared in the test's own scope, so it outlives the run that reads it.
    engine::AudioOutport empty(0, 2);
    processor.connectInport(Processor::PITCH_INPORT, &empty);
    std::vector<float> reset(600, 0.0f);
    // Both channels at frame 0; without it the phases drawn from the seed would not match the
    // model's start at 0.
    reset[0] = reset[1] = 1.0f;
    processor.connectInport(Processor::RESET_INPORT, &harness.addAudioSource(2, reset));
    processor.refreshProcessFunc();
    const engine::tests::Recording& output = harness.record(*processor.getOutport(0), 2);
    harness.run(processor, 300);
    ASSERT_EQ(output.samples.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_NEAR(output.samples[k], expected[k], 1e-5f) << k;
    }
}

// ---- Unison: the layout and the voices' mix, against the formulas as written. ----

struct ModelLayout {
    float pan[16] = {};
    float detune[16] = {};
    double gain[16] = {};
    float left[16] = {};
    float right[16] = {};
};

// Divisors for model 2, whose voice j is detuned by 1 / PRIMES[j]. The list starts with 1, so
// voice 0 takes the full detune, voice 1 half of it and voice 2 a third.
const double PRIMES[16] = {1, 2, 3, 5, 7, 11, 13, 17, 23, 29, 31, 37, 41, 43, 47, 53};

// Needs n of at least 2, as the shares divide by n - 1, and at most 16, the size of the arrays.
ModelLayout modelLayout(std::int32_t model, std::int32_t n)
{
    ModelLayout layout;
    double squares = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
        // Distance to the nearer end, 0, 1, 2, 1, 0 for five voices. It makes both the gains and
        // the choice of side symmetrical about the middle.
        const std::int32_t m = std::min(j, n - 1 - j);
        const float share = static_cast<float>(j) / static_cast<float>(n - 1);
        // Voices alternate between a share of the width and its mirror image, so neighbours in
        // pitch lie apart. With n = 4 the terms n / 2 - m are 2, 1, 1, 2, which gives pans 1, 1/3,
        // 2/3, 0.
        const float pan = (n / 2 - m) % 2 == 0 ? 1.0f - share : share;
        // Model 1 is loudest in the middle: for three voices the exponent is 3 at the ends and 1.5
        // in the centre, so 0.214, 0.462, 0.214. The others start from equal weights.
        layout.gain[j] = model == 1 ? std::pow(0.5979458, static_cast<double>(n) / (m + 1)) : 1.0;
        // Model 2 puts voices hard to one side, even ones right and odd ones left. With an odd
        // count voice 0 goes to the centre, so both sides keep the same number.
        layout.pan[j] = model == 2 ? (j == 0 && n % 2 == 1 ? 0.5f : (j % 2 == 0 ? 1.0f : 0.0f)) : pan;
        layout.detune[j] = model == 2 ? static_cast<float>(1.0 / PRIMES[j])
                                      : 2.0f * static_cast<float>(j) / static_cast<float>(n - 1) - 1.0f;
        squares += layout.gain[j] * layout.gain[j];
    }
    for (std::int32_t j = 0; j < n; ++j) {
        // Scales the squared gains to a sum of 2, a power of 1 per channel, whatever the count.
        // The cosine and sine keep a voice's power the same at any pan, as their squares add up to
        // 1.
        const double g = std::sqrt(2.0) / std::sqrt(squares) * layout.gain[j];
        layout.left[j] = static_cast<float>(g * std::cos(layout.pan[j] * std::numbers::pi / 2));
        layout.right[j] = static_cast<float>(g * std::sin(layout.pan[j] * std::numbers::pi / 2));
    }
    return layout;
}

struct UnisonCase {
    std::int32_t model = 0;
    std::int32_t voices = 2;
    bool spread = false;
    /// Pitch and detune ramps (the modulated kernels) rather than constants.
    bool ramps = false;
    float detune = 0.3f;
    float width = 0.8f;
};

struct UnisonInputs {
    std::vector<float> position, pitch, reset, detune;
};

UnisonInputs unisonInputsOf(const UnisonCase& c, std::uint32_t frames)
{
    UnisonInputs in;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float t = c.ramps ? static_cast<float>(i) : 0.0f;
        in.position.insert(in.position.end(), {0.3f, 0.7f});
        in.pitch.insert(in.pitch.end(), {0.05f + 2e-4f * t, -0.02f + 1e-4f * t});
        in.reset.insert(in.reset.end(), {i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f});
        in.detune.push_back(c.detune + 0.01f * t);
    }
    return in;
}

std::vector<float> unisonModel(const UnisonCase& c, const PlaybackWavetableData& table, std::uint32_t frames)
{
    const UnisonInputs in = unisonInputsOf(c, frames);
    const ModelLayout layout = modelLayout(c.model, c.voices);
    const float g = static_cast<float>(1.0 / RATE);
    float phase[16] = {}, previous[16] = {}, increment[16] = {};
    auto increments = [&](std::uint32_t i) {
        for (std::int32_t k = 0; k < c.voices; ++k) {
            // Detune is in semitones, so 0.3 at a factor of 1 is 0.025 octaves.
            const float dt = static_cast<float>(static_cast<double>(in.detune[i] * layout.detune[k]) / 12.0);
            const float yl = 10.0f * in.pitch[2 * i], yr = 10.0f * in.pitch[2 * i + 1];
            // A voice takes its pitch from between the two channels according to its pan: at pan 0
            // the left pitch, at 1 the right, at 0.25 three quarters left and one quarter right.
            const float e = (1.0f - layout.pan[k]) * (yl + dt) + layout.pan[k] * (yr + dt);
            // Uses the library's exp2 instead of the approximation, so the comparison with the
            // processor also covers the approximation's error.
            increment[k] = g * static_cast<float>(261.6255653 * std::exp2(static_cast<double>(e)));
        }
    };
    std::vector<float> out;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A reset on either channel restarts every voice, unlike with a single voice, where the
        // model resets each channel by itself.
        const bool reset = in.reset[2 * i] > 0.5f || in.reset[2 * i + 1] > 0.5f;
        if (reset) {
            std::fill(std::begin(phase), std::end(phase), 0.0f);
        }
        // Frame 0 is named separately because without ramps it is the one time the increments are
        // set.
        if (i == 0 || (c.ramps && (i % 32 == 0 || reset))) {
            increments(i);
        }
        float left = 0.0f, right = 0.0f;
        for (std::int32_t k = 0; k < c.voices; ++k) {
            const float theta = phase[k] - std::floor(phase[k]);
            float delta = std::fabs(theta - previous[k]);
            delta = delta > 0.5f ? 1.0f - delta : delta;
            previous[k] = theta;
            const float level = Processor::levelOf(delta, table.getCycleSize(), table.getLevelCount());
            // Blended by pan like the pitch: positions 0.3 and 0.7 at pan 0.25 give 0.4.
            const float position = layout.pan[k] * in.position[2 * i + 1] + (1.0f - layout.pan[k]) * in.position[2 * i];
            // With phase spread voice k reads copy k of the table, so the table has to be built
            // with the unison copies. Without it the voices share copy 0.
            const float sample = modelRead(table, true, level, position, theta, c.spread ? k : 0);
            const float next = phase[k] + increment[k];
            phase[k] = next - std::floor(next);
            left += layout.left[k] * sample;
            right += layout.right[k] * sample;
        }
        // Width scales the difference of the channels and leaves their sum alone. At 1 the mix
        // comes out as it went in, at 0 both sides are (left + right) / 2, and at -1 they are
        // swapped.
        const float side = (left - right) * c.width, sum = left + right;
        out.push_back((sum + side) * 0.5f);
        out.push_back((sum - side) * 0.5f);
    }
    return out;
}

class WavetableUnisonTest : public ::testing::Test {
protected:
    // A processor wired up for one case. Members are destroyed in reverse order, so the processor
    // goes before the harness that owns the sources it is connected to.
    struct Rig {
        engine::tests::ProcessorHarness harness{{RATE, BLOCK, 0}};
        Processor processor;
        engine::EventOutport* voices = nullptr;
        const engine::tests::Recording* output = nullptr;

        Rig(const UnisonCase& c, PlaybackWavetableData& table, std::uint32_t frames, std::uint32_t seed = 7)
            : processor(layout(), platform::RandomState(seed))
        {
            WavetableOscillatorSettings settings;
            settings.unisonModel = c.model;
            settings.unisonPhaseSpread = c.spread;
            processor.setSettings(settings, &table);
            UnisonInputs in = unisonInputsOf(c, frames);
            processor.connectInport(Processor::POSITION_INPORT, &harness.addAudioSource(2, in.position));
            processor.connectInport(Processor::RESET_INPORT, &harness.addAudioSource(2, in.reset));
            if (c.ramps) {
                processor.connectInport(Processor::PITCH_INPORT, &harness.addAudioSource(2, in.pitch));
                processor.connectInport(Processor::DETUNE_INPORT, &harness.addAudioSource(1, in.detune));
            } else {
                // The constants are the first frame's values, which the model also uses throughout
                // when there are no ramps.
                processor.connectInport(Processor::PITCH_INPORT, &harness.addConstantSource({in.pitch[0], in.pitch[1]}));
                processor.connectInport(Processor::DETUNE_INPORT, &harness.addConstantSource({c.detune}));
            }
            processor.connectInport(Processor::WIDTH_INPORT, &harness.addConstantSource({c.width}));
            // Kept so that a test can add a change of count later in the run.
            voices = &harness.addEventSource(25);
            harness.addEvent(*voices, 0, engine::IntEvent{0, c.voices});
            processor.connectInport(Processor::VOICE_COUNT_INPORT, voices);
            processor.refreshProcessFunc();
            output = &harness.record(*processor.getOutport(0), 2);
        }
    };

    base::core::tests::TemporaryDirectory mDirectory;
};

TEST_F(WavetableUnisonTest, LayoutsGivePansDetunesAndGains)
{
    engine::tests::ProcessorHarness harness({RATE, BLOCK, 0});
    Processor processor(layout(), platform::RandomState(1));
    struct Expected {
        std::int32_t model, voices;
        std::vector<float> pans, detunes;
    };
    const float third = 1.0f / 3.0f;
    for (const Expected& e : std::vector<Expected>{
             {0, 4, {1, third, 2 * third, 0}, {-1, -third, third, 1}},
             {0, 5, {1, 0.25f, 0.5f, 0.75f, 0}, {-1, -0.5f, 0, 0.5f, 1}},
             {2, 5, {0.5f, 0, 1, 0, 1}, {1, 0.5f, third, 0.2f, 1.0f / 7}},
             {0, 2, {0, 1}, {-1, 1}},
             {2, 2, {1, 0}, {1, 0.5f}},
         }) {
        // Lays out the voices directly, with no table set and no block run, so pans and factors
        // are checked against written numbers before the model is trusted with the rest.
        processor.updateUnisonLayout(e.model, e.voices);
        for (std::int32_t k = 0; k < e.voices; ++k) {
            EXPECT_NEAR(processor.getVoicePan(k), e.pans[k], 1e-6f) << e.model << " " << e.voices << " " << k;
            EXPECT_NEAR(processor.getVoiceDetune(k), e.detunes[k], 1e-6f) << e.model << " " << e.voices << " " << k;
        }
    }
    // Flat with two voices: each alone on its side at gain 1; with three, the middle one at the centre.
    processor.updateUnisonLayout(0, 2);
    EXPECT_FLOAT_EQ(processor.getVoiceGain(0, 0), 1.0f);
    // The cosine of a rounded quarter turn isn't exactly 0, hence a tolerance.
    EXPECT_NEAR(processor.getVoiceGain(0, 1), 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(processor.getVoiceGain(1, 1), 1.0f);
    processor.updateUnisonLayout(0, 3);
    // Three equal voices have gain sqrt(2/3) each; at the centre the cosine and the sine share it
    // equally, about 0.577 per side.
    const float middle = static_cast<float>(std::sqrt(2.0 / 3.0) * std::cos(std::numbers::pi / 4));
    EXPECT_FLOAT_EQ(processor.getVoiceGain(1, 0), middle);
    EXPECT_FLOAT_EQ(processor.getVoiceGain(1, 1), middle);
    const ModelLayout pyramid = modelLayout(1, 3);
    // These check the model itself: 0.5979458 to the power 3 is about 0.214, to the power 1.5
    // about 0.462.
    EXPECT_NEAR(pyramid.gain[0], 0.214, 5e-4);
    EXPECT_NEAR(pyramid.gain[1], 0.462, 5e-4);
    EXPECT_NEAR(pyramid.gain[2], 0.214, 5e-4);
    for (std::int32_t model = 0; model < 3; ++model) {
        for (std::int32_t n = 2; n <= 16; ++n) {
            processor.updateUnisonLayout(model, n);
            const ModelLayout expected = modelLayout(model, n);
            double power = 0.0;
            for (std::int32_t k = 0; k < n; ++k) {
                EXPECT_FLOAT_EQ(processor.getVoiceGain(k, 0), expected.left[k]) << model << " " << n << " " << k;
                EXPECT_FLOAT_EQ(processor.getVoiceGain(k, 1), expected.right[k]) << model << " " << n << " " << k;
                power += std::pow(processor.getVoiceGain(k, 0), 2.0) + std::pow(processor.getVoiceGain(k, 1), 2.0);
            }
            // The invariant of the normalising: the squared factors of both sides add up to 2 for
            // any model and count, so changing the number of voices doesn't change the power.
            EXPECT_NEAR(power, 2.0, 1e-5) << model << " " << n;
            EXPECT_EQ(processor.getLayoutModel(), model);
            EXPECT_EQ(processor.getLayoutVoiceCount(), n);
        }
    }
}

TEST_F(WavetableUnisonTest, EveryCountAndFamilyFollowsTheModel)
{
    const auto plain = tableFromFile(mDirectory, 256, 3, false);
    const auto spread = tableFromFile(mDirectory, 256, 3, true);
    // Without the copies the model's read of copy k would run past the samples.
    ASSERT_EQ(spread->getCopyCount(), PlaybackWavetableData::UNISON_COPIES);
    constexpr std::uint32_t FRAMES = 600;
    // Runs each count with fixed and varying inputs and with and without spread. The model goes
    // with the count, n % 3, so the three of them take turns instead of multiplying the runs.
    for (std::int32_t n = 2; n <= 16; ++n) {
        for (const bool ramps : {false, true}) {
            for (const bool phaseSpread : {false, true}) {
                UnisonCase c;
                c.model = n % 3;
                c.voices = n;
                c.ramps = ramps;
                c.spread = phaseSpread;
                PlaybackWavetableData& table = phaseSpread ? *spread : *plain;
                const std::vector<float> expected = unisonModel(c, table, FRAMES);
                Rig rig(c, table, FRAMES);
                rig.harness.run(rig.processor, FRAMES);
                EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
                ASSERT_EQ(rig.output->samples.size(), expected.size());
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    ASSERT_NEAR(rig.output->samples[k], expected[k], 1e-5f)
                        << "count " << n << " ramps " << ramps << " spread " << phaseSpread << " at " << k;
                }
            }
        }
    }
}

TEST_F(WavetableUnisonTest, WidthResetsAndModelChanges)
{
    const auto table = tableFromFile(mDirectory, 256, 2, true);
    constexpr std::uint32_t FRAMES = 2 * BLOCK;
    UnisonCase c;
    c.voices = 5;
    // The rig takes the width in its constructor, so c can be changed for the next one. Seed and
    // resets are the same, which leaves width as the one difference.
    c.width = 1.0f;
    Rig wide(c, *table, FRAMES);
    c.width = 0.0f;
    Rig mono(c, *table, FRAMES);
    c.width = -1.0f;
    Rig swapped(c, *table, FRAMES);
    for (Rig* rig : {&wide, &mono, &swapped}) {
        rig->harness.run(rig->processor, FRAMES);
    }
    for (std::size_t i = 0; i < FRAMES; ++i) {
        const float left = wide.output->samples[2 * i], right = wide.output->samples[2 * i + 1];
        // At width 0 the side term vanishes, so the two channels are equal to the bit. At -1 the
        // same sums are formed with the channels exchanged, so that is exact too.
        ASSERT_EQ(mono.output->samples[2 * i], mono.output->samples[2 * i + 1]) << i;
        ASSERT_NEAR(mono.output->samples[2 * i], (left + right) * 0.5f, 1e-6f) << i;
        ASSERT_EQ(swapped.output->samples[2 * i], right) << i;
        ASSERT_EQ(swapped.output->samples[2 * i + 1], left) << i;
    }

    // A reset on the right channel alone puts every voice at phase 0, whatever phases they were drawn.
    std::vector<float> rightReset(2 * BLOCK, 0.0f);
    // Index 1 is the right channel of frame 0.
    rightReset[1] = 1.0f;
    std::vector<float> outputs[2];
    for (std::uint32_t seed : {3u, 4u}) {
        Rig rig(UnisonCase{0, 7}, *table, BLOCK, seed);
        // Replaces the rig's own reset, which is on both channels, so the process function is
        // chosen again.
        rig.processor.connectInport(Processor::RESET_INPORT, &rig.harness.addAudioSource(2, rightReset));
        rig.processor.refreshProcessFunc();
        rig.harness.run(rig.processor, BLOCK);
        outputs[seed - 3] = rig.output->samples;
    }
    // Exact equality across two seeds: nothing of the drawn phases may be left in the output.
    EXPECT_EQ(outputs[0], outputs[1]);

    // A new model at the same count is laid out at the next block.
    Rig rig(UnisonCase{0, 4}, *table, FRAMES);
    rig.harness.run(rig.processor, BLOCK);
    EXPECT_EQ(rig.processor.getLayoutModel(), 0);
    engine::Arguments model;
    model.addInt32(1);
    // The message alone doesn't lay out the voices; the block run after it does, so the layout is
    // looked at after that run.
    rig.processor.handleMessage(Processor::UNISON_MODEL_MESSAGE, &model);
    rig.harness.run(rig.processor, BLOCK);
    EXPECT_EQ(rig.processor.getLayoutModel(), 1);
    EXPECT_FLOAT_EQ(rig.processor.getVoiceGain(0, 0), modelLayout(1, 4).left[0]);
    // An ordinal no layout has plays flat, where the layout's choice would end the process.
    for (const std::int32_t unknown : {3, -1, 1 << 30}) {
        engine::Arguments other;
        other.addInt32(unknown);
        rig.processor.handleMessage(Processor::UNISON_MODEL_MESSAGE, &other);
        rig.harness.run(rig.processor, BLOCK);
        EXPECT_EQ(rig.processor.getLayoutModel(), 0) << unknown;
    }
}

TEST_F(WavetableUnisonTest, CountsOutsideTheKernelsAreSilentAndNonFiniteControlsStayFinite)
{
    const auto table = tableFromFile(mDirectory, 256, 2, false);
    for (const std::int32_t count : {0, 17, -1}) {
        Rig rig(UnisonCase{0, 3}, *table, 2 * BLOCK);
        // Takes effect at the second block, so the same rig shows sound before the change and
        // silence after it.
        rig.harness.addEvent(*rig.voices, BLOCK, engine::IntEvent{0, count});
        rig.harness.run(rig.processor, 2 * BLOCK);
        const std::vector<float>& samples = rig.output->samples;
        EXPECT_NE(*std::max_element(samples.begin(), samples.begin() + 2 * BLOCK), 0.0f) << count;
        // Samples are interleaved, so the second block starts at index 2 * BLOCK. Silence means
        // written zeros: leftovers of the first block would fail here.
        for (std::size_t k = 2 * BLOCK; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k], 0.0f) << count << " at " << k;
        }
    }
    UnisonCase c{1, 9};
    // NaN here would reach the increments and the mix of all nine voices if it were taken as it
    // is.
    c.detune = NAN_F;
    c.width = NAN_F;
    Rig rig(c, *table, BLOCK);
    rig.harness.run(rig.processor, BLOCK);
    for (const float sample : rig.output->samples) {
        ASSERT_TRUE(std::isfinite(sample));
    }
}

TEST_F(WavetableUnisonTest, BuildsGiveTheSameBits)
{
    const auto table = tableFromFile(mDirectory, 512, 3, true);
    constexpr std::uint32_t FRAMES = 200;
    std::vector<float> pitch, detune, position, zeros(2 * FRAMES, 0.0f);
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        pitch.insert(pitch.end(), {0.1f + 3e-4f * i, -0.05f + 1e-4f * i});
        position.insert(position.end(), {0.2f + 0.003f * i, 0.9f - 0.004f * i});
        detune.push_back(0.1f * i);
    }
    // Patterns for inputs with two values per frame and with one. The sample pointer is filled in
    // by the lambda below, which works on its own copy and leaves the patterns as they are.
    const engine::WavetableUnisonInput stereo{nullptr, 2, FRAMES - 1, 1, true};
    const engine::WavetableUnisonInput mono{nullptr, 1, FRAMES - 1, 0, false};
    auto with = [](engine::WavetableUnisonInput input, const float* samples) {
        input.samples = samples;
        return input;
    };
    Processor processor(layout(), platform::RandomState(1));
    for (std::int32_t n = 2; n <= 16; ++n) {
        processor.updateUnisonLayout(n % 3, n);
        // The kernels are called directly, without the processor's own run; it serves here to lay
        // out the voices, whose values are copied into the plain arrays that a kernel takes.
        float pans[16], factors[16], gains[16][2];
        for (std::int32_t k = 0; k < 16; ++k) {
            pans[k] = processor.getVoicePan(k);
            factors[k] = processor.getVoiceDetune(k);
            gains[k][0] = processor.getVoiceGain(k, 0);
            gains[k][1] = processor.getVoiceGain(k, 1);
        }
        for (const bool modulated : {false, true}) {
            std::vector<float> outputs[2];
            std::vector<float> states[2];
            for (int build = 0; build < 2; ++build) {
                // Set afresh for each build, as a kernel writes its end state back. Both must
                // start alike: voice k at k / 16 of a cycle.
                float phase[16], previous[16] = {}, increment[16] = {};
                for (std::int32_t k = 0; k < 16; ++k) {
                    phase[k] = 0.0625f * k;
                }
                outputs[build].assign(2 * FRAMES, 0.0f);
                engine::WavetableUnisonRun run;
                run.samples = table->getSamples();
                run.tables = table->getTableCount();
                run.cycleSize = table->getCycleSize();
                run.levels = table->getLevelCount();
                run.tableStride = table->getTableStride();
                run.copyStride = table->getCopyStride();
                run.copies = table->getCopyCount();
                run.position = with(stereo, position.data());
                run.pitch = with(stereo, pitch.data());
                run.modulation = with(stereo, zeros.data());
                run.reset = with(stereo, zeros.data());
                run.transpose = with(mono, zeros.data());
                run.offset = with(mono, zeros.data());
                run.detune = with(mono, detune.data());
                run.width = with(mono, zeros.data() + 1);
                run.step = static_cast<float>(1.0 / RATE);
                run.voices = n;
                run.frames = FRAMES;
                run.output = outputs[build].data();
                const engine::WavetableUnisonVoices voices{phase, previous, increment, pans, factors, gains};
                // Build 0 is the kernel table the engine uses here and build 1 the scalar one,
                // which serves as the reference.
                const engine::WavetableUnisonKernelTable& kernels =
                    build == 0 ? engine::wavetableUnisonKernels() : engine::scalarWavetableUnisonKernels();
                (modulated ? kernels.modulated : kernels.fixedPitch)[n](run, voices);
                // The state left behind is compared as well as the output: a difference in a phase
                // or an increment might not be heard until the next block.
                states[build].assign(phase, phase + 16);
                states[build].insert(states[build].end(), increment, increment + 16);
            }
            // Bits instead of nearness, so the sound doesn't depend on which of the two tables is
            // in use. A change to the order of operations in one of them has to be made in the
            // other as well.
            ASSERT_EQ(0, std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(float)))
                << n << " " << modulated;
            ASSERT_EQ(states[0], states[1]) << n << " " << modulated;
        }
    }
}

} // namespace
} // namespace kst::common_atoms::tests
