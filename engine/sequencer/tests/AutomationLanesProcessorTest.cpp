// The automation lanes processor with real lanes, chains and sequencers: the merge of clip and arrangement events
// and its tie rule, the playing-clip counters and the current clip's position, and what each lane's chain writes
// into its sequencers' inputs as clips and the arrangement start, stop and locate; a value node deleted under a
// lane that names it; a timeline dropped under more lanes than its points have slots; a playing clip's content or
// the clip itself deleted under the lanes that play its automation.
#include "engine/sequencer/tests/AutomationLanesRig.h"

#include "engine/node/NodeManager.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::AutomationLaneNode;
using core::TrackAutomationLanesProcessor;
using engine::BeatTime;
using engine::ClipEvent;
using orrery::core::ModelObject;

// Drives the lanes processor block by block through LanesRig, handing it clip events and
// arrangement events separately, and then reads what reached the inputs of each lane's sequencers.
// Sequencer 0 plays the absolute layer, from the arrangement's points or a clip, while 1 and 2
// play a clip's relative layers. State carries over from block to block, so most checks depend on
// the blocks run before them. The deletion tests add a node manager and follow one order: publish
// a batch, apply it as the audio thread would, then tick the document thread to free the nodes.
std::vector<std::uint32_t> kindsOf(const std::vector<ClipEvent>& events)
{
    std::vector<std::uint32_t> kinds;
    for (const ClipEvent& event : events) {
        kinds.push_back(event.kind);
    }
    return kinds;
}

TEST(AutomationLanesProcessorTest, OnEqualTimesAClipStopGoesFirstAndAClipStartAfterTheArrangement)
{
    // What the absolute sequencer is told shows the order: the one it heard last is the one that plays.
    const struct {
        const char* name;
        bool clipPlaysFirst;
        bool arrangementPlaysFirst;
        bool stopClip;   // else a clip starts
        std::uint32_t arrangementKind;
        // These are the kinds the absolute sequencer receives, where an arrangement start or stop
        // arrives as a clip launch or stop. Both rows therefore expect the same two kinds, and the
        // last target tells them apart.
        std::vector<std::uint32_t> kinds;
        bool active;
        bool lastIsClip;
    } rows[] = {
        {"clip stop, arrangement start", true, false, true, ClipEvent::START_ARRANGEMENT,
         {ClipEvent::STOP_CLIP, ClipEvent::LAUNCH_CLIP}, true, false},
        {"clip start, arrangement stop", false, true, false, ClipEvent::STOP_ARRANGEMENT,
         {ClipEvent::STOP_CLIP, ClipEvent::LAUNCH_CLIP}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LanesRig rig;
        ModelObject* volume = rig.atom();
        AutomationLaneNode& lane = rig.lane(volume);
        ASSERT_TRUE(rig.processor->addLane(&lane, 0));
        core::ClipEventNode& clip = rig.clip({volume}, {}, {});
        // An earlier block starts whichever side is to be stopped, so that the tie at sample 16
        // has something playing to end.
        if (row.clipPlaysFirst) {
            rig.block(launch(clip, 0, 0.0));
        }
        if (row.arrangementPlaysFirst) {
            rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});
        }
        std::vector<LaneEvent> clips;
        if (row.stopClip) {
            clips.push_back(stopOf(clip, 16));
        } else {
            clips = launch(clip, 16, 1.0);
        }
        // Both events fall on sample 16. In the second row the arrangement's stop must precede the
        // clip's launch: the other way round, the stop would come last and silence the clip that
        // had just started.
        rig.block(clips, {arrangementEvent(row.arrangementKind, 16)});
        const std::vector<ClipEvent> given = LanesRig::inputs(lane, 0);
        EXPECT_EQ(kindsOf(given), row.kinds);
        EXPECT_EQ(lane.getChain()->isSequencerActive(0), row.active);
        ASSERT_FALSE(given.empty());
        // automationOf numbers the layers from 1 while the sequencers count from 0, so layer 1 of
        // the clip belongs to sequencer 0.
        EXPECT_EQ(given.back().target,
                  row.lastIsClip ? LanesRig::automationOf(clip, 1) : rig.points());
        EXPECT_EQ(rig.processor->isArrangementPlaying(), row.arrangementKind == ClipEvent::START_ARRANGEMENT);
    }
}

