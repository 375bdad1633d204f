// The LFO against a plain model of its definition, frame by frame and bit for bit: free-running, retriggered,
// synced to a scripted transport history (loops, stops, free run, alignment delays up to the int32 limit), the
// seven shapes unipolar and bipolar with phase offsets, rates of 0, below 0 and NaN; its messages from the next
// control point on, and two processors from one seed rendering the same blocks.
#include "engine/atoms/LfoAtomProcessor.h"
#include "engine/atoms/tests/LfoModel.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace kst::common_atoms {
namespace {

// At this rate a control interval of 64 frames lasts 1/750 s, and a block of 256 frames holds four
// control points.
constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;
constexpr std::uint64_t SEED = 12345;
// These four are the port kind numbers used in the layouts below; the last three are also passed
// to createEventBuffer.
constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t EVENTS = 8;
constexpr std::int32_t INT_VALUES = 25;
constexpr std::int32_t BOOL_VALUES = 26;
// The time given to a record that holds a value from before the block, as opposed to an event
// inside it.
constexpr std::int32_t CARRIED = INT32_MIN;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

/// What an LFO is given, by absolute frame.
struct Given {
    std::function<float(std::int64_t)> rate = [](std::int64_t) { return 1.0f; };
    std::int32_t shape = 0;
    bool bipolar = false;
    /// Absolute times in 1/256 frame.
    std::vector<std::int64_t> retriggers;
    /// Every block's retrigger stream starts with a carried-over record.
    bool carriedRetrigger = false;
    // Left empty, this and the two optionals below leave their inports unconnected. That is a
    // different setup from a connected port that carries false or 0.
    std::optional<bool> sync;
    std::optional<float> offset;
    std::optional<bool> freeRun;
    /// The transport's beat and whether it plays, by absolute frame; without them no history rings.
    std::function<double(std::int64_t)> beat;
    std::function<bool(std::int64_t)> playing = [](std::int64_t) { return true; };
    double tempo = 120.0;
    std::int32_t delay = 0;
    // Bounds how far back a synced LFO can look: ringSize - 1 frames before the newest entry.
    std::int32_t ringSize = 96000;
    // render works in whole blocks and trims its samples to this length, but the state it returns
    // is that after the last whole block. At 48000 frames that is 188 blocks, or 48128 frames.
    std::int64_t frames = 2048;
};

// Beats in fixed point with 32 fractional bits. The ring is filled through this function and the
// model reads through it too, so both see the same rounding and can be compared bit for bit.
std::int64_t rawBeat(const Given& setup, std::int64_t frame)
{
    return static_cast<std::int64_t>(setup.beat(frame) * 4294967296.0);
}

/// The definition, written out: per frame the retrigger, a control point every 64 frames, the output's ramp.
std::vector<float> model(const Given& setup, test::ModelRandomSource& random)
{
    const double period = 64.0 / RATE;
    double phase = 0.0;
    float value = 0.0f;
    float increment = 0.0f;
    std::int32_t countdown = 0;
    std::vector<float> out;
    for (std::int64_t t = 0; t < setup.frames; ++t) {
        const std::int64_t start = t - t % BLOCK;
        const std::int64_t i = t - start;
        bool retriggered = false;
        for (const std::int64_t time : setup.retriggers) {
            // Shifting by 8 drops the fraction of a frame, so 2560 and 2688 (frames 10 and 10.5)
            // both land on frame 10 and set the flag once.
            retriggered = retriggered || time >> 8 == t;
        }
        if (retriggered) {
            phase = 0.0;
            random.advance();
            // Forces a control point on this very frame and restarts the 64-frame grid from it:
            // after a retrigger at frame 100 the next ones fall at 164 and 228.
            countdown = 0;
        }
        if (countdown == 0) {
            double r = setup.rate(t);
            r = std::isfinite(r) ? r : 0.0;
            // The phase moves before the shape is read, so at 1 Hz the first control point already
            // uses phase 1/750, not 0.
            double p = phase + period * r;
            if (setup.sync.value_or(false)) {
                // The ring already holds the whole block when the processor runs, so the newest
                // entry is the block's last frame and a look-back from offset i starts at 255 - i.
                // With delay 100 and i = 192, back is 163 and at is start + 92, which is 100
                // frames before t. The sum is 64 bits wide because a delay of 2^31 - 1 plus 255
                // does not fit in an int32.
                const std::int64_t back = std::clamp<std::int64_t>(
                    std::int64_t{setup.delay} + BLOCK - 1 - i, 0, setup.ringSize - 1);
                const std::int64_t at = start + BLOCK - 1 - back;
                // A look-back to before frame 0 counts as stopped, as does a setup without a beat.
                const bool playing = setup.beat && at >= 0 && setup.playing(at);
                if (playing && !setup.freeRun.value_or(false)) {
                    if (r > 0) {
                        const double cycles = static_cast<double>(rawBeat(setup, at)) / 4294967296.0 * r;
                        p = cycles - std::floor(cycles);
                        // Beat positions give only a fraction of a cycle, so a phase that moved
                        // backwards is read as having passed 1. Going from 0.999 to 0.001 gives
                        // 1.001, which the wrap below turns back into 0.001 with one advance of
                        // the random source.
                        p = p < phase ? p + 1.0 : p;
                    } else {
                        // While the transport plays, a rate of 0 or below holds the phase.
                        p = phase;
                    }
                } else {
                    // Stopped or in free run, the rate still counts cycles per beat, so the tempo
                    // is turned into beats per second: 90 bpm gives 1.5.
                    p = phase + period * (setup.tempo * 0.016666666666666666) * r;
                }
            }
            phase = p;
            // Only the upper end wraps. A phase driven below 0 by a negative rate is kept as it
            // is, and x - n below brings it into range for the shape.
            if (p >= 1.0) {
                phase = p - 1.0;
                random.advance();
                p = phase;
            }
            const float offset = setup.offset.value_or(0.0f);
            // The offset is added after the wrap, so it changes neither the stored phase nor the
            // number of advances. Its whole cycles go to the source as n: p = 0.1 with offset -0.3
            // gives x = -0.2, so n = -1 and a position of 0.8.
            const double x = p + (std::isfinite(offset) ? offset : 0.0);
            const double n = std::floor(x);
            float v = random.unipolar(setup.shape, x - n, static_cast<std::int64_t>(n));
            v = setup.bipolar ? 2.0f * v - 1.0f : v;
            // A retrigger jumps to the new value and holds it until the next control point; any
            // other control point starts a ramp.
            if (retriggered) {
                value = v;
                increment = 0.0f;
            } else {
                // One 64th of the way from the value actually reached, so rounding in one ramp is
                // corrected by the next instead of adding up.
                increment = (v - value) * 0.015625f;
            }
            countdown = 64;
        }
        // Output comes before the step, so the frame of a control point still plays the old value
        // and the target is reached 64 frames later.
        out.push_back(value);
        value += increment;
        --countdown;
    }
    return out;
}

struct Rendered {
    std::vector<float> samples;
    LfoAtomProcessor::State state;
    std::size_t allocations = 0;
};

/// Renders the setup through a processor seeded with SEED, in blocks of 256 frames; between blocks, before is
/// called with the processor and the next block's first frame.
Rendered render(const Given& setup, const std::function<void(LfoAtomProcessor&, std::int64_t)>& before = {})
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    LfoAtomProcessor lfo({0, {AUDIO, INT_VALUES, EVENTS, BOOL_VALUES, AUDIO, BOOL_VALUES}, {AUDIO}},
                         platform::RandomState(SEED));
    lfo.setSettings(setup.bipolar, setup.delay);
    engine::AudioOutport rate(BLOCK, 1);
    engine::AudioOutport offset(BLOCK, 1);
    engine::EventOutport shape(engine::createEventBuffer(INT_VALUES, 4));
    engine::EventOutport retrigger(engine::createEventBuffer(EVENTS, 16));
    engine::EventOutport sync(engine::createEventBuffer(BOOL_VALUES, 4));
    engine::EventOutport freeRun(engine::createEventBuffer(BOOL_VALUES, 4));
    lfo.connectInport(0, &rate);
    lfo.connectInport(1, &shape);
    lfo.connectInport(2, &retrigger);
    if (setup.sync.has_value()) {
        lfo.connectInport(3, &sync);
        // This buffer is not cleared between blocks, so the one carried record holds the value for
        // the whole render. The free run and shape buffers work the same way.
        sync.getEvents<engine::BoolEvent>()->add({CARRIED, static_cast<std::uint8_t>(*setup.sync)});
    }
    if (setup.offset.has_value()) {
        lfo.connectInport(4, &offset);
        offset.getBuffer()->setConstant(*setup.offset);
    }
    if (setup.freeRun.has_value()) {
        lfo.connectInport(5, &freeRun);
        freeRun.getEvents<engine::BoolEvent>()->add({CARRIED, static_cast<std::uint8_t>(*setup.freeRun)});
    }
    shape.getEvents<engine::IntEvent>()->add({CARRIED, setup.shape});
    lfo.refreshProcessFunc();
    engine::HistoryRing<std::int64_t> beats(setup.ringSize);
    engine::HistoryRing<std::uint8_t> flags(setup.ringSize);
    std::vector<double> tempo(BLOCK, setup.tempo);
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = BLOCK;
    context.tempo = tempo.data();
    // Without a beat the context gets no history, which is how the free-running cases are
    // rendered.
    if (setup.beat) {
        context.mBeatTimeHistory = &beats;
        context.mTransportFlagsHistory = &flags;
    }
    Rendered rendered;
    const engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(lfo.getOutport(0))->getBuffer();
    for (std::int64_t start = 0; start < setup.frames; start += BLOCK) {
        if (before) {
            before(lfo, start);
        }
        rate.getBuffer()->setStride(1);
        auto& triggers = *retrigger.getEvents<engine::Event>();
        // Unlike the value streams, retriggers are events of one block, so the buffer is emptied
        // each time. The carried record goes in first, ahead of the block's own times.
        triggers.clear();
        if (setup.carriedRetrigger) {
            triggers.add({CARRIED});
        }
        for (std::uint32_t i = 0; i < BLOCK; ++i) {
            rate.getBuffer()->getSamples()[i] = setup.rate(start + i);
            if (setup.beat) {
                // All 256 entries are pushed before the process call, which makes the newest one
                // the block's last frame, as the model's look-back assumes.
                beats.push(rawBeat(setup, start + i));
                flags.push(setup.playing(start + i) ? 1 : 0);
            }
        }
        for (const std::int64_t time : setup.retriggers) {
            // The window is half open, so a time on a block boundary belongs to the later block
            // only. Frame 3000 is time 768000; in the block from frame 2816 it becomes 47104,
            // which is offset 184.
            if (time >= start * 256 && time < (start + BLOCK) * 256) {
                triggers.add({static_cast<std::int32_t>(time - start * 256)});
            }
        }
        {
            // The counter lives only around the process call, so the growth of the test's own
            // vectors is not counted.
            const engine::tests::AllocationCounter counter;
            lfo.getProcessFunc()(&context);
            rendered.allocations += counter.getCount();
        }
        rendered.samples.insert(rendered.samples.end(), output.getSamples(), output.getSamples() + BLOCK);
    }
    rendered.samples.resize(static_cast<std::size_t>(setup.frames));
    rendered.state = lfo.getState();
    return rendered;
}

