/*
 * Drives an oscilloscope node block by block and checks the frames it leaves in its record. The
 * rig fills signal A from a function of the frame counted from the start and B with its negative,
 * so a point's value tells which input frame it came from. Controls are connected the first time a
 * test sets them and otherwise keep the node's initial values. A finished frame stays in the
 * record until take() frees it, and until then the node can't publish another, so whether a test
 * takes or holds a frame decides what it sees next.
 */
#include "engine/analysis/OscilloscopeNodes.h"

#include "engine/analysis/tests/AnalysisModel.h"
#include "engine/analysis/tests/ScopeRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/OscilloscopeAtom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <typeinfo>
#include <vector>

namespace kst::core::tests {
namespace {

using Scope = OscilloscopeNode;

/// An oscilloscope with both signals connected; signal A reads the frame counted from the start, B its negative,
/// unless a test fills them otherwise.
class OscilloscopeRig : public ScopeRig<Scope> {
public:
    // Connecting the signals already publishes one frame of 675 empty points. Taking it here
    // leaves the record free, so a test's first frame comes from its own blocks.
    OscilloscopeRig() : ScopeRig<Scope>(Scope::RECORD_SIZE, 0)
    {
        connect(Scope::SIGNAL_A);
        connect(Scope::SIGNAL_B);
        // While B was missing the scope republished its (empty) history.
        EXPECT_EQ(take(Scope::COUNT_OFFSET, Scope::POINTS_A_OFFSET).count, Scope::POINTS);
    }
    // The first call connects the inport. The constant stays in place for later blocks until it is
    // set again.
    void setValue(std::uint32_t inport, float value)
    {
        if (!mConnected[inport]) {
            connect(inport);
            mConnected[inport] = true;
        }
        audio(inport).setConstant(value);
    }
    // Replaces the previous event, so the buffer holds one value at time 0. It isn't cleared after
    // a block and therefore repeats in each of them.
    void setInt(std::uint32_t inport, std::int32_t value)
    {
        if (!mConnected[inport]) {
            connect(inport);
            mConnected[inport] = true;
        }
        auto& events = this->events<engine::IntEvent>(inport);
        events.clear();
        events.add({0, value});
    }
    // Adds to the notes already there, so several can fall in one block. block() clears them after
    // its run, which keeps a note from sounding again in the next one.
    void note(std::int32_t frame, std::int32_t key, std::int32_t type = engine::NoteEvent::NOTE_ON)
    {
        if (!mConnected[Scope::NOTES]) {
            connect(Scope::NOTES);
            mConnected[Scope::NOTES] = true;
        }
        events<engine::NoteEvent>(Scope::NOTES).add(engine::NoteEvent(frame * 256, type, 0, key, 1.0f, 0));
    }
    void clearNotes()
    {
        if (mConnected[Scope::NOTES]) {
            events<engine::NoteEvent>(Scope::NOTES).clear();
        }
    }
    /// One block of signal (A; B its negative), then the ready frame taken, or left when hold is set.
    TakenFrame block(const std::function<float(std::int64_t)>& signal, bool hold = false)
    {
        fill(Scope::SIGNAL_A, signal);
        fill(Scope::SIGNAL_B, [&](std::int64_t t) { return -signal(t); });
        run();
        clearNotes();
        // With hold the record is left as the node wrote it, so a test can read its header or see
        // how the node copes with a record it can't write. The empty TakenFrame returned then has
        // a negative count, which no real frame has.
        return hold ? TakenFrame{} : take(Scope::COUNT_OFFSET, Scope::POINTS_A_OFFSET);
    }
    /// The first full frame within blocks blocks, with the frame at which its block began.
    std::pair<TakenFrame, std::int64_t> firstFull(const std::function<float(std::int64_t)>& signal, int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            const std::int64_t start = frame();
            TakenFrame taken = block(signal);
            if (taken.count == Scope::POINTS) {
                return {taken, start};
            }
        }
        return {};
    }

private:
    bool mConnected[Scope::INPORTS] = {};
};

std::function<float(std::int64_t)> counter()
{
    return [](std::int64_t t) { return static_cast<float>(t); };
}

TEST(OscilloscopeNodeTest, ThePointSpacingFollowsTheTimebaseInFloatingPointAndClamped)
{
    // Spacing counts 1/256 of a frame, and the 675 points span two periods of the timebase: at 10
    // Hz, 256 x 2 x 48000 / (10 x 675) = 3640.9, cut to 3640. At 440 Hz that would be 82, raised
    // to 256 because a point covers at least one frame. 0 stands for a timebase that gives no
    // spacing, and a tiny one stops at the largest 32-bit integer.
    struct Case {
        float f;
        std::int32_t spacing;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& test : {Case{440.0f, 256}, Case{10.0f, 3640}, Case{100.0f, 364}, Case{-5.0f, 256},
                             Case{1e-9f, std::numeric_limits<std::int32_t>::max()}, Case{0.0f, 0}, Case{nan, 0},
                             Case{inf, 0}, Case{-inf, 0}}) {
        EXPECT_EQ(Scope::spacingFor(48000.0, test.f), test.spacing) << test.f;
    }

    // A timebase of 0 or no number keeps the spacing and the partial-frame threshold it had.
    for (const float f : {0.0f, nan}) {
        OscilloscopeRig scope;
        // A valid timebase comes first, so that keeping 3640 can be told from falling back to the
        // initial 256.
        scope.setValue(Scope::TIMEBASE, 10.0f);
        scope.block(counter());
        ASSERT_EQ(scope.node().getPointSpacing(), 3640);
        scope.setValue(Scope::TIMEBASE, f);
        scope.block(counter());
        EXPECT_EQ(scope.node().getPointSpacing(), 3640);
    }
}

TEST(OscilloscopeNodeTest, UnconnectedControlsKeepTheirInitialValuesInTheHeader)
{
    OscilloscopeRig scope;
    ASSERT_TRUE(scope.running());
    // Held, not taken, because the header is read from the record afterwards.
    scope.block(counter(), true);
    EXPECT_EQ(scope.node().getPointSpacing(), 256) << "440 Hz";
    EXPECT_EQ(scope.read<float>(Scope::DISPLAY_A_OFFSET), 1.0f);
    EXPECT_EQ(scope.read<float>(Scope::DISPLAY_B_OFFSET), 1.0f);
    EXPECT_EQ(scope.read<std::uint8_t>(Scope::DISPLAY_FLAG_OFFSET), 1);
    EXPECT_EQ(scope.node().getTriggerState(), Scope::SWEEPING) << "a rising level trigger at 0 on A";

    scope.setValue(Scope::DISPLAY_VALUE_A, 0.25f);
    scope.setInt(Scope::DISPLAY_FLAG, 0);
    scope.block(counter(), true);
    EXPECT_EQ(scope.read<float>(Scope::DISPLAY_A_OFFSET), 0.25f) << "written whatever the state byte";
    EXPECT_EQ(scope.read<float>(Scope::DISPLAY_B_OFFSET), 1.0f);
    EXPECT_EQ(scope.read<std::uint8_t>(Scope::DISPLAY_FLAG_OFFSET), 0);
}

TEST(OscilloscopeNodeTest, LevelTriggersStartTheSweepAtTheirPointAndPartialFramesFollowIt)
{
    // A point a frame at 440 Hz: the full frame holds the 675 samples after the triggering one.
    struct Case {
        // The slope is 0 for rising and 1 for falling; the mode picks the signal, 0 for A and 1
        // for B. The first ramp is 0 at frame 1000, passes the level at 1001 and so starts its
        // sweep at 1002, where it reads 0.002.
        const char* name;
        std::int32_t slope;
        std::int32_t mode;
        std::function<float(std::int64_t)> signal;
        float first;
    };
    const Case cases[] = {
        {"rising on A", 0, 0, [](std::int64_t t) { return static_cast<float>(t - 1000) / 1000.0f; }, 0.002f},
        {"falling on A", 1, 0, [](std::int64_t t) { return static_cast<float>(1000 - t) / 1000.0f; }, -0.002f},
        // B is the negative of A: a falling A is a rising B.
        {"rising on B", 0, 1, [](std::int64_t t) { return static_cast<float>(1000 - t) / 1000.0f; }, 0.002f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        OscilloscopeRig scope;
        scope.setInt(Scope::TRIGGER_SLOPE, test.slope);
        scope.setInt(Scope::TRIGGER_MODE, test.mode);
        TakenFrame partial;
        TakenFrame full;
        // The sweep covers frames 1002 to 1676. Its 221st point falls in the third block and its
        // last in the fourth, so eight blocks leave room to spare.
        for (int b = 0; b < 8 && full.count != Scope::POINTS; ++b) {
            TakenFrame taken = scope.block(test.signal);
            // Keeps the first partial frame alone: the count of an untouched TakenFrame is
            // negative.
            if (taken.count > 0 && taken.count < Scope::POINTS && partial.count < 0) {
                partial = taken;
            }
            if (taken.count == Scope::POINTS) {
                full = taken;
            }
        }
        ASSERT_EQ(full.count, Scope::POINTS);
        // The points compared are those of signal A, which falls while B rises, so its sign is
        // turned for the trigger on B.
        const float sign = test.mode == 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(sign * full.points[0].minimum, test.first, 1e-6f);
        EXPECT_EQ(full.points[0].minimum, full.points[0].maximum);
        ASSERT_EQ(partial.count, 221) << "more than 440 / 2 points";
        EXPECT_EQ(partial.points[0].minimum, full.points[0].minimum) << "the points since the trigger";
        EXPECT_EQ(scope.read<std::uint8_t>(Scope::TRIGGER_MODE_OFFSET), test.mode);
    }

    // A point of a slower timebase spans a whole period of a fast sine: the level lies inside both points.
    const auto sine = [](std::int64_t t) { return std::sin(static_cast<float>(t) * 1.3f); };
    // At 10 Hz a point covers about 14 frames and the sine's period is under 5, so the level 0
    // lies between the extremes of each point. Slope 2 triggers on exactly that, and the rising
    // trigger must not miss it although no point lies wholly below the level.
    for (const std::int32_t slope : {2, 0}) {
        OscilloscopeRig scope;
        scope.setValue(Scope::TIMEBASE, 10.0f);
        scope.setInt(Scope::TRIGGER_SLOPE, slope);
        scope.block(sine, true);
        EXPECT_EQ(scope.node().getTriggerState(), Scope::SWEEPING) << slope;
    }
    // At the initial timebase a point is one frame, its minimum equals its maximum, and so no
    // level can lie inside it.
    OscilloscopeRig still;
    still.setInt(Scope::TRIGGER_SLOPE, 2);
    still.block([](std::int64_t t) { return static_cast<float>(t) / 100.0f; });
    EXPECT_EQ(still.node().getTriggerState(), Scope::ARMED) << "a ramp crosses no point on its inside";
}

// Without a trigger a frame is published as soon as the record is free, at the first point of a
// block. The newest point therefore tells in which block the frame was written.
TEST(OscilloscopeNodeTest, FreeRunPublishesFullFramesFromTheFirstPoint)
{
    OscilloscopeRig scope;
    scope.setInt(Scope::TRIGGER_MODE, Scope::FREE_RUN_MODE);
    TakenFrame first = scope.block(counter());
    ASSERT_EQ(first.count, Scope::POINTS);
    EXPECT_EQ(first.points[Scope::POINTS - 1].minimum, 0.0f) << "the first point is the newest";
    // Publishes at frame 512 and leaves the frame there. The third block then can't replace it, so
    // the take after that block still finds 512.
    scope.block(counter(), true);
    TakenFrame held = scope.block(counter());
    ASSERT_EQ(held.count, Scope::POINTS);
    EXPECT_EQ(held.points[Scope::POINTS - 1].minimum, 512.0f) << "the frame the front end held";
    TakenFrame next = scope.block(counter());
    ASSERT_EQ(next.count, Scope::POINTS) << "free run kept drawing while the record was held";
    EXPECT_EQ(next.points[Scope::POINTS - 1].minimum, 1536.0f);
    // The frame holds 675 points one frame apart, so the oldest is 674 before the newest. It
    // reaches back into the blocks during which the record was held.
    EXPECT_EQ(next.points[0].minimum, 1536.0f - 674.0f);
    EXPECT_EQ(scope.node().getTriggerState(), Scope::ARMED);
}

/// Note timing at a timebase whose sweeps publish no partial frames, a note-on of key at frame 5 (past the first
/// two points, which never trigger).
void timeByNote(OscilloscopeRig& scope, std::int32_t key = 81)
{
    // A partial frame needs more points than half the timebase. Half of 2000 is 1000, more than
    // the 675 points of a full sweep, so none is published and each frame taken is a full one.
    scope.setValue(Scope::TIMEBASE, 2000.0f);
    scope.setInt(Scope::TRIGGER_MODE, Scope::NOTE_TIMING_MODE);
    scope.note(5, key);
}

TEST(OscilloscopeNodeTest, NoteTimingTriggersOnNoteOnsAndEveryNotePeriodAfterHoldOff)
{
    // Key 81 at 48 kHz: 8 x 48000 / 440 = 872.7 frames from the note-on at frame 5; each sweep begins after its
    // triggering point, and a hold-off of 480 frames after a sweep lets the next period pass.
    struct Case {
        float holdOff;
        std::vector<float> starts;
    };
    // The periods fall at 877.7, 1750.5 and 2623.2; the next whole frame triggers and the sweep
    // starts one later, hence 879, 1752 and 2625. With the hold-off, the sweep from 6 ends at 680
    // and the scope stays deaf until 1160, so the period at 878 is lost and 1751 is the next to
    // trigger.
    for (const Case& test : {Case{0.0f, {6.0f, 879.0f, 1752.0f, 2625.0f}}, Case{0.01f, {6.0f, 1752.0f}}}) {
        SCOPED_TRACE(test.holdOff);
        OscilloscopeRig scope;
        timeByNote(scope);
        scope.setValue(Scope::HOLD_OFF, test.holdOff);
        std::vector<float> starts;
        // Eight blocks are 4096 frames. A sweep from the period near 3496 would need 675 more and
        // not finish, so neither list has a further start.
        for (int b = 0; b < 8; ++b) {
            TakenFrame taken = scope.block(counter());
            if (taken.count == Scope::POINTS) {
                starts.push_back(taken.points[0].minimum);
            }
        }
        EXPECT_NEAR(scope.node().getNotePeriod(), 8.0 * 48000.0 / 440.0, 1e-9);
        EXPECT_EQ(starts, test.starts);
    }

    // A key off the keyboard is passed over, and so is a note-off.
    OscilloscopeRig scope;
    timeByNote(scope, 200);
    scope.note(12, 69, engine::NoteEvent::NOTE_OFF);
    scope.block(counter());
    EXPECT_EQ(scope.node().getSkippedNotes(), 1u);
    // The period before a valid note-on has been seen. The skipped key leaves it unchanged, and
    // the note-off isn't counted as skipped.
    EXPECT_EQ(scope.node().getNotePeriod(), 1000.0);
    EXPECT_EQ(scope.node().getTriggerState(), Scope::ARMED);
    scope.note(5, 69);
    scope.block(counter());
    // Key 69 is an octave below 81, so its period is twice as long: 1745.5 frames instead of
    // 872.7.
    EXPECT_NEAR(scope.node().getNotePeriod(), 8.0 * 48000.0 / 220.0, 1e-9);
    EXPECT_EQ(scope.node().getTriggerState(), Scope::SWEEPING);
}

// A new hold-off applies to a countdown already running: the time since the sweep's end is kept
// and measured against the new length.
TEST(OscilloscopeNodeTest, AShorterHoldOffCutsTheCountdown)
{
    OscilloscopeRig scope;
    timeByNote(scope);
    scope.setValue(Scope::HOLD_OFF, 1.0f);
    // Two blocks, because the sweep from 6 to 680 ends in the second.
    scope.block(counter());
    scope.block(counter());
    ASSERT_EQ(scope.node().getTriggerState(), Scope::HOLDING_OFF) << "since frame 680";
    // 343 of the 48000 frames have passed at the end of the second block, which leaves 47657.
    EXPECT_EQ(scope.node().getHoldOffCountdown(), 48000 - (1023 - 680));
    scope.setValue(Scope::HOLD_OFF, 0.001f);
    scope.block(counter());
    // The scope is armed but doesn't sweep yet, since the next period at 1751 lies beyond this
    // block's last frame, 1535.
    EXPECT_EQ(scope.node().getTriggerState(), Scope::ARMED) << "48 frames are over";
    EXPECT_EQ(scope.node().getHoldOffCountdown(), 0);

    scope.setValue(Scope::HOLD_OFF, 1.0f);
    scope.block(counter());
    scope.block(counter());
    ASSERT_EQ(scope.node().getTriggerState(), Scope::HOLDING_OFF) << "after the sweep from 1751";
    scope.setValue(Scope::HOLD_OFF, -1.0f);
    scope.block(counter());
    EXPECT_EQ(scope.node().getTriggerState(), Scope::SWEEPING) << "no hold-off: armed, and the period at 2624";
}

// The partial frame fills the record and is never taken, so the finished sweep has nowhere to go.
// It must wait complete and unchanged, without arming for a new trigger that would overwrite it.
TEST(OscilloscopeNodeTest, AHeldRecordStallsTheSweepUntilTheFrontEndFreesIt)
{
    OscilloscopeRig scope;
    const auto ramp = [](std::int64_t t) { return static_cast<float>(t - 100); };
    for (int b = 0; b < 4; ++b) {
        scope.block(ramp, true);
    }
    ASSERT_EQ(scope.state(), 2);
    EXPECT_EQ(scope.read<std::int32_t>(Scope::COUNT_OFFSET), 221) << "the first partial frame";
    EXPECT_EQ(scope.node().getTriggerState(), Scope::COMPLETE);
    // Takes the old partial frame, which frees the record for the waiting sweep.
    scope.take(Scope::COUNT_OFFSET, Scope::POINTS_A_OFFSET);
    TakenFrame full = scope.block(ramp);
    ASSERT_EQ(full.count, Scope::POINTS) << "published first thing in the next block";
    EXPECT_EQ(full.points[0].minimum, 2.0f) << "the trigger at 1 keeps its sweep";
    EXPECT_NE(scope.node().getTriggerState(), Scope::COMPLETE);
}

// Half of -1 is -0.5, and even 0 points are more than that, so the partial frame goes out at the
// trigger before the sweep has a point. It then occupies the record for the rest of the block, and
// the sweep of 675 points can't finish within 512 frames.
TEST(OscilloscopeNodeTest, ANegativeTimebasePublishesAnEmptyPartialFrameAtTheTrigger)
{
    OscilloscopeRig scope;
    timeByNote(scope);
    scope.setValue(Scope::TIMEBASE, -1.0f);
    const TakenFrame taken = scope.block(counter());
    EXPECT_EQ(taken.count, 0);
    EXPECT_EQ(scope.node().getTriggerState(), Scope::SWEEPING);
}

TEST(OscilloscopeNodeTest, FreezingOrHidingPublishesTheHistoryOnceAndStops)
{
    OscilloscopeRig scope;
    scope.setInt(Scope::TRIGGER_MODE, Scope::FREE_RUN_MODE);
    scope.block(counter());
    scope.block(counter(), true);
    // Frees the record, so that freezing finds room to publish its last frame.
    scope.take(Scope::COUNT_OFFSET, Scope::POINTS_A_OFFSET);
    engine::Arguments frozen;
    frozen.addBool(true);
    scope.node().handleMessage(Scope::FROZEN_MESSAGE, &frozen);
    EXPECT_FALSE(scope.running());
    TakenFrame last = scope.take(Scope::COUNT_OFFSET, Scope::POINTS_A_OFFSET);
    ASSERT_EQ(last.count, Scope::POINTS);
    // Frame 1023 is the last one processed, so the frozen picture reaches up to the moment of
    // freezing and isn't the one published at the start of the block.
    EXPECT_EQ(last.points[Scope::POINTS - 1].minimum, 1023.0f);
    scope.block(counter());
    EXPECT_EQ(scope.state(), 0) << "nothing after";

    engine::Arguments thawed;
    thawed.addBool(false);
    scope.node().handleMessage(Scope::FROZEN_MESSAGE, &thawed);
    // Empties the record, so the frame taken after the disconnection below can't be one from the
    // thaw.
    scope.take(Scope::COUNT_OFFSET, Scope::POINTS_A_OFFSET);
    EXPECT_TRUE(scope.running());
    scope.node().connectInport(Scope::SIGNAL_B, nullptr);
    EXPECT_FALSE(scope.running());
    EXPECT_EQ(scope.take(Scope::COUNT_OFFSET, Scope::POINTS_A_OFFSET).count, Scope::POINTS);
}

TEST(OscilloscopeNodeTest, TheProcessFunctionDoesNotAllocate)
{
    OscilloscopeRig scope;
    scope.setInt(Scope::TRIGGER_MODE, Scope::NOTE_TIMING_MODE);
    // Connecting and filling happen before the counter exists, so their allocations don't count.
    // The signals and the note are set once and repeat in each block, because run() is called
    // directly and nothing clears them.
    scope.fill(Scope::SIGNAL_A, counter());
    scope.fill(Scope::SIGNAL_B, counter());
    scope.note(3, 60);
    const engine::tests::AllocationCounter allocations;
    for (int b = 0; b < 8; ++b) {
        scope.run();
        // Frees the record by writing its state byte, so the node can go on publishing without a
        // take() inside the counted stretch.
        scope.write<unsigned char>(0, 0);
    }
    EXPECT_EQ(allocations.getCount(), 0u);
}

TEST_F(AnalysisModelTest, TheOscilloscopeAtomMakesItsNodeFrozenOrNot)
{
    for (const bool frozen : {false, true}) {
        auto atom = newObject("kestrel_core.oscilloscope_atom");
        dynamic_cast<OscilloscopeAtom&>(*atom).setIsFrozen(frozen);
        holdHelper(*atom, newHelper(-1, true).get());
        auto* node = dynamic_cast<EngineObject&>(*atom).createNode<SharedMemoryAnalysisAtomNode>();
        ASSERT_NE(node, nullptr);
        // Compares the exact type of the object, which a dynamic_cast would not: a class derived
        // from OscilloscopeNode would fail here.
        EXPECT_EQ(typeid(*node), typeid(OscilloscopeNode));
        EXPECT_EQ(node->getNumInports(), 11u);
        // One entry more than the 11 inports: index 11 is past the last one and must give 0
        // instead of reading beyond the node's inports.
        const std::uint32_t kinds[] = {0, 0, 0, 0, 0, 25, 0, 0, 25, 25, 12, 0};
        for (std::uint32_t index = 0; index < 12; ++index) {
            EXPECT_EQ(node->getInportKind(index), kinds[index]) << index;
        }
    }
}

} // namespace
} // namespace kst::core::tests
