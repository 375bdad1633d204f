// The automation sequencers playing points of the core module's events over blocks of assorted sizes: the value at
// a start, the samples at which points are crossed, loops, stops, locates, edits while playing, the display, the
// time-signature record, slots and a deleted timeline, the sample search against a linear one, broken invariants,
// and loops that would hang a naive fold.
#include "engine/sequencer/tests/SequencerRig.h"

#include "engine/sequencer/AutomationEventSequencers.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/ValueEventNodes.h"

#include "engine/model/core/BoolValueEvent.h"
#include "engine/model/core/DecimalValueEvent.h"
#include "engine/model/core/IntegerValueEvent.h"
#include "engine/sequencer/IndexedValueEvent.h"
#include "engine/sequencer/TimeSignatureEvent.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/TimeSignature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

namespace kst::sequencer_test {
namespace {

using EnumRig = SequencerRig<core::EnumAutomationEventSequencerProcessor>;
/// Absolute sample, value, isActive.
using Value = std::tuple<std::int64_t, int, bool>;

// Keeps only the sample, value and active flag of each record, in the order sent, so that a whole
// run compares with one literal list and a missing, extra or reordered record fails. Samples go on
// counting from one run of a rig to the next.
std::vector<Value> values(const std::vector<EnumRig::Sent>& sent)
{
    std::vector<Value> result;
    for (const EnumRig::Sent& record : sent) {
        result.emplace_back(record.sample, record.record.value, record.record.isActive);
    }
    return result;
}

/// Points at beats 1.0, 2.3 and 3.6 holding 10, 20 and 30: at 64 samples per beat none falls on a sample from
/// the starts below, so where each is sent does not depend on how the blocks split.
void threePoints(EnumRig& rig)
{
    // The three values differ, so a record tells which point it came from. Counted from beat 0 the
    // points lie 64, 147.2 and 230.4 samples in, and a point goes out at the first sample at or
    // after its beat: hence the 64, 148 and 231 in the tests below.
    rig.point<core::IntegerValueEvent>("integer_value_event", 1.0).setValue(10);
    rig.point<core::IntegerValueEvent>("integer_value_event", 2.3).setValue(20);
    rig.point<core::IntegerValueEvent>("integer_value_event", 3.6).setValue(30);
}

/// Fixed splits of 256 samples and seeded random ones.
std::vector<std::vector<std::uint32_t>> splitsOf256()
{
    // The split {36, 1, 82, 137} starts blocks at samples 36, 37 and 119. A start at 0.45 has
    // points due at 36 and 119, so these fall on a block's first sample, one of them in a block of
    // a single sample.
    std::vector<std::vector<std::uint32_t>> splits{{256}, {1, 63, 128, 64}, {36, 1, 82, 137}, {100, 100, 56}};
    // The seed is fixed and the standard lays down this generator's sequence, so every run gets
    // the same splits and a failing one can be repeated.
    std::minstd_rand random(0x5e9);
    for (int split = 0; split < 12; ++split) {
        std::vector<std::uint32_t> blocks;
        for (std::uint32_t left = 256; left > 0;) {
            // A size is 1 to 90 frames but no more than what is left: never zero, so the loop
            // ends, and the blocks add up to exactly 256.
            const std::uint32_t frames = std::min<std::uint32_t>(left, 1 + random() % 90);
            blocks.push_back(frames);
            left -= frames;
        }
        splits.push_back(blocks);
    }
    return splits;
}

// A start sends the value of the last point at or before it, or the first point's value if none
// precedes it. From 0.45 the point at 1.0 is 0.55 * 64 = 35.2 samples away and is sent at 36; the
// one at 2.3 is 118.4 away and is sent at 119.
TEST(AutomationEventSequencersTest, AStartSendsTheValueInForceAndEachCrossedPointAtItsSampleHoweverBlocksSplit)
{
    // A start on the middle point sends that point once, as the start value. On the last point the
    // start value is followed by the point itself, both at sample 0.
    const struct {
        const char* name;
        double start;
        std::vector<Value> expected;
    } rows[] = {
        {"before the first point", 0.45, {{0, 10, true}, {36, 10, true}, {119, 20, true}, {202, 30, true}}},
        {"exactly on a middle point", 2.3, {{0, 20, true}, {84, 30, true}}},
        {"between points", 1.7, {{0, 10, true}, {39, 20, true}, {122, 30, true}}},
        {"exactly on the last point, sent twice", 3.6, {{0, 30, true}, {0, 30, true}}},
        {"after the last point", 4.0, {{0, 30, true}}},
    };
    for (const auto& row : rows) {
        // Each split gets a rig of its own, because a sequencer goes on from where the previous
        // run left it.
        for (const std::vector<std::uint32_t>& blocks : splitsOf256()) {
            SCOPED_TRACE(::testing::Message() << row.name << ", blocks " << ::testing::PrintToString(blocks));
            EnumRig rig("enum_automation_event_timeline");
            threePoints(rig);
            rig.build();
            EXPECT_EQ(values(rig.run(blocks, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, row.start}})),
                      row.expected);
        }
    }
}

