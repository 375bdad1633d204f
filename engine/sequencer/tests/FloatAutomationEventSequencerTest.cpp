// The decimal automation sequencer over blocks at 120 bpm and 48 kHz (a beat is 24,000 samples, an eighth of a beat
// 3,000): the chain of ramps along a segment however blocks split it, starts on and between points, equal values,
// the empty lane's marker, stops with and without a stop value, locates, edits of a point's value and curve, hostile
// tempos and curves, and a receiver that follows the ramps sample by sample against a double-precision reference of
// the curves.
#include "engine/sequencer/tests/SequencerRig.h"

#include "engine/sequencer/FloatAutomationEventSequencerProcessor.h"
#include "engine/sequencer/ValueEventNodes.h"

#include "engine/model/core/DecimalValueEvent.h"

#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace kst::sequencer_test {
namespace {

using Sequencer = core::FloatAutomationEventSequencerProcessor;
using FloatRig = SequencerRig<Sequencer>;

constexpr std::int64_t BEAT = 24000;
constexpr std::int32_t RAMP = 3000;
constexpr std::uint32_t LAUNCH = core::EventSequencerProcessor::LAUNCH_CLIP;
constexpr std::uint32_t STOP = core::EventSequencerProcessor::STOP_CLIP;
constexpr std::uint32_t LOCATE = core::EventSequencerProcessor::LOCATE_ARRANGEMENT;

struct Point {
    double beats;
    double value;
    double curve = 0.0;
};

/// The curve's shape from the formula in double precision, on the table's grid of 1,024 curves and 64 fractions
/// with linear interpolation between fractions.
double referenceShape(double curve, double x)
{
    if (curve == 0.0 || !std::isfinite(curve) || x <= 0.0 || x >= 1.0) {
        return std::clamp(x, 0.0, 1.0);
    }
    const int row = std::clamp(static_cast<int>((curve * 5.0 / 9.0 + 0.5) * 1023.0), 0, 1023);
    const double c = (row * 2.0 / 1023.0 - 1.0) * 0.9;
    const double e = std::log((1.0 - std::abs(c)) * 0.5) * -1.4427;
    const auto entry = [&](int column) {
        const double at = column / 63.0;
        return c < 0.0 ? std::pow(at, e) : 1.0 - std::pow(1.0 - at, e);
    };
    const int cell = std::min(static_cast<int>(x * 63.0), 62);
    const double step = x * 63.0 - cell;
    return entry(cell) * (1.0 - step) + entry(cell + 1) * step;
}

/// The value the points give at a position in beats: the first's before it, the last's after it.
double reference(const std::vector<Point>& points, double beats)
{
    if (beats <= points.front().beats) {
        return points.front().value;
    }
    for (std::size_t index = 0; index + 1 < points.size(); ++index) {
        const Point& a = points[index];
        const Point& b = points[index + 1];
        if (beats < b.beats) {
            const double t = referenceShape(a.curve, (beats - a.beats) / (b.beats - a.beats));
            return a.value * (1.0 - t) + b.value * t;
        }
    }
    return points.back().value;
}

struct Record {
    std::int64_t sample;
    double value;
    bool isActive;
    std::int32_t ramp;
};

void PrintTo(const Record& record, std::ostream* out)
{
    *out << "{" << record.sample << ", " << record.value << ", " << record.isActive << ", " << record.ramp << "}";
}

std::vector<Record> records(const std::vector<FloatRig::Sent>& sent)
{
    std::vector<Record> result;
    for (const FloatRig::Sent& record : sent) {
        result.push_back({record.sample, record.record.value, record.record.isActive, record.record.rampSamples});
    }
    return result;
}

/// Samples, activity and ramps exactly; values within a float's precision.
void expectRecords(const std::vector<Record>& actual, const std::vector<Record>& expected)
{
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t index = 0; index < actual.size(); ++index) {
        SCOPED_TRACE(::testing::Message() << "record " << index << " " << ::testing::PrintToString(actual[index]));
        EXPECT_EQ(actual[index].sample, expected[index].sample);
        EXPECT_EQ(actual[index].isActive, expected[index].isActive);
        EXPECT_EQ(actual[index].ramp, expected[index].ramp);
        EXPECT_NEAR(actual[index].value, expected[index].value, 1e-6 * std::max(1.0, std::abs(expected[index].value)));
    }
}

