// The step sequencer over a scripted transport (history rings, per-frame tables, starts, stops, loop jumps, the
// groove's shuffle): resynchronising to the grid at a start, the rate's cap, one step, resets, shuffle shifts at
// both rate factors, a change of the sync input, tempo and free modes, counts and rates that give no step
// length, and alignment delays up to the int32 limit; its message and the output's growth.
#include "engine/atoms/StepSequencerAtomProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;
constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t EVENTS = 8;
// These type numbers are used twice, for the ports in the sequencer's description and for the
// event buffers connected to them, and the two uses must agree port by port.
constexpr std::int32_t INT_VALUES = 25;
constexpr std::int32_t BOOL_VALUES = 26;
// The time of a record that brings a value into a block from before it. `render` writes one first
// on the sync, shuffle and count inputs in every block, and leaves such records out of the steps
// it collects.
constexpr std::int32_t CARRIED = INT32_MIN;
// 2 to the power 32: beat times are fixed-point numbers with 32 fractional bits.
constexpr double ONE_BEAT = 4294967296.0;
constexpr double PI = 3.14159265358979323846;
/// Frames of a beat at 120 bpm.
constexpr double FRAMES_PER_BEAT = 24000.0;

/// What a sequencer is given, by absolute frame.
struct Given {
    // Steps per beat while synced, steps per second while free. The defaults give a synced
    // transport that plays from frame 0, one step a beat, for 51200 frames or a little over two
    // beats.
    std::function<float(std::int64_t)> rate = [](std::int64_t) { return 1.0f; };
    /// The sync input's value by frame; a record is written wherever it changes.
    std::function<bool(std::int64_t)> sync = [](std::int64_t) { return true; };
    bool shuffle = false;
    double shuffleRate = 0.0;
    double shuffleAmount = 0.0;
    std::int32_t count = 4;
    /// Absolute times of reset records, in 1/256 frame.
    std::vector<std::int64_t> resets;
    // Read only at a block's first frame and at the frame before it, so a change must fall on a
    // multiple of 256. With a change at frame 300, the block at 512 would find frame 511 already
    // playing and no start would be flagged.
    std::function<bool(std::int64_t)> playing = [](std::int64_t) { return true; };
    // The position alone, which may jump. The increments do not follow from it: they depend only
    // on whether the transport plays.
    std::function<double(std::int64_t)> beat = [](std::int64_t f) { return f / FRAMES_PER_BEAT; };
    std::int32_t delay = 0;
    // Frames of history that the delayed transport can be read from; a delay beyond it is limited
    // to the ring.
    std::int32_t ringSize = 96000;
    std::int64_t blocks = 200;
};

// One output record, with its time made absolute and cut to a whole frame.
struct Step {
    std::int64_t frame;
    std::int32_t value;
    bool operator==(const Step& other) const { return frame == other.frame && value == other.value; }
};

// Lets GoogleTest print a step when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Step& step)
{
    return out << "{" << step.frame << ", " << step.value << "}";
}

struct Rendered {
    /// Every record after the constructor's, carried values left out.
    std::vector<Step> steps;
    // Summed over the process calls alone; what `render` itself allocates is not counted.
    std::size_t allocations = 0;
    StepSequencerAtomProcessor::State state;
};

// The fraction is cut off, not rounded. One frame at 120 bpm is 4294967296 / 24000 = 178956.97 and
// becomes 178956, so summed increments fall behind the exact position by about an eighth of a
// frame per beat. This is one reason the tests allow a frame either way.
std::int64_t raw(double beats)
{
    return static_cast<std::int64_t>(beats * ONE_BEAT);
}

