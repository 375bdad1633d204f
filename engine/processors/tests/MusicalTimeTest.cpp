#include "engine/processors/GridStep.h"
#include "engine/processors/MusicalTime.h"

#include "engine/graph/Context.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::int64_t BEAT = std::int64_t{1} << 32;

TEST(GridStepTest, SixteenthsInFourFourCountFourTicksABeatAndFourBeatsABar)
{
    const TimeSignatureWord sixteenths = TimeSignatureWord::make(4, false, 4, 2);
    GridStep step;
    step.advance(BeatTime::fromRaw(BEAT), sixteenths);
    EXPECT_EQ(step.getTick(), 0);
    EXPECT_EQ(step.getBeat(), 1);
    EXPECT_EQ(step.getPosition().getRaw(), BEAT);

    GridStep counted;
    for (int i = 0; i < 16; ++i) {
        counted.next(sixteenths);
    }
    EXPECT_EQ(counted.getBar(), 1);
    EXPECT_EQ(counted.getBeat(), 0);
    EXPECT_EQ(counted.getTick(), 0);
    EXPECT_EQ(counted.getPosition().getRaw(), 4 * BEAT);

    // Backwards by a quarter of a beat from the start: the last tick of the previous bar.
    GridStep back;
    back.advance(BeatTime::fromRaw(-BEAT / 4), sixteenths);
    EXPECT_EQ(back.getBar(), -1);
    EXPECT_EQ(back.getBeat(), 3);
    EXPECT_EQ(back.getTick(), 3);
}

TEST(GridStepTest, DottedEighthsInSixEight)
{
    // q = 8 × 1.5 = 12 ticks per whole note: 3 per quarter, 1 per eighth-note beat, six beats a bar.
    const TimeSignatureWord signature = TimeSignatureWord::make(3, true, 6, 3);
    GridStep step;
    step.advance(BeatTime::fromRaw(2 * BEAT), signature);
    EXPECT_EQ(step.getBar(), 1);
    EXPECT_EQ(step.getBeat(), 0);
}

TEST(GridStepTest, GridsItCannotStepLeaveItUnchanged)
{
    const TimeSignatureWord unsteppable[] = {
        TimeSignatureWord::make(1, false, 4, 2),   // half-note ticks: none per quarter note
        TimeSignatureWord::make(3, false, 4, 4),   // eighth-note ticks against sixteenth-note beats
        TimeSignatureWord::make(4, false, 0, 2),   // no beat per bar
    };
    const bool wereEnabled = base::core::assertionsEnabled;
    base::core::assertionsEnabled = false;
    for (const TimeSignatureWord& signature : unsteppable) {
        SCOPED_TRACE(signature.getWord());
        GridStep step;
        step.advance(BeatTime::fromRaw(5 * BEAT), signature);
        step.next(signature);
        EXPECT_EQ(step.getPosition().getRaw(), 0);
        EXPECT_EQ(step.getBar(), 0);
        EXPECT_EQ(step.getBeat(), 0);
        EXPECT_EQ(step.getTick(), 0);
    }
    base::core::assertionsEnabled = wereEnabled;
}

TEST(GridStepDeathTest, AGridItCannotStepIsAnAssertion)
{
    GridStep step;
    EXPECT_DEATH(step.next(TimeSignatureWord::make(4, false, 0, 2)), "the grid has no tick per quarter note");
}

