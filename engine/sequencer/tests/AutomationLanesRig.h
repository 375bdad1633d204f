// engine/sequencer/tests/AutomationLanesRig.h — a track's automation lanes processor fed by two clip-event outports,
// with real lanes made from the core module's objects (decimal value atoms with their nodes and chains, the
// arrangement's automation points) and launcher clips whose content automates chosen atoms; blocks of 64 frames,
// one beat each, from beat 8. Used by the processor's tests and benchmark.
#pragma once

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
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/GeneratedAccessors.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::sequencer_test {

inline constexpr std::uint32_t LANES_FRAMES = 64;
/// One beat per block.
inline constexpr std::int64_t LANES_PER_SAMPLE = std::int64_t{1} << 26;
inline constexpr std::int64_t LANES_BEAT = std::int64_t{1} << 32;
inline constexpr std::uint32_t CLIP_WORD = 0x0C000023u;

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
        processor.reset(static_cast<core::TrackAutomationLanesProcessor*>(
            engine::ProcessorCreatorSingleton<core::TrackAutomationLanesProcessor>::instance().create({})));
        processor->connectInport(core::TrackAutomationLanesProcessor::CLIP_INPORT, &mClips);
        processor->connectInport(core::TrackAutomationLanesProcessor::ARRANGEMENT_INPORT, &mArrangement);
        processor->refreshProcessFunc();
        mTimeline = keep(makeTimeline());
        mPoints = dynamic_cast<core::AutomationTimeline&>(*mTimeline).getAutomationEventTimeline();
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

    /// An object the rig does not keep.
    base::core::SmartPtr<orrery::core::ModelObject> makeLoose(const char* className) const { return mModel.make(className); }
    orrery::core::ModelObject* keep(base::core::SmartPtr<orrery::core::ModelObject> object)
    {
        mObjects.push_back(object);
        return object.get();
    }

    /// An arrangement automation timeline with its points, which the rig does not keep.
    base::core::SmartPtr<orrery::core::ModelObject> makeTimeline() const
    {
        base::core::SmartPtr<orrery::core::ModelObject> timeline = mModel.make("arrangement_automation_timeline");
        orrery::core::replaceValue<core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
            *timeline, mModel.make("float_automation_event_timeline").get());
        return timeline;
    }

    /// A decimal value atom with its node.
    orrery::core::ModelObject* atom()
    {
        orrery::core::ModelObject* made = keep(mModel.make("decimal_value_atom"));
        mValueNodes.push_back(core::EngineObject::nodeOf(made));
        return made;
    }
    core::ValueAtomNode* valueNode(orrery::core::ModelObject* atom)
    {
        return dynamic_cast<core::ValueAtomNode*>(dynamic_cast<core::EngineObject&>(*atom).getNode());
    }
    /// A lane's node for the atom (none: a lane without chain), with the arrangement's points when withTimeline.
    core::AutomationLaneNode& lane(orrery::core::ModelObject* atom, bool withTimeline = true)
    {
        return lane(atom, withTimeline ? mTimeline : nullptr);
    }
    /// A lane's node for the atom playing the points of timeline (none: no timeline).
    core::AutomationLaneNode& lane(orrery::core::ModelObject* atom, orrery::core::ModelObject* timeline)
    {
        auto* object = dynamic_cast<core::PermanentAutomationLane*>(keep(mModel.make("permanent_automation_lane")));
        object->setValueAtom(atom);
        object->setArrangementTrackAutomationTimeline(timeline);
        return *dynamic_cast<core::AutomationLaneNode*>(core::EngineObject::nodeOf(object));
    }
    /// The arrangement's points, which its starts name.
    const engine::Processable* points() const { return mTimelineNode->getAutomationEventTimelineNode(); }
    /// The object of those points, for edits.
    orrery::core::ModelObject* pointsObject() const { return mPoints; }

    /// A launcher clip whose content automates the atoms of each list (absolute, additive, multiplicative); an
    /// instrument-note clip unless audio.
    core::ClipEventNode& clip(const std::vector<orrery::core::ModelObject*>& absolute, const std::vector<orrery::core::ModelObject*>& additive,
                              const std::vector<orrery::core::ModelObject*>& multiplicative, bool audio = false)
    {
        orrery::core::ModelObject* clip = keep(makeClip(absolute, additive, multiplicative, audio));
        auto* node = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(clip));
        mOtherNodes.push_back(node);
        return *node;
    }
    /// Such a clip, which the rig does not keep, its node not made.
    base::core::SmartPtr<orrery::core::ModelObject> makeClip(const std::vector<orrery::core::ModelObject*>& absolute,
                                                             const std::vector<orrery::core::ModelObject*>& additive,
                                                             const std::vector<orrery::core::ModelObject*>& multiplicative,
                                                             bool audio = false)
    {
        ClipSetup setup;
        setup.audio = audio;
        setup.timeSignature = CLIP_WORD;
        base::core::SmartPtr<orrery::core::ModelObject> clip = makeClipObject(mModel, setup);
        auto& content = dynamic_cast<core::ClipContentTimeline&>(
            *dynamic_cast<core::NoteOrClipEvent&>(*clip).getContentTimeline());
        const struct {
            const std::vector<orrery::core::ModelObject*>& atoms;
            const char* className;
            void (core::ClipContentTimeline::*insert)(orrery::core::ModelObject*, std::size_t);
        } lists[] = {
            {absolute, "absolute_clip_automation_timeline", &core::ClipContentTimeline::insertIntoAbsoluteAutomationTimelines},
            {additive, "additive_clip_automation_timeline", &core::ClipContentTimeline::insertIntoAdditiveAutomationTimelines},
            {multiplicative, "multiplicative_clip_automation_timeline",
             &core::ClipContentTimeline::insertIntoMultiplicativeAutomationTimelines},
        };
        for (const auto& list : lists) {
            for (std::size_t index = 0; index < list.atoms.size(); ++index) {
                base::core::SmartPtr<orrery::core::ModelObject> made = mModel.make(list.className);
                auto& automation = dynamic_cast<core::ClipAutomationTimeline&>(*made);
                orrery::core::replaceValue<
                    core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
                    automation, mModel.make("float_automation_event_timeline").get());
                automation.setValueAtom(list.atoms[index]);
                (content.*list.insert)(&automation, index);
            }
        }
        return clip;
    }
    /// The clip's automation of list (1 absolute, 2 additive, 3 multiplicative) at index.
    static const engine::Processable* automationOf(const core::ClipEventNode& clip, std::uint32_t list,
                                                   std::size_t index = 0)
    {
        return clip.getContentNode()->getChildList(list).at(index);
    }

    /// The context of the block from the current beat, and the events on the two inputs.
    const engine::Context& prepare(const std::vector<LaneEvent>& clips, const std::vector<LaneEvent>& arrangement)
    {
        fillContext();
        fill(mClips, clips);
        fill(mArrangement, arrangement);
        return mContext;
    }
    const engine::EventBuffer<engine::ClipEvent>& clipEvents() const { return *mClips.getEvents<engine::ClipEvent>(); }
    const engine::EventBuffer<engine::ClipEvent>& arrangementEvents() const
    {
        return *mArrangement.getEvents<engine::ClipEvent>();
    }
    /// One block from the current beat: the events on the two inputs, the processor (which runs the sequencers of
    /// the lanes it renders), then the sequencers of the lanes without the arrangement's points, which it does not.
    void block(const std::vector<LaneEvent>& clips, const std::vector<LaneEvent>& arrangement = {})
    {
        prepare(clips, arrangement);
        processor->runIfChosen(&mContext);
        for (std::size_t index = 0; index < processor->getLanes().size(); ++index) {
            core::AutomationLaneSequencerChainBase* chain = processor->getLanes().at(index)->getPlayedChain();
            if (chain != nullptr && chain->getAutomationState() == nullptr) {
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
    static std::vector<engine::ClipEvent> inputs(const core::AutomationLaneNode& lane, std::uint32_t sequencer)
    {
        std::vector<engine::ClipEvent> given;
        const auto* events = lane.getChain()->getClipEventOutport(sequencer)->getEvents<engine::ClipEvent>();
        for (std::uint16_t index = 0; index < events->getCount(); ++index) {
            given.push_back((*events)[index]);
        }
        return given;
    }
    static core::FloatAutomationEventSequencerProcessor& sequencer(const core::AutomationLaneNode& lane,
                                                                   std::uint32_t index)
    {
        return *dynamic_cast<core::FloatAutomationLaneSequencerChain&>(*lane.getChain()).getSequencer(index);
    }
    std::int64_t beat() const noexcept { return mBeat; }
    /// The beat of a sample of the block about to run.
    std::int64_t beatAt(std::int32_t sample) const noexcept { return mBeat + (playing ? sample * LANES_PER_SAMPLE : 0); }

    std::unique_ptr<core::TrackAutomationLanesProcessor> processor;
    bool playing = true;

private:
    void fillContext()
    {
        mTable.assign(LANES_FRAMES + 1, engine::BeatTime());
        for (std::uint32_t sample = 0; sample <= LANES_FRAMES; ++sample) {
            mTable[sample] = engine::BeatTime::fromRaw(beatAt(static_cast<std::int32_t>(sample)));
        }
        mContext = engine::Context();
        mContext.sampleRate = 48000.0;
        mContext.inverseSampleRate = 1.0 / mContext.sampleRate;
        mContext.blockFrames = LANES_FRAMES;
        mContext.beatTables[1] = mTable.data();
        mContext.beatTableFrames = LANES_FRAMES;
        mContext.playing = playing;
        mContext.beatPositions[0] = mContext.beatPositions[1] = engine::BeatTime::fromRaw(mBeat);
        mContext.mBeatIncrementSum = mTable.back().getRaw() - mTable.front().getRaw();
    }
    void fill(engine::EventOutport& port, const std::vector<LaneEvent>& events) const
    {
        auto* buffer = port.getEvents<engine::ClipEvent>();
        buffer->clear();
        for (const LaneEvent& event : events) {
            engine::ClipEvent record{};
            record.time = event.sample << 8;
            record.beatTime = engine::BeatTime::fromRaw(beatAt(event.sample));
            record.startPosition = engine::BeatTime::fromBeats(event.startBeats);
            record.target = const_cast<engine::Processable*>(event.target);
            record.auxiliary = engine::ClipEvent::getDefaultAuxiliary();
            record.kind = event.kind;
            record.value = event.value;
            record.isArrangement = event.isArrangement;
            buffer->add(record);
        }
    }

    const CoreModel mModel;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mObjects;
    std::vector<core::EngineObjectNode*> mValueNodes;
    std::vector<core::EngineObjectNode*> mOtherNodes;
    orrery::core::ModelObject* mTimeline = nullptr;
    orrery::core::ModelObject* mPoints = nullptr;
    core::ArrangementAutomationTimelineNode* mTimelineNode = nullptr;
    engine::EventOutport mClips{engine::createEventBuffer(22, 64)};
    engine::EventOutport mArrangement{engine::createEventBuffer(22, 64)};
    std::vector<engine::BeatTime> mTable;
    engine::Context mContext;
    std::int64_t mBeat = 8 * LANES_BEAT;
};

/// A launcher clip's start as the clip sequencer writes it: the launch, then its start reached.
inline std::vector<LaneEvent> launch(const core::ClipEventNode& clip, std::int32_t sample, double startBeats,
                              std::int32_t lane = 0)
{
    return {{engine::ClipEvent::LAUNCH_CLIP, sample, &clip, startBeats, lane},
            {engine::ClipEvent::CLIP_START_REACHED, sample, &clip, startBeats, lane}};
}
inline LaneEvent stopOf(const core::ClipEventNode& clip, std::int32_t sample, std::int32_t lane = 0)
{
    return {engine::ClipEvent::STOP_CLIP, sample, &clip, 0.0, lane};
}
inline LaneEvent arrangementEvent(std::uint32_t kind, std::int32_t sample, double startBeats = 0.0)
{
    return {kind, sample, nullptr, startBeats, 0, true};
}

} // namespace kst::sequencer_test