TEST(AutomationLanesProcessorTest, TheCurrentClipsPositionAdvancesByTheBlocksBeatsAndCountersFollowTheTwoLanes)
{
    LanesRig rig;
    core::ClipEventNode& first = rig.clip({}, {}, {});
    core::ClipEventNode& second = rig.clip({}, {}, {});
    // A start at sample 16 of a block: three quarters of the block's beat are left.
    rig.block({launch(first, 16, 2.0)});
    EXPECT_EQ(rig.processor->getCurrentClip(), &first);
    // The clip starts at 2 beats with 48 of the block's 64 samples left, so the block ends at 2.75
    // beats. Two more blocks of one beat each bring it to 4.75.
    EXPECT_EQ(rig.processor->getClipPosition().getRaw(), 2 * LANES_BEAT + 3 * LANES_BEAT / 4);
    rig.block({});
    rig.block({});
    EXPECT_EQ(rig.processor->getClipPosition().getRaw(), 4 * LANES_BEAT + 3 * LANES_BEAT / 4)
        << "no events: only the block's start and end, and the position moves on";

    const struct {
        const char* name;
        std::vector<LaneEvent> events;
        std::int32_t counts[2];
        const engine::Processable* current;
    } steps[] = {
        {"the second lane starts another clip", launch(second, 0, 0.0, 1), {1, 1}, &second},
        {"a lane value beyond the two lanes counts nowhere", {{ClipEvent::LAUNCH_CLIP, 0, &first, 0.0, 5},
                                                               {ClipEvent::STOP_CLIP, 0, &first, 0.0, 5},
                                                               {ClipEvent::STOP_CLIP, 0, &first, 0.0, -1}},
         {1, 1}, &second},
        {"one stop keeps the clip current", {stopOf(first, 0, 0)}, {0, 1}, &second},
        {"the last stop ends it", {stopOf(second, 0, 1)}, {0, 0}, nullptr},
    };
    // The steps share one rig and must run in this order. The counts go from {1, 0} after the
    // first launch to {1, 1}, stay there for the lane values 5 and -1, then fall to {0, 1} and {0,
    // 0}.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        rig.block(step.events);
        EXPECT_EQ(rig.processor->getPlayingClipCount(0), step.counts[0]);
        EXPECT_EQ(rig.processor->getPlayingClipCount(1), step.counts[1]);
        EXPECT_EQ(rig.processor->getCurrentClip(), step.current);
    }
    // The last stop also resets the position to zero, so the next clip does not inherit the 4.75
    // beats and more that had been reached.
    EXPECT_EQ(rig.processor->getClipPosition().getRaw(), 0);
    rig.block({});
    EXPECT_EQ(rig.processor->getClipPosition().getRaw(), 0) << "without a clip the position stays";
}

TEST(AutomationLanesProcessorTest, ALaneWithoutAChainItsValueNodePlaysIsSkipped)
{
    LanesRig rig;
    ModelObject* volume = rig.atom();
    AutomationLaneNode& unbound = rig.lane(nullptr);
    AutomationLaneNode& replaced = rig.lane(volume);
    AutomationLaneNode& playing = rig.lane(volume);
    EXPECT_FALSE(rig.processor->addLane(nullptr, 0));
    // A lane may be inserted at an index up to the current size. The list is still empty here, so
    // 1 is refused and 0 is accepted on the next line.
    EXPECT_FALSE(rig.processor->addLane(&unbound, 1)) << "beyond the list";
    ASSERT_TRUE(rig.processor->addLane(&unbound, 0));
    ASSERT_TRUE(rig.processor->addLane(&replaced, 1));
    // Inserting at 0 moves the other two lanes back. A value node holds one chain, so the lane
    // that bound the same node earlier now has none to play and must be skipped like the unbound
    // one.
    ASSERT_TRUE(rig.processor->addLane(&playing, 0));   // the same value node: its chain replaces the other's
    EXPECT_EQ(rig.processor->getLanes().at(0), &playing);
    EXPECT_EQ(unbound.getPlayedChain(), nullptr);
    EXPECT_EQ(replaced.getPlayedChain(), nullptr);
    core::RetiredProcessors::instance().deleteRetired();   // what a skipped lane would touch is gone (ASan)

    core::ClipEventNode& clip = rig.clip({volume}, {volume}, {});
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});
    rig.block({launch(clip, 8, 0.0)});
    // One block carries a locate at sample 4 and a clip stop at sample 8. The absolute layer
    // follows the arrangement and gets the locate first, while the additive layer gets the clip's
    // stop and nothing of the locate.
    rig.block({stopOf(clip, 8)}, {arrangementEvent(ClipEvent::LOCATE_ARRANGEMENT, 4, 1.0)});
    ASSERT_FALSE(LanesRig::inputs(playing, 0).empty());
    EXPECT_EQ(LanesRig::inputs(playing, 0)[0].kind, ClipEvent::LOCATE_ARRANGEMENT);
    EXPECT_EQ(kindsOf(LanesRig::inputs(playing, 1)), (std::vector<std::uint32_t>{ClipEvent::STOP_CLIP}));
}

