// engine/sequencer/tests/TrackSequencerHarness.h — what the track sequencer's tests and benchmark drive it with: a
// transport that fills the block context as the transport node does (per-sample positions, increments, tempo and
// the continuous clock, the block's sixteenth ticks in 4/4, starts, stops, jumps and recording edges), clips and a
// launcher column built from their model objects, and an owner that writes down every report and message.
#pragma once

#include "engine/sequencer/tests/CoreModel.h"

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/TrackSequencerProcessor.h"

#include "engine/model/core/AudioNoteClipContentTimeline.h"
#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/ClipContentTimeline.h"
#include "engine/model/core/ClipCueMarkerTimeline.h"
#include "engine/model/core/ClipEvent.h"
#include "engine/model/core/EnduringEvent.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/NoteOrClipEvent.h"
#include "engine/model/core/TemporalEvent.h"

#include "engine/node/TrackSequencerOwner.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/TimeSignature.h"
#include "engine/graph/TransportTick.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/GeneratedAccessors.h"

#include "base/core/MersenneTwister.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kst::sequencer_test {

constexpr double ONE_BEAT = engine::BeatTime::ONE_BEAT;

inline std::int64_t beats(double value)
{
    return engine::BeatTime::fromBeats(value).getRaw();
}

/// Blocks of a transport at 32,768 frames a second, 120 beats a minute unless a tempo curve says otherwise, so that
/// a beat is 16,384 frames and a sixteenth 4,096. Stopped at beat 0 until started. Both position tables are
/// filled: the play position, which jumps and wraps, and the song position, which does neither within a block.
class TestTransport {
public:
    // A power of two keeps 120 beats a minute exact: 2 beats a second over 32,768 frames comes to
    // 262,144 raw units a frame, with no fraction to carry. Expected frames in the tests can then
    // be worked out by plain multiplication.
    static constexpr double RATE = 32768.0;
    static constexpr std::int64_t SIXTEENTH = std::int64_t{1} << 30;

    /// The tempo at a frame counted from the first block.
    void setTempo(std::function<double(std::int64_t frame)> tempo) { mTempo = std::move(tempo); }
    // Takes effect at the first frame of the next block, where the request is cleared; while
    // already playing it changes nothing.
    void start() { mStartNext = true; }
    void stop() { mStopNext = true; }
    // Holds until changed, unlike the edges given by recordStartAt and recordStopAt; a test that
    // wants recording to begin at a given frame has to set both.
    void setRecording(bool recording) { mRecording = recording; }
    /// In the next block: the position jumps at frame to beats (a locate when stopped).
    void jump(std::int32_t frame, double toBeats) { mJump = {frame, beats(toBeats)}; }
    /// In the next block: the loop [startBeats, endBeats) wraps at frame to its start.
    void wrap(std::int32_t frame, double startBeats, double endBeats)
    {
        // A wrap is a jump that also fills in the loop's bounds. Nothing checks that the position
        // has reached endBeats at frame, so the caller picks the two to match. The frame must lie
        // inside the next block, because a pending jump is dropped after that block whether or not
        // its frame came up.
        jump(frame, startBeats);
        mWrap = {beats(startBeats), beats(endBeats)};
    }
    // Counted from the start of the next block and good for that block alone; afterwards the edge
    // goes back to -1, which stands for no edge.
    void recordStartAt(std::int32_t frame) { mRecordStart = frame; }
    void recordStopAt(std::int32_t frame) { mRecordStop = frame; }
    void setPreRoll(bool preRoll) { mPreRoll = preRoll; }
    bool isPlaying() const { return mPlaying; }
    // Counts on while stopped, so it is elapsed time and not the play position; the tests place
    // their actions by it.
    std::int64_t getFrame() const { return mFrame; }