/// The frame of the largest drop from one frame to the next.
std::size_t largestDrop(const std::vector<float>& samples)
{
    std::size_t at = 1;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        at = samples[k] - samples[k - 1] < samples[at] - samples[at - 1] ? k : at;
    }
    return at;
}

// This and maximum dereference the found element, so the samples must not be empty.
float minimum(const std::vector<float>& samples)
{
    return *std::min_element(samples.begin(), samples.end());
}

float maximum(const std::vector<float>& samples)
{
    return *std::max_element(samples.begin(), samples.end());
}

// Each case is compared with the model sample by sample, then its check tests figures worked out
// separately, so a mistake shared by the model and the processor can still show up.
TEST(LfoAtomProcessorTest, FollowsTheModelFrameByFrame)
{
    // 120 bpm is two beats per second, or 24000 frames per beat.
    const auto at120 = [](std::int64_t frame) { return static_cast<double>(frame) * 2.0 / RATE; };
    // 120 bpm from beat 0, looping back from beat 2.5 to 0.
    const auto looped = [at120](std::int64_t frame) { return std::fmod(at120(frame), 2.5); };
    const auto stopped = [](std::int64_t) { return false; };
    const auto constant = [](float r) { return [r](std::int64_t) { return r; }; };
    const struct {
        const char* name;
        Given setup;
        // Receives the model's random source after the model's run; its advances stand for the
        // processor's because the samples have matched by then.
        std::function<void(const Rendered&, const test::ModelRandomSource&)> check;
    } cases[] = {
        {"free at 1 Hz: straight 64-frame segments, the ramp wrapping after 750 control points",
         [] { Given s; s.shape = 3; s.frames = 49152; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource& random) {
             // Stops ten control points short of the wrap. The second assertion looks at the
             // middle of each segment, where a straight ramp has covered half of its 64 / RATE.
             for (std::size_t k = 1; k < 740; ++k) {
                 ASSERT_NEAR(r.samples[64 * k], 64.0 * k / RATE, 1e-5) << k;
                 ASSERT_NEAR(r.samples[64 * k + 32] - r.samples[64 * k], 32.0 / RATE, 5e-6) << k;
             }
             const std::size_t wrap = largestDrop(r.samples);
             // Phase 1 is due at the 750th control point, at frame 47936, whose ramp falls until
             // frame 48000. Rounding in 750 additions may leave the phase just below 1 and move
             // the fall one interval on, so the window spans both.
             EXPECT_GE(wrap, 47936u);
             EXPECT_LE(wrap, 48064u);
             EXPECT_EQ(random.advances, 1);
         }},
        {"a retrigger at frame 100 holds the shape at phase J x rate for 64 frames",
         [] { Given s; s.retriggers = {100 * 256}; s.frames = 512; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // The retrigger sets the phase to 0 and the control point on the same frame adds one
             // interval, so the sine is read at 1/750 of a cycle.
             const float held = 0.5f + 0.5f * static_cast<float>(std::sin(64.0 / RATE * 6.283185307179586));
             for (std::size_t k = 100; k < 164; ++k) {
                 ASSERT_EQ(r.samples[k], held) << k;
             }
             EXPECT_NE(r.samples[165], held) << "the next control point falls at frame 164";
         }},
        {"records at 2560 and 2688 retrigger once", [] {
             Given s; s.shape = 5; s.retriggers = {2560, 2688}; s.frames = 256; return s; }(),
         [](const Rendered&, const test::ModelRandomSource& random) { EXPECT_EQ(random.advances, 1); }},
        {"a carried-over record never retriggers", [] {
             Given s; s.carriedRetrigger = true; s.frames = 1024; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource& random) {
             EXPECT_EQ(random.advances, 0);
             // The sine is still in its rising quarter here. A restart in every block would put
             // frame 500 at 244 frames after a restart and frame 1000 at only 232, so the later
             // sample would not be higher.
             EXPECT_GT(r.samples[1000], r.samples[500]);
         }},
        {"synced at 0.25 cycles per beat follows frac(beat / 4)", [at120, constant] {
             Given s; s.rate = constant(0.25f); s.shape = 3; s.sync = true; s.beat = at120; s.frames = 96000;
             return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // The state holds the phase of the last control point, 64 frames before the end:
             // 95936 frames are 3.99733 beats, or phase 0.99933.
             const double beat = (96000.0 - 64.0) * 2.0 / RATE;
             EXPECT_NEAR(r.state.phase, std::fmod(beat / 4.0, 1.0), 1e-9);
         }},
        {"a loop's jump back wraps the synced cycle and advances the source", [looped, constant] {
             Given s; s.rate = constant(0.25f); s.shape = 5; s.sync = true; s.beat = looped; s.frames = 96000;
             return s; }(),
         [](const Rendered& r, const test::ModelRandomSource& random) {
             // The first control point after the jump is at frame 60032, where the beat gives
             // phase 0.00033. That is below 0.625, so it counts as 1.00033 and wraps once. The
             // next loop would start at frame 120000, after the render's end.
             EXPECT_EQ(random.advances, 1) << "the loop restarts once, at frame 60000, from phase 0.625";
             EXPECT_NEAR(r.state.phase, std::fmod((96000.0 - 64.0) * 2.0 / RATE, 2.5) / 4.0, 1e-9);
         }},
        {"stopped, the synced LFO runs at the tempo", [at120, stopped, constant] {
             Given s; s.rate = constant(1.0f); s.shape = 3; s.sync = true; s.beat = at120; s.playing = stopped;
             s.tempo = 90.0; s.frames = 4096; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // 64 control points at 1.5 cycles per second add up to 0.128.
             EXPECT_NEAR(r.state.phase, 4096.0 / RATE * 1.5, 1e-9);
         }},
        {"free run while synced runs at the tempo", [at120, constant] {
             Given s; s.rate = constant(2.0f); s.shape = 3; s.sync = true; s.freeRun = true; s.beat = at120;
             s.frames = 4096; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // Two beats per second times two cycles per beat makes 4 cycles per second.
             EXPECT_NEAR(r.state.phase, 4096.0 / RATE * 4.0, 1e-9);
         }},
        {"an alignment delay of 100 frames looks back 100 frames", [at120, constant] {
             Given s; s.rate = constant(0.25f); s.shape = 3; s.sync = true; s.beat = at120; s.delay = 100;
             s.frames = 4096; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // At frames 0 and 64 the look-back falls before frame 0, so the phase runs at the
             // tempo to 0.00133. At frame 128 the beat of frame 28 gives 0.00029, which is lower
             // and causes a wrap; from there the phase follows the beat.
             EXPECT_NEAR(r.state.phase, (4096.0 - 64.0 - 100.0) * 2.0 / RATE / 4.0, 1e-9);
         }},
        {"an alignment delay of 2^31 - 1 is limited to the history's oldest entry", [at120, constant] {
             Given s; s.rate = constant(0.25f); s.shape = 3; s.sync = true; s.beat = at120; s.delay = INT32_MAX;
             s.ringSize = 1024; s.frames = 4096; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // The look-back stops at 1023 frames, so the control points of the last block all
             // read frame 4095 - 1023 = 3072.
             EXPECT_NEAR(r.state.phase, (4096.0 - 1024.0) * 2.0 / RATE / 4.0, 1e-9);
         }},
        {"a negative alignment delay looks at the newest entry at the latest", [at120, constant] {
             Given s; s.rate = constant(0.25f); s.shape = 0; s.sync = true; s.beat = at120; s.delay = INT32_MIN;
             s.frames = 1024; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // The look-back is held at 0, so the last block reads its own last frame, 1023.
             EXPECT_NEAR(r.state.phase, 1023.0 * 2.0 / RATE / 4.0, 1e-9);
         }},
        {"bipolar square is -1 and 1", [constant] {
             Given s; s.rate = constant(50.0f); s.shape = 2; s.bipolar = true; s.frames = 4096; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // At 50 Hz a cycle takes 15 control points, so neighbouring points often share a
             // level and the ramp between them is flat. Exact comparison works because a step of
             // 2/64 is exact in a float.
             EXPECT_EQ(minimum(r.samples), -1.0f);
             EXPECT_EQ(maximum(r.samples), 1.0f);
         }},
        {"unipolar square is 0 and 1", [constant] {
             Given s; s.rate = constant(50.0f); s.shape = 2; s.frames = 4096; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             EXPECT_EQ(minimum(r.samples), 0.0f);
             EXPECT_EQ(maximum(r.samples), 1.0f);
         }},
        {"shape 7 gives -1 bipolar", [] { Given s; s.shape = 7; s.bipolar = true; s.frames = 512; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // The first 64 frames are left out because the output starts at 0 and needs one ramp
             // to reach -1.
             EXPECT_EQ(maximum(std::vector<float>(r.samples.begin() + 64, r.samples.end())), -1.0f);
         }},
        {"shape 7 gives 0", [] { Given s; s.shape = 7; s.frames = 512; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) { EXPECT_EQ(maximum(r.samples), 0.0f); }},
        {"the sine with offset 0.25 starts at 1", [constant] {
             Given s; s.rate = constant(0.0f); s.offset = 0.25f; s.retriggers = {0}; s.frames = 256; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             // The retrigger at frame 0 is needed here: without it the output would ramp up from 0
             // and the minimum would not be 1.
             EXPECT_EQ(minimum(r.samples), 1.0f);
             EXPECT_EQ(maximum(r.samples), 1.0f);
         }},
        {"sample-and-hold with offset 1 plays the next point", [constant] {
             Given s; s.rate = constant(0.0f); s.shape = 5; s.offset = 1.0f; s.retriggers = {0}; s.frames = 256;
             return s; }(),
         [](const Rendered& r, const test::ModelRandomSource& random) {
             // Phase 0 plus offset 1 leaves position 0 with one whole cycle, which selects point
             // 1. At rate 0 nothing advances after the retrigger, so the source still stands where
             // it did at frame 0.
             EXPECT_EQ(r.samples[0], random.held(1));
             EXPECT_NE(r.samples[0], random.held(0));
         }},
        {"rate 0 holds", [constant] { Given s; s.rate = constant(0.0f); s.shape = 3; s.frames = 1024; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             EXPECT_EQ(r.state.phase, 0.0);
             EXPECT_EQ(maximum(r.samples), 0.0f);
         }},
        {"a negative rate runs back, below 0 unwrapped", [constant] {
             Given s; s.rate = constant(-2.0f); s.shape = 4; s.frames = 48000; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) { EXPECT_NEAR(r.state.phase, -2.0, 1e-2); }},
        {"a NaN rate and offset hold", [constant] {
             Given s; s.rate = constant(NOT_A_NUMBER); s.offset = NOT_A_NUMBER; s.frames = 1024; return s; }(),
         [](const Rendered& r, const test::ModelRandomSource&) {
             EXPECT_EQ(r.state.phase, 0.0);
             // The sine at phase 0 is 0.5, which the output reaches after its first ramp and then
             // keeps.
             EXPECT_EQ(r.samples.back(), 0.5f);
         }},
        {"a rate that changes within the block is read at each control point", [] {
             Given s; s.rate = [](std::int64_t t) { return static_cast<float>(t % 300) * 0.05f; }; s.shape = 6;
             // Control points are 64 frames apart and the rate repeats every 300, so they read
             // changing values averaging about 7.4 Hz, or some seven wraps in a second.
             s.offset = -0.3f; s.bipolar = true; s.frames = 48000; return s; }(),
         [](const Rendered&, const test::ModelRandomSource& random) { EXPECT_GT(random.advances, 5); }},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        // A fresh source for each case, from the seed render uses, so both sides draw the same
        // points.
        test::ModelRandomSource random(SEED);
        const std::vector<float> expected = model(tested.setup, random);
        const Rendered rendered = render(tested.setup);
        EXPECT_EQ(rendered.allocations, 0u);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            // A mismatch ends the whole test at its first frame, and the remaining cases do not
            // run. An ASSERT inside a check lambda leaves only that lambda.
            ASSERT_EQ(rendered.samples[k], expected[k]) << "frame " << k;
        }
        tested.check(rendered, random);
    }
}

