// The automation lanes processor with real lanes, chains and sequencers: the merge of clip and arrangement events
// and its tie rule, the playing-clip counters and the current clip's position, and what each lane's chain writes
// into its sequencers' inputs as clips and the arrangement start, stop and locate; a value node deleted under a
// lane that names it.
#include "engine/sequencer/AutomationLanesProcessor.h"
#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/AutomationLaneSequencerChains.h"
#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/control/DecimalValueAtomNode.h"

#include "engine/model/core/AutomationTimeline.h"
#include "engine/model/core/ClipAutomationTimeline.h"
#include "engine/model/core/ClipContentTimeline.h"
#include "engine/model/core/NoteOrClipEvent.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/NodeManager.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::AutomationLaneNode;
using core::TrackAutomationLanesProcessor;
using engine::BeatTime;
using engine::ClipEvent;
using orrery::core::ModelObject;

constexpr std::uint32_t LANES_FRAMES = 64;
/// One beat per block.
constexpr std::int64_t LANES_PER_SAMPLE = std::int64_t{1} << 26;
constexpr std::int64_t LANES_BEAT = std::int64_t{1} << 32;
constexpr std::uint32_t CLIP_WORD = 0x0C000023u;

/// A clip event as the clip or track lane sequencer writes it, at a sample of the current block.
struct LaneEvent {
    std::uint32_t kind;
    std::int32_t sample = 0;
    const engine::Processable* target = nullptr;
    double startBeats = 0.0;
    std::int32_t value = 0;
    bool isArrangement = false;
};

