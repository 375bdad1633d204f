// engine/sequencer/tests/NoteLaneFixture.h — what the note lane's tests share: a transport that fills the block
// context as the transport node does (a constant tempo, per-sample beat tables, a groove accent), an instrument or
// audio clip's content node made from the core module's objects, playback events written as the front end writes
// them, and a lane played block by block whose note events are gathered with their times in the whole run.
#pragma once

#include "engine/sequencer/tests/CoreModel.h"

#include "engine/sequencer/AudioNoteLane.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/PlaybackEvents.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/AudioNoteClipContentTimeline.h"
#include "engine/model/core/InstrumentNoteClipContentTimeline.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/NoteEvent.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace kst::sequencer_test {

constexpr std::int64_t WHOLE_BEAT = std::int64_t{1} << 32;

/// Fills one block's context after another at a constant tempo, from a transport position of its own.
class BlockTransport {
public:
    static constexpr std::uint32_t MAX_FRAMES = 1024;

    explicit BlockTransport(double bpm = 120.0, double rate = 48000.0, std::int64_t position = 7 * WHOLE_BEAT)
        : mIncrement(static_cast<std::int64_t>(bpm / 60.0 / rate * 4294967296.0)), mPosition(position)
    {
        mTempo.assign(MAX_FRAMES, bpm);
        mIncrements.assign(MAX_FRAMES + 1, mIncrement);
        mAccent.assign(MAX_FRAMES, 0.0f);
        mRunBeats.reserve(std::size_t{1} << 17);
        mContext.sampleRate = rate;
        mContext.inverseSampleRate = 1.0 / rate;
        mContext.secondsPerBeat = 60.0 / bpm;
    }

    /// The next block of frames; the flags say what happened in it.
    const engine::Context& next(std::uint32_t frames, bool started = false, bool stopped = false)
    {
        mBlockStart += mContext.blockFrames;
        std::int64_t passed = 0;
        for (std::uint32_t i = 0; i <= frames; ++i) {
            mPlay[i] = engine::BeatTime::fromRaw(mPosition + passed);
            mIncrements[i] = mIncrement + rise * (mBlockStart + i);
            if (i < frames) {
                // Kept within the room made at the start: the audio threads of tests make no heap call.
                if (mRunBeats.size() < mRunBeats.capacity()) {
                    mRunBeats.push_back(mPosition + passed - mRunOrigin);
                }
                passed += mIncrements[i];
            }
        }
        engine::Context& context = mContext;
        context.blockFrames = frames;
        context.beatTableFrames = frames;
        context.beatPositions[0] = context.beatPositions[1] = mPlay[0];
        context.beatTables[0] = context.beatTables[1] = mPlay;
        context.tempo = mTempo.data();
        context.playing = !stopped;
        context.mHasStarted = started;
        context.mHasStopped = stopped;
        context.mBeatIncrementPerSample = mIncrements.data();
        context.mBeatIncrementSum = passed;
        context.mGrooveAccentPerSample = mAccent.data();
        context.mGrooveShuffleRate = shuffleRate;
        context.mGrooveShuffleAmount = shuffleAmount;
        context.mEndBeatTime = mPosition + passed;
        mPosition += passed;
        return context;
    }

    /// Counts the samples of a new run from the next block on; the position goes on.
    void restart()
    {
        mBlockStart = 0;
        mContext.blockFrames = 0;
        mRunOrigin = mPosition;
        mRunBeats.clear();
    }

    /// The beats of one sample.
    std::int64_t getIncrement() const { return mIncrement; }
    /// The sample of the run that the block last given begins with.
    std::int64_t getBlockStart() const { return mBlockStart; }
    /// The first sample of the run whose beat (counted from the run's start) reaches beat, at a steady tempo.
    std::int64_t sampleOf(std::int64_t beat) const { return (beat + mIncrement - 1) / mIncrement; }
    /// The same among the samples the run played so far, whatever the tempo did; -1 when none reached it.
    std::int64_t playedSampleOf(std::int64_t beat) const
    {
        const auto found = std::lower_bound(mRunBeats.begin(), mRunBeats.end(), beat);
        return found == mRunBeats.end() ? -1 : found - mRunBeats.begin();
    }

    std::vector<float> mAccent;
    /// Beats per sample added to the increment with every sample of the run: a rising tempo.
    std::int64_t rise = 0;
    double shuffleRate = 0.0;
    double shuffleAmount = 0.0;

private:
    std::int64_t mIncrement;
    std::int64_t mPosition;
    std::int64_t mRunOrigin = mPosition;
    std::vector<std::int64_t> mRunBeats;
    std::int64_t mBlockStart = 0;
    engine::Context mContext;
    engine::BeatTime mPlay[MAX_FRAMES + 1];
    std::vector<double> mTempo;
    std::vector<std::int64_t> mIncrements;
};

/// A playback event as the front end writes it.
inline core::PlaybackEvent playbackEvent(std::uint8_t kind, std::int64_t time, std::uint8_t channel,
                                         std::uint8_t key, float value, float rate = 0.0f,
                                         std::uint8_t expression = 0, std::uint16_t flags = 0)
{
    core::PlaybackEvent event{};
    event.time = time;
    event.kind = kind;
    event.channel = channel;
    event.key = key;
    event.value = value;
    event.rate = rate;
    event.expression = expression;
    event.flags = flags;
    return event;
}

/// A note event of the run: its time counted from the run's first sample (24.8).
struct Emitted {
    std::int64_t time;
    std::int32_t kind;
    std::int32_t channel;
    std::int32_t key;
    float value;
    std::int32_t ramp;

    bool operator==(const Emitted& other) const
    {
        return time == other.time && kind == other.kind && channel == other.channel && key == other.key &&
               value == other.value && ramp == other.ramp;
    }
};

