// The lane sequencer over a stream that holds every kind of clip event, each with every field set: which kinds
// pass, what each passed record keeps and what it is given, and that an unconnected lane writes nothing.
#include "engine/sequencer/TrackLaneSequencerProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/TimeSignature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kst::sequencer_test {
namespace {

using engine::ClipEvent;

// Adds nothing to the base, because the tests only compare its address with an event's target.
class FakeTarget final : public engine::Processable {
};

class TrackLaneSequencerTest : public ::testing::Test {
protected:
    // Keeps a raw pointer to the buffer before ownership moves into the outport, so a test can add
    // and clear events after the move. The pointer is good only while mOutport lives.
    TrackLaneSequencerTest()
    {
        auto buffer = std::make_unique<engine::EventBuffer<ClipEvent>>(32);
        mInput = buffer.get();
        mOutport = std::make_unique<engine::EventOutport>(std::move(buffer));
        mLane.setArrangementTimelineNode(&mTimeline);
    }

    /// An event of the kind with every field away from its default.
    ClipEvent event(std::uint32_t kind)
    {
        // Times and positions depend on the kind, so a passed record can be matched to its source:
        // kind 2 gives time 519 and raw beat values 102 and 202. The added 7 keeps the time off
        // zero for kind 0.
        return {static_cast<std::int32_t>(kind * 256 + 7), engine::BeatTime::fromRaw(100 + kind),
                engine::BeatTime::fromRaw(200 + kind), engine::BeatTime::fromRaw(300), engine::BeatTime::fromRaw(400),
                engine::BeatTime::fromRaw(500), &mClip, {1, 0x10000024u, 2, 3, true}, kind, 1, true, true, true};
    }

    engine::EventBuffer<ClipEvent>* mInput = nullptr;
    std::unique_ptr<engine::EventOutport> mOutport;
    FakeTarget mClip;
    FakeTarget mTimeline;
    // Declared after the outport and both targets, so it is destroyed before the objects it was
    // given pointers to.
    core::TrackLaneSequencerProcessor mLane{
        engine::ProcessorPortLayout{0, {core::ClipEventSequencerProcessor::CLIP_EVENT_CODE},
                                    {core::ClipEventSequencerProcessor::CLIP_EVENT_CODE}}};
    engine::Context mContext;
};

TEST_F(TrackLaneSequencerTest, PassesLaunchesStopsAndTheArrangementsStartStopAndLocateWithTheirFieldRules)
{
    // FADE_OUT_CLIP is taken as the highest kind; one numbered above it would not be fed in.
    for (std::uint32_t kind = 0; kind <= ClipEvent::FADE_OUT_CLIP; ++kind) {
        mInput->add(event(kind));
    }
    mLane.connectInport(0, mOutport.get());
    // Starts after the input is filled and the port connected, so their allocations stay out of
    // the count, which covers the processf call.
    engine::tests::AllocationCounter counter;
    mLane.processf(&mContext);
    EXPECT_EQ(counter.getCount(), 0u);

    // Rows stand in output order, since the loop below pairs them with events by index.
    const struct {
        std::uint32_t kind;
        const engine::Processable* target;
        bool keepsFades;
        bool arrangement;
    } expected[] = {
        {ClipEvent::LAUNCH_CLIP, &mClip, true, false},
        {ClipEvent::STOP_CLIP, nullptr, true, false},
        {ClipEvent::START_ARRANGEMENT, &mTimeline, false, true},
        {ClipEvent::STOP_ARRANGEMENT, nullptr, false, true},
        {ClipEvent::LOCATE_ARRANGEMENT, nullptr, false, true},
    };
    const auto& output = mLane.getEvents();
    // Must stop the test on a mismatch, as a longer output would index past the last row.
    ASSERT_EQ(output.getCount(), std::size(expected));
    for (std::uint32_t index = 0; index < output.getCount(); ++index) {
        const auto& row = expected[index];
        const ClipEvent& passed = output[index];
        SCOPED_TRACE(row.kind);
        // Builds the same input again from its kind, so no copy of the stream is needed.
        const ClipEvent original = event(row.kind);
        EXPECT_EQ(passed.kind, row.kind);
        EXPECT_EQ(passed.time, original.time);
        EXPECT_EQ(passed.beatTime.getRaw(), original.beatTime.getRaw());
        EXPECT_EQ(passed.startPosition.getRaw(), original.startPosition.getRaw());
        EXPECT_EQ(passed.crossfadeLength.getRaw(), 0);
        EXPECT_EQ(passed.fadeOffset.getRaw(), row.keepsFades ? original.fadeOffset.getRaw() : 0);
        EXPECT_EQ(passed.fadeLength.getRaw(), row.keepsFades ? original.fadeLength.getRaw() : 0);
        EXPECT_EQ(passed.target, row.target);
        EXPECT_EQ(passed.auxiliary.value, engine::TimeSignatureWord::NONE);
        EXPECT_EQ(passed.auxiliary.startTime, 0);
        EXPECT_EQ(passed.auxiliary.startMeasure, 0);
        EXPECT_FALSE(passed.auxiliary.wasPlayedByLauncherClip);
        EXPECT_EQ(passed.value, 0);
        EXPECT_FALSE(passed.reservedFlag);
        // The input sets this flag for every kind, so a false here shows that the lane rewrites it
        // for launches and stops.
        EXPECT_EQ(passed.isArrangement, row.arrangement);
        EXPECT_FALSE(passed.isCrossfade);
    }
}

TEST_F(TrackLaneSequencerTest, EmptiesItsOutputEachBlockAndWritesNothingUnconnected)
{
    mInput->add(event(ClipEvent::LAUNCH_CLIP));
    mLane.connectInport(0, mOutport.get());
    mLane.processf(&mContext);
    ASSERT_EQ(mLane.getEvents().getCount(), 1u);
    // The port stays connected, so the zero below shows that the earlier launch does not linger
    // into an empty block.
    mInput->clear();
    mLane.processf(&mContext);
    EXPECT_EQ(mLane.getEvents().getCount(), 0u);

    // Refilled before disconnecting, so the zero count comes from the missing connection and not
    // from an empty input.
    mInput->add(event(ClipEvent::LAUNCH_CLIP));
    mLane.disconnectInport(0);
    mLane.processf(&mContext);
    EXPECT_EQ(mLane.getEvents().getCount(), 0u);
}

} // namespace
} // namespace kst::sequencer_test