TEST(TempoMapTest, SecondsWithoutAndWithAMap)
{
    Context context;
    context.secondsPerBeat = 0.5;   // 120 beats per minute
    EXPECT_DOUBLE_EQ(TempoMap(context).beatTimeToSeconds(BeatTime(), BeatTime::fromRaw(2 * BEAT)), 1.0);

    const TempoSegment segments[] = {{0.0, 0.0, 60.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                                     {8.0, 8.0, 120.0, 0.0, 0.0, 0.0, 0.0, 0.0}};
    context.tempoSegments = segments;
    context.tempoSegmentCount = 2;
    EXPECT_DOUBLE_EQ(TempoMap(context).beatTimeToSeconds(BeatTime::fromRaw(BEAT), BeatTime::fromRaw(3 * BEAT)), 1.0)
        << "the map is used only while it is active";
    context.tempoMapActive = true;
    const TempoMap map(context);
    EXPECT_DOUBLE_EQ(map.beatTimeToSeconds(BeatTime::fromRaw(BEAT), BeatTime::fromRaw(3 * BEAT)), 2.0);
    // Across the change to 120 bpm at beat 8 (8 s): beat 6 is at 6 s, beat 10 at 9 s.
    EXPECT_DOUBLE_EQ(map.beatTimeToSeconds(BeatTime::fromRaw(6 * BEAT), BeatTime::fromRaw(10 * BEAT)), 3.0);
    // A beat before the first segment extends its tempo backwards.
    EXPECT_DOUBLE_EQ(map.beatTimeToSeconds(BeatTime::fromRaw(-BEAT), BeatTime()), 1.0);
}

TEST(TempoMapTest, ASegmentWithoutAUsableTempoRunsAtTheTransportsTempo)
{
    // A document can give any tempo: a segment that would not move time (0, below 0, not a number) must not turn
    // seconds into an infinity that a player then takes as its position.
    // A ramp whose logarithm has no value at a beat (its argument 0 or below there) runs at its start tempo, which
    // is the transport's 120 bpm in these rows.
    Context context;
    context.secondsPerBeat = 0.5;
    context.tempoMapActive = true;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        TempoSegment segment;
    } unusable[] = {
        {"0 bpm", {4.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {"-60 bpm", {4.0, 4.0, -60.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {"NaN bpm", {4.0, 4.0, nan, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {"a ramp whose argument is 0 at beat 5", {4.0, 4.0, 120.0, -1.0, 2.0, 5.0, 0.0, 0.0}},
        {"a ramp whose argument is below 0", {4.0, 4.0, 120.0, -1.0, 2.0, 4.5, 0.0, 0.0}},
        {"a ramp at 0 bpm whose argument is below 0", {4.0, 4.0, 0.0, -1.0, 2.0, 4.5, 0.0, 0.0}},
        {"a ramp with a NaN coefficient", {4.0, 4.0, 120.0, 0.5, nan, 1.0, 0.0, 0.0}},
    };
    for (const auto& row : unusable) {
        SCOPED_TRACE(row.name);
        const TempoSegment segments[] = {{0.0, 0.0, 60.0, 0.0, 0.0, 0.0, 0.0, 0.0}, row.segment};
        context.tempoSegments = segments;
        context.tempoSegmentCount = 2;
        const TempoMap map(context);
        EXPECT_DOUBLE_EQ(map.beatTimeToSeconds(BeatTime::fromRaw(5 * BEAT), BeatTime::fromRaw(7 * BEAT)), 1.0);
        // From 3 s at beat 3 to 5.5 s at beat 7.
        EXPECT_DOUBLE_EQ(map.beatTimeToSeconds(BeatTime::fromRaw(3 * BEAT), BeatTime::fromRaw(7 * BEAT)), 2.5);
        context.tempoSegments = segments + 1;
        context.tempoSegmentCount = 1;
        EXPECT_DOUBLE_EQ(TempoMap(context).beatTimeToSeconds(BeatTime(), BeatTime::fromRaw(2 * BEAT)), 1.0)
            << "before the only segment";
    }
}

TEST(TempoMapTest, TempoRampSegmentFollowsItsLogarithm)
{
    // From beat 0 a ramp with seconds(x) = 2 × ln(x × 0.5 + 1) − 0 ... and 0 at its start.
    const TempoSegment ramp[] = {{0.0, 0.0, 60.0, 0.5, 2.0, 1.0, 0.0, 0.0}};
    Context context;
    context.tempoSegments = ramp;
    context.tempoSegmentCount = 1;
    context.tempoMapActive = true;
    EXPECT_DOUBLE_EQ(TempoMap(context).beatTimeToSeconds(BeatTime(), BeatTime::fromRaw(4 * BEAT)),
                     2.0 * std::log(3.0));
}

TEST(BeatIncrementTest, PositionsMoveWithTheTempoOnlyWhilePlaying)
{
    Context context;
    context.sampleRate = 48000.0;
    const double tempo = 120.0;
    context.tempo = &tempo;
    context.beatPositions[0] = BeatTime::fromRaw(10 * BEAT);
    context.beatPositions[1] = BeatTime::fromRaw(4 * BEAT);
    // 24,000 frames at 120 bpm and 48 kHz are one beat; both positions move alike, so the difference holds.
    const BeatAtFrame at{BeatTime::fromRaw(BEAT), (std::int64_t{24000} << 32) - 1};
    EXPECT_EQ(getBeatIncrementPerSample(at, context).getRaw(), 7 * BEAT);
    context.playing = true;
    EXPECT_EQ(getBeatIncrementPerSample(at, context).getRaw(), 7 * BEAT);
    // With a table for the first position only, its beat at the frame comes from there.
    std::vector<BeatTime> table(512);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = BeatTime::fromRaw(20 * BEAT + static_cast<std::int64_t>(i));
    }
    context.beatTables[0] = table.data();
    context.beatTableFrames = static_cast<std::uint32_t>(table.size());
    const BeatAtFrame early{BeatTime(), std::int64_t{100} << 32};
    const std::int64_t secondAt100 = 4 * BEAT + static_cast<std::int64_t>(100 * 120.0 / 60.0 / 48000.0 * BEAT);
    EXPECT_EQ(getBeatIncrementPerSample(early, context).getRaw(), 20 * BEAT + 100 - secondAt100);
    context.playing = false;
    EXPECT_EQ(getBeatIncrementPerSample(early, context).getRaw(), 20 * BEAT + 100 - 4 * BEAT);
}

TEST(BeatIncrementTest, BeatTablesAreIndexedAtTheEnginesRateAndNeverReadPastTheirEnd)
{
    Context context;
    std::vector<BeatTime> first(64);
    std::vector<BeatTime> second(64);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = BeatTime::fromRaw(static_cast<std::int64_t>(i) * 1000);
    }
    context.beatTables[0] = first.data();
    context.beatTables[1] = second.data();
    context.beatTableFrames = 64;
    context.oversamplingShift = 1;
    // Frame 20 at twice the engine's rate is entry 10.
    EXPECT_EQ(getBeatIncrementPerSample({BeatTime(), std::int64_t{20} << 32}, context).getRaw(), 10000);
    // Far beyond the block: the last entry.
    EXPECT_EQ(getBeatIncrementPerSample({BeatTime(), std::int64_t{100000} << 32}, context).getRaw(), 63000);
}

} // namespace

} // namespace engine::tests