// Runs a new sequencer over the scripted blocks. For each block it sets the transport, fills the
// inputs and the per-frame tables, extends the histories, calls the process function and collects
// the new steps. When `before` is given, it is called ahead of each block with the sequencer and
// the block's first frame.
Rendered render(const Given& s, const std::function<void(StepSequencerAtomProcessor&, std::int64_t)>& before = {})
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    StepSequencerAtomProcessor sequencer({0, {AUDIO, BOOL_VALUES, BOOL_VALUES, INT_VALUES, EVENTS}, {INT_VALUES}});
    sequencer.setAlignmentDelay(s.delay);
    engine::AudioOutport rate(BLOCK, 1);
    // Room for the carried record and a change at each frame. The shuffle and count inputs get one
    // record a block and need far less.
    engine::EventOutport sync(engine::createEventBuffer(BOOL_VALUES, BLOCK + 1));
    engine::EventOutport shuffle(engine::createEventBuffer(BOOL_VALUES, 4));
    engine::EventOutport count(engine::createEventBuffer(INT_VALUES, 4));
    engine::EventOutport reset(engine::createEventBuffer(EVENTS, 16));
    sequencer.connectInport(0, &rate);
    sequencer.connectInport(1, &sync);
    sequencer.connectInport(2, &shuffle);
    sequencer.connectInport(3, &count);
    sequencer.connectInport(4, &reset);
    // Comes after the inputs are connected and before the function is first fetched; a null
    // function would leave nothing to run.
    sequencer.refreshProcessFunc();
    EXPECT_FALSE(sequencer.getProcessFunc().isNull());
    const engine::EventBufferBase& output = *static_cast<engine::EventOutport*>(sequencer.getOutport(0))->getBuffer();
    // The constructor has already written one record, which the collecting loop below skips in the
    // first block.
    EXPECT_EQ(output.getCount(), 1u);

    engine::HistoryRing<std::int64_t> beats(s.ringSize);
    engine::HistoryRing<std::uint8_t> flags(s.ringSize);
    std::vector<double> tempo(BLOCK, 120.0);
    std::vector<engine::BeatTime> table(BLOCK);
    std::vector<std::int64_t> increments(BLOCK);
    std::vector<std::int64_t> continuous(BLOCK);
    // Beat time that only adds increments. It stands still while the transport is stopped and,
    // unlike the scripted position, does not go back at a loop jump.
    std::int64_t clock = 0;
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = BLOCK;
    // The tables' addresses are handed over once. The vectors are refilled in place and must not
    // be resized while the context is in use.
    context.tempo = tempo.data();
    context.mBeatTimeHistory = &beats;
    context.mTransportFlagsHistory = &flags;
    context.beatTables[0] = table.data();
    context.beatTableFrames = BLOCK;
    context.mBeatIncrementPerSample = increments.data();
    context.mContinuousBeatTimePerSample = continuous.data();
    context.mGrooveShuffleRate = s.shuffleRate;
    context.mGrooveShuffleAmount = s.shuffleAmount;
    Rendered rendered;
    for (std::int64_t b = 0; b < s.blocks; ++b) {
        const std::int64_t start = b * BLOCK;
        if (before) {
            before(sequencer, start);
        }
        const bool playing = s.playing(start);
        // Frame 0 has no predecessor and counts as following a stopped transport, so a transport
        // that plays from the outset is flagged as started in block 0.
        const bool wasPlaying = start > 0 && s.playing(start - 1);
        context.playing = playing;
        context.mHasStarted = playing && !wasPlaying;
        context.mHasStopped = !playing && wasPlaying;
        context.beatPositions[0] = engine::BeatTime::fromRaw(raw(s.beat(start)));
        context.mBeatIncrementSum = 0;
        rate.getBuffer()->setStride(1);
        auto& syncRecords = *sync.getEvents<engine::BoolEvent>();
        syncRecords.clear();
        // The value carried in is that of the frame before the block; the very first block has
        // none and carries frame 0's value.
        syncRecords.add({CARRIED, static_cast<std::uint8_t>(start > 0 ? s.sync(start - 1) : s.sync(0))});
        for (std::uint32_t k = 0; k < BLOCK; ++k) {
            const std::int64_t f = start + k;
            rate.getBuffer()->getSamples()[k] = s.rate(f);
            // The very first frame gets a record even without a change, and the test on `start`
            // comes first so that the script is not asked about frame -1 there. Any other frame
            // gets one only if its value differs from the previous frame's.
            if ((k == 0 && (start == 0 || s.sync(f) != s.sync(f - 1))) || (k > 0 && s.sync(f) != s.sync(f - 1))) {
                // Record times count 1/256 frame from the block's start, so frame 3 is written as
                // 768.
                syncRecords.add({static_cast<std::int32_t>(k << 8), static_cast<std::uint8_t>(s.sync(f))});
            }
            // Taken from the tempo, not from differences of `s.beat`: when a loop jumps from beat
            // 1.1 to 0.3 the table jumps too, but the increment stays 178956.
            const std::int64_t increment = playing ? raw(1.0 / FRAMES_PER_BEAT) : 0;
            table[k] = engine::BeatTime::fromRaw(raw(s.beat(f)));
            increments[k] = increment;
            // Each entry is the time at the frame's beginning, so it is stored before the
            // increment is added; the time after the last frame goes into the context below.
            continuous[k] = clock;
            clock += increment;
            context.mBeatIncrementSum += increment;
            // Pushed before the process call, so the newest entries of both rings belong to the
            // block about to be processed.
            beats.push(raw(s.beat(f)));
            // Bit 1 marks playing, 2 a start and 4 a stop. The last two are set only on a block's
            // first frame, which for a start gives 3 there and 1 on the frames after it.
            flags.push(static_cast<std::uint8_t>((playing ? 1 : 0) | (k == 0 && context.mHasStarted ? 2 : 0) |
                                                 (k == 0 && context.mHasStopped ? 4 : 0)));
        }
        context.mEndContinuousBeatTime = clock;
        auto& shuffleRecords = *shuffle.getEvents<engine::BoolEvent>();
        shuffleRecords.clear();
        // With only a carried record in each block, shuffle holds one value for the whole run, and
        // the count below likewise.
        shuffleRecords.add({CARRIED, static_cast<std::uint8_t>(s.shuffle)});
        auto& countRecords = *count.getEvents<engine::IntEvent>();
        countRecords.clear();
        countRecords.add({CARRIED, s.count});
        auto& resetRecords = *reset.getEvents<engine::Event>();
        resetRecords.clear();
        for (const std::int64_t time : s.resets) {
            // Keeps the resets that fall in this block and makes them relative to it. A reset at
            // frame 1541 belongs to the block at 1536 and gets the time 5 * 256 = 1280.
            if (time >= start * 256 && time < (start + BLOCK) * 256) {
                resetRecords.add({static_cast<std::int32_t>(time - start * 256)});
            }
        }
        {
            // The inner scope ends the counter right after the process call, before `push_back`
            // below can allocate.
            const engine::tests::AllocationCounter counter;
            sequencer.getProcessFunc()(&context);
            rendered.allocations += counter.getCount();
        }
        for (std::uint32_t i = 0; i < output.getCount(); ++i) {
            const std::int32_t time = output.getTime(i);
            // The constructor's record is left out by its place, first in the first block,
            // whatever its time is.
            if (time != CARRIED && !(b == 0 && i == 0)) {
                // The shift drops the fraction of a frame, so a step at 5056.9 is reported as
                // 5056.
                rendered.steps.push_back({start + (time >> 8),
                                          static_cast<const engine::IntEvent*>(output.getRecord(i))->value});
            }
        }
    }
    rendered.state = sequencer.getState();
    return rendered;
}