TEST(AutomationLanesProcessorTest, AClipUnderThePlayingArrangementStartsItsRelativeLayersAndItsAbsoluteOneWhenItStops)
{
    LanesRig rig;
    ModelObject* volume = rig.atom();
    AutomationLaneNode& lane = rig.lane(volume);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    core::ClipEventNode& clip = rig.clip({volume}, {volume}, {volume});
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});
    ASSERT_EQ(LanesRig::inputs(lane, 0).size(), 1u);
    EXPECT_EQ(LanesRig::inputs(lane, 0)[0].target, rig.points());

    // A clip of the arrangement's timeline, which the clip sequencer plays as the arrangement's.
    const std::int64_t launchBeat = rig.beatAt(32);
    rig.block({{ClipEvent::LAUNCH_CLIP, 32, &clip, 1.0, 0, true}});
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty()) << "the arrangement keeps the absolute layer";
    for (std::uint32_t layer = 1; layer < 3; ++layer) {
        SCOPED_TRACE(layer);
        const std::vector<ClipEvent> given = LanesRig::inputs(lane, layer);
        ASSERT_EQ(kindsOf(given), (std::vector<std::uint32_t>{ClipEvent::LAUNCH_CLIP}));
        EXPECT_EQ(given[0].target, LanesRig::automationOf(clip, layer + 1));
        // Event times carry the sample offset shifted left by 8 bits, so sample 32 becomes 8192.
        EXPECT_EQ(given[0].time, 32 << 8);
        EXPECT_EQ(given[0].beatTime.getRaw(), launchBeat);
        EXPECT_EQ(given[0].startPosition.getRaw(), LANES_BEAT);
        EXPECT_TRUE(given[0].isArrangement);
        EXPECT_EQ(given[0].auxiliary.value, engine::TimeSignatureWord::NONE) << "an arrangement start's record";
        EXPECT_TRUE(lane.getChain()->isSequencerActive(layer));
        EXPECT_TRUE(LanesRig::sequencer(lane, layer).isPlaying());
    }
    rig.block({});
    // The arrangement's stop frees the absolute layer, but this block delivers just the stop. The
    // clip that is still playing takes the layer over in the next block.
    rig.block({}, {arrangementEvent(ClipEvent::STOP_ARRANGEMENT, 0)});
    ASSERT_EQ(kindsOf(LanesRig::inputs(lane, 0)), (std::vector<std::uint32_t>{ClipEvent::STOP_CLIP}));
    EXPECT_EQ(LanesRig::inputs(lane, 0)[0].target, nullptr);
    EXPECT_EQ(LanesRig::inputs(lane, 0)[0].auxiliary.value, engine::TimeSignatureWord::NONE);

    // The next block joins the clip where it is: started at 1 beat half a block before two whole blocks.
    const std::int64_t played = LanesRig::sequencer(lane, 1).getPosition().getRaw();
    rig.block({});
    const std::vector<ClipEvent> joined = LanesRig::inputs(lane, 0);
    ASSERT_EQ(kindsOf(joined), (std::vector<std::uint32_t>{ClipEvent::LAUNCH_CLIP}));
    EXPECT_EQ(joined[0].target, LanesRig::automationOf(clip, 1));
    EXPECT_EQ(joined[0].time, 0);
    // The rig's beat already stands after the joined block, so one block's length is taken off to
    // get the block's first sample.
    EXPECT_EQ(joined[0].beatTime.getRaw(), rig.beat() - LANES_FRAMES * LANES_PER_SAMPLE);
    // The launch at sample 32 of 64 started at 1 beat and played half a beat in its own block,
    // then one beat in each of two blocks: 1 + 0.5 + 2 = 3.5 beats.
    EXPECT_EQ(joined[0].startPosition.getRaw(), LANES_BEAT + LANES_BEAT / 2 + 2 * LANES_BEAT);
    EXPECT_EQ(joined[0].startPosition.getRaw(), played) << "where the clip's additive layer is";
    // The clip was launched with the arrangement flag set, but the join is an ordinary clip start:
    // the flag is clear and the record has the clip's time signature word where the launch had
    // NONE.
    EXPECT_FALSE(joined[0].isArrangement);
    EXPECT_EQ(joined[0].auxiliary.value, CLIP_WORD);
    EXPECT_TRUE(LanesRig::inputs(lane, 1).empty()) << "layers that play are not started again";
    // The join happens once. A further block must not send the launch again, or the layer would
    // restart in each block.
    rig.block({});
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty());
}