    /// The next block's context, valid until the next call.
    const engine::Context& next(std::uint32_t frames)
    {
        // Both edges compare the requests with the previous block's playing state, so they are
        // read before mPlaying changes.
        const bool started = mStartNext && !mPlaying;
        const bool stopped = mStopNext && mPlaying;
        mPlaying = (mPlaying || mStartNext) && !mStopNext;
        mStartNext = mStopNext = false;
        // The position tables have one entry more than the block has frames, for the position
        // reached after the last frame. The increments have one per frame and stay zero while the
        // transport is stopped.
        mBeat.assign(frames + 1, 0);
        mContinuous.assign(frames + 1, 0);
        mIncrement.assign(frames, 0);
        mTempoTable.assign(frames, 0.0);
        mSong.assign(frames + 1, 0);
        mTicks.clear();
        mContext = engine::Context();
        mContext.mHasJumped = mJump.has_value();
        mContext.mHasLooped = mWrap.has_value();
        if (mWrap) {
            mContext.mLoopStart = mWrap->first;
            mContext.mLoopEnd = mWrap->second;
            mContext.mIsLoopEnabled = true;
        }
        // The song position follows the increments and ignores the block's jumps.
        std::int64_t song = mPosition;
        std::int64_t incrementSum = 0;
        if (mJump) {
            mContext.mJumpSample = mJump->first;
            mContext.mJumpToBeatTime = mJump->second;
        }
        // The position of the frame before, so that a tick on this block's first frame is reached here.
        std::int64_t last = started ? mPosition - 1 : mLastFramePosition;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            if (mJump && static_cast<std::int32_t>(frame) == mJump->first) {
                // The old position has to be noted before it is overwritten. Setting last to one
                // unit before the target lets a tick exactly on the target be written at this
                // frame, and keeps the sixteenths between the old and new positions from being
                // written as if they had been played.
                mContext.mJumpFromBeatTime = mPosition;
                mPosition = mJump->second;
                last = mPosition - 1;
            }
            const double tempo = mTempo(mFrame + frame);
            mTempoTable[frame] = tempo;
            mBeat[frame] = mPosition;
            mContinuous[frame] = mContinuousPosition;
            if (mPlaying) {
                addTicksReached(last, mPosition, frame);
                // Increments are whole raw units. The fraction cut off by floor goes into the next
                // frame, across block ends as well, so the position does not drift: an ideal step
                // of 10.25 gives 10, 10, 10, 11.
                const double increment = tempo / 60.0 / RATE * ONE_BEAT + mCarry;
                mIncrement[frame] = static_cast<std::int64_t>(std::floor(increment));
                mCarry = increment - static_cast<double>(mIncrement[frame]);
            }
            last = mPosition;
            // A jump shows in the song position from the next block on, since that block begins
            // again at mPosition. With a jump to beat 16 at frame 100, mBeat reads 16 from entry
            // 100 while mSong runs straight on.
            mSong[frame] = song;
            song += mIncrement[frame];
            incrementSum += mIncrement[frame];
            mPosition += mIncrement[frame];
            mContinuousPosition += mIncrement[frame];
        }
        // Requests hold for one block; left set, the jump would be made again in the next.
        mJump.reset();
        mWrap.reset();
        mSong[frames] = song;
        mLastFramePosition = last;
        mBeat[frames] = mPosition;
        mContinuous[frames] = mContinuousPosition;
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
        mContext.blockFrames = frames;
        mContext.playing = mPlaying;
        mContext.mHasStarted = started;
        mContext.mHasStopped = stopped;
        mContext.mIsRecording = mRecording;
        mContext.mIsInPreRoll = mPreRoll;
        mContext.mRecordStartSample = mRecordStart;
        mContext.mRecordStopSample = mRecordStop;
        mRecordStart = mRecordStop = -1;
        // The tables hold raw values read through BeatTime pointers, which rests on a BeatTime
        // being laid out as its raw 64-bit integer. Table 0 is the play position, table 1 the song
        // position.
        mContext.beatTables[0] = reinterpret_cast<const engine::BeatTime*>(mBeat.data());
        mContext.beatTables[1] = reinterpret_cast<const engine::BeatTime*>(mSong.data());
        mContext.mBeatIncrementSum = incrementSum;
        mContext.beatTableFrames = frames;
        mContext.mContinuousBeatTimePerSample = mContinuous.data();
        mContext.mBeatIncrementPerSample = mIncrement.data();
        mContext.tempo = mTempoTable.data();
        // Reads the tempo of frame 0, so a block must have at least one frame. At 120 beats a
        // minute this is 0.5.
        mContext.secondsPerBeat = 60.0 / mTempoTable[0];
        mContext.mEndBeatTime = mPosition;
        mContext.mEndContinuousBeatTime = mContinuousPosition;
        mContext.timeSignature = &engine::TimeSignature::getDefault();
        mContext.ticks = mTicks.data();
        mContext.tickCount = static_cast<std::int32_t>(mTicks.size());
        mFrame += frames;
        return mContext;
    }