/// The frames between steps from the first after the first block on. A processor starts synchronised, so its
/// first block runs in a synced mode whatever the sync input says: its steps are not in the input's mode.
std::vector<std::int64_t> intervals(const Rendered& r)
{
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < r.steps.size(); ++i) {
        // The earlier step decides whether a gap counts: one from frame 200 to 700 is left out,
        // one from 300 to 780 is kept.
        if (r.steps[i - 1].frame >= BLOCK) {
            gaps.push_back(r.steps[i].frame - r.steps[i - 1].frame);
        }
    }
    return gaps;
}

// Relies on the steps being in time order. The result points into `r`, which must outlive it, and
// is null when no step comes that late.
const Step* firstAtOrAfter(const Rendered& r, std::int64_t frame)
{
    for (const Step& step : r.steps) {
        if (step.frame >= frame) {
            return &step;
        }
    }
    return nullptr;
}

TEST(StepSequencerAtomProcessorTest, AStartResynchronisesToTheGrid)
{
    Given s;
    s.rate = [](std::int64_t) { return 4.0f; };
    s.playing = [](std::int64_t f) { return f >= 256; };
    // The position jumps to 1.3 at the start, between grid steps 5 (beat 1.25) and 6 (beat 1.5). A
    // sequencer that counted from the start instead of the grid would put its first step a full
    // quarter beat later.
    s.beat = [](std::int64_t f) { return f < 256 ? 0.0 : 1.3 + (f - 256) / FRAMES_PER_BEAT; };
    s.blocks = 120;
    const Rendered r = render(s);
    // Grid step 6 at beat 1.5, 0.2 beat after the start: 6 mod 4.
    const Step* first = firstAtOrAfter(r, 256);
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->frame, 256 + 4800, 1);
    EXPECT_EQ(first->value, 2);
    // Then a step every quarter beat, counting on: 3, 0, 1, …
    std::int32_t expected = 2;
    for (const Step& step : r.steps) {
        if (step.frame >= first->frame) {
            EXPECT_EQ(step.value, expected);
            // The remainder gives the place within a cycle of four, the division the whole cycles
            // passed. Value 1 is (1 + 4 - 2) % 4 = 3 steps on, or 18000 frames. The second 2 comes
            // 24000 frames on, where the remainder gives 0 and the division adds one cycle.
            EXPECT_NEAR(step.frame, 256 + 4800 + (expected + 4 - 2) % 4 * 6000 +
                                        (step.frame - first->frame) / 24000 * 24000, 1);
            expected = (expected + 1) % 4;
        }
    }
    // The processor runs in the audio callback, where an allocation could hold up the block.
    EXPECT_EQ(r.allocations, 0u);
}