// Beat 0.5 is exactly sample 32, so here the split does decide where the point goes. Blocks of 10
// and 23 make sample 32 the last of the second block, and the point moves to 33; after a first
// block of 32 it is the first sample of the next block, and the point stays there.
TEST(AutomationEventSequencersTest, PointsInsideOneSampleComeInListOrderAndAPointOnASpansLastSampleWaits)
{
    const struct {
        std::vector<std::uint32_t> blocks;
        std::int64_t firstPointSample;
    } rows[] = {
        {{40, 60}, 32},
        {{33, 67}, 33},   // sample 32 ends the first block: its point goes to the next block's first sample
        {{32, 68}, 32},
        {{10, 23, 67}, 33},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.blocks));
        EnumRig rig("enum_automation_event_timeline");
        rig.point<core::IntegerValueEvent>("integer_value_event", 0.5).setValue(1);
        // A quarter and a half sample after sample 64's position: both reached at sample 65.
        rig.point<core::IntegerValueEvent>("integer_value_event", 1.0 + 1.0 / 256).setValue(2);
        rig.point<core::IntegerValueEvent>("integer_value_event", 1.0 + 2.0 / 256).setValue(3);
        rig.build();
        // The first record is the start value, taken from the point at 0.5 although that point is
        // still ahead. Values 2 and 3 share sample 65, so only their place in the output shows
        // that list order was kept.
        EXPECT_THAT(values(rig.run(row.blocks, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}})),
                    ::testing::ElementsAre(Value{0, 1, true}, Value{row.firstPointSample, 1, true},
                                           Value{65, 2, true}, Value{65, 3, true}));
    }
}

TEST(AutomationEventSequencersTest, RecordsBeyondAFullOutputAreDroppedAndCounted)
{
    EnumRig rig("enum_automation_event_timeline");
    for (int point = 0; point < 40; ++point) {
        // Each point lies a quarter sample after sample number `point` and is reached one sample
        // later, so the 40 points take samples 1 to 40, one each.
        rig.point<core::IntegerValueEvent>("integer_value_event", point / 64.0 + 1.0 / 256).setValue(point);
    }
    rig.build();
    // The start value and 40 points crossed in one block: the first 32 are kept in order.
    const std::vector<Value> sent = values(rig.run({64}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}}));
    // Stops the test if the count is wrong, since the next line reads entry 31.
    ASSERT_EQ(sent.size(), 32u);
    // Entry 0 is the start value, so entry 31 is the point with value 30, reached at sample 31. Of
    // the 41 records 32 fit, which leaves 9 to be counted as dropped.
    EXPECT_EQ(sent[31], (Value{31, 30, true}));
    EXPECT_EQ(rig.sequencer().getOutput().getDroppedCount(), 9u);
}