TEST(AutomationLanesProcessorTest, ALaneAddedWhileTheArrangementPlaysStartsItAtTheBlocksFirstSample)
{
    LanesRig rig;
    ModelObject* volume = rig.atom();
    // The arrangement starts at sample 12 before any lane exists, so the start event is already
    // spent when the lane arrives. The lane has to learn of it from the processor's state.
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 12, 3.0)});
    rig.block({});
    AutomationLaneNode& lane = rig.lane(volume);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    // Adding the lane leaves a restart pending on its chain. The next block turns it into a start
    // and clears it, which is why the block after that sends nothing.
    EXPECT_TRUE(lane.getChain()->isRestartPending());
    const std::int64_t first = rig.beat();
    rig.block({});
    const std::vector<ClipEvent> given = LanesRig::inputs(lane, 0);
    ASSERT_EQ(kindsOf(given), (std::vector<std::uint32_t>{ClipEvent::LAUNCH_CLIP}));
    EXPECT_EQ(given[0].time, 0);
    EXPECT_EQ(given[0].beatTime.getRaw(), first);
    // The arrangement's position is the running beat itself, so the start position equals the beat
    // time of the block's first sample and not the 3 beats given in the start event.
    EXPECT_EQ(given[0].startPosition.getRaw(), first);
    EXPECT_EQ(given[0].target, rig.points());
    EXPECT_TRUE(given[0].isArrangement);
    EXPECT_EQ(given[0].auxiliary.value, engine::TimeSignatureWord::NONE);
    EXPECT_FALSE(lane.getChain()->isRestartPending());
    EXPECT_TRUE(LanesRig::sequencer(lane, 0).isPlaying());
    rig.block({});
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty()) << "only the chain's first block picks it up";
}

TEST(AutomationLanesProcessorTest, ALocateWhileStoppedSendsOneOneShotAndLeavesTheFlag)
{
    // The locate must come out the same whether or not the absolute sequencer was active, and must
    // leave that state as it found it.
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        LanesRig rig;
        ModelObject* volume = rig.atom();
        AutomationLaneNode& lane = rig.lane(volume);
        ASSERT_TRUE(rig.processor->addLane(&lane, 0));
        if (active) {
            rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});
        }
        // The transport is halted through the rig without a stop event, so a sequencer started
        // above is still marked active when the locate arrives.
        rig.playing = false;
        rig.block({}, {arrangementEvent(ClipEvent::LOCATE_ARRANGEMENT, 20, 6.0)});
        const std::vector<ClipEvent> given = LanesRig::inputs(lane, 0);
        ASSERT_EQ(kindsOf(given), (std::vector<std::uint32_t>{ClipEvent::LOCATE_ARRANGEMENT}));
        EXPECT_EQ(given[0].time, 20 << 8);
        // The event keeps its place in the block, sample 20, apart from the position it jumps to,
        // 6 beats. The relative layers get nothing, since no clip is playing.
        EXPECT_EQ(given[0].startPosition.getRaw(), 6 * LANES_BEAT);
        EXPECT_EQ(given[0].target, rig.points());
        EXPECT_EQ(lane.getChain()->isSequencerActive(0), active);
        EXPECT_TRUE(LanesRig::inputs(lane, 1).empty());
        EXPECT_TRUE(LanesRig::inputs(lane, 2).empty());
    }
}