TEST(LfoAtomProcessorTest, ShapesAtEveryRangeFollowTheModel)
{
    for (std::int32_t shape = 0; shape <= 7; ++shape) {
        for (const bool bipolar : {false, true}) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << (bipolar ? " bipolar" : " unipolar"));
            Given setup;
            setup.rate = [](std::int64_t) { return 7.0f; };
            setup.shape = shape;
            setup.bipolar = bipolar;
            setup.offset = 0.125f;
            // Frame 3000 is not a multiple of 64, so the control points after it lie on a shifted
            // grid.
            setup.retriggers = {3000 * 256};
            setup.frames = 24000;
            test::ModelRandomSource random(SEED);
            const std::vector<float> expected = model(setup, random);
            const Rendered rendered = render(setup);
            ASSERT_EQ(rendered.samples, expected);
            EXPECT_GE(minimum(rendered.samples), bipolar ? -1.0f : 0.0f);
            EXPECT_LE(maximum(rendered.samples), 1.0f);
        }
    }
}

TEST(LfoAtomProcessorTest, MessagesTakeEffectAtTheNextControlPoint)
{
    Given setup;
    // Shape 7 is constant, 0 unipolar and -1 bipolar, so the output shows only the change of
    // range.
    setup.shape = 7;
    setup.frames = 512;
    const Rendered rendered = render(setup, [](LfoAtomProcessor& lfo, std::int64_t start) {
        if (start != 256) {
            return;
        }
        engine::Arguments bipolar;
        bipolar.addBool(true);
        lfo.handleMessage(LfoAtomProcessor::BIPOLAR_MESSAGE, &bipolar);
        engine::Arguments delay;
        delay.addInt32(-77);
        lfo.handleMessage(LfoAtomProcessor::ALIGNMENT_DELAY_MESSAGE, &delay);
        // This call and the two after it pass a float where an int32 belongs, no arguments, and an
        // id other than the two named ones. None may change the state, so the delay must still be
        // -77 and the range bipolar at the end.
        engine::Arguments wrongTag;
        wrongTag.addFloat(5.0f);
        lfo.handleMessage(LfoAtomProcessor::ALIGNMENT_DELAY_MESSAGE, &wrongTag);
        lfo.handleMessage(LfoAtomProcessor::BIPOLAR_MESSAGE, nullptr);
        lfo.handleMessage(2, &bipolar);
    });
    EXPECT_EQ(rendered.samples[256], 0.0f) << "the control point at frame 256 sets the new range's ramp";
    // The ramp from 0 to -1 starts at frame 256 and takes 64 frames.
    EXPECT_EQ(rendered.samples[320], -1.0f);
    EXPECT_TRUE(rendered.state.bipolar);
    EXPECT_EQ(rendered.state.alignmentDelay, -77);
}