class LanesRig {
public:
    LanesRig()
    {
        core::installDecimalValueNodeFactories();
        processor.reset(static_cast<TrackAutomationLanesProcessor*>(
            engine::ProcessorCreatorSingleton<TrackAutomationLanesProcessor>::instance().create({})));
        processor->connectInport(TrackAutomationLanesProcessor::CLIP_INPORT, &mClips);
        processor->connectInport(TrackAutomationLanesProcessor::ARRANGEMENT_INPORT, &mArrangement);
        processor->refreshProcessFunc();
        mTimeline = keep(mModel.make("arrangement_automation_timeline"));
        orrery::core::replaceValue<core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
            *mTimeline, keep(mModel.make("float_automation_event_timeline")));
        mTimelineNode = dynamic_cast<core::ArrangementAutomationTimelineNode*>(core::EngineObject::nodeOf(mTimeline));
    }
    /// The lanes go with the processor, the chains with their value nodes, then the timelines they played.
    ~LanesRig()
    {
        processor.reset();
        mObjects.clear();
        for (core::EngineObjectNode* node : mValueNodes) {
            delete node;
        }
        core::RetiredProcessors::instance().deleteRetired();
        for (core::EngineObjectNode* node : mOtherNodes) {
            delete node;
        }
        delete mTimelineNode;
    }

    ModelObject* keep(SmartPtr<ModelObject> object)
    {
        mObjects.push_back(object);
        return object.get();
    }

    /// A decimal value atom with its node.
    ModelObject* atom()
    {
        ModelObject* made = keep(mModel.make("decimal_value_atom"));
        mValueNodes.push_back(core::EngineObject::nodeOf(made));
        return made;
    }
    core::ValueAtomNode* valueNode(ModelObject* atom)
    {
        return dynamic_cast<core::ValueAtomNode*>(dynamic_cast<core::EngineObject&>(*atom).getNode());
    }
    /// A lane's node for the atom (none: a lane without chain), with the arrangement's points when withTimeline.
    AutomationLaneNode& lane(ModelObject* atom, bool withTimeline = true)
    {
        auto* object = dynamic_cast<core::PermanentAutomationLane*>(keep(mModel.make("permanent_automation_lane")));
        object->setValueAtom(atom);
        object->setArrangementTrackAutomationTimeline(withTimeline ? mTimeline : nullptr);
        return *dynamic_cast<AutomationLaneNode*>(core::EngineObject::nodeOf(object));
    }
    /// The arrangement's points, which its starts name.
    const engine::Processable* points() const { return mTimelineNode->getAutomationEventTimelineNode(); }

    /// A launcher clip whose content automates the atoms of each list (absolute, additive, multiplicative).
    core::ClipEventNode& clip(const std::vector<ModelObject*>& absolute, const std::vector<ModelObject*>& additive,
                              const std::vector<ModelObject*>& multiplicative)
    {
        ClipSetup setup;
        setup.audio = false;
        setup.timeSignature = CLIP_WORD;
        ModelObject* clip = keep(makeClipObject(mModel, setup));
        auto& content = dynamic_cast<core::ClipContentTimeline&>(
            *dynamic_cast<core::NoteOrClipEvent&>(*clip).getContentTimeline());
        const struct {
            const std::vector<ModelObject*>& atoms;
            const char* className;
            void (core::ClipContentTimeline::*insert)(ModelObject*, std::size_t);
        } lists[] = {
            {absolute, "absolute_clip_automation_timeline", &core::ClipContentTimeline::insertIntoAbsoluteAutomationTimelines},
            {additive, "additive_clip_automation_timeline", &core::ClipContentTimeline::insertIntoAdditiveAutomationTimelines},
            {multiplicative, "multiplicative_clip_automation_timeline",
             &core::ClipContentTimeline::insertIntoMultiplicativeAutomationTimelines},
        };
        for (const auto& list : lists) {
            for (std::size_t index = 0; index < list.atoms.size(); ++index) {
                auto& automation = dynamic_cast<core::ClipAutomationTimeline&>(*keep(mModel.make(list.className)));
                orrery::core::replaceValue<
                    core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
                    automation, keep(mModel.make("float_automation_event_timeline")));
                automation.setValueAtom(list.atoms[index]);
                (content.*list.insert)(&automation, index);
            }
        }
        auto* node = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(clip));
        mOtherNodes.push_back(node);
        return *node;
    }
    /// The clip's automation of list (1 absolute, 2 additive, 3 multiplicative) at index.
    static const engine::Processable* automationOf(const core::ClipEventNode& clip, std::uint32_t list,
                                                   std::size_t index = 0)
    {
        return clip.getContentNode()->getChildList(list).at(index);
    }

    /// One block from the current beat: the events on the two inputs, the processor, then every lane's sequencers.
    void block(const std::vector<LaneEvent>& clips, const std::vector<LaneEvent>& arrangement = {})
    {
        fillContext();
        fill(mClips, clips);
        fill(mArrangement, arrangement);
        processor->runIfChosen(&mContext);
        for (std::size_t index = 0; index < processor->getLanes().size(); ++index) {
            if (core::AutomationLaneSequencerChainBase* chain = processor->getLanes().at(index)->getPlayedChain()) {
                auto& typed = dynamic_cast<core::FloatAutomationLaneSequencerChain&>(*chain);
                for (std::uint32_t sequencer = 0; sequencer < 3; ++sequencer) {
                    typed.getSequencer(sequencer)->runIfChosen(&mContext);
                }
            }
        }
        if (playing) {
            mBeat += LANES_FRAMES * LANES_PER_SAMPLE;
        }
    }
    /// What the chain's sequencer was given in the last block.
    static std::vector<ClipEvent> inputs(const AutomationLaneNode& lane, std::uint32_t sequencer)
    {
        std::vector<ClipEvent> given;
        const auto* events = lane.getChain()->getClipEventOutport(sequencer)->getEvents<ClipEvent>();
        for (std::uint16_t index = 0; index < events->getCount(); ++index) {
            given.push_back((*events)[index]);
        }
        return given;
    }
    static core::FloatAutomationEventSequencerProcessor& sequencer(const AutomationLaneNode& lane,
                                                                   std::uint32_t index)
    {
        return *dynamic_cast<core::FloatAutomationLaneSequencerChain&>(*lane.getChain()).getSequencer(index);
    }
    std::int64_t beat() const noexcept { return mBeat; }
    /// The beat of a sample of the block about to run.
    std::int64_t beatAt(std::int32_t sample) const noexcept { return mBeat + (playing ? sample * LANES_PER_SAMPLE : 0); }

    std::unique_ptr<TrackAutomationLanesProcessor> processor;
    bool playing = true;