TEST(AutomationLanesProcessorTest, AClipStartsOnlyTheLayersItAutomatesForTheLanesValueAndItsStopStopsOnlyThose)
{
    LanesRig rig;
    ModelObject* volume = rig.atom();
    ModelObject* pan = rig.atom();
    // This lane has no arrangement timeline, so whatever reaches its sequencers can come from a
    // clip alone.
    AutomationLaneNode& lane = rig.lane(volume, false);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    core::ClipEventNode& other = rig.clip({pan}, {pan}, {pan});
    // This clip automates the lane's value in its additive layer, as the second entry. Its
    // absolute layer names just the other value, so a match by layer without comparing values
    // would wrongly start sequencer 0.
    core::ClipEventNode& additiveOnly = rig.clip({pan}, {pan, volume}, {});

    rig.block(launch(other, 0, 0.0));
    rig.block({stopOf(other, 4)});
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});   // no timeline: nothing to start
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        EXPECT_TRUE(LanesRig::inputs(lane, layer).empty()) << layer;
    }
    // The arrangement is stopped again so that it cannot be the reason why the absolute layer
    // stays silent for the next clip.
    rig.block({}, {arrangementEvent(ClipEvent::STOP_ARRANGEMENT, 0)});

    rig.block(launch(additiveOnly, 8, 0.5));
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty());
    const std::vector<ClipEvent> started = LanesRig::inputs(lane, 1);
    ASSERT_EQ(kindsOf(started), (std::vector<std::uint32_t>{ClipEvent::LAUNCH_CLIP}));
    EXPECT_EQ(started[0].target, LanesRig::automationOf(additiveOnly, 2, 1)) << "the entry of the lane's value";
    EXPECT_EQ(started[0].auxiliary.value, CLIP_WORD);
    EXPECT_FALSE(started[0].isArrangement);

    rig.block({stopOf(additiveOnly, 40)});
    // A stop goes to the layers that the clip had started, so the absolute and the third layer see
    // no event for a start they never got.
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty());
    const std::vector<ClipEvent> stopped = LanesRig::inputs(lane, 1);
    ASSERT_EQ(kindsOf(stopped), (std::vector<std::uint32_t>{ClipEvent::STOP_CLIP}));
    EXPECT_EQ(stopped[0].time, 40 << 8);
    // A stop carries no target but keeps the clip's time signature word, unlike the arrangement's
    // stop, which has NONE.
    EXPECT_EQ(stopped[0].target, nullptr);
    EXPECT_EQ(stopped[0].auxiliary.value, CLIP_WORD);
    EXPECT_TRUE(LanesRig::inputs(lane, 2).empty());
    EXPECT_FALSE(lane.getChain()->isSequencerActive(1));
}

TEST(AutomationLanesProcessorTest, AValueNodeDeletedUnderItsLaneTakesTheLanesChainAlongAndTheLaneLetsGo)
{
    LanesRig rig;
    ModelObject* volume = rig.atom();
    AutomationLaneNode& lane = rig.lane(volume);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    ASSERT_NE(lane.getPlayedChain(), nullptr);
    core::ValueAtomNode* node = rig.valueNode(volume);

    // The delete record applies, then the node goes on the document thread after its release.
    node->prepareForDelete();
    EXPECT_EQ(lane.getValueNode(), nullptr);
    EXPECT_EQ(lane.getChain(), nullptr);
    EXPECT_EQ(node->getAutomationChain(), nullptr) << "the chain went back to the document thread";
    // The retired chain is freed before the next block runs, so a lane that still held it would
    // read freed memory there.
    core::RetiredProcessors::instance().deleteRetired();
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});   // the lane is skipped (ASan)
    EXPECT_EQ(lane.getPlayedChain(), nullptr);
    lane.prepareForDelete();   // nothing of the node is touched
}

TEST(AutomationLanesProcessorTest, AnAtomTheFrontEndDeletesWhileALaneNamesItLeavesTheLaneNothingToTouch)
{
    const node_test::NodeEditsEnabled edits;
    // The manager is declared before the rig and therefore destroyed after it, so it still exists
    // while the rig's objects go.
    core::NodeManager manager;
    LanesRig rig;
    SmartPtr<ModelObject> volume = rig.makeLoose("decimal_value_atom");
    core::EngineObjectNode* node = core::EngineObject::nodeOf(volume.get());
    AutomationLaneNode& lane = rig.lane(volume.get());
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    ASSERT_NE(lane.getPlayedChain(), nullptr);

    {
        // The front end's delete: the atom's last reference goes inside an action, which queues its node's deletion.
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        // This drops the last reference, so the atom goes now, but its node must stay until the
        // audio thread has let go of it. That is why the deletion is published in a batch and the
        // lane still names the node below.
        volume = nullptr;
        manager.publishBatch();
    }
    EXPECT_EQ(lane.getValueNode(), node) << "nothing changes before the audio thread applies the batch";
    // Applying the batch is the moment of release: the lane loses its node and chain here, before
    // the document thread frees anything.
    manager.applyPublishedBatchesRtSafe();
    EXPECT_EQ(lane.getValueNode(), nullptr);
    EXPECT_EQ(lane.getChain(), nullptr);
    {
        // The tick after the release deletes the node with its object, and the retired chain.
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        manager.deliverComponentMessages();
        manager.publishBatch();
    }
    core::RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
    // The processor still holds the lane, so a start and a stop are run to show that a lane
    // without a value node is passed over.
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});   // nothing freed is read (ASan)
    rig.block({}, {arrangementEvent(ClipEvent::STOP_ARRANGEMENT, 0)});
    lane.prepareForDelete();
}

