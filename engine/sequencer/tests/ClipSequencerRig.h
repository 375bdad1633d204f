// engine/sequencer/tests/ClipSequencerRig.h — a clip sequencer driven as the track drives it: the harness's
// transport fills each block's context, launcher clips and an arrangement clip timeline are made from their model
// objects, clip events are placed at absolute frames, and what the three outports carry is written down as lines
// with absolute frames. Used by the clip sequencer's tests and benchmark.
#pragma once

#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/ClipSequencerProcessor.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EnduringEvent.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/TemporalEvent.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kst::sequencer_test {

/// A clip event for the sequencer's inport at an absolute frame; its beat time is the transport's there.
struct ClipInput {
    std::int64_t frame;
    std::uint32_t kind;
    /// A launcher clip's name, or "" for none.
    std::string clip;
    double startPosition = 0.0;
    double fadeOffset = 0.0;
    double fadeLength = 0.0;
};

/// A clip event of the arrangement: its clip, time, duration and (audio) fade-in in beats.
struct ArrangementClip {
    std::string name;
    ClipSetup setup;
    double time;
    double duration;
    double fadeIn = 0.0;
};

class ClipSequencerRig {
public:
    ClipSequencerRig()
        : sequencer(static_cast<core::ClipSequencerProcessor*>(
              engine::ProcessorCreatorSingleton<core::ClipSequencerProcessor>::instance().create({})))
    {
        sequencer->connectInport(0, &mInput);
        sequencer->refreshProcessFunc();
    }
    ClipSequencerRig(const ClipSequencerRig&) = delete;
    ClipSequencerRig& operator=(const ClipSequencerRig&) = delete;
    /// The sequencer leaves the timeline's slot before the nodes go, and the nodes go before their objects.
    ~ClipSequencerRig()
    {
        sequencer.reset();
        mTimelineNode.reset();
        mLauncherNodes.clear();
    }

    /// A launcher clip and its node.
    core::ClipEventNode& launcherClip(const std::string& name, const ClipSetup& setup = {})
    {
        const auto object = makeClipObject(mModel, setup);
        mObjects.push_back(object);
        auto* node = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(object.get()));
        mLauncherNodes.emplace_back(node);
        mNames[node] = name;
        return *node;
    }

    /// The arrangement clip timeline, its clip events in the given order, given to the sequencer.
    core::ClipEventTimelineNode& arrangement(const std::vector<ArrangementClip>& clips)
    {
        mTimelineObject = mModel.make("note_clip_event_timeline");
        auto& timeline = dynamic_cast<core::EventTimeline&>(*mTimelineObject);
        for (const ArrangementClip& clip : clips) {
            timeline.insertIntoEvents(arrangementClipObject(clip).get(), timeline.getEventsCount());
        }
        mTimelineNode.reset(dynamic_cast<core::EngineObject&>(*mTimelineObject).makeNodeIfMissing());
        for (std::size_t index = 0; index < clips.size(); ++index) {
            mNames[timelineNode().getEvents().at(index)] = clips[index].name;
        }
        sequencer->setArrangementClipTimeline(&timelineNode());
        return timelineNode();
    }
    /// Deletes the arrangement clip timeline's node, with its clip events' nodes, as the engine does.
    void deleteArrangement()
    {
        mTimelineNode->prepareForDelete();
        mTimelineNode.reset();
    }
    /// A clip event's model object for the arrangement, with its time, duration and fade-in.
    base::core::SmartPtr<orrery::core::ModelObject> arrangementClipObject(const ArrangementClip& clip)
    {
        const auto object = makeClipObject(mModel, clip.setup);
        clip_model::setDouble<core::TemporalEventClass::TimeAttributeDefinition>(*object, clip.time);
        clip_model::setDouble<core::EnduringEventClass::DurationAttributeDefinition>(*object, clip.duration);
        if (clip.setup.audio) {
            clip_model::setDouble<core::AudioNoteClipEventClass::FadeInTimeAttributeDefinition>(*object,
                                                                                              clip.fadeIn);
        }
        mObjects.push_back(object);
        return object;
    }
    core::ClipEventTimelineNode& timelineNode() { return dynamic_cast<core::ClipEventTimelineNode&>(*mTimelineNode); }
    orrery::core::ModelObject& timelineObject() { return *mTimelineObject; }
    /// Lets the timeline's node go to the caller (an engine that deletes it itself).
    core::EngineObjectNode* releaseTimelineNode() { return mTimelineNode.release(); }
    void name(const void* node, const std::string& name) { mNames[node] = name; }

    /// Runs blocks of frames until the transport reaches frame, delivering the inputs that fall into each.
    void runUntil(std::int64_t frame, std::vector<ClipInput> inputs = {}, std::uint32_t frames = 1024)
    {
        std::size_t next = 0;
        while (transport.getFrame() < frame) {
            const std::int64_t blockStart = transport.getFrame();
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, frame - blockStart));
            const engine::Context& context = transport.next(count);
            auto& buffer = *mInput.getEvents<engine::ClipEvent>();
            buffer.clear();
            for (; next < inputs.size() && inputs[next].frame < blockStart + count; ++next) {
                buffer.add(clipEvent(inputs[next], context, blockStart));
            }
            sequencer->getProcessFunc()(&context);
            collect(blockStart);
        }
    }

    std::string describe(const engine::ClipEvent& event, std::int64_t blockStart) const
    {
        static const char* const KINDS[] = {"LaunchClip", "StopClip", "StartLoopPass", "EndLoopPass", "ClipLooped",
                                            "?", "?", "?", "?", "?", "?", "?", "ClipStartReached", "FadeOutClip"};
        char text[256];
        std::snprintf(text, sizeof text, "%lld %s %d %s beat=%g start=%g xf=%g fade=%g/%g%s%s",
                      static_cast<long long>(blockStart + event.time / 256), KINDS[event.kind], event.value,
                      nameOf(event.target).c_str(), inBeats(event.beatTime.getRaw()),
                      inBeats(event.startPosition.getRaw()), inBeats(event.crossfadeLength.getRaw()),
                      inBeats(event.fadeOffset.getRaw()), inBeats(event.fadeLength.getRaw()),
                      event.isCrossfade ? " X" : "", event.isArrangement ? " arr" : "");
        return text;
    }
    std::string nameOf(const void* node) const
    {
        const auto found = mNames.find(node);
        return node == nullptr ? "-" : found != mNames.end() ? found->second : "?";
    }
    static double inBeats(std::int64_t raw) { return static_cast<double>(raw) / ONE_BEAT; }

    /// Outport 0's records, outport 1's changes ("frame true"; the carried value left out) and outport 2's.
    std::vector<std::string> events;
    std::vector<std::string> audioPlaying;
    std::vector<std::string> loops;
    TestTransport transport;
    std::unique_ptr<core::ClipSequencerProcessor> sequencer;