private:
    void fillContext()
    {
        mTable.assign(LANES_FRAMES + 1, BeatTime());
        for (std::uint32_t sample = 0; sample <= LANES_FRAMES; ++sample) {
            mTable[sample] = BeatTime::fromRaw(beatAt(static_cast<std::int32_t>(sample)));
        }
        mContext = engine::Context();
        mContext.sampleRate = 48000.0;
        mContext.inverseSampleRate = 1.0 / mContext.sampleRate;
        mContext.blockFrames = LANES_FRAMES;
        mContext.beatTables[1] = mTable.data();
        mContext.beatTableFrames = LANES_FRAMES;
        mContext.playing = playing;
        mContext.beatPositions[0] = mContext.beatPositions[1] = BeatTime::fromRaw(mBeat);
        mContext.mBeatIncrementSum = mTable.back().getRaw() - mTable.front().getRaw();
    }
    void fill(engine::EventOutport& port, const std::vector<LaneEvent>& events) const
    {
        auto* buffer = port.getEvents<ClipEvent>();
        buffer->clear();
        for (const LaneEvent& event : events) {
            ClipEvent record{};
            record.time = event.sample << 8;
            record.beatTime = BeatTime::fromRaw(beatAt(event.sample));
            record.startPosition = BeatTime::fromBeats(event.startBeats);
            record.target = const_cast<engine::Processable*>(event.target);
            record.auxiliary = ClipEvent::getDefaultAuxiliary();
            record.kind = event.kind;
            record.value = event.value;
            record.isArrangement = event.isArrangement;
            buffer->add(record);
        }
    }

    const CoreModel mModel;
    std::vector<SmartPtr<ModelObject>> mObjects;
    std::vector<core::EngineObjectNode*> mValueNodes;
    std::vector<core::EngineObjectNode*> mOtherNodes;
    ModelObject* mTimeline = nullptr;
    core::ArrangementAutomationTimelineNode* mTimelineNode = nullptr;
    engine::EventOutport mClips{engine::createEventBuffer(22, 64)};
    engine::EventOutport mArrangement{engine::createEventBuffer(22, 64)};
    std::vector<BeatTime> mTable;
    engine::Context mContext;
    std::int64_t mBeat = 8 * LANES_BEAT;
};