TEST(AutomationLanesProcessorTest, ATimelineTheFrontEndDropsUnderMoreLanesThanItsPointsHaveSlotsLeavesNoneReadingIt)
{
    const node_test::NodeEditsEnabled edits;
    core::NodeManager manager;
    LanesRig rig;
    SmartPtr<ModelObject> timeline = rig.makeTimeline();
    std::vector<AutomationLaneNode*> lanes;
    // The bound is inclusive, so there is one more lane than there are observer slots and at least
    // one sequencer has to play without a slot.
    for (std::size_t index = 0; index <= core::EventTimelineNode::OBSERVER_SLOTS; ++index) {
        // Each lane gets its own value atom but the same timeline. With a shared atom the lanes
        // would take the chain from each other and only the last would play.
        AutomationLaneNode& lane = rig.lane(rig.atom(), timeline.get());
        ASSERT_TRUE(rig.processor->addLane(&lane, index));
        lanes.push_back(&lane);
    }
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});
    for (const AutomationLaneNode* lane : lanes) {
        ASSERT_TRUE(LanesRig::sequencer(*lane, 0).isPlaying());
    }

    {
        // The front end takes the timeline off every lane and lets go of it, which queues its nodes' deletion.
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        // The lanes give up the timeline first, so that dropping the local reference afterwards
        // removes the last one and queues the deletion in the same batch.
        for (AutomationLaneNode* lane : lanes) {
            dynamic_cast<core::PermanentAutomationLane&>(lane->getObject()->getModelObject())
                .setArrangementTrackAutomationTimeline(nullptr);
        }
        timeline = nullptr;
        manager.publishBatch();
    }
    manager.applyPublishedBatchesRtSafe();
    // The release on the audio thread tells every sequencer, slotted or not: none reads the points from this
    // block on.
    rig.block({});
    for (const AutomationLaneNode* lane : lanes) {
        EXPECT_FALSE(LanesRig::sequencer(*lane, 0).isPlaying());
        EXPECT_EQ(LanesRig::sequencer(*lane, 0).getTimeline(), nullptr);
    }
    {
        // The nodes are freed in this later tick, after the batch was applied and a block has run,
        // so no sequencer can still be reading the points.
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        manager.deliverComponentMessages();
        manager.publishBatch();
    }
    EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
    // Nothing freed is read or left afterwards (ASan).
    rig.block({});
    rig.block({}, {arrangementEvent(ClipEvent::STOP_ARRANGEMENT, 0)});
}

/// A lane playing the three automation layers of a launched clip, under a real node manager; the front end either
/// takes the clip's content away or deletes the clip.
struct PlayingClipScene {
    explicit PlayingClipScene(bool contentOnlyGoes) : contentOnly(contentOnlyGoes)
    {
        ModelObject* volume = rig.atom();
        // Without an arrangement timeline the lane's three sequencers have nothing but the clip to
        // play.
        lane = &rig.lane(volume, false);
        // EXPECT is used because a fatal ASSERT returns from its function and cannot be used in a
        // constructor.
        EXPECT_TRUE(rig.processor->addLane(lane, 0));
        clip = rig.makeClip({volume}, {volume}, {volume});
        clipNode = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(clip.get()));
        rig.block(launch(*clipNode, 0, 0.0));
    }
    /// The document thread's tick: the row's deletion when drop, the clip's when dropClip, then the messages.
    void tick(bool drop, bool dropClip = false)
    {
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        // The content-only case takes away just the content when drop is set. The dropClip flag
        // releases the clip in either case, which lets finish clean up a scene whose clip was
        // still there.
        if (drop && contentOnly) {
            dynamic_cast<core::NoteOrClipEvent&>(*clip).setContentTimeline(nullptr);
        } else if (drop || dropClip) {
            clip = nullptr;
        }
        manager.deliverComponentMessages();
        manager.publishBatch();
    }
    /// Deletes what is left and lets every node go.
    void finish()
    {
        // Deletion takes three steps: the first tick queues it, applying the batch releases the
        // nodes, and the second tick frees them. If the clip is already gone, clearing it again
        // changes nothing.
        tick(false, true);
        manager.applyPublishedBatchesRtSafe();
        tick(false);
        EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
    }

    const bool contentOnly;
    const node_test::NodeEditsEnabled edits;
    // Members are destroyed in reverse order, so the clip goes first, then the rig, and the
    // manager after both.
    core::NodeManager manager;
    LanesRig rig;
    AutomationLaneNode* lane = nullptr;
    SmartPtr<ModelObject> clip;
    const core::ClipEventNode* clipNode = nullptr;
};

