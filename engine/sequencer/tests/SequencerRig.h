// engine/sequencer/tests/SequencerRig.h — an automation sequencer playing a clip automation's points, built from
// the core module's objects, over blocks whose song position advances a fixed number of beats per sample, or
// follows a tempo at 48 kHz as the transport's table does. The
// points and the loop are set before build(); the blocks then run with clip events placed at absolute samples,
// and what the sequencer sent is kept with absolute times. Used by the sequencer's tests and benchmark.
#pragma once

#include "engine/sequencer/tests/CoreModel.h"

#include "engine/sequencer/AutomationEventSequencers.h"
#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/AutomationTimeline.h"
#include "engine/model/core/ClipAutomationTimeline.h"
#include "engine/model/core/ClipCueMarkerTimeline.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/LoopRegion.h"
#include "engine/model/core/TemporalEvent.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/GeneratedAccessors.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kst::sequencer_test {

/// 64 samples per beat.
constexpr std::int64_t BEATS_PER_SAMPLE = std::int64_t{1} << 26;

/// A clip event at an absolute sample of the run.
struct Input {
    std::int64_t sample;
    std::uint32_t kind;
    /// The start position (kind 0) or the located position (kind 8), in beats.
    double beats = 0.0;
    /// Kind 0: start the clip automation (with its loop) instead of its points' timeline alone.
    bool withLoop = false;
};

/// A block of the table's frames (it holds one entry more, the position after the block) in which the transport
/// plays and the song position follows the table.
inline engine::Context songContext(const std::vector<engine::BeatTime>& table)
{
    engine::Context context;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / context.sampleRate;
    context.blockFrames = static_cast<std::uint32_t>(table.size() - 1);
    context.beatTables[1] = table.data();
    context.beatTableFrames = context.blockFrames;
    context.playing = true;
    context.mBeatIncrementSum = table.back().getRaw() - table.front().getRaw();
    return context;
}

template <typename P>
class SequencerRig {
public:
    using Out = std::remove_cvref_t<decltype(std::declval<const P&>().getOutput()[0])>;

    /// A record with its absolute sample.
    struct Sent {
        std::int64_t sample;
        Out record;
    };

    explicit SequencerRig(const char* eventTimelineClass) : mEventTimeline(keep(eventTimelineClass)) {}
    /// Without an engine the objects go first, then the nodes they leave with the roots.
    ~SequencerRig()
    {
        mSequencers.clear();
        mObjects.clear();
        mRoot.reset();
    }

    /// A new object of the core class, kept alive by the rig.
    orrery::core::ModelObject& keep(const char* className)
    {
        mObjects.push_back(mModel.make(className));
        return *mObjects.back();
    }
    /// Before build: a point of the class at beats; set its value through the returned object.
    template <typename Event>
    Event& point(const char* className, double beats)
    {
        auto& event = dynamic_cast<Event&>(keep(className));
        event.setTime(beats);
        events().insertIntoEvents(&event, events().getEventsCount());
        return event;
    }
    /// Before build: the clip's own loop region and switch, which a free-running automation follows.
    void loop(double startBeats, double lengthBeats, bool enabled)
    {
        mLoopStart = startBeats;
        mLoopLength = lengthBeats;
        mLoopEnabled = enabled;
    }