private:
    /// The sixteenths in (before, at], each at frame.
    void addTicksReached(std::int64_t before, std::int64_t at, std::uint32_t frame)
    {
        // The first grid point after before. Integer division rounds toward zero, which is right
        // from 0 upward: 0 gives SIXTEENTH, so a tick already written at 0 is not repeated.
        std::int64_t grid = (before / SIXTEENTH + 1) * SIXTEENTH;
        // Below zero that rounding lands one step too far. A start at position 0 passes -1, which
        // first gives SIXTEENTH and is moved back to 0, so the tick at beat 0 is written on the
        // first frame.
        if (before < 0 && before % SIXTEENTH != 0) {
            grid -= SIXTEENTH;
        }
        for (; grid <= at; grid += SIXTEENTH) {
            engine::TransportTick tick;
            const std::int64_t sixteenths = grid / SIXTEENTH;
            tick.beatTime = engine::BeatTime::fromRaw(grid);
            // Counted from zero, with 16 sixteenths to a measure: sixteenth 21 is measure 1, beat
            // 1, tick 1.
            tick.measure = static_cast<std::int32_t>(sixteenths / 16);
            tick.beat = static_cast<std::int16_t>(sixteenths / 4 % 4);
            tick.tick = static_cast<std::int16_t>(sixteenths % 4);
            // The frame sits above 32 fraction bits, which stay zero: a tick is put on the first
            // frame at or past its grid point, even when the point falls between two frames.
            tick.sampleOffset = static_cast<std::int64_t>(frame) << 32;
            mTicks.push_back(tick);
        }
    }

    std::function<double(std::int64_t)> mTempo = [](std::int64_t) { return 120.0; };
    engine::Context mContext;
    std::vector<std::int64_t> mBeat;
    std::vector<std::int64_t> mContinuous;
    std::vector<std::int64_t> mIncrement;
    std::vector<std::int64_t> mSong;
    std::vector<double> mTempoTable;
    std::vector<engine::TransportTick> mTicks;
    std::int64_t mPosition = 0;
    // Position at the last frame written, the lower bound for the ticks of the next block's first
    // frame.
    std::int64_t mLastFramePosition = 0;
    std::int64_t mContinuousPosition = 0;
    std::int64_t mFrame = 0;
    double mCarry = 0.0;
    std::optional<std::pair<std::int32_t, std::int64_t>> mJump;
    std::optional<std::pair<std::int64_t, std::int64_t>> mWrap;
    std::int32_t mRecordStart = -1;
    std::int32_t mRecordStop = -1;
    bool mPlaying = false;
    bool mStartNext = false;
    bool mStopNext = false;
    bool mRecording = false;
    bool mPreRoll = false;
};

/// What a clip is made with; beats for times, the document's names for the enumerations.
struct ClipSetup {
    bool audio = true;
    bool looped = true;
    double loopStart = 0.0;
    double loopLength = 4.0;
    double playStart = 0.0;
    double playEnd = 4.0;
    // These three are looked up by name in the model's enumerations when the clip is made, so they
    // must be spelt as they are there.
    const char* quantization = "default";
    const char* mode = "play_with_quantization";
    const char* followAction = "stop";
    double followActionDelay = 0.0;
    bool fromLoopStart = false;
    std::uint32_t timeSignature = engine::TimeSignatureWord::NONE;
    /// An audio clip's content only; the model's default.
    double loopFadeTime = 0.02;
};

namespace clip_model {

template <typename Definition>
void link(orrery::core::ModelObject& object, orrery::core::ModelObject& target)
{
    orrery::core::replaceValue<Definition>(object, &target);
}
template <typename Definition>
void setDouble(orrery::core::ModelObject& object, double value)
{
    Definition::in(*object.getClassDefinition()).setValueSilently(object, value);
}
template <typename Definition>
void setEnum(orrery::core::ModelObject& object, const char* name)
{
    // The name must exist in the attribute's enumeration, because the value found is dereferenced
    // at once.
    auto& definition = Definition::in(*object.getClassDefinition());
    definition.setValueSilently(
        object, definition.getEnumDefinition()->findValueByName(base::core::String(name))->getEnumValue());
}

} // namespace clip_model