inline std::ostream& operator<<(std::ostream& stream, const Emitted& event)
{
    return stream << "{sample " << (event.time >> 8) << ", kind " << event.kind << ", " << event.channel << "/"
                  << event.key << ", " << event.value << ", ramp " << event.ramp << "}";
}

class NoteLaneFixture : public ::testing::Test {
protected:
    NoteLaneFixture()
    {
        core::installAnalysisNodeFactories();
    }
    ~NoteLaneFixture() override
    {
        mObjects.clear();
        mNodes.clear();
    }

    /// A clip content's node with its cue markers and play-position helper, built from the model's objects.
    core::NoteClipContentTimelineNode& makeContent(bool instrument = true)
    {
        base::core::SmartPtr<orrery::core::ModelObject> object = mModel.make(
            instrument ? "instrument_note_clip_content_timeline" : "audio_note_clip_content_timeline");
        orrery::core::replaceValue<core::ClipContentTimelineClass::CueMarkerTimelineRelationshipDefinition>(
            *object, mModel.make("clip_cue_marker_timeline").get());
        orrery::core::replaceValue<core::NoteClipContentTimelineClass::EngineSharedMemoryHelperRelationshipDefinition>(
            *object, mModel.make("engine_shared_memory_helper").get());
        mObjects.push_back(object);
        mNodes.emplace_back(dynamic_cast<core::EngineObject&>(*object).createNode<core::EngineObjectNode>());
        return dynamic_cast<core::NoteClipContentTimelineNode&>(*mNodes.back());
    }

    /// Installs events (sorted by time, stably) as the node's new list, every audio start bound to the media
    /// item of reference (none without); the replaced list goes with the message.
    static void setEvents(core::NoteClipContentTimelineNode& node, std::vector<core::PlaybackEvent> events,
                          const orrery::core::ModelObject* reference = nullptr)
    {
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.time < b.time; });
        std::vector<core::PlaybackBinding> bindings;
        for (std::size_t index = 0; index < events.size(); ++index) {
            if (events[index].kind == core::PlaybackEvent::AUDIO_START) {
                bindings.push_back({index, reference, nullptr});
            }
        }
        std::vector<std::uint8_t> bytes(events.size() * core::PlaybackEvent::SIZE);
        if (!events.empty()) {
            std::memcpy(bytes.data(), events.data(), bytes.size());
        }
        core::PlaybackEventsMessage message(core::PlaybackEventList::fromBytes(bytes, bindings));
        node.handleMessage(core::NoteClipContentTimelineNode::PLAYBACK_EVENTS_MESSAGE, &message);
    }

    static void sendMessage(core::NoteClipContentTimelineNode& node, std::uint32_t id,
                            const std::function<void(engine::Arguments&)>& fill)
    {
        engine::Arguments arguments;
        fill(arguments);
        node.handleMessage(id, &arguments);
    }

    /// Runs one block: body plays it (beginBlock comes first, flushPending last); the lane's note events join
    /// mEmitted with their times in the run.
    void block(core::AudioNoteLane& lane, std::uint32_t frames, const std::function<void(const engine::Context&)>& body,
               bool started = false, bool stopped = false)
    {
        const engine::Context& context = mTransport.next(frames, started, stopped);
        lane.beginBlock(context, mGain);
        body(context);
        lane.flushPending(context);
        const auto* buffer = lane.getNoteOutport().getEvents<engine::NoteEvent>();
        for (std::uint32_t index = 0; index < buffer->getCount(); ++index) {
            const engine::NoteEvent& event = (*buffer)[index];
            mEmitted.push_back({mTransport.getBlockStart() * 256 + event.time, event.eventType, event.channel,
                                event.key, event.value, event.rampFrames});
        }
    }

    /// Loads content into lane and plays it from content position 0 over blocks of the sizes given (cycled), each
    /// block in spans split at the sample offsets of splits (cycled) that fall inside it, until frames.
    void play(core::AudioNoteLane& lane, core::NoteClipContentTimelineNode& content, std::int64_t frames,
              const std::vector<std::uint32_t>& sizes, const std::vector<std::uint32_t>& splits = {},
              const std::function<void(const engine::Context&)>& afterBlock = nullptr,
              const std::function<void()>& afterLocate = nullptr)
    {
        lane.loadClip(&content, dynamic_cast<core::InstrumentNoteClipContentTimelineNode*>(&content) != nullptr, {});
        mTransport.restart();
        std::size_t blockIndex = 0;
        for (std::int64_t done = 0; done < frames; ++blockIndex) {
            const std::uint32_t size = sizes[blockIndex % sizes.size()];
            const std::uint32_t split = splits.empty() ? 0 : splits[blockIndex % splits.size()] % size;
            block(lane, size, [&](const engine::Context& context) {
                if (done == 0) {
                    lane.locate(context, 0, context.beatPositions[0].getRaw(), 0, 0);
                    if (afterLocate) {
                        afterLocate();
                    }
                }
                if (split > 0) {
                    lane.processRange(context, 0, split);
                }
                lane.processRange(context, split, size);
                if (afterBlock) {
                    afterBlock(context);
                }
            }, done == 0);
            done += size;
        }
    }

    /// The events of kinds among those given.
    std::vector<Emitted> emittedOf(std::initializer_list<std::int32_t> kinds) const
    {
        std::vector<Emitted> found;
        for (const Emitted& event : mEmitted) {
            if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) {
                found.push_back(event);
            }
        }
        return found;
    }

    CoreModel mModel;
    BlockTransport mTransport;
    core::GainEventsSource mGain;
    std::vector<Emitted> mEmitted;

private:
    std::vector<std::unique_ptr<core::EngineObjectNode>> mNodes;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mObjects;
};

} // namespace kst::sequencer_test