const struct {
    const char* name;
    bool contentOnly;   // the clip stays and loses its content; otherwise the clip goes
} PLAYING_CLIP_ROWS[] = {{"the front end takes the clip's content away", true},
                         {"the front end deletes the clip", false}};

TEST(AutomationLanesProcessorTest, WhatHoldsAPlayingClipsAutomationGoingLeavesNoLaneReadingItsPoints)
{
    for (const auto& row : PLAYING_CLIP_ROWS) {
        SCOPED_TRACE(row.name);
        PlayingClipScene scene(row.contentOnly);
        for (std::uint32_t layer = 0; layer < 3; ++layer) {
            ASSERT_TRUE(LanesRig::sequencer(*scene.lane, layer).isPlaying()) << layer;
        }
        {
            const core::NodeManager::CurrentScope scope(&scene.manager);
            // This batch is written out and not run through tick, because it leaves out the
            // message delivery. The released nodes are then still allocated for the checks that
            // follow.
            scene.manager.beginBatch();
            if (row.contentOnly) {
                dynamic_cast<core::NoteOrClipEvent&>(*scene.clip).setContentTimeline(nullptr);
            } else {
                scene.clip = nullptr;
            }
            scene.manager.publishBatch();
        }
        scene.manager.applyPublishedBatchesRtSafe();
        // From the block after the release on, which the document thread's next tick may free, no sequencer reads
        // the points of the content's automation.
        scene.rig.block({});
        for (std::uint32_t layer = 0; layer < 3; ++layer) {
            SCOPED_TRACE(layer);
            EXPECT_FALSE(LanesRig::sequencer(*scene.lane, layer).isPlaying());
            EXPECT_EQ(LanesRig::sequencer(*scene.lane, layer).getTimeline(), nullptr);
        }
        // Reading the clip's node is valid even in the row that deleted the clip, since it is not
        // freed before the tick below. Its content is gone only where the content was taken away.
        EXPECT_EQ(scene.clipNode->getContentNode() == nullptr, row.contentOnly);
        // The clip sequencer's stop follows (the processor keeps the launched clip's content until then).
        scene.rig.block({stopOf(*scene.clipNode, 0)});
        scene.tick(false);
        EXPECT_EQ(scene.manager.getPendingDeletionCount(), 0u);
        scene.rig.block({});   // nothing freed is read (ASan)
        scene.finish();
    }
}

TEST(AutomationLanesProcessorTest, APlayingClipOrItsContentFreedBeforeTheClipStopsIsReadByNoBlockAfter)
{
    for (const auto& row : PLAYING_CLIP_ROWS) {
        SCOPED_TRACE(row.name);
        PlayingClipScene scene(row.contentOnly);
        const core::AutomationLanesProcessor& processor = *scene.rig.processor;
        ASSERT_EQ(processor.getCurrentContent(), scene.clipNode->getContentNode());
        // This tick delivers messages too, but the audio thread has not applied the batch yet. The
        // node is freed by the later tick, after the release.
        scene.tick(true);
        scene.manager.applyPublishedBatchesRtSafe();
        // The processor drops the content when the batch is applied, with no block in between. It
        // forgets the clip as well only if the clip itself was deleted, since a clip without
        // content is still playing.
        EXPECT_EQ(processor.getCurrentContent(), nullptr);
        EXPECT_EQ(processor.getCurrentClip() == nullptr, !row.contentOnly);
        scene.rig.block({});
        scene.tick(false);   // frees the node
        EXPECT_EQ(scene.manager.getPendingDeletionCount(), 0u);
        // The clip sequencer's stop comes later, without a target; nothing freed is read meanwhile (ASan).
        scene.rig.block({});
        // The clip's node may be freed by now, so the stop has a null target. The count of lane 0
        // still falls from 1 to 0, because the stop is counted by its lane value and not by its
        // target.
        scene.rig.block({{ClipEvent::STOP_CLIP, 0, nullptr, 0.0, 0}});
        EXPECT_EQ(processor.getPlayingClipCount(0), 0);
        EXPECT_EQ(processor.getCurrentClip(), nullptr);
        for (std::uint32_t layer = 0; layer < 3; ++layer) {
            EXPECT_FALSE(LanesRig::sequencer(*scene.lane, layer).isPlaying()) << layer;
        }
        scene.finish();
    }
}