// At the loop's end the sequencer jumps to the loop's start and sends the value in force there.
// The point at 3.6 lies beyond the end at 3.5 and is normally never reached; it plays only when a
// wrap has to wait for the next block.
TEST(AutomationEventSequencersTest, ALoopRestartsAtItsEndOncePerSpanAndAFarStartFoldsIntoIt)
{
    // In the first row the second block covers samples 256 to 511 and holds two loop ends, at 352
    // and 480. Only the first wraps there; playback runs on past 3.5 and reaches 3.6 at 486.4, so
    // 30 goes out at 487. The wrap follows at 512, counted from the true end: the point at 2.3 is
    // due at 480 + 51.2 and goes out at 532. In the second row 5.7 loses two lengths of 2.0 and
    // starts at 1.7.
    const struct {
        const char* name;
        double start;
        std::vector<std::uint32_t> blocks;
        std::vector<Value> expected;
    } rows[] = {
        // Loop (1.5, 3.5]: its end is reached at sample 224, then every 128 samples.
        {"wraps at the end with the loop start's value; a second end in one span waits for the next",
         0.0,
         {256, 256, 64},
         {{0, 10, true}, {64, 10, true}, {148, 20, true}, {224, 10, true}, {276, 20, true}, {352, 10, true},
          {404, 20, true}, {487, 30, true}, {512, 10, true}, {532, 20, true}}},
        {"a start beyond the end is folded back", 5.7, {64}, {{0, 10, true}, {39, 20, true}}},
        {"a start exactly at the end stays there", 3.5, {64}, {{0, 20, true}, {0, 10, true}, {52, 20, true}}},
        {"a start whole loops beyond the end folds onto the end", 7.5, {64},
         {{0, 20, true}, {0, 10, true}, {52, 20, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EnumRig rig("enum_automation_event_timeline");
        threePoints(rig);
        rig.loop(1.5, 2.0, true);
        rig.build();
        EXPECT_EQ(values(rig.run(row.blocks, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, row.start, true}})),
                  row.expected);
    }
}

// A loop of zero or negative length has no end to wrap at, so the result must be the plain
// playback of all three points from beat 0.
TEST(AutomationEventSequencersTest, LoopsWithoutLengthPlayAsNoLoopAndATinyLoopFarAwayDoesNotHang)
{
    const std::vector<Value> unlooped{{0, 10, true}, {64, 10, true}, {148, 20, true}, {231, 30, true}};
    for (const double length : {0.0, -1.0}) {
        SCOPED_TRACE(length);
        EnumRig rig("enum_automation_event_timeline");
        threePoints(rig);
        rig.loop(1.5, length, true);
        rig.build();
        EXPECT_EQ(values(rig.run({100, 156}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0, true}})),
                  unlooped);
    }

    EnumRig rig("enum_automation_event_timeline");
    threePoints(rig);
    // From beat 1,000,000 down to 1.5 there are about 4.3e15 lengths of 2^-32 beats, so taking off
    // one length at a time would not finish. The fold has to reach its result without stepping
    // through the loops.
    rig.loop(1.5, 0x1p-32, true);
    rig.build();
    const std::vector<EnumRig::Sent> sent =
        rig.run(std::vector<std::uint32_t>(16, 64), {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 1.0e6, true}});
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(values({sent[0], sent[1]}), (std::vector<Value>{{0, 10, true}, {0, 10, true}}))
        << "folded onto the loop's end, then wrapped to its start";
    // Such a loop ends countless times within each block. Wrapping once per span keeps the records
    // few enough to fit the output.
    EXPECT_EQ(rig.sequencer().getOutput().getDroppedCount(), 0u);
}