/// A launcher clip's start as the clip sequencer writes it: the launch, then its start reached.
std::vector<LaneEvent> launch(const core::ClipEventNode& clip, std::int32_t sample, double startBeats,
                              std::int32_t lane = 0)
{
    return {{ClipEvent::LAUNCH_CLIP, sample, &clip, startBeats, lane},
            {ClipEvent::CLIP_START_REACHED, sample, &clip, startBeats, lane}};
}
LaneEvent stopOf(const core::ClipEventNode& clip, std::int32_t sample, std::int32_t lane = 0)
{
    return {ClipEvent::STOP_CLIP, sample, &clip, 0.0, lane};
}
LaneEvent arrangementEvent(std::uint32_t kind, std::int32_t sample, double startBeats = 0.0)
{
    return {kind, sample, nullptr, startBeats, 0, true};
}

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
        rig.block(clips, {arrangementEvent(row.arrangementKind, 16)});
        const std::vector<ClipEvent> given = LanesRig::inputs(lane, 0);
        EXPECT_EQ(kindsOf(given), row.kinds);
        EXPECT_EQ(lane.getChain()->isSequencerActive(0), row.active);
        ASSERT_FALSE(given.empty());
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
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        rig.block(step.events);
        EXPECT_EQ(rig.processor->getPlayingClipCount(0), step.counts[0]);
        EXPECT_EQ(rig.processor->getPlayingClipCount(1), step.counts[1]);
        EXPECT_EQ(rig.processor->getCurrentClip(), step.current);
    }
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
    EXPECT_FALSE(rig.processor->addLane(&unbound, 1)) << "beyond the list";
    ASSERT_TRUE(rig.processor->addLane(&unbound, 0));
    ASSERT_TRUE(rig.processor->addLane(&replaced, 1));
    core::AutomationLaneSequencerChainBase* retired = replaced.getChain();
    ASSERT_TRUE(rig.processor->addLane(&playing, 0));   // the same value node: its chain replaces the other's
    EXPECT_EQ(rig.processor->getLanes().at(0), &playing);
    EXPECT_EQ(unbound.getPlayedChain(), nullptr);
    EXPECT_EQ(replaced.getPlayedChain(), nullptr);
    core::RetiredProcessors::instance().deleteRetired();   // what a skipped lane would touch is gone (ASan)
    static_cast<void>(retired);

    core::ClipEventNode& clip = rig.clip({volume}, {volume}, {});
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});
    rig.block({launch(clip, 8, 0.0)});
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
        EXPECT_EQ(given[0].time, 32 << 8);
        EXPECT_EQ(given[0].beatTime.getRaw(), launchBeat);
        EXPECT_EQ(given[0].startPosition.getRaw(), LANES_BEAT);
        EXPECT_TRUE(given[0].isArrangement);
        EXPECT_EQ(given[0].auxiliary.value, engine::TimeSignatureWord::NONE) << "an arrangement start's record";
        EXPECT_TRUE(lane.getChain()->isSequencerActive(layer));
        EXPECT_TRUE(LanesRig::sequencer(lane, layer).isPlaying());
    }
    rig.block({});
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
    EXPECT_EQ(joined[0].beatTime.getRaw(), rig.beat() - LANES_FRAMES * LANES_PER_SAMPLE);
    EXPECT_EQ(joined[0].startPosition.getRaw(), LANES_BEAT + LANES_BEAT / 2 + 2 * LANES_BEAT);
    EXPECT_EQ(joined[0].startPosition.getRaw(), played) << "where the clip's additive layer is";
    EXPECT_FALSE(joined[0].isArrangement);
    EXPECT_EQ(joined[0].auxiliary.value, CLIP_WORD);
    EXPECT_TRUE(LanesRig::inputs(lane, 1).empty()) << "layers that play are not started again";
    rig.block({});
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty());
}