/// A clip's model object made as the reader makes one, with its content, cue markers and settings; no node yet.
inline base::core::SmartPtr<orrery::core::ModelObject> makeClipObject(const CoreModel& model, const ClipSetup& setup)
{
    using namespace clip_model;
    const auto clip = model.make(setup.audio ? "audio_note_clip_event" : "instrument_note_clip_event");
    const auto content =
        model.make(setup.audio ? "audio_note_clip_content_timeline" : "instrument_note_clip_content_timeline");
    const auto markers = model.make("clip_cue_marker_timeline");
    const auto loop = model.make("loop_region");
    const auto start = model.make("start_marker");
    const auto stop = model.make("stop_marker");
    setDouble<core::TemporalEventClass::TimeAttributeDefinition>(*loop, setup.loopStart);
    setDouble<core::EnduringEventClass::DurationAttributeDefinition>(*loop, setup.loopLength);
    setDouble<core::TemporalEventClass::TimeAttributeDefinition>(*start, setup.playStart);
    setDouble<core::TemporalEventClass::TimeAttributeDefinition>(*stop, setup.playEnd);
    core::CueMarkerTimelineClass::IsLoopEnabledAttributeDefinition::in(*markers->getClassDefinition())
        .setValueSilently(*markers, setup.looped);
    link<core::CueMarkerTimelineClass::LoopRegionRelationshipDefinition>(*markers, *loop);
    link<core::ClipCueMarkerTimelineClass::StartMarkerRelationshipDefinition>(*markers, *start);
    link<core::ClipCueMarkerTimelineClass::StopMarkerRelationshipDefinition>(*markers, *stop);
    link<core::ClipContentTimelineClass::CueMarkerTimelineRelationshipDefinition>(*content, *markers);
    core::ClipContentTimelineClass::TimeSignatureAttributeDefinition::in(*content->getClassDefinition())
        .setValueSilently(*content, static_cast<std::int32_t>(setup.timeSignature));
    // The loop fade attribute belongs to the audio content class, so instrument content is left
    // alone.
    if (setup.audio) {
        setDouble<core::AudioNoteClipContentTimelineClass::LoopFadeTimeAttributeDefinition>(*content,
                                                                                          setup.loopFadeTime);
    }
    link<core::NoteOrClipEventClass::ContentTimelineRelationshipDefinition>(*clip, *content);
    setEnum<core::ClipEventClass::LaunchQuantizationAttributeDefinition>(*clip, setup.quantization);
    setEnum<core::ClipEventClass::LaunchModeAttributeDefinition>(*clip, setup.mode);
    setEnum<core::ClipEventClass::FollowActionAttributeDefinition>(*clip, setup.followAction);
    setDouble<core::ClipEventClass::FollowActionDelayAttributeDefinition>(*clip, setup.followActionDelay);
    core::ClipEventClass::UseLoopStartAsQuantizationReferenceAttributeDefinition::in(*clip->getClassDefinition())
        .setValueSilently(*clip, setup.fromLoopStart);
    return clip;
}

/// Writes down, as lines, everything the sequencer tells its owner.
class RecordingOwner final : public core::TrackSequencerOwner {
public:
    explicit RecordingOwner(std::function<std::string(const void*)> nameOf) : mNameOf(std::move(nameOf)) {}

    void appendLaunchReport(std::int32_t time, std::int32_t kind,
                            core::EngineObjectInterface* object) noexcept override
    {
        lines.push_back("report " + std::to_string(kind) + " " + mNameOf(object) + " @" + std::to_string(time));
    }
    core::LauncherStatus& getLauncherStatus() noexcept override { return status; }
    void sendMessageToModel(std::uint32_t messageId, engine::Arguments* arguments) noexcept override
    {
        std::string line = "message " + std::to_string(messageId);
        // The first argument alone goes into the line, as a bool or else as the name of an engine
        // object; a message without arguments is just its number. Examples are "message 23 true",
        // "message 22 -" and "message 25".
        if (arguments != nullptr && arguments->getCount() > 0) {
            line += arguments->getTag(0) == engine::Arguments::BOOL
                        ? (arguments->getBool(0) ? " true" : " false")
                        : " " + mNameOf(arguments->getEngineObject(0));
        }
        lines.push_back(line);
        // The owner takes over the arguments and frees them after the line has been built from
        // them; deleting null does nothing.
        delete arguments;
    }
    const core::EngineObjectNode* getLauncherSlots() const noexcept override { return slots; }
    base::core::MersenneTwister* getRandomGenerator() noexcept override { return &random; }
    const engine::TimeSignature* getCurrentTimeSignature() const noexcept override
    {
        return timeSignature ? &*timeSignature : nullptr;
    }
    void followLauncherTimeSignature(const engine::TimeSignature& signature, std::int32_t) noexcept override
    {
        followed.push_back(signature);
        timeSignature = signature;
    }