TEST(StepSequencerAtomProcessorTest, IntervalsInEachMode)
{
    const auto stopped = [](std::int64_t) { return false; };
    const auto free = [](std::int64_t) { return false; };
    const struct {
        const char* name;
        // Each setup is built by a lambda called on the spot, since a case changes only a few
        // fields of the defaults.
        Given setup;
        // Frames between steps: 24000 divided by the steps per beat when synced, 48000 divided by
        // the steps per second when free. The cap gives 48000 / 100 = 480. The stopped case needs
        // its 300 blocks because two gaps of 24000 do not fit in the default 51200 frames.
        std::int64_t interval;
    } cases[] = {
        {"synced and playing, 2 steps a beat", [] { Given s; s.rate = [](std::int64_t) { return 2.0f; }; return s; }(),
         12000},
        {"synced and stopped: at the tempo, 1 step a beat",
         [stopped] { Given s; s.playing = stopped; s.blocks = 300; return s; }(), 24000},
        {"free, 4 steps a second", [free] { Given s; s.sync = free; s.rate = [](std::int64_t) { return 4.0f; }; return s; }(),
         12000},
        {"free at 200 a second: capped at 100", [free] { Given s; s.sync = free; s.count = 1000; s.rate = [](std::int64_t) { return 200.0f; }; s.blocks = 20; return s; }(),
         480},
        {"synced, playing, looping from beat 1.1 back to 0.3: steps go by the transport's increments",
         [] { Given s; s.rate = [](std::int64_t) { return 2.0f; }; s.beat = [](std::int64_t f) { const double x = f / FRAMES_PER_BEAT; return x < 1.1 ? x : 0.3 + std::fmod(x - 1.1, 0.8); }; return s; }(),
         12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = render(c.setup);
        // Without enough gaps the loop below would pass having checked little or nothing.
        ASSERT_GE(intervals(r).size(), 2u);
        for (const std::int64_t gap : intervals(r)) {
            EXPECT_NEAR(gap, c.interval, 1);
        }
        EXPECT_EQ(r.allocations, 0u);
    }
}

TEST(StepSequencerAtomProcessorTest, ACountOfOneNeverChangesTheOutput)
{
    // Counts below 1 must act as 1. A modulus by 0 would be undefined, and by -5 would let the
    // index move.
    for (const std::int32_t count : {1, 0, -5}) {
        Given s;
        s.count = count;
        // A fast rate and a start at block 10 give the index many chances to leave 0, both stopped
        // and playing.
        s.rate = [](std::int64_t) { return 100.0f; };
        s.playing = [](std::int64_t f) { return f >= 2560; };
        s.blocks = 40;
        const Rendered r = render(s);
        for (const Step& step : r.steps) {
            EXPECT_EQ(step.value, 0) << count;
        }
        EXPECT_EQ(r.state.stepIndex, 0);
    }
}

TEST(StepSequencerAtomProcessorTest, AResetRestartsAtZeroAndTheNextStepOneLengthLater)
{
    Given s;
    s.sync = [](std::int64_t) { return false; };
    s.rate = [](std::int64_t) { return 100.0f; };   // 480 frames a step
    s.count = 8;
    s.blocks = 12;
    // The run without a reset shows that the chosen frame is a telling one: the index there is not
    // 0, and no ordinary step falls on it or just after it.
    const Rendered free = render(s);
    const std::int64_t at = 6 * 256 + 5;
    // The index is 3 at frame 1541: its step came at 1186, the next would at 1666.
    const Step* last = nullptr;
    for (const Step& step : free.steps) {
        // Moves on while steps are at or before the frame and then stays, so it ends at the step
        // in force there.
        last = step.frame <= at ? &step : last;
    }
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->value, 3);
    ASSERT_GT(firstAtOrAfter(free, at)->frame, at + 1);
    s.resets = {at * 256};
    const Rendered r = render(s);
    const Step* reset = firstAtOrAfter(r, at);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(*reset, (Step{at, 0}));
    const Step* next = firstAtOrAfter(r, at + 1);
    ASSERT_NE(next, nullptr);
    // The reset restarts the time as well as the index: step 1 comes at 1541 + 480 = 2021, not at
    // 1666 where the old timing would have put a step.
    EXPECT_EQ(*next, (Step{at + 480, 1}));
}