private:
    engine::ClipEvent clipEvent(const ClipInput& input, const engine::Context& context, std::int64_t blockStart)
    {
        const auto frame = static_cast<std::int32_t>(input.frame - blockStart);
        engine::ClipEvent event{};
        event.time = frame << 8;
        event.beatTime = context.beatTables[0][frame];
        event.kind = input.kind;
        event.startPosition = engine::BeatTime::fromBeats(input.startPosition);
        event.fadeOffset = engine::BeatTime::fromBeats(input.fadeOffset);
        event.fadeLength = engine::BeatTime::fromBeats(input.fadeLength);
        event.auxiliary = engine::ClipEvent::getDefaultAuxiliary();
        for (const auto& named : mNames) {
            if (!input.clip.empty() && named.second == input.clip) {
                event.target = static_cast<core::EngineObjectNode*>(const_cast<void*>(named.first));
            }
        }
        return event;
    }
    void collect(std::int64_t blockStart)
    {
        const auto& written = sequencer->getOutput();
        for (std::uint32_t index = 0; index < written.getCount(); ++index) {
            events.push_back(describe(written[index], blockStart));
        }
        const auto& playing = sequencer->getAudioPlaying();
        for (std::uint32_t index = 0; index < playing.getCount(); ++index) {
            if (playing[index].time != engine::CARRIED_VALUE_TIME) {
                audioPlaying.push_back(std::to_string(blockStart + playing[index].time / 256) +
                                       (playing[index].value != 0 ? " true" : " false"));
            }
        }
        const auto& looped = sequencer->getLoops();
        for (std::uint32_t index = 0; index < looped.getCount(); ++index) {
            char text[64];
            std::snprintf(text, sizeof text, "%lld ClipLooped %d beat=%g%s",
                          static_cast<long long>(blockStart + looped[index].time / 256), looped[index].value,
                          inBeats(looped[index].beatTime.getRaw()), looped[index].isArrangement ? " arr" : "");
            loops.emplace_back(text);
        }
    }

    CoreModel mModel;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mObjects;
    base::core::SmartPtr<orrery::core::ModelObject> mTimelineObject;
    std::vector<std::unique_ptr<core::EngineObjectNode>> mLauncherNodes;
    std::unique_ptr<core::EngineObjectNode> mTimelineNode;
    std::map<const void*, std::string> mNames;
    engine::EventOutport mInput{std::make_unique<engine::EventBuffer<engine::ClipEvent>>(64)};
};

} // namespace kst::sequencer_test