// A stop before the first point sends nothing more, and neither does a stop on sample 64: the
// point due on that very sample is not played either. After the last point the held 30 is sent
// once more with its active flag off, the only inactive record in these rows.
TEST(AutomationEventSequencersTest, AStopResendsTheHeldValueActiveOnlyWhileAPointFollowsAndShowsNothingPlays)
{
    const struct {
        const char* name;
        std::int64_t stopSample;
        std::vector<Value> expected;
    } rows[] = {
        {"before the first point", 30, {{0, 10, true}}},
        {"exactly on a point", 64, {{0, 10, true}}},
        {"between points", 100, {{0, 10, true}, {64, 10, true}, {100, 10, true}}},
        {"after the last point", 240, {{0, 10, true}, {64, 10, true}, {148, 20, true}, {231, 30, true},
                                       {240, 30, false}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EnumRig rig("enum_automation_event_timeline");
        threePoints(rig);
        rig.build();
        // The display is written only in display-tick blocks, so without this the -1 below would
        // not show up.
        rig.setDisplayTick(true);
        EXPECT_EQ(values(rig.run({50, 150, 56}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0},
                                                 {row.stopSample, core::EventSequencerProcessor::STOP_CLIP}})),
                  row.expected);
        EXPECT_FALSE(rig.sequencer().isPlaying());
        EXPECT_EQ(rig.display(), -1.0f);
        EXPECT_EQ(rig.points().getObserver(0), nullptr) << "left its slot";
    }
}

// A locate sends the value in force at its target and then leaves the timeline's slot, so no later
// point is crossed.
TEST(AutomationEventSequencersTest, ALocateSendsOneValueAndLeavesTheSequencerIdleEndingAnyPlayback)
{
    {
        EnumRig rig("enum_automation_event_timeline");
        rig.build();
        // A number that playback would not leave here, so an untouched display can be told from
        // one set to -1.
        rig.setDisplay(7.0f);
        EXPECT_TRUE(rig.run({64}, {{10, core::EventSequencerProcessor::LOCATE_ARRANGEMENT, 2.0}}).empty());
        EXPECT_EQ(rig.display(), 7.0f) << "an empty timeline is not entered";
    }
    // The outcome is the same with an advance of zero and of one sample's worth of beats. The
    // point at 2.3 is only 19.2 samples past the target and the run goes on for 256 more, yet
    // nothing follows.
    for (const std::int64_t advance : {std::int64_t{0}, BEATS_PER_SAMPLE}) {
        SCOPED_TRACE(advance);
        EnumRig rig("enum_automation_event_timeline");
        threePoints(rig);
        rig.build();
        rig.setAdvance(advance);
        rig.setDisplay(7.0f);
        EXPECT_EQ(values(rig.run({64, 256}, {{10, core::EventSequencerProcessor::LOCATE_ARRANGEMENT, 2.0}})),
                  (std::vector<Value>{{10, 10, true}}));
        EXPECT_FALSE(rig.sequencer().isPlaying());
        EXPECT_EQ(rig.display(), -1.0f);
        EXPECT_EQ(rig.points().getObserver(0), nullptr);
    }

    EnumRig rig("enum_automation_event_timeline");
    threePoints(rig);
    rig.build();
    // The locate replaces a running playback: the point at 2.3, due at sample 148, is not sent,
    // nor is the one at 3.6, which lies 38.4 samples after the located position.
    EXPECT_EQ(values(rig.run({64, 128, 256}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0},
                                              {100, core::EventSequencerProcessor::LOCATE_ARRANGEMENT, 3.0}})),
              (std::vector<Value>{{0, 10, true}, {64, 10, true}, {100, 20, true}}));
    EXPECT_FALSE(rig.sequencer().isPlaying());
}