TEST(StepSequencerAtomProcessorTest, AResetInABlockWhereTheTransportStartsIsIgnored)
{
    Given s;
    s.rate = [](std::int64_t) { return 4.0f; };
    s.playing = [](std::int64_t f) { return f >= 2560; };
    s.beat = [](std::int64_t f) { return f < 2560 ? 0.0 : (f - 2560) / FRAMES_PER_BEAT; };
    s.blocks = 40;
    const Rendered plain = render(s);
    // Frame 2660 lies in the block at 2560, the one in which the transport starts. The start's own
    // resynchronising must win, so the whole list of steps has to equal the run without a reset.
    s.resets = {(2560 + 100) * 256};
    const Rendered r = render(s);
    EXPECT_EQ(r.steps, plain.steps);
}

TEST(StepSequencerAtomProcessorTest, ShuffleShiftsTheStepsByTheGroove)
{
    // The groove delays a step by a raised cosine of its place in the beat, at most amount / 8
    // beat. With amount 0.5 and factor 1, beat 0.25 moves by 750 frames and beat 0.5 by 1500. With
    // factor 2 the cosine runs twice as fast, so beat 0.25 moves by 1500 and beat 0.5 not at all.
    const auto shiftFrames = [](double gridBeat, double factor, double amount) {
        const double f = gridBeat - std::trunc(gridBeat);
        return (0.5 - 0.5 * std::cos(2.0 * PI * f * factor)) * amount * 0.125 * FRAMES_PER_BEAT;
    };
    const struct {
        double factor;
        double amount;
    } grooves[] = {{1.0, 0.0}, {2.0, 0.0}, {1.0, 0.5}, {2.0, 0.5}};
    for (const auto& groove : grooves) {
        SCOPED_TRACE(testing::Message() << "factor " << groove.factor << " amount " << groove.amount);
        Given s;
        s.rate = [](std::int64_t) { return 4.0f; };
        s.shuffle = true;
        s.shuffleRate = groove.factor;
        s.shuffleAmount = groove.amount;
        // Starts at beat 0 in block 1.
        s.playing = [](std::int64_t f) { return f >= 256; };
        s.beat = [](std::int64_t f) { return f < 256 ? 0.0 : (f - 256) / FRAMES_PER_BEAT; };
        s.blocks = 400;
        const Rendered r = render(s);
        std::size_t checked = 0;
        // Starts at 1, as grid step 0 coincides with the transport's start.
        for (std::int64_t grid = 1; grid < 16; ++grid) {
            const double beat = grid * 0.25;
            const double expected = 256 + beat * FRAMES_PER_BEAT + shiftFrames(beat, groove.factor, groove.amount);
            // Searches from two frames before the unshuffled place, so a step a frame early is
            // still found. The previous step cannot be taken for it: a shift of at most 1500
            // leaves it at least 4500 frames earlier. For grid 1 with factor 1 and amount 0.5 the
            // search begins at 6254 and expects 7006.
            const Step* step = firstAtOrAfter(r, static_cast<std::int64_t>(256 + beat * FRAMES_PER_BEAT) - 2);
            ASSERT_NE(step, nullptr) << grid;
            EXPECT_NEAR(static_cast<double>(step->frame), expected, 1.0) << grid;
            EXPECT_EQ(step->value, grid % 4) << grid;
            ++checked;
        }
        EXPECT_EQ(checked, 15u);
    }
}