    /// The clip automation's node and sequencers of P (the first one returned), its inport fed by the rig.
    P& build(int sequencers = 1)
    {
        auto& automation = dynamic_cast<core::ClipAutomationTimeline&>(keep("absolute_clip_automation_timeline"));
        orrery::core::replaceValue<core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
            automation, &mEventTimeline);
        auto& markers = dynamic_cast<core::ClipCueMarkerTimeline&>(keep("clip_cue_marker_timeline"));
        auto& region = dynamic_cast<core::LoopRegion&>(keep("loop_region"));
        region.setTime(mLoopStart);
        region.setDuration(mLoopLength);
        markers.setIsLoopEnabled(mLoopEnabled);
        orrery::core::replaceValue<core::CueMarkerTimelineClass::LoopRegionRelationshipDefinition>(markers, &region);
        orrery::core::replaceValue<core::ClipAutomationTimelineClass::CueMarkerTimelineRelationshipDefinition>(
            automation, &markers);
        automation.setFreeRunSilently(true);
        mRoot.reset(automation.createNode<core::EngineObjectNode>());
        mClip = dynamic_cast<core::ClipAutomationTimelineNode*>(mRoot.get());
        mPoints = mClip->getAutomationEventTimelineNode();
        // The front end's display slot, reached through the helper's node as message 0 brings it.
        auto* helper = new core::EngineSharedMemoryHelperNode(nullptr);
        helper->setSlotAddress(&mDisplay);
        engine::Arguments arguments;
        arguments.addEngineObject(helper);
        mPoints->handleMessage(core::EventTimelineNode::SHARED_MEMORY_HELPER_MESSAGE, &arguments);
        for (int index = 0; index < sequencers; ++index) {
            mSequencers.emplace_back(static_cast<P*>(engine::ProcessorCreatorSingleton<P>::instance().create({})));
            mSequencers.back()->connectInport(0, &mInput);
            mSequencers.back()->refreshProcessFunc();
        }
        return *mSequencers.front();
    }

    /// The nodes go as an engine deletes them, telling the sequencers in the slots; the objects stay.
    void deleteNodes()
    {
        mRoot.reset();
        mClip = nullptr;
        mPoints = nullptr;
    }

    core::ClipAutomationTimelineNode& clip() { return *mClip; }
    core::AutomationEventTimelineNode& points() { return *mPoints; }
    P& sequencer(std::size_t index = 0) { return *mSequencers[index]; }
    core::EventTimeline& events() { return dynamic_cast<core::EventTimeline&>(mEventTimeline); }
    float display() const { return mDisplay; }
    void setDisplay(float value) { mDisplay = value; }
    /// The song position's advance per sample from the next block on (0 while the transport holds).
    void setAdvance(std::int64_t beatsPerSample) { mAdvance = beatsPerSample; }
    void setDisplayTick(bool on) { mDisplayTick = on; }
    /// From the next block on the song position follows bpm (a whole number) at 48 kHz from the run's first sample,
    /// each sample at the beat time just below its exact position, and the blocks' tempo table says bpm.
    void playAtTempo(std::int32_t bpm)
    {
        mBpm = bpm;
        mTempo = bpm;
    }
    /// The tempo the blocks' tempo table says from the next block on, whatever the position does.
    void setReportedTempo(double bpm) { mTempo = bpm; }
    std::int64_t samplesRun() const { return mSample; }

    /// Runs blocks of the given frame counts, delivering the inputs that fall into each; returns what the first
    /// sequencer sent, each record's time made absolute (in whole samples).
    std::vector<Sent> run(const std::vector<std::uint32_t>& blocks, std::vector<Input> events = {})
    {
        std::vector<Sent> sent;
        std::size_t next = 0;
        for (const std::uint32_t frames : blocks) {
            auto& buffer = inputs();
            buffer.clear();
            for (; next < events.size() && events[next].sample < mSample + frames; ++next) {
                buffer.add(clipEvent(events[next]));
            }
            runBlock(frames);
            const auto& output = mSequencers.front()->getOutput();
            for (std::uint32_t index = 0; index < output.getCount(); ++index) {
                sent.push_back({mSample + (output[index].time >> 8), output[index]});
            }
            mSample += frames;
            mSongPosition += static_cast<std::int64_t>(frames) * mAdvance;
        }
        return sent;
    }

    /// The clip events the sequencers read in the next block; run() fills it itself.
    engine::EventBuffer<engine::ClipEvent>& inputs() { return *mInput.getEvents<engine::ClipEvent>(); }
    /// The input as a clip event of the block that begins at the current sample.
    engine::ClipEvent clipEvent(const Input& input)
    {
        engine::ClipEvent event{};
        event.time = static_cast<std::int32_t>((input.sample - mSample) << 8);
        event.kind = input.kind;
        event.startPosition = engine::BeatTime::fromBeats(input.beats);
        event.beatTime = engine::BeatTime::fromBeats(input.beats);
        event.target = input.withLoop ? static_cast<engine::Processable*>(mClip) : mPoints;
        return event;
    }

private:
    void runBlock(std::uint32_t frames)
    {
        mTable.resize(frames + 1);
        for (std::uint32_t sample = 0; sample <= frames; ++sample) {
            mTable[sample] = engine::BeatTime::fromRaw(
                mBpm != 0 ? exactPosition(mSample + sample) : mSongPosition + sample * mAdvance);
        }
        engine::Context context = songContext(mTable);
        context.playing = mAdvance != 0;
        context.displayTick = mDisplayTick;
        if (mTempo) {
            mTempos.assign(frames, *mTempo);
            context.tempo = mTempos.data();
        }
        for (const auto& sequencer : mSequencers) {
            sequencer->getProcessFunc()(&context);
        }
    }

    std::int64_t exactPosition(std::int64_t sample) const
    {
        return static_cast<std::int64_t>((static_cast<__int128>(sample) * mBpm << 32) / (60 * 48000));
    }

    const CoreModel mModel;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mObjects;
    orrery::core::ModelObject& mEventTimeline;
    std::unique_ptr<core::EngineObjectNode> mRoot;
    core::ClipAutomationTimelineNode* mClip = nullptr;
    core::AutomationEventTimelineNode* mPoints = nullptr;
    std::vector<std::unique_ptr<P>> mSequencers;
    engine::EventOutport mInput{std::make_unique<engine::EventBuffer<engine::ClipEvent>>(16)};
    std::vector<engine::BeatTime> mTable;
    std::vector<double> mTempos;
    std::optional<double> mTempo;
    std::int32_t mBpm = 0;
    double mLoopStart = 0.0;
    double mLoopLength = 0.0;
    bool mLoopEnabled = false;
    bool mDisplayTick = false;
    float mDisplay = 0.0f;
    std::int64_t mAdvance = BEATS_PER_SAMPLE;
    std::int64_t mSample = 0;
    std::int64_t mSongPosition = 0;
};

} // namespace kst::sequencer_test
