// The clock against a plain model of its definition, tick by tick: free (tested before the increment), synced on
// the transport's note grid (from the block's start at the tempo, or from the transport's beat table), synced at
// the tempo while the transport stands; sync records restarting the phase; rates that give no interval; a
// restart on the same grid number.
#include "engine/atoms/ClockAtomProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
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

// The next three constants after this one are port codes for the clock's layout; the block length
// also sizes the tempo and beat tables in render().
constexpr std::uint32_t BLOCK = 256;
constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t EVENTS = 8;
constexpr std::int32_t BOOL_VALUES = 26;
// Time of a record that only repeats the value already in force. It must not restart the phase,
// unlike a record at time 0.
constexpr std::int32_t CARRIED = INT32_MIN;
// Raw beat positions count 1/2^32 beat, so this converts between beats and raw units.
constexpr double ONE_BEAT = 4294967296.0;

/// What a clock is given, block by block.
struct Given {
    double sampleRate = 48000.0;
    // Its meaning depends on the mode: ticks per second when free, and the interval in whole notes
    // when synced. A synced 0.0625 is a sixteenth, 4 × 0.0625 = 0.25 beat.
    double rate = 1.0;
    /// Unconnected without a value.
    std::optional<bool> sync;
    /// Blocks whose sync stream holds a fresh record (at time 0) in place of the carried one.
    std::function<bool(std::int64_t)> freshSync = [](std::int64_t) { return false; };
    // Matters only with sync on; a free clock ticks the same whether or not the transport plays.
    std::function<bool(std::int64_t)> playing = [](std::int64_t) { return true; };
    /// The block's start position in beats, while playing.
    std::function<double(std::int64_t)> startBeat;
    /// Gives the transport's beat table at this beat per frame in place of the tempo's.
    std::function<double(std::int64_t)> tableBeat;
    double tempo = 120.0;
    std::int64_t blocks = 8;
};

/// The definition, written out per block and frame.
std::vector<std::int64_t> model(const Given& s)
{
    std::vector<std::int64_t> ticks;
    // Shared by the free and the stopped mode and kept from block to block. The playing mode works
    // from positions and leaves it alone.
    double phase = 0.0;
    // No grid position from beat 0 on gives -1, so the first playing frame ticks even at grid
    // number 0.
    std::int32_t last = -1;
    const double spf = 1.0 / s.sampleRate;
    for (std::int64_t b = 0; b < s.blocks; ++b) {
        const std::int64_t start = b * BLOCK;
        const bool sync = s.sync.value_or(false);
        // Comes before the rate check, so a fresh record restarts the phase even in a block whose
        // rate gives no ticks. The last grid number is left as it is.
        if (s.sync.has_value() && s.freshSync(b)) {
            phase = 0.0;
        }
        const double rate = s.rate;
        // Written as a negated comparison so that NaN is caught along with zero and negative
        // rates. The block is skipped with phase and grid number unchanged.
        if (!(rate > 0.0) || !std::isfinite(rate)) {
            continue;
        }
        for (std::int64_t k = 0; k < BLOCK; ++k) {
            if (!sync) {
                // The phase has to exceed 1, not just reach it. At 0.25 a frame it is exactly 1.0
                // at frame 4 and 1.25 at frame 5, so the first tick falls on frame 5 and the next
                // on frame 9.
                while (phase > 1.0) {
                    ticks.push_back(start + k);
                    phase -= 1.0;
                }
                // The cap at 1 keeps the phase at 2 or below, so the loop above ticks at most once
                // a frame.
                phase += std::min(rate * spf, 1.0);
            } else if (!s.playing(b)) {
                // Here the increment comes before the test, the reverse of the free mode. For one
                // beat at 120 bpm and 44.1 kHz it is 1 / 44100 / 0.25 × 0.5 = 1 / 22050. At the
                // cap, frame 0 reaches exactly 1 and frame 1 gives the first tick.
                phase += std::min(spf / rate * (s.tempo / 240.0), 1.0);
                while (phase > 1.0) {
                    ticks.push_back(start + k);
                    phase -= 1.0;
                }
            } else {
                // Start and offset are cut to raw units separately, before they are added. Adding
                // them as doubles first could move a tick by a frame.
                const auto position =
                    s.tableBeat ? static_cast<std::int64_t>(s.tableBeat(start + k) * ONE_BEAT)
                                : static_cast<std::int64_t>(s.startBeat(b) * ONE_BEAT) +
                                      static_cast<std::int64_t>(k * s.tempo / 60.0 * spf * ONE_BEAT);
                // A quarter of the beat position is whole notes, and dividing by the rate numbers
                // the intervals: beat 1.1 at rate 0.0625 gives 4.4, so number 4.
                const double t = std::trunc(position / ONE_BEAT * 0.25 / rate);
                // Clamped before the cast, since converting a double outside the range of int32 is
                // undefined.
                const auto n = static_cast<std::int32_t>(std::clamp(t, -2147483648.0, 2147483647.0));
                // Any change of number ticks, a backward one included: a jump from number 4 to
                // number 1 gives a tick.
                if (n != last) {
                    last = n;
                    ticks.push_back(start + k);
                }
            }
        }
    }
    return ticks;
}