// The resent record carries the value in force at the position, not that of the edited point:
// after 100 samples this is 10, although the middle point was the one moved. Past the last point
// it is sent as active, unlike the record of a stop there.
TEST(AutomationEventSequencersTest, AnEditWhilePlayingResendsTheValueAtTheNextBlocksStartUnlessOnAPointBeforeTheLast)
{
    const struct {
        const char* name;
        std::uint32_t firstBlock;
        std::vector<Value> resent;
    } rows[] = {
        {"before the first point", 40, {{40, 10, true}}},
        {"exactly on a point that is not the last", 64, {}},
        {"between points", 100, {{100, 10, true}}},
        {"after the last point", 240, {{240, 30, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EnumRig rig("enum_automation_event_timeline");
        threePoints(rig);
        rig.build();
        rig.run({row.firstBlock}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}});
        // The middle point moves on, as its node's time message does it between blocks.
        engine::Arguments time;
        time.addDouble(2.4);
        // The message goes straight to the node, so the sequencer learns of the edit through the
        // timeline it observes. Index 1 is the middle point in list order.
        rig.points().getEvents().at(1)->handleMessage(core::EventNode::TIME_MESSAGE, &time);
        // One-sample blocks show that the value comes at the very start of the next block. The
        // second such run shows that the change is used up by then.
        EXPECT_EQ(values(rig.run({1})), row.resent);
        EXPECT_TRUE(values(rig.run({1})).empty()) << "sent once";
    }
}

// Both points start out true, so the false at sample 20 can only come from the changed node. The
// second point still plays at its own sample, 0.75 * 64 = 48.
TEST(AutomationEventSequencersTest, APlayedPointWhoseValueChangesSendsTheNewValueAtTheNextBlock)
{
    SequencerRig<core::BoolAutomationEventSequencerProcessor> switches("bool_automation_event_timeline");
    switches.point<core::BoolValueEvent>("bool_value_event", 0.25).setValue(true);
    switches.point<core::BoolValueEvent>("bool_value_event", 0.75).setValue(true);
    switches.build();
    switches.run({20}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}});
    // The point in force turns false, as its node's value message does it between blocks.
    engine::Arguments value;
    value.addBool(false);
    switches.points().getEvents().at(0)->handleMessage(core::ValueEventNode::VALUE_MESSAGE, &value);
    std::vector<std::tuple<std::int64_t, bool>> played;
    for (const auto& record : switches.run({4, 40})) {
        played.emplace_back(record.sample, record.record.value);
    }
    EXPECT_THAT(played, ::testing::ElementsAre(std::make_tuple(20, false), std::make_tuple(48, true)));
}

// The position shown is the one at the block's end: 64 samples from 0.5 lead to 1.5, and the
// ticking block of 32 samples ends at 2.0. The last block moves on to 2.5, but the display keeps
// 2.0.
TEST(AutomationEventSequencersTest, TheDisplayShowsThePositionOnlyInDisplayTickBlocks)
{
    EnumRig rig("enum_automation_event_timeline");
    threePoints(rig);
    rig.build();
    rig.setDisplay(7.0f);
    rig.run({64}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.5}});
    EXPECT_EQ(rig.display(), 7.0f);
    rig.setDisplayTick(true);
    rig.run({32});
    EXPECT_EQ(rig.display(), 2.0f);
    rig.setDisplayTick(false);
    rig.run({32});
    EXPECT_EQ(rig.display(), 2.0f);
}

TEST(AutomationEventSequencersTest, PointsPlayTheirOwnKindOfValue)
{
    // One rig at a time: each registers the core module in a model of its own.
    {
        // The point at beat 2.0 would be reached at sample 128, beyond this block, so the single
        // record is the start value. Its start time is nevertheless the point's own beat, not the
        // beat at which playback began.
        SequencerRig<core::TimeSignatureAutomationEventSequencerProcessor> signatures("time_signature_timeline");
        auto& change = signatures.point<core::TimeSignatureEvent>("time_signature_event", 2.0);
        change.setValue(0x0C000023);
        change.setMeasure(5);
        change.setTicks(80);
        signatures.build();
        const auto sent = signatures.run({64}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}});
        ASSERT_EQ(sent.size(), 1u);
        const engine::TimeSignature& record = sent[0].record.value;
        EXPECT_EQ(record.startTime, engine::BeatTime::fromBeats(2.0).getRaw());
        EXPECT_EQ(record.value, 0x0C000023u);
        EXPECT_EQ(record.startMeasure, 5);
        EXPECT_EQ(record.startTicks, 80);
        EXPECT_FALSE(record.wasPlayedByLauncherClip);
    }
    {
        SequencerRig<core::BoolAutomationEventSequencerProcessor> switches("bool_automation_event_timeline");
        switches.point<core::BoolValueEvent>("bool_value_event", 0.25).setValue(true);
        // Another kind of point in the same timeline sends nothing.
        switches.point<core::IntegerValueEvent>("integer_value_event", 0.5).setValue(1);
        switches.point<core::BoolValueEvent>("bool_value_event", 0.75).setValue(false);
        switches.build();
        std::vector<std::tuple<std::int64_t, bool>> played;
        for (const auto& record : switches.run({64}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}})) {
            played.emplace_back(record.sample, record.record.value);
        }
        // The integer point at 0.5 would show up at sample 32. It is passed over without a record
        // and does not disturb the points around it.
        EXPECT_THAT(played, ::testing::ElementsAre(std::make_tuple(0, true), std::make_tuple(16, true),
                                                   std::make_tuple(48, false)));
    }

    // Indexed points play their item's position, which is their value while no value type lists items.
    EnumRig choices("enum_automation_event_timeline");
    choices.point<core::IndexedValueEvent>("indexed_value_event", 0.5).setValue(3);
    auto& decimal = choices.point<core::DecimalValueEvent>("decimal_value_event", 0.75);
    decimal.setValue(0.25);
    decimal.setCurvature(-0.5);
    choices.build();
    // The decimal point at 0.75 is due at sample 48 and is likewise passed over, as this sequencer
    // plays no decimal values.
    EXPECT_EQ(values(choices.run({64}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}})),
              (std::vector<Value>{{0, 3, true}, {32, 3, true}}));
    // Though not played, the decimal point still has a node in the list, and that node must carry
    // both the value and the curvature set on the event.
    const auto* curve = dynamic_cast<const core::DecimalValueEventNode*>(choices.points().getEvents().at(1));
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->getValue(), 0.25);
    EXPECT_EQ(curve->getCurve(), -0.5);
}