TEST(AutomationLanesProcessorTest, AClipEventsTargetGivesItsClipsContentAndAnyOtherTargetNone)
{
    LanesRig rig;
    const core::ClipEventNode& instrument = rig.clip({rig.atom()}, {}, {});
    const core::ClipEventNode& audio = rig.clip({rig.atom()}, {}, {}, true);
    // Both contents must exist first; otherwise a lookup that returned null for every target would
    // match the clip rows as well.
    ASSERT_NE(instrument.getContentNode(), nullptr);
    ASSERT_NE(audio.getContentNode(), nullptr);
    const struct {
        const char* name;
        const engine::Processable* target;
        const core::ClipContentTimelineNode* content;
    } rows[] = {
        {"instrument-note clip", &instrument, instrument.getContentNode()},
        {"audio clip", &audio, audio.getContentNode()},
        {"the arrangement's points", rig.points(), nullptr},
        {"a clip's automation", LanesRig::automationOf(instrument, 1), nullptr},
        {"none", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TrackAutomationLanesProcessor::contentOf(row.target), row.content);
    }
}

TEST(AutomationLanesProcessorTest, TheTransportsProcessorWithoutALaneDoesNothingAndTheCreatorsNameTheirTypes)
{
    // The expected names are mangled as in the Itanium C++ ABI, with each part preceded by its
    // length: 3 for kst, 4 for core, 29 for the class. Renaming the class or moving it to another
    // namespace changes the string.
    EXPECT_STREQ(engine::ProcessorCreatorSingleton<TrackAutomationLanesProcessor>::instance().getTypeName(),
                 "N3kst4core29TrackAutomationLanesProcessorE");
    EXPECT_STREQ(engine::ProcessorCreatorSingleton<core::TransportAutomationLanesProcessor>::instance().getTypeName(),
                 "N3kst4core33TransportAutomationLanesProcessorE");
    // The creator returns a more general pointer that the caller owns, so it is cast down and put
    // into a unique_ptr at once.
    std::unique_ptr<core::TransportAutomationLanesProcessor> transport(
        static_cast<core::TransportAutomationLanesProcessor*>(
            engine::ProcessorCreatorSingleton<core::TransportAutomationLanesProcessor>::instance().create({})));
    EXPECT_EQ(transport->getNumInports(), 2u);
    EXPECT_EQ(transport->getNumOutports(), 0u);
    // With two inports the valid indices are 0 and 1, so 2 gives null. There are no outports, so
    // even index 0 does.
    EXPECT_EQ(transport->getInport(2), nullptr);
    EXPECT_EQ(transport->getOutport(0), nullptr);
    engine::EventOutport events(engine::createEventBuffer(22, 4));
    // Value initialisation leaves the other fields zero, so the start falls on the block's first
    // sample and has no target.
    ClipEvent start{};
    start.kind = ClipEvent::START_ARRANGEMENT;
    events.getEvents<ClipEvent>()->add(start);
    // Inport 1 takes the arrangement's events. Inport 0 stays unconnected, so the processor has to
    // run with one input missing.
    transport->connectInport(1, &events);
    // The process function is refreshed after the connection is made and before the run, since
    // runIfChosen depends on the function chosen here.
    transport->refreshProcessFunc();
    engine::Context context;
    context.blockFrames = LANES_FRAMES;
    transport->runIfChosen(&context);
    // The processor follows the arrangement's state even with no lane to pass it on to.
    EXPECT_TRUE(transport->isArrangementPlaying());
    EXPECT_EQ(transport->getLane(), nullptr);
}

} // namespace
} // namespace kst::sequencer_test