/// Sequencers at 120 bpm playing the points (the rig's first one, unless told more).
class Playing {
public:
    explicit Playing(const std::vector<Point>& points, std::int32_t bpm = 120, int sequencers = 1) : mPoints(points)
    {
        for (const Point& point : points) {
            auto& event = mRig.point<core::DecimalValueEvent>("decimal_value_event", point.beats);
            event.setValue(point.value);
            event.setCurvature(point.curve);
        }
        mRig.playAtTempo(bpm);
        mRig.build(sequencers);
    }

    FloatRig& rig() { return mRig; }
    Sequencer& sequencer() { return mRig.sequencer(); }
    double at(double beats) const { return reference(mPoints, beats); }
    /// Sends the node of the point at index a value or curve message, as the audio thread applies an edit.
    void edit(std::size_t index, std::uint32_t message, double value)
    {
        engine::Arguments arguments;
        arguments.addDouble(value);
        mRig.points().getEvents().at(index)->handleMessage(message, &arguments);
    }

private:
    std::vector<Point> mPoints;
    FloatRig mRig{"float_automation_event_timeline"};
};

/// Block sizes adding up to total: long ones (within the 32 records a block holds), on the ramps' grid, odd ones,
/// and seeded random ones.
std::vector<std::vector<std::uint32_t>> splitsOf(std::uint32_t total)
{
    std::vector<std::vector<std::uint32_t>> splits;
    std::minstd_rand random(0xdec);
    for (const std::uint32_t most : {30000u, 3000u, 512u, 4097u, 0u, 0u}) {
        std::vector<std::uint32_t> blocks;
        for (std::uint32_t left = total; left > 0;) {
            const std::uint32_t frames = std::min<std::uint32_t>(left, most != 0 ? most : 1 + random() % 5000);
            blocks.push_back(frames);
            left -= frames;
        }
        splits.push_back(blocks);
    }
    return splits;
}

const std::vector<Point> THREE_POINTS{{0.0, 0.2, 0.5}, {1.0, 0.9, -0.7}, {2.0, 0.4}};

TEST(FloatAutomationEventSequencerTest, ASegmentPlaysAsEighthBeatRampsEndingAtTheNextPointHoweverBlocksSplit)
{
    std::vector<Record> expected{{0, 0.2, true, 0}};
    for (int eighth = 0; eighth < 8; ++eighth) {
        // Each ramp after the first is sent alone: the receiver is at its start already.
        expected.push_back({eighth * RAMP, 0.0, true, RAMP});
    }
    // The last ramp's end gives the point's value, then the point itself goes with the next segment's first ramp.
    expected.push_back({BEAT, 0.9, true, 0});
    expected.push_back({BEAT, 0.9, true, 0});
    expected.push_back({BEAT, 0.0, true, RAMP});
    for (const std::vector<std::uint32_t>& blocks : splitsOf(BEAT + 100)) {
        SCOPED_TRACE(::testing::PrintToString(blocks));
        Playing playing(THREE_POINTS);
        for (int eighth = 0; eighth < 8; ++eighth) {
            expected[1 + eighth].value = playing.at((eighth + 1) / 8.0);
        }
        expected.back().value = playing.at(1.125);
        expectRecords(records(playing.rig().run(blocks, {{0, LAUNCH, 0.0}})), expected);
    }
}

TEST(FloatAutomationEventSequencerTest, ABlockWithMoreRampsThanRoomKeepsTheFirstAndCountsTheRest)
{
    // At 5,625 bpm an eighth of a beat is 64 samples: a block of 4,096 frames sends 64 ramps into room for 32.
    const std::vector<Point> points{{0.0, 0.1, 0.6}, {64.0, 0.9}};
    const std::vector<Input> launch{{0, LAUNCH, 0.0}};
    // One rig at a time: each holds the core module's model.
    const auto play = [&](const std::vector<std::uint32_t>& blocks, std::uint32_t dropped) {
        Playing playing(points, 5625);
        const std::vector<Record> sent = records(playing.rig().run(blocks, launch));
        EXPECT_EQ(playing.sequencer().getOutput().getDroppedCount(), dropped);
        return sent;
    };
    const std::vector<Record> sent = play({4096, 4096}, 65);
    // Blocks of 512 frames have room for all: a full block keeps the first 32 of what they send in its time.
    const std::vector<Record> all = play(std::vector<std::uint32_t>(16, 512), 0);
    std::vector<Record> expected;
    for (const std::int64_t blockStart : {0, 4096}) {
        std::size_t kept = 0;
        for (const Record& record : all) {
            if (record.sample >= blockStart && record.sample < blockStart + 4096 && kept++ < 32) {
                expected.push_back(record);
            }
        }
    }
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t index = 0; index < sent.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(sent[index].sample, expected[index].sample);
        EXPECT_EQ(sent[index].value, expected[index].value);
        EXPECT_EQ(sent[index].ramp, expected[index].ramp);
    }
}