struct Rendered {
    /// Absolute frames, and the 1/256 remainders (always 0).
    std::vector<std::int64_t> ticks;
    // The low 8 bits of all tick times, combined with OR, so a single tick off a frame boundary
    // makes this nonzero.
    std::int32_t remainders = 0;
    std::size_t allocations = 0;
    std::uint32_t mostInABlock = 0;
};

Rendered render(const Given& s)
{
    const engine::tests::TestEngine engine(BLOCK, s.sampleRate);
    ClockAtomProcessor clock({0, {AUDIO, BOOL_VALUES, AUDIO, AUDIO}, {EVENTS}});
    engine::AudioOutport rate(BLOCK, 1);
    engine::EventOutport sync(engine::createEventBuffer(BOOL_VALUES, 4));
    clock.connectInport(0, &rate);
    // Leaving the inport unconnected is a case of its own: free running without any sync stream.
    if (s.sync.has_value()) {
        clock.connectInport(1, &sync);
    }
    clock.refreshProcessFunc();
    EXPECT_FALSE(clock.getProcessFunc().isNull());
    // The context keeps plain pointers to this and to the beat table, so both have to live until
    // the last process call.
    std::vector<double> tempo(BLOCK, s.tempo);
    std::vector<engine::BeatTime> table(BLOCK);
    engine::Context context;
    context.sampleRate = s.sampleRate;
    context.inverseSampleRate = 1.0 / s.sampleRate;
    context.blockFrames = BLOCK;
    context.tempo = tempo.data();
    Rendered rendered;
    const engine::EventBufferBase& ticks = *static_cast<engine::EventOutport*>(clock.getOutport(0))->getBuffer();
    for (std::int64_t b = 0; b < s.blocks; ++b) {
        const std::int64_t start = b * BLOCK;
        // The processor gets the rate as a float while model() uses the double. Rates such as 10,
        // 180 and 0.0625 are exact in both; 1e-30 is not, but its results do not depend on the
        // last digits.
        rate.getBuffer()->setConstant(static_cast<float>(s.rate));
        auto& records = *sync.getEvents<engine::BoolEvent>();
        records.clear();
        // There is always one record, even when nothing changed, and only its time tells fresh
        // from carried.
        records.add({s.freshSync(b) ? 0 : CARRIED, static_cast<std::uint8_t>(s.sync.value_or(false))});
        context.playing = s.playing(b);
        context.beatPositions[0] = engine::BeatTime::fromBeats(s.startBeat ? s.startBeat(b) : 0.0);
        // Cleared for each block and set again only when the setup has a beat table; without one
        // the positions follow from the block's start and the tempo.
        context.beatTables[0] = nullptr;
        if (s.tableBeat) {
            for (std::uint32_t k = 0; k < BLOCK; ++k) {
                table[k] = engine::BeatTime::fromRaw(static_cast<std::int64_t>(s.tableBeat(start + k) * ONE_BEAT));
            }
            context.beatTables[0] = table.data();
            context.beatTableFrames = BLOCK;
        }
        {
            // The extra scope limits the count to the process call, so allocations by the test's
            // own vectors stay out of it.
            const engine::tests::AllocationCounter counter;
            clock.getProcessFunc()(&context);
            rendered.allocations += counter.getCount();
        }
        rendered.mostInABlock = std::max<std::uint32_t>(rendered.mostInABlock, ticks.getCount());
        for (std::uint32_t i = 0; i < ticks.getCount(); ++i) {
            // Event times are in 1/256 frame: the shift gives the frame within the block, and
            // adding start makes it absolute.
            rendered.ticks.push_back(start + (ticks.getTime(i) >> 8));
            rendered.remainders |= ticks.getTime(i) & 255;
        }
    }
    return rendered;
}