TEST(AutomationLanesProcessorTest, ALaneAddedWhileTheArrangementPlaysStartsItAtTheBlocksFirstSample)
{
    LanesRig rig;
    ModelObject* volume = rig.atom();
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 12, 3.0)});
    rig.block({});
    AutomationLaneNode& lane = rig.lane(volume);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    EXPECT_TRUE(lane.getChain()->isRestartPending());
    const std::int64_t first = rig.beat();
    rig.block({});
    const std::vector<ClipEvent> given = LanesRig::inputs(lane, 0);
    ASSERT_EQ(kindsOf(given), (std::vector<std::uint32_t>{ClipEvent::LAUNCH_CLIP}));
    EXPECT_EQ(given[0].time, 0);
    EXPECT_EQ(given[0].beatTime.getRaw(), first);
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
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        LanesRig rig;
        ModelObject* volume = rig.atom();
        AutomationLaneNode& lane = rig.lane(volume);
        ASSERT_TRUE(rig.processor->addLane(&lane, 0));
        if (active) {
            rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});
        }
        rig.playing = false;
        rig.block({}, {arrangementEvent(ClipEvent::LOCATE_ARRANGEMENT, 20, 6.0)});
        const std::vector<ClipEvent> given = LanesRig::inputs(lane, 0);
        ASSERT_EQ(kindsOf(given), (std::vector<std::uint32_t>{ClipEvent::LOCATE_ARRANGEMENT}));
        EXPECT_EQ(given[0].time, 20 << 8);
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
    AutomationLaneNode& lane = rig.lane(volume, false);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    core::ClipEventNode& other = rig.clip({pan}, {pan}, {pan});
    core::ClipEventNode& additiveOnly = rig.clip({pan}, {pan, volume}, {});

    rig.block(launch(other, 0, 0.0));
    rig.block({stopOf(other, 4)});
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});   // no timeline: nothing to start
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        EXPECT_TRUE(LanesRig::inputs(lane, layer).empty()) << layer;
    }
    rig.block({}, {arrangementEvent(ClipEvent::STOP_ARRANGEMENT, 0)});

    rig.block(launch(additiveOnly, 8, 0.5));
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty());
    const std::vector<ClipEvent> started = LanesRig::inputs(lane, 1);
    ASSERT_EQ(kindsOf(started), (std::vector<std::uint32_t>{ClipEvent::LAUNCH_CLIP}));
    EXPECT_EQ(started[0].target, LanesRig::automationOf(additiveOnly, 2, 1)) << "the entry of the lane's value";
    EXPECT_EQ(started[0].auxiliary.value, CLIP_WORD);
    EXPECT_FALSE(started[0].isArrangement);

    rig.block({stopOf(additiveOnly, 40)});
    EXPECT_TRUE(LanesRig::inputs(lane, 0).empty());
    const std::vector<ClipEvent> stopped = LanesRig::inputs(lane, 1);
    ASSERT_EQ(kindsOf(stopped), (std::vector<std::uint32_t>{ClipEvent::STOP_CLIP}));
    EXPECT_EQ(stopped[0].time, 40 << 8);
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
    core::RetiredProcessors::instance().deleteRetired();
    rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)});   // the lane is skipped (ASan)
    EXPECT_EQ(lane.getPlayedChain(), nullptr);
    lane.prepareForDelete();   // nothing of the node is touched
}

TEST(AutomationLanesProcessorTest, TheTransportsProcessorWithoutALaneDoesNothingAndTheCreatorsNameTheirTypes)
{
    EXPECT_STREQ(engine::ProcessorCreatorSingleton<TrackAutomationLanesProcessor>::instance().getTypeName(),
                 "N3kst4core29TrackAutomationLanesProcessorE");
    EXPECT_STREQ(engine::ProcessorCreatorSingleton<core::TransportAutomationLanesProcessor>::instance().getTypeName(),
                 "N3kst4core33TransportAutomationLanesProcessorE");
    std::unique_ptr<core::TransportAutomationLanesProcessor> transport(
        static_cast<core::TransportAutomationLanesProcessor*>(
            engine::ProcessorCreatorSingleton<core::TransportAutomationLanesProcessor>::instance().create({})));
    EXPECT_EQ(transport->getNumInports(), 2u);
    EXPECT_EQ(transport->getNumOutports(), 0u);
    EXPECT_EQ(transport->getInport(2), nullptr);
    EXPECT_EQ(transport->getOutport(0), nullptr);
    engine::EventOutport events(engine::createEventBuffer(22, 4));
    ClipEvent start{};
    start.kind = ClipEvent::START_ARRANGEMENT;
    events.getEvents<ClipEvent>()->add(start);
    transport->connectInport(1, &events);
    transport->refreshProcessFunc();
    engine::Context context;
    context.blockFrames = LANES_FRAMES;
    transport->runIfChosen(&context);
    EXPECT_TRUE(transport->isArrangementPlaying());
    EXPECT_EQ(transport->getLane(), nullptr);
}

} // namespace
} // namespace kst::sequencer_test