// A sequencer that finds all observer slots taken still plays, but hears of no changes to the
// timeline.
TEST(AutomationEventSequencersTest, AFifthSequencerPlaysUnenteredAndADeletedTimelineIsNeverTouchedAgain)
{
    {
        EnumRig rig("enum_automation_event_timeline");
        threePoints(rig);
        rig.build(5);
        rig.run({40}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}});
        for (std::size_t slot = 0; slot < core::EventTimelineNode::OBSERVER_SLOTS; ++slot) {
            EXPECT_EQ(rig.points().getObserver(slot), &rig.sequencer(slot));
        }
        EXPECT_TRUE(rig.sequencer(4).isPlaying());
        EXPECT_EQ(rig.sequencer(4).getOutput().getCount(), 1u);

        engine::Arguments time;
        time.addDouble(3.9);
        rig.points().getEvents().at(2)->handleMessage(core::EventNode::TIME_MESSAGE, &time);
        // This run covers samples 40 to 69 and crosses the point at 64. The four observers send
        // the held value again first because of the edit, which makes two records; the fifth sends
        // only the point.
        rig.run({30});
        for (std::size_t index = 0; index < 4; ++index) {
            EXPECT_EQ(rig.sequencer(index).getOutput().getCount(), 2u) << "re-sent, then the first point crossed";
        }
        EXPECT_EQ(rig.sequencer(4).getOutput().getCount(), 1u) << "only the point crossed";

        // The slots' sequencers hear the deletion and stop reading the node.
        rig.points().prepareForDelete();
        rig.run({64, 64}, {{100, core::EventSequencerProcessor::STOP_CLIP}});
        // Only the four in slots are checked, as only they are told of the deletion. The node
        // itself still exists here, unlike in the case below.
        for (std::size_t index = 0; index < 4; ++index) {
            EXPECT_FALSE(rig.sequencer(index).isPlaying());
            EXPECT_EQ(rig.sequencer(index).getTimeline(), nullptr);
        }
    }

    // Deleted for real: the next blocks, a stop and the sequencer's own end touch nothing of it (ASan).
    EnumRig deleted("enum_automation_event_timeline");
    threePoints(deleted);
    deleted.build();
    deleted.run({40}, {{0, core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}});
    deleted.deleteNodes();
    EXPECT_TRUE(deleted.run({64, 64}, {{100, core::EventSequencerProcessor::STOP_CLIP}}).empty());
    EXPECT_FALSE(deleted.sequencer().isPlaying());
}