std::vector<std::int64_t> every(std::int64_t first, std::int64_t step, std::int64_t before)
{
    std::vector<std::int64_t> frames;
    // The end is exclusive: every(5, 4, 512) gives 5, 9 and so on up to 509.
    for (std::int64_t f = first; f < before; f += step) {
        frames.push_back(f);
    }
    return frames;
}

TEST(ClockAtomProcessorTest, TicksWhereTheDefinitionPutsThem)
{
    // Start of a block in beats at 120 bpm, which is 2 beats a second: each block covers 256 × 2 /
    // 48000, about 0.0107 beat.
    const auto at120 = [](std::int64_t block) { return block * BLOCK * 2.0 / 48000.0; };
    const struct {
        const char* name;
        Given setup;
        std::optional<std::vector<std::int64_t>> expected;
    } cases[] = {
        {"free, d 0.25: tested before the increment, frames 5, 9, 13 …",
         [] { Given s; s.rate = 0.25 * 48000.0; s.blocks = 2; return s; }(), every(5, 4, 512)},
        {"free at 10 per second, a tick every 4800 frames after the first",
         [] { Given s; s.rate = 10.0; s.sync = false; s.blocks = 80; return s; }(), std::nullopt},
        {"synced and playing, a sixteenth at 120 bpm: every quarter beat, the first at frame 0",
         [at120] { Given s; s.rate = 0.0625; s.sync = true; s.startBeat = at120; s.blocks = 100; return s; }(),
         every(0, 6000, 25600)},
        {"synced and playing from the transport's table, looping from beat 1.1 to 0.3",
         [] {
             Given s; s.rate = 0.0625; s.sync = true; s.blocks = 100;
             s.tableBeat = [](std::int64_t f) { const double x = f * 2.0 / 48000.0; return x < 1.1 ? x : 0.3 + std::fmod(x - 1.1, 0.8); };
             return s;
         }(), std::nullopt},
        {"synced and stopped at 120 bpm, one beat at 44.1 kHz: about every 22,050 frames",
         [] { Given s; s.sampleRate = 44100.0; s.rate = 0.25; s.sync = true; s.playing = [](std::int64_t) { return false; }; s.blocks = 400; return s; }(),
         std::nullopt},
        {"synced and stopped with a tiny rate: capped at one tick a frame",
         [] { Given s; s.rate = 1e-30; s.sync = true; s.playing = [](std::int64_t) { return false; }; s.blocks = 2; return s; }(),
         every(1, 1, 512)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = render(c.setup);
        // Must match the model exactly. The hand-written list, where there is one, guards against
        // a mistake shared by the model and the clock, and allows a frame of difference.
        EXPECT_EQ(r.ticks, model(c.setup));
        if (c.expected) {
            // The grid's positions are truncated to 1/2^32 beat, which can put a tick a frame late.
            ASSERT_EQ(r.ticks.size(), c.expected->size());
            for (std::size_t i = 0; i < r.ticks.size(); ++i) {
                EXPECT_NEAR(r.ticks[i], (*c.expected)[i], 1) << i;
            }
        }
        EXPECT_EQ(r.remainders, 0);
        EXPECT_EQ(r.allocations, 0u);
        // One tick a frame is the most any mode gives, which the stopped case with a tiny rate
        // comes closest to.
        EXPECT_LE(r.mostInABlock, BLOCK);
    }
}

TEST(ClockAtomProcessorTest, FreeAndStoppedIntervalsFollowTheRate)
{
    Given free;
    free.rate = 10.0;
    free.blocks = 80;
    const Rendered f = render(free);
    // Three ticks give at least two intervals to measure. The 80 blocks hold 20480 frames, enough
    // for four ticks 4800 frames apart.
    ASSERT_GE(f.ticks.size(), 3u);
    for (std::size_t i = 1; i < f.ticks.size(); ++i) {
        EXPECT_NEAR(f.ticks[i] - f.ticks[i - 1], 4800, 1) << i;
    }
    Given stopped;
    stopped.sampleRate = 44100.0;
    // A quarter note is one beat, half a second at the default 120 bpm, hence 22050 frames at 44.1
    // kHz.
    stopped.rate = 0.25;
    stopped.sync = true;
    stopped.playing = [](std::int64_t) { return false; };
    stopped.blocks = 400;
    const Rendered s = render(stopped);
    ASSERT_GE(s.ticks.size(), 3u);
    for (std::size_t i = 1; i < s.ticks.size(); ++i) {
        EXPECT_NEAR(s.ticks[i] - s.ticks[i - 1], 22050, 1) << i;
    }
}

TEST(ClockAtomProcessorTest, AFreshSyncRecordRestartsThePhaseEvenWithTheSameValue)
{
    Given s;
    s.rate = 180.0;   // a tick every 266.7 frames, so a restart every block puts it past the block
    // Connected but false: the clock runs free, and its sync records can still restart the phase.
    s.sync = false;
    s.blocks = 8;
    s.freshSync = [](std::int64_t) { return true; };
    // Each frame adds 180 / 48000 = 0.00375, so a block reaches 256 × 0.00375 = 0.96 at most
    // before the next restart.
    EXPECT_TRUE(render(s).ticks.empty());
    // From the restart, 266 frames give 0.9975 and 267 give 1.00125, the first value above 1.
    s.freshSync = [](std::int64_t b) { return b == 3; };
    const Rendered r = render(s);
    EXPECT_EQ(r.ticks, model(s));
    ASSERT_FALSE(r.ticks.empty());
    // Restarted at block 3's first frame, the next tick comes 267 frames later.
    EXPECT_TRUE(std::find(r.ticks.begin(), r.ticks.end(), 3 * BLOCK + 267) != r.ticks.end());
}

TEST(ClockAtomProcessorTest, RatesWithoutAnIntervalGiveNoTicksAndEnd)
{
    const auto at120 = [](std::int64_t block) { return block * BLOCK * 2.0 / 48000.0; };
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        // Mode 0 runs free, mode 1 is synced with the transport stopped, and mode 2 is synced and
        // playing.
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " mode " << mode);
            Given s;
            s.rate = rate;
            s.blocks = 4;
            if (mode > 0) {
                s.sync = true;
                s.startBeat = at120;
                s.playing = [mode](std::int64_t) { return mode == 2; };
            }
            EXPECT_TRUE(render(s).ticks.empty());
        }
    }
    Given tiny;
    // Free, this adds about 2e-35 a frame, far too little to reach 1 in four blocks.
    tiny.rate = 1e-30;
    tiny.blocks = 4;
    EXPECT_TRUE(render(tiny).ticks.empty());
    // Synced and playing, a tiny rate saturates the grid number instead of overflowing it: it ticks where the
    // number first moves, and no more.
    tiny.sync = true;
    tiny.startBeat = at120;
    // Frame 0 has grid number 0, which differs from the initial -1. Frame 1 already works out to
    // about 1e25, held at 2147483647, and the number stays there for the rest of the render.
    EXPECT_EQ(render(tiny).ticks, (std::vector<std::int64_t>{0, 1}));
}