TEST(StepSequencerAtomProcessorTest, AChangeOfTheSyncInputRestartsTheTimeToTheNextStep)
{
    Given s;
    // Free at 10 a second (4800 frames) until frame 3000; then at the tempo (stopped), 10 a beat (2400 frames).
    s.sync = [](std::int64_t f) { return f >= 3000; };
    s.rate = [](std::int64_t) { return 10.0f; };
    s.playing = [](std::int64_t) { return false; };
    s.count = 100;
    s.blocks = 60;
    const Rendered r = render(s);
    const std::vector<std::int64_t> gaps = intervals(r);
    ASSERT_GE(gaps.size(), 3u);
    // The first free step after frame 0 comes after 3000 and reads the change: the time to the next restarts
    // at one step at the tempo, the rest of its block still counted in seconds (half a beat's frame each).
    ASSERT_GT(r.steps[1].frame, 3000);
    // The lateness depends on how much of the block was left at the change: 200 remaining frames
    // count as only 100, which makes the step 100 frames late. A full block of 256 gives the limit
    // of 128.
    EXPECT_GE(gaps[0], 2400);
    EXPECT_LE(gaps[0], 2400 + 128);
    for (std::size_t i = 1; i < gaps.size(); ++i) {
        // From the second gap on, whole blocks are counted at the tempo, so the gaps are exact
        // again.
        EXPECT_NEAR(gaps[i], 2400, 1) << i;
    }
}

TEST(StepSequencerAtomProcessorTest, RatesWithoutAStepLengthCountAsOneStepIn1024)
{
    for (const float rate : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()}) {
        for (const bool playing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " playing " << playing);
            Given s;
            s.rate = [rate](std::int64_t) { return rate; };
            s.playing = [playing](std::int64_t f) { return playing && f >= 512; };
            // 10240 frames, while a step of 1024 beats would last 24576000, so no second step
            // length can end within the run.
            s.blocks = 40;
            const Rendered r = render(s);
            for (const Step& step : r.steps) {
                // The index must stay within the count of 4 for each of these rates, infinity
                // included.
                EXPECT_GE(step.value, 0);
                EXPECT_LT(step.value, 4);
            }
            // Infinity is capped at 100; the others give no step after the first in 40 blocks.
            if (!std::isinf(rate)) {
                EXPECT_LE(r.steps.size(), 2u);
            }
        }
    }
}

TEST(StepSequencerAtomProcessorTest, AlignmentDelaysLagTheTransport)
{
    for (const std::int32_t delay : {0, 64, INT32_MAX}) {
        SCOPED_TRACE(delay);
        Given s;
        s.rate = [](std::int64_t) { return 4.0f; };
        s.delay = delay;
        // Smaller than the default so that the limit is reached within the run: a lag of nearly
        // 96000 frames would hide the start for all of its 30720 frames.
        s.ringSize = 4096;
        s.playing = [](std::int64_t f) { return f >= 256; };
        s.beat = [](std::int64_t f) { return f < 256 ? 0.0 : 1.3 + (f - 256) / FRAMES_PER_BEAT; };
        s.blocks = 120;
        const Rendered r = render(s);
        // Limited to the ring, the lag is its 4095 frames at every frame of a block: the start at frame 256 is
        // seen in the block at 4096, at the position it had then.
        const std::int64_t seen = delay == INT32_MAX ? 4096 : 256 + delay;
        // Begins one frame after the start is seen, so that a record written at the start itself
        // is not taken for the first grid step.
        const Step* first = firstAtOrAfter(r, seen + 1);
        ASSERT_NE(first, nullptr);
        EXPECT_NEAR(first->frame, seen + 4800, 1);
        EXPECT_EQ(first->value, 2);
    }
}