TEST(FloatAutomationEventSequencerTest, AStartSendsTheValueAtThePositionAndTheRampTowardsTheNext)
{
    const auto at = [](double beats) { return reference(THREE_POINTS, beats); };
    const struct {
        const char* name;
        double start;
        std::uint32_t frames;
        std::vector<Record> expected;
    } rows[] = {
        {"exactly on a point", 1.0, 100, {{0, 0.9, true, 0}, {0, at(1.125), true, RAMP}}},
        {"between points", 0.5, 100, {{0, at(0.5), true, 0}, {0, at(0.625), true, RAMP}}},
        {"less than an eighth before the next point", 0.9375, 100,
         {{0, at(0.9375), true, 0}, {0, 0.9, true, 1500}}},
        {"after the last point", 2.5, 100, {{0, 0.4, true, 0}}},
        {"exactly on the last point, sent twice", 2.0, 100, {{0, 0.4, true, 0}, {0, 0.4, true, 0}}},
        {"before the first point, which is reached inside the block", -0.5, 12100,
         {{0, 0.2, true, 0}, {12000, 0.2, true, 0}, {12000, at(0.125), true, RAMP}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Playing playing(THREE_POINTS);
        expectRecords(records(playing.rig().run({row.frames}, {{0, LAUNCH, row.start}})), row.expected);
    }
}

TEST(FloatAutomationEventSequencerTest, EqualValuesSendOneValueWithoutARamp)
{
    Playing playing({{0.0, 0.5, 0.8}, {1.0, 0.5}, {2.0, 0.8}});
    expectRecords(records(playing.rig().run({10000, 14000}, {{0, LAUNCH, 0.0}})), {{0, 0.5, true, 0}});
    expectRecords(records(playing.rig().run({100})), {{BEAT, 0.5, true, 0}, {BEAT, 0.5375, true, RAMP}});
}

TEST(FloatAutomationEventSequencerTest, AnEmptyLaneSendsItsMarkerAtTheStartAndAfterAnEdit)
{
    Playing playing({});
    expectRecords(records(playing.rig().run({100}, {{10, LAUNCH, 1.0}})), {{10, 0.0, false, INT32_MIN}});
    playing.sequencer().allEventsChanged();
    expectRecords(records(playing.rig().run({100, 100})), {{100, 0.0, false, INT32_MIN}});
}

TEST(FloatAutomationEventSequencerTest, AStopSendsTheStopValueAnywhereOrTheContinuingRampOrTheLastValueInactive)
{
    // Points at beats 1 and 2: a stop at sample 12000 comes before the first, 31000 inside the segment, 50000
    // after the last.
    const std::vector<Point> points{{1.0, 0.2, 0.3}, {2.0, 0.9}};
    const auto at = [&points](double beats) { return reference(points, beats); };
    const struct {
        const char* name;
        bool hasStopValue;
        float stopValue;
        std::int64_t stopSample;
        std::vector<Record> atStop;
    } rows[] = {
        {"before the first point", false, 0.0f, 12000, {}},
        {"inside a segment: only the continuing ramp", false, 0.0f, 31000,
         {{31000, at(31000.0 / BEAT + 0.125), true, RAMP}}},
        {"after the last point: inactive", false, 0.0f, 50000, {{50000, 0.9, false, 0}}},
        {"additive before the first point", true, 0.0f, 12000, {{12000, 0.0, true, 0}}},
        {"additive inside a segment", true, 0.0f, 31000, {{31000, 0.0, true, 0}}},
        {"multiplicative after the last point", true, 1.0f, 50000, {{50000, 1.0, true, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Playing playing(points);
        if (row.hasStopValue) {
            playing.sequencer().setStopValue(row.stopValue);
        }
        std::vector<Record> atStop;
        for (const Record& record : records(playing.rig().run({20000, 20000, 20000}, {{0, LAUNCH, 0.0},
                                                                                       {row.stopSample, STOP}}))) {
            if (record.sample >= row.stopSample) {
                atStop.push_back(record);
            }
        }
        expectRecords(atStop, row.atStop);
        EXPECT_FALSE(playing.sequencer().isPlaying());
    }
}

TEST(FloatAutomationEventSequencerTest, ALocateSendsTheValueWithoutARampUnlessTheLaneHasAStopValue)
{
    const std::vector<Point> points{{1.0, 0.2, 0.6}, {2.0, 0.9}, {3.0, 0.4}};
    const auto at = [&points](double beats) { return reference(points, beats); };
    for (const auto& [beats, value] : {std::pair{1.5, at(1.5)}, std::pair{2.0, 0.9}}) {
        SCOPED_TRACE(beats);
        Playing playing(points);
        expectRecords(records(playing.rig().run({100}, {{40, LOCATE, beats}})), {{40, value, true, 0}});
        EXPECT_FALSE(playing.sequencer().isPlaying());
    }

    // With a stop value a locate neither sends nor ends playback; the ramp ending at its sample goes on there.
    Playing additive(points);
    additive.sequencer().setStopValue(0.0f);
    expectRecords(records(additive.rig().run({2000, 2000}, {{0, LOCATE, 2.0}})), {});
    const std::vector<Record> played =
        records(additive.rig().run({5000}, {{4000, LAUNCH, 1.5}, {7000, LOCATE, 2.5}}));
    expectRecords(played, {{4000, at(1.5), true, 0}, {4000, at(1.625), true, RAMP},
                           {7000, at(1.75), true, RAMP}});
    EXPECT_TRUE(additive.sequencer().isPlaying());
}

TEST(FloatAutomationEventSequencerTest, ValueAndCurveMessagesChangeThePointAndResendAtTheNextBlock)
{
    Playing playing(THREE_POINTS);
    playing.rig().run({100}, {{0, LAUNCH, 0.5}});
    playing.edit(1, core::DecimalValueEventNode::VALUE_MESSAGE, 0.6);
    playing.edit(0, core::DecimalValueEventNode::CURVE_MESSAGE, 0.0);
    const auto* point = dynamic_cast<const core::DecimalValueEventNode*>(playing.rig().points().getEvents().at(1));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->getValue(), 0.6);
    // Now a straight line from 0.2 to 0.6.
    const double position = 0.5 + 100.0 / BEAT;
    expectRecords(records(playing.rig().run({100})),
                  {{100, 0.2 + 0.4 * position, true, 0}, {100, 0.2 + 0.4 * (position + 0.125), true, RAMP}});
}

TEST(FloatAutomationEventSequencerTest, ASequencerWithoutASlotRampsAlongTheEditedPointsFromTheNextBlock)
{
    // Four sequencers take the timeline's slots and hear its edits; the fifth hears none, yet what it kept of the
    // segment it plays must not outlive an edit.
    using Edit = void (*)(Playing&);
    const struct {
        const char* name;
        Edit edit;
        std::vector<Point> edited;
    } rows[] = {
        {"the next point's value", [](Playing& p) { p.edit(1, core::DecimalValueEventNode::VALUE_MESSAGE, 0.6); },
         {{0.0, 0.2, 0.5}, {1.0, 0.6, -0.7}, {2.0, 0.4}}},
        {"the curve", [](Playing& p) { p.edit(0, core::DecimalValueEventNode::CURVE_MESSAGE, -0.3); },
         {{0.0, 0.2, -0.3}, {1.0, 0.9, -0.7}, {2.0, 0.4}}},
        {"the next point's time", [](Playing& p) { p.edit(1, core::EventNode::TIME_MESSAGE, 1.5); },
         {{0.0, 0.2, 0.5}, {1.5, 0.9, -0.7}, {2.0, 0.4}}},
        {"a point added inside the segment",
         [](Playing& p) {
             p.rig().points().addChildNode(
                 core::EventTimelineNode::EVENTS,
                 new core::DecimalValueEventNode(nullptr, engine::BeatTime::fromBeats(0.5), 0.5, 0.0), 1);
         },
         {{0.0, 0.2, 0.5}, {0.5, 0.5}, {1.0, 0.9, -0.7}, {2.0, 0.4}}},
        {"the next point removed",
         [](Playing& p) {
             core::EngineObjectNode* removed = p.rig().points().getEvents().at(1);
             p.rig().points().removeChildNode(core::EventTimelineNode::EVENTS, removed, 1);
             delete removed;
         },
         {{0.0, 0.2, 0.5}, {2.0, 0.4}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Playing playing(THREE_POINTS, 120, 5);
        playing.rig().run({RAMP}, {{0, LAUNCH, 0.0}});
        row.edit(playing);
        playing.rig().run({RAMP});
        const auto& output = playing.rig().sequencer(4).getOutput();
        ASSERT_EQ(output.getCount(), 1u);
        expectRecords({{RAMP, output[0].value, output[0].isActive, output[0].rampSamples}},
                      {{RAMP, reference(row.edited, 0.25), true, RAMP}});
    }
}

TEST(FloatAutomationEventSequencerTest, HostileTemposAndCurvesPlayWithoutRamps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double tempo : {0.0, nan, -120.0, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(tempo);
        Playing playing(THREE_POINTS);
        playing.rig().setReportedTempo(tempo);
        expectRecords(records(playing.rig().run({12000, 12100}, {{0, LAUNCH, 0.0}})),
                      {{0, 0.2, true, 0}, {BEAT, 0.9, true, 0}});
    }

    // A curve that is no number is a straight line.
    {
        Playing playing(THREE_POINTS);
        playing.edit(0, core::DecimalValueEventNode::CURVE_MESSAGE, nan);
        expectRecords(records(playing.rig().run({100}, {{0, LAUNCH, 0.0}})),
                      {{0, 0.2, true, 0}, {0, 0.2 + 0.7 / 8, true, RAMP}});
    }
    // A value that is none leaves the point's value as it was.
    std::vector<Record> unedited;
    {
        Playing playing(THREE_POINTS);
        unedited = records(playing.rig().run({100}, {{0, LAUNCH, 0.0}}));
    }
    Playing playing(THREE_POINTS);
    playing.edit(0, core::DecimalValueEventNode::VALUE_MESSAGE, nan);
    expectRecords(records(playing.rig().run({100}, {{0, LAUNCH, 0.0}})), unedited);
}

/// A receiver that follows the records as their reader does: a record without a ramp sets the value at its sample,
/// one with N samples moves it linearly from the value there to its own over N samples.
class Follower {
public:
    /// The value at sample, before the records of that sample.
    double valueAt(std::int64_t sample) const
    {
        if (mRampSamples <= 0 || sample >= mRampStart + mRampSamples) {
            return mTarget;
        }
        return mFrom + (mTarget - mFrom) * static_cast<double>(sample - mRampStart) / mRampSamples;
    }
    void apply(const Record& record)
    {
        mFrom = valueAt(record.sample);
        mTarget = record.value;
        mRampStart = record.sample;
        mRampSamples = record.ramp;
    }
    /// The sample at which the ramp in progress ends; none without one.
    std::int64_t rampEnd() const { return mRampSamples > 0 ? mRampStart + mRampSamples : -1; }

private:
    double mFrom = 0.0;
    double mTarget = 0.0;
    std::int64_t mRampStart = 0;
    std::int32_t mRampSamples = 0;
};

TEST(FloatAutomationEventSequencerTest, FollowingTheRampsReachesTheCurvesAtEveryRampEndAndEveryPoint)
{
    // A first segment shorter than an eighth of a beat that playback reaches inside a block, long segments and a
    // short one at the end, on whole samples so that each point has its own sample.
    const std::vector<std::vector<double>> curveSets{{0.0, 0.0, 0.0, 0.0}, {0.5, -0.7, 0.95, -0.3},
                                                     {-0.9, 0.9, -0.2, 0.6}};
    for (const std::vector<double>& curves : curveSets) {
        const std::vector<Point> points{{0.3125, 0.2, curves[0]}, {0.375, 0.9, curves[1]}, {2.0, 0.4, curves[2]},
                                        {3.25, 0.75, curves[3]}, {3.3125, 0.3}};
        for (const std::vector<std::uint32_t>& blocks : splitsOf(84000)) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(curves) << " "
                                              << ::testing::PrintToString(blocks));
            Playing playing(points);
            const std::vector<Record> sent = records(playing.rig().run(blocks, {{0, LAUNCH, 0.0}}));
            Follower follower;
            int rampEnds = 0;
            std::size_t nextPoint = 1;
            for (const Record& record : sent) {
                const std::int64_t end = follower.rampEnd();
                if (end >= 0 && end <= record.sample) {
                    ++rampEnds;
                    const double expected = playing.at(static_cast<double>(end) / BEAT);
                    ASSERT_NEAR(follower.valueAt(end), expected, 1e-6 * std::abs(expected)) << "ramp end " << end;
                }
                for (; nextPoint < points.size() && points[nextPoint].beats * BEAT <= record.sample; ++nextPoint) {
                    const double pointSample = points[nextPoint].beats * BEAT;
                    ASSERT_EQ(record.sample, pointSample) << "point " << nextPoint << " sent at its sample";
                    ASSERT_NEAR(follower.valueAt(record.sample), points[nextPoint].value,
                                1e-6 * points[nextPoint].value)
                        << "point " << nextPoint << " reached";
                }
                follower.apply(record);
            }
            EXPECT_EQ(nextPoint, points.size());
            EXPECT_GT(rampEnds, 24);
        }
    }
}

} // namespace
} // namespace kst::sequencer_test