TEST(ClockAtomProcessorTest, ARestartOnTheSameGridNumberDoesNotTickAgain)
{
    Given s;
    s.rate = 0.25;   // a beat
    s.sync = true;
    s.blocks = 6;
    // Plays beat 0.2 … in blocks 0 and 1, stands in 2 and 3 (no stopped ticks at this slow rate), starts again
    // at 0.2 in block 4.
    s.playing = [](std::int64_t b) { return b != 2 && b != 3; };
    // The position stays near beat 0.2 in all playing blocks, so the grid number is 0 before and
    // after the stop. The last number survives the stop, and only the very first frame ticks.
    s.startBeat = [](std::int64_t b) { return 0.2 + (b >= 4 ? b - 4 : b) * BLOCK * 2.0 / 48000.0; };
    const Rendered r = render(s);
    EXPECT_EQ(r.ticks, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(r.ticks, model(s));
}

TEST(ClockAtomProcessorTest, OnlyTheRateIsRequired)
{
    ClockAtomProcessor clock({0, {AUDIO, BOOL_VALUES, AUDIO, AUDIO}, {EVENTS}});
    EXPECT_FALSE(clock.isInportOptional(0));
    EXPECT_TRUE(clock.isInportOptional(1));
    EXPECT_TRUE(clock.isInportOptional(3));
    // The state before any processing: -1 lets grid number 0 tick, and the phase starts at 0, as
    // in model().
    EXPECT_EQ(clock.getLastTickNumber(), -1);
    EXPECT_EQ(clock.getPhase(), 0.0);
}

} // namespace
} // namespace kst::common_atoms