TEST(StepSequencerAtomProcessorTest, TheDelayMessage)
{
    StepSequencerAtomProcessor sequencer({0, {AUDIO, BOOL_VALUES, BOOL_VALUES, INT_VALUES, EVENTS}, {INT_VALUES}});
    // Input 4, the resets, may stay unconnected, as it does in the test of the full output; input
    // 0, the rate, may not.
    EXPECT_TRUE(sequencer.isInportOptional(4));
    EXPECT_FALSE(sequencer.isInportOptional(0));
    engine::Arguments delay;
    delay.addInt32(512);
    sequencer.handleMessage(StepSequencerAtomProcessor::ALIGNMENT_DELAY_MESSAGE, &delay);
    EXPECT_EQ(sequencer.getState().alignmentDelay, 512);
    engine::Arguments wrongTag;
    wrongTag.addBool(true);
    // Neither a bool in place of the int32 nor a message of another id may disturb the stored
    // delay.
    sequencer.handleMessage(StepSequencerAtomProcessor::ALIGNMENT_DELAY_MESSAGE, &wrongTag);
    sequencer.handleMessage(1, &delay);
    EXPECT_EQ(sequencer.getState().alignmentDelay, 512);
}

TEST(StepSequencerAtomProcessorTest, AFullOutputDoubles)
{
    // Free at 100 steps a second at 100 frames a second: a step each frame, 256 records a block in room for 32.
    const engine::tests::TestEngine engine(BLOCK, 100.0);
    StepSequencerAtomProcessor sequencer({0, {AUDIO, BOOL_VALUES, BOOL_VALUES, INT_VALUES, EVENTS}, {INT_VALUES}});
    engine::AudioOutport rate(BLOCK, 1);
    engine::EventOutport sync(engine::createEventBuffer(BOOL_VALUES, 4));
    engine::EventOutport count(engine::createEventBuffer(INT_VALUES, 4));
    sync.getEvents<engine::BoolEvent>()->add({CARRIED, 0});
    // Three blocks give about 768 steps, fewer than 1000, so the index does not wrap and the
    // values can be checked as a plain ascending run.
    count.getEvents<engine::IntEvent>()->add({CARRIED, 1000});
    rate.getBuffer()->setConstant(100.0f);
    sequencer.connectInport(0, &rate);
    sequencer.connectInport(1, &sync);
    // One output feeds both the sync and the shuffle input, so both read false: free running,
    // without shuffle.
    sequencer.connectInport(2, &sync);
    sequencer.connectInport(3, &count);
    sequencer.refreshProcessFunc();
    engine::Context context;
    context.sampleRate = 100.0;
    context.inverseSampleRate = 0.01;
    context.blockFrames = BLOCK;
    const std::vector<double> tempo(BLOCK, 120.0);
    context.tempo = tempo.data();
    const engine::EventBufferBase& output = *static_cast<engine::EventOutport*>(sequencer.getOutport(0))->getBuffer();
    for (int block = 0; block < 3; ++block) {
        // The inputs are not rewritten between blocks; their carried records and the constant rate
        // hold for all three.
        sequencer.getProcessFunc()(&context);
    }
    // The carried value and a record a frame, the first block's first frame counted in the synced mode.
    EXPECT_GE(output.getCount(), BLOCK);
    EXPECT_EQ(output.getDroppedCount(), 0u);
    // Begins at 2 to compare only records written for frames, leaving out the carried value at 0.
    // A record lost while the buffer grew would show as a jump of more than 1.
    for (std::uint32_t i = 2; i < output.getCount(); ++i) {
        EXPECT_EQ(static_cast<const engine::IntEvent*>(output.getRecord(i))->value,
                  static_cast<const engine::IntEvent*>(output.getRecord(i - 1))->value + 1);
    }
}

} // namespace
} // namespace kst::common_atoms