    std::vector<std::string> lines;
    core::LauncherStatus status;
    const core::EngineObjectNode* slots = nullptr;
    // A fixed seed, so random choices come out the same in each run.
    base::core::MersenneTwister random{5489u};
    std::optional<engine::TimeSignature> timeSignature;
    std::vector<engine::TimeSignature> followed;

private:
    std::function<std::string(const void*)> mNameOf;
};

/// Clips by name, a launcher column, the sequencer and its owner. Nodes go before their objects.
class TrackSequencerRig {
public:
    // The owner's lambda captures this before mClips and mColumnNode are built, so no name may be
    // asked for until they exist. The sequencer therefore gets its owner in the body.
    TrackSequencerRig()
        : owner([this](const void* thing) { return nameOf(thing); }),
          sequencer(engine::ProcessorPortLayout{0, {}, {core::ClipEventSequencerProcessor::CLIP_EVENT_CODE}})
    {
        sequencer.setTrackOwner(&owner);
    }
    // Order matters: the slots let go of their clips, the column node goes, then the clip nodes.
    // The body runs before the members are destroyed, so the model objects are still there while
    // their nodes are deleted.
    ~TrackSequencerRig()
    {
        if (mColumnNode != nullptr) {
            for (std::size_t index = 0; index < mColumnNode->getSlots().size(); ++index) {
                setSlotClip(*slot(index), nullptr);
            }
            delete mColumnNode;
        }
        for (auto& clip : mClips) {
            delete clip.second.node;
        }
    }
    // A copy's owner would go on naming through the first rig, and two destructors would delete
    // the same nodes.
    TrackSequencerRig(const TrackSequencerRig&) = delete;
    TrackSequencerRig& operator=(const TrackSequencerRig&) = delete;