TEST(LfoAtomProcessorTest, TwoProcessorsFromOneSeedRenderTheSameBlocks)
{
    Given setup;
    setup.shape = 6;
    setup.rate = [](std::int64_t) { return 11.0f; };
    setup.frames = 48000;
    EXPECT_EQ(render(setup).samples, render(setup).samples);
    const engine::tests::TestEngine engine(BLOCK, RATE);
    // Made without a random state, unlike the processors in render, so their points must differ.
    const LfoAtomProcessor first({0, {AUDIO, INT_VALUES}, {AUDIO}});
    const LfoAtomProcessor second({0, {AUDIO, INT_VALUES}, {AUDIO}});
    EXPECT_NE(first.getRandomSource().heldPoint(0), second.getRandomSource().heldPoint(0))
        << "each processor takes a generator of its own";
}

// Nothing is connected here: the port kinds alone decide whether refreshProcessFunc finds a
// function. The optional inports may be absent from the layout, and the retrigger inport also
// accepts bool values.
TEST(LfoAtomProcessorTest, PortsOfOtherKindsLeaveItWithoutAProcessFunction)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    const struct {
        engine::ProcessorPortLayout layout;
        bool runs;
    } rows[] = {
        {{0, {AUDIO, INT_VALUES, EVENTS, BOOL_VALUES, AUDIO, BOOL_VALUES}, {AUDIO}}, true},
        {{0, {AUDIO, INT_VALUES}, {AUDIO}}, true},
        {{0, {AUDIO, INT_VALUES, BOOL_VALUES}, {AUDIO}}, true},
        {{0, {EVENTS, INT_VALUES}, {AUDIO}}, false},
        {{0, {AUDIO, AUDIO}, {AUDIO}}, false},
        {{0, {AUDIO, INT_VALUES, EVENTS, BOOL_VALUES, INT_VALUES}, {AUDIO}}, false},
        {{0, {AUDIO, INT_VALUES}, {EVENTS}}, false},
        {{0, {AUDIO, INT_VALUES}, {}}, false},
    };
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        LfoAtomProcessor lfo(rows[k].layout);
        lfo.refreshProcessFunc();
        EXPECT_EQ(lfo.getProcessFunc().isNull(), !rows[k].runs) << k;
    }
    LfoAtomProcessor lfo(rows[0].layout);
    EXPECT_EQ(lfo.getNumInports(), 6u);
    EXPECT_EQ(lfo.getNumOutports(), 1u);
    EXPECT_EQ(lfo.getInport(6), nullptr);
    EXPECT_EQ(lfo.getOutport(1), nullptr);
    for (std::uint32_t index = 0; index < 7; ++index) {
        // Inports 2 to 5 are optional. Index 6 is past the end and must answer false.
        EXPECT_EQ(lfo.isInportOptional(index), index >= 2 && index < 6) << index;
    }
}

} // namespace
} // namespace kst::common_atoms