// The search returns the first sample from `from` to `to`, both included, whose beat is at or
// after the target. It relies on a table that never goes back; where entries are equal, the first
// of them counts.
TEST(AutomationEventSequencersTest, TheSampleSearchFindsWhatALinearSearchFinds)
{
    std::mt19937_64 random(0x5a3b1e);
    std::vector<engine::BeatTime> table;
    int cases = 0;
    while (cases < 100000) {
        const std::size_t entries = 1 + random() % 1025;
        // Tables hold 1 to 1025 entries, and each serves 100 draws, so 1000 tables make up the
        // 100000 cases.
        table.resize(entries);
        std::int64_t position =
            static_cast<std::int64_t>(random() % (std::uint64_t{1} << 40)) - (std::int64_t{1} << 39);
        const std::uint64_t step = 1 + random() % (std::uint64_t{1} << 28);
        for (engine::BeatTime& entry : table) {
            entry = engine::BeatTime::fromRaw(position);
            // Holding, creeping and jumping, never going back.
            position += random() % 4 == 0 ? 0 : static_cast<std::int64_t>(random() % step);
        }
        for (int draw = 0; draw < 100; ++draw, ++cases) {
            const auto from = static_cast<std::int32_t>(random() % entries);
            // `to` lies between `from` and the last entry, so ranges of a single sample occur too.
            const auto to = static_cast<std::int32_t>(from + random() % (entries - from));
            const std::int64_t low = table[from].getRaw() - 8;
            // Targets run from 8 raw units below the first entry of the range to 15 above its
            // last, so both ends and a target that no entry reaches are covered.
            const std::int64_t target = low + static_cast<std::int64_t>(
                                                  random() % static_cast<std::uint64_t>(table[to].getRaw() - low + 16));
            std::int32_t expected = -1;
            for (std::int32_t sample = from; sample <= to && expected < 0; ++sample) {
                expected = table[sample].getRaw() >= target ? sample : -1;
            }
            const std::int32_t found = core::EventSequencerProcessor::sampleForBeat(table.data(), target, from, to);
            if (expected >= 0) {
                ASSERT_EQ(found, expected) << "from " << from << " to " << to << " of " << entries;
            } else {
                // No entry reaches the target, so there is no right answer to compare with. The
                // result must still be a sample within the range, which keeps it usable as an
                // index.
                ASSERT_GE(found, from);
                ASSERT_LE(found, to);
            }
        }
    }
}

/// An automation sequencer of the tests' own that can be given a playing event, which automation never makes.
class PlayingEntrySequencer final
    : public core::AutomationEventSequencerProcessor<PlayingEntrySequencer, engine::ClipEvent,
                                                     engine::AutomationEvent<int>> {
public:
    explicit PlayingEntrySequencer(const engine::ProcessorPortLayout&) {}
    // Returning false means that no point yields a value, so nothing but the entry added below can
    // matter.
    static bool readValue(const core::ValueEventNode&, int&) noexcept { return false; }
    // Puts an entry into the base's list directly, since no message or point leads to one here.
    void addPlayingEntry() { mPlayingEvents.push_back(core::PlayingEvent{1, nullptr, true, {}, false}); }
};

TEST(AutomationEventSequencersDeathTest, BrokenInvariantsEndTheProcessWithTheirTexts)
{
    // The threadsafe style runs each death test in a freshly started process, so the rigs built
    // inside the statements live only there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            EnumRig rig("enum_automation_event_timeline");
            rig.build();
            rig.run({64}, {{0, 7}});
        },
        "Illegal state: should only have clip playback modes here");
    // The entry alone is not enough: the change has to be reported before the next block for the
    // sequencer to come upon it. The expected text is matched letter by letter, its spelling
    // included, so it must change together with the sequencer's message.
    EXPECT_DEATH(
        {
            SequencerRig<PlayingEntrySequencer> rig("enum_automation_event_timeline");
            rig.build().addPlayingEntry();
            rig.sequencer().allEventsChanged();
            rig.run({64});
        },
        "Illegal state: Shouldn't come here as we only send instantanious events");
}

} // namespace
} // namespace kst::sequencer_test