    /// A clip made as the reader makes one, with its content, cue markers and settings; its node made from it.
    core::ClipEventNode& clip(const std::string& name, const ClipSetup& setup = {})
    {
        const Object clip = makeClipObject(mModel, setup);
        auto* node = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(clip.get()));
        // Names must be unique within a rig: a second clip of the same name would overwrite the
        // pointer through which the destructor frees the first node.
        mClips[name] = {clip, node};
        return *node;
    }
    // "-" is no clip, matching what nameOf prints for null, so a stop request can be scripted as a
    // launch of "-". Other names must be in the map, or at() throws.
    core::ClipEventNode* node(const std::string& name) { return name == "-" ? nullptr : mClips.at(name).node; }
    orrery::core::ModelObject& object(const std::string& name) { return *mClips.at(name).object; }

    /// The launcher column: one slot per word of the layout, "_" for an empty one, else a clip's name.
    void column(const std::string& layout)
    {
        mColumn = mModel.make("matrix_track_slots");
        auto& slots = dynamic_cast<core::MatrixTrackSlots&>(*mColumn);
        std::vector<std::string> names;
        std::string word;
        // The added space ends the last word, which would otherwise not be taken up.
        for (char character : layout + " ") {
            if (character != ' ') {
                word += character;
            } else if (!word.empty()) {
                slots.insertIntoSlots(mModel.make("matrix_slot").get(), slots.getSlotsCount());
                names.push_back(word);
                word.clear();
            }
        }
        // The node is made once the model object has its slots, one per word; clips are then put
        // in by index. The clips named must have been made before this call.
        mColumnNode = dynamic_cast<core::EngineObject&>(*mColumn).createNode<core::MatrixTrackSlotsNode>();
        for (std::size_t index = 0; index < names.size(); ++index) {
            setSlotClip(*mColumnNode->getSlots().at(index), names[index] == "_" ? nullptr : node(names[index]));
        }
        // The sequencer reaches the column through its owner, and follow actions pick their clips
        // from it.
        owner.slots = mColumnNode;
    }
    core::MatrixSlotNode* slot(std::size_t index) const { return mColumnNode->getSlots().at(index); }
    // Hands the clip over by the slot node's message, leaving the slot's model object alone; null
    // empties the slot.
    static void setSlotClip(core::MatrixSlotNode& slot, core::EngineObjectNode* clip)
    {
        engine::Arguments arguments;
        arguments.addEngineObject(clip);
        slot.handleMessage(core::MatrixSlotNode::CLIP_MESSAGE, &arguments);
    }

    /// Runs one block and appends its events as lines "frame Kind target beat=… start=… fade=offset/length".
    void run(std::uint32_t frames)
    {
        // Must be read before the transport moves on: describe adds an event's offset within the
        // block to it.
        mFrameBefore = transport.getFrame();
        const engine::Context& context = transport.next(frames);
        sequencer.processf(&context);
        const auto& written = sequencer.getEvents();
        for (std::uint32_t index = 0; index < written.getCount(); ++index) {
            events.push_back(describe(written[index]));
        }
    }
    /// Blocks until the transport's frame reaches frame.
    void runUntil(std::int64_t frame, std::uint32_t frames = 1024)
    {
        while (transport.getFrame() < frame) {
            // The last block is cut short so that the run ends exactly at frame, and whatever the
            // test requests next falls there.
            run(static_cast<std::uint32_t>(std::min<std::int64_t>(frames, frame - transport.getFrame())));
        }
    }

    std::string describe(const engine::ClipEvent& event) const
    {
        // Indexed by the event's kind, so the order has to follow engine::ClipEvent::Kind.
        static const char* const KINDS[] = {"LaunchClip", "StopClip", "StartLoopPass", "EndLoopPass", "ClipLooped",
                                            "StartArrangement", "StopArrangement", "ArrangementLaunched",
                                            "LocateArrangement", "StartSlotRecording", "StopSlotRecording",
                                            "ClipTimingChanged", "ClipStartReached", "FadeOutClip"};
        char text[256];
        // Event times count 256ths of a frame: 25,600 in a block that began at 8,192 prints as
        // 8292. Positions are printed in beats, rounded to four places.
        std::snprintf(text, sizeof text, "%lld %s %s beat=%.4f start=%.4f fade=%.4f/%.4f%s",
                      static_cast<long long>(mFrameBefore + event.time / 256), KINDS[event.kind],
                      nameOf(event.target).c_str(), static_cast<double>(event.beatTime.getRaw()) / ONE_BEAT,
                      static_cast<double>(event.startPosition.getRaw()) / ONE_BEAT,
                      static_cast<double>(event.fadeOffset.getRaw()) / ONE_BEAT,
                      static_cast<double>(event.fadeLength.getRaw()) / ONE_BEAT, event.isArrangement ? " arr" : "");
        return text;
    }

    std::string nameOf(const void* thing) const
    {
        if (thing == nullptr) {
            return "-";
        }
        for (const auto& clip : mClips) {
            // A clip is known by its node or by its model object, which reports hand over as an
            // EngineObjectInterface. The cast is needed because that base can have another address
            // than the pointer held in the map.
            if (clip.second.node == thing ||
                static_cast<const void*>(dynamic_cast<core::EngineObjectInterface*>(clip.second.object.get())) ==
                    thing) {
                return clip.first;
            }
        }
        if (mColumnNode != nullptr) {
            for (std::size_t index = 0; index < mColumnNode->getSlots().size(); ++index) {
                if (mColumnNode->getSlots().at(index) == thing) {
                    return "slot" + std::to_string(index);
                }
            }
        }
        return "?";
    }

    std::vector<std::string> events;
    TestTransport transport;
    // Declared before the sequencer, so it outlives the sequencer that points to it.
    RecordingOwner owner;
    core::TrackSequencerProcessor sequencer;

private:
    using Object = base::core::SmartPtr<orrery::core::ModelObject>;

    // The object is held by a smart pointer, while the node is a bare pointer that the rig's
    // destructor deletes.
    struct Clip {
        Object object;
        core::ClipEventNode* node;
    };

    CoreModel mModel;
    std::map<std::string, Clip> mClips;
    base::core::SmartPtr<orrery::core::ModelObject> mColumn;
    core::MatrixTrackSlotsNode* mColumnNode = nullptr;
    std::int64_t mFrameBefore = 0;
};

} // namespace kst::sequencer_test
