// engine/transport/TransportNodes.h — the nodes of the transport, the metronome and the MIDI clock and timecode
// senders. The transport node advances musical time once per block: it turns the tempo (of the tempo value atom,
// of a MIDI clock or of an Ableton Link session) into a beat position for every sample, exactly (the increment of
// each sample is the integer quotient of tempo × 2^32 by rate × 60, the remainder carried on, so a constant tempo
// never drifts), wraps at the loop, honours start and stop, pre-roll, punch-in and punch-out, queued arranger
// launches and the stop-after duration, lists the block's grid ticks and fills the transport section of the block
// context, which every sequencer reads. Asked to start or stop, it leaves the start or stop to the audio device,
// which performs it at once or, when it leads the transport (JACK), once its own transport moves; the node tells
// its object of every start and stop so performed.
//
// Document thread while built and destroyed; audio thread once in the graph (and the document thread while it
// renders offline and the audio thread leaves the project alone).
#pragma once

#include "engine/transport/Groove.h"

#include "engine/audio_io/DeviceTransport.h"
#include "engine/node/ComponentNode.h"

#include "engine/dsp/AlignedArray.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/TimeSignature.h"
#include "engine/graph/TransportTick.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {
class AudioBuffer;
struct Context;
}

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class CueMarkerTimelineNode;
class EngineSharedMemoryHelperNode;
class LinkTransportFace;
class MetronomeProcessor;
class MidiClockSlaveComponentNode;
class SendAudioSourceNode;
class TimeSignatureValueAtomNode;
class TransportAutomationLanesProcessor;
class ValueAtomNode;

/// The node of "transport" (and of the file browser's preview transport): the project's play position and tempo.
class TransportNode final : public ComponentNode, public preferences::DeviceTransport {
public:
    /// Frames of a block, and so entries of the per-sample tables and ticks a block can have.
    static constexpr std::uint32_t MAX_BLOCK_FRAMES = 1024;
    static constexpr std::uint32_t MAX_TICKS = 1024;
    /// The tempo without a tempo value atom; the first block's tempo, 110, or 120 for the preview transport.
    static constexpr double DEFAULT_TEMPO = 120.0;
    static constexpr double FIRST_BLOCK_TEMPO = 110.0;
    static constexpr double PREVIEW_FIRST_BLOCK_TEMPO = 120.0;
    /// The slowest tempo the transport runs at, the slowest Ableton Link takes: a source that gives less (0, below
    /// 0, not a number, a value type whose range is 0) still moves the position, so a render until a beat ends.
    static constexpr double MIN_TEMPO = 20.0;
    /// The no-position marker: −1 beat.
    static constexpr std::int64_t NONE = static_cast<std::int64_t>(0xFFFFFFFF00000000ull);

    /// Sync modes: the document's own tempo, the MIDI clock, Ableton Link.
    static constexpr std::int32_t SYNC_HOST = 0;
    static constexpr std::int32_t SYNC_MIDI_CLOCK = 1;
    static constexpr std::int32_t SYNC_LINK = 2;
    /// Run states: stopped, waiting for Link to reach the start point, playing.
    static constexpr std::int32_t STOPPED = 0;
    static constexpr std::int32_t WAITING_FOR_LINK = 1;
    static constexpr std::int32_t PLAYING = 2;

    // The object's messages to the node.
    static constexpr std::uint32_t PLAYBACK_START_TIME_MESSAGE = 0;            // BeatTime
    static constexpr std::uint32_t PLAYBACK_START_TIME_IN_SECONDS_MESSAGE = 1; // double
    static constexpr std::uint32_t STOP_AFTER_DURATION_MESSAGE = 2;            // double, beats
    static constexpr std::uint32_t LOOP_START_TIME_IN_SECONDS_MESSAGE = 3;     // double
    /// Stop, when playing (no arguments).
    static constexpr std::uint32_t STOP_REQUEST_MESSAGE = 4;
    /// Start: the front end answered a start request or the starting message (no arguments).
    static constexpr std::uint32_t READY_TO_START_MESSAGE = 8;
    /// The tempo map: an owned block of doubles, then their count (int32).
    static constexpr std::uint32_t TEMPO_MAP_MESSAGE = 9;
    static constexpr std::uint32_t IS_PLAYING_MESSAGE = 10;                    // bool
    static constexpr std::uint32_t RECORD_MESSAGE = 13;                        // bool
    static constexpr std::uint32_t OVERDUB_WHEN_RECORDING_MESSAGE = 14;        // bool
    static constexpr std::uint32_t OVERDUB_PLAYING_LAUNCHER_CLIPS_MESSAGE = 15; // bool
    static constexpr std::uint32_t PUNCH_IN_MESSAGE = 16;                      // bool
    static constexpr std::uint32_t PUNCH_OUT_MESSAGE = 17;                     // bool
    static constexpr std::uint32_t IS_RENDERING_MESSAGE = 18;                  // bool
    static constexpr std::uint32_t AUTOMATION_WRITE_MODE_MESSAGE = 19;         // int32
    static constexpr std::uint32_t PRE_ROLL_BARS_MESSAGE = 20;                 // int32
    static constexpr std::uint32_t WRITE_ARRANGER_AUTOMATION_MESSAGE = 21;     // bool
    static constexpr std::uint32_t WRITE_CLIP_LAUNCHER_AUTOMATION_MESSAGE = 22; // bool
    static constexpr std::uint32_t QUEUED_LAUNCH_POSITION_MESSAGE = 23;        // double (beats), bool
    static constexpr std::uint32_t SYNC_TO_HOST_MESSAGE = 25;
    static constexpr std::uint32_t SYNC_TO_MIDI_CLOCK_MESSAGE = 26;
    static constexpr std::uint32_t SYNC_TO_LINK_MESSAGE = 27;
    // The node's messages to its object.
    /// The new playback start (BeatTime): the MIDI clock's song position, or a render's start.
    static constexpr std::uint32_t POSITION_MESSAGE = 0;
    /// A transport the node follows is starting: the front end is to start this one.
    static constexpr std::uint32_t STARTING_MESSAGE = 5;
    static constexpr std::uint32_t STARTED_MESSAGE = 6;
    static constexpr std::uint32_t STOPPED_MESSAGE = 7;
    static constexpr std::uint32_t RECORDING_CHANGED_MESSAGE = 11;             // bool
    static constexpr std::uint32_t WRITE_ARRANGER_AUTOMATION_CHANGED_MESSAGE = 12; // bool
    static constexpr std::uint32_t JUMPED_TO_QUEUED_POSITION_MESSAGE = 24;

    /// Message 9: the tempo map, whole segments of eight doubles only. Once delivered it holds the map that was
    /// replaced, and frees whichever map it holds when it is destroyed, on whatever thread that is.
    class TempoMapMessage final : public engine::Arguments {
    public:
        /// Copies values (count doubles). Throws std::bad_alloc. Document thread.
        TempoMapMessage(const double* values, std::size_t count);
        ~TempoMapMessage() override;

        /// The doubles the record holds, and their count; null and 0 for none.
        const double* getValues() const noexcept { return mValues; }
        std::int32_t getCount() const noexcept { return mCount; }

    private:
        friend class TransportNode;
        double* mValues = nullptr;
        std::int32_t mCount = 0;
    };

    /// Reads the object's "transport" attributes and takes the nodes of its children; history of two seconds
    /// at the running engine's sample rate (48 kHz without one). Throws std::bad_alloc.
    explicit TransportNode(EngineObjectInterface* object, bool preview = false);
    /// As above at sampleRate; preview: the file browser's preview transport.
    TransportNode(EngineObjectInterface* object, double sampleRate, bool preview = false);
    ~TransportNode() override;

    /// The messages above; other ids are the component's. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// startPlayback, then STARTED_MESSAGE. Audio thread.
    void play() noexcept override;
    /// stopPlayback (which sends STOPPED_MESSAGE). Audio thread.
    void stop() noexcept override;
    /// Following Link with its start idle: the start requested, the node WAITING_FOR_LINK. Audio thread.
    bool waitForLinkStart() noexcept override;
    /// Sends STARTING_MESSAGE. Any thread that may send component messages.
    void announceStarting() const noexcept { tellObject(STARTING_MESSAGE); }

    // The block's steps, in the order the document node takes them. Audio thread.

    /// Advances position and tempo for the block of engineContext; outputLatency in samples.
    void processBlock(const engine::Context* engineContext, std::int32_t outputLatency) noexcept;
    /// Copies the engine context into context and writes its transport section, then clears the block's
    /// event flags and sample indices.
    void fillContext(const engine::Context* engineContext, engine::Context* context,
                     std::int32_t outputLatency) noexcept;
    /// The time-signature node's block step (its processAutomation), then the time signature in force at every
    /// sample of the block from the node's stream: its head, then each change from its sample on; without the
    /// node, the one the document last passed on.
    void fillTimeSignatures(const engine::Context& context) noexcept;
    /// Empties the block's tick list.
    void clearTicks() noexcept { mTickCount = 0; }
    /// Appends the grid ticks the block reaches to the tick list, by tick tracker 0 or 1 (each remembers the
    /// last tick it emitted). Only while playing.
    void collectTickEvents(const engine::Context* context, std::int32_t tracker) noexcept;
    /// After the tracks: publishes the audible position and the launch-quantisation phase and advances the
    /// time in seconds.
    void finishBlock(const engine::Context* context) noexcept;

    /// Plays from the playback start (before it by the pre-roll).
    void startPlayback() noexcept;
    /// Stops; sends STOPPED_MESSAGE unless the node is the preview's.
    void stopPlayback() noexcept;
    /// A render drives the transport from start (32.32): plays from there, suspending external sync, loop wraps
    /// and queued jumps. Between blocks.
    void beginRendering(engine::BeatTime start) noexcept;
    /// Before a render settles the graph: a transport that plays stops, so that the graph settles at rest and the
    /// render starts as one from a stopped transport. Between blocks.
    void prepareRendering() noexcept;
    /// The render ended: stops and puts the position and the playback start at restore; the document hears of
    /// the stop when its transport played before the render.
    void endRendering(engine::BeatTime restore) noexcept;

    /// The time signature the document's time-signature value last passed on (its start, word, bar and ticks);
    /// until it does, 4/4 from beat 0. Audio thread, or while built.
    void setDocumentTimeSignature(const engine::TimeSignature& signature) noexcept { mDocumentTimeSignature = signature; }
    /// The time-signature node's document value, or the one set above while there is no such node.
    const engine::TimeSignature& getDocumentTimeSignature() const noexcept;
    /// The node of the time-signature value; null while the transport has none.
    TimeSignatureValueAtomNode* getTimeSignatureNode() const noexcept { return mTimeSignature; }

    // Reading the last block. Audio thread (or the thread that renders offline).

    /// MAX_BLOCK_FRAMES entries, valid up to the frames of the last block filled.
    const engine::TimeSignature* getTimeSignatures() const noexcept { return mTimeSignaturePerSample.get(); }
    const engine::TransportTick* getTicks() const noexcept { return mTicks.get(); }
    std::int32_t getTickCount() const noexcept { return mTickCount; }
    /// The tempo of the last block's first sample.
    double getTempo() const noexcept { return mTempoPerSample[0]; }
    bool isPlaying() const noexcept { return mIsPlaying; }
    bool isRecording() const noexcept { return mIsRecording; }
    std::int32_t getRunState() const noexcept { return mRunState; }
    std::int32_t getSyncMode() const noexcept { return mSyncMode; }
    /// The position of the next sample to be produced (32.32).
    std::int64_t getBeatPosition() const noexcept { return mBeatTime; }
    std::int64_t getPlaybackStartBeatTime() const noexcept { return mPlaybackStartBeatTime; }
    /// The position of the last block's first sample.
    std::int64_t getBlockStartBeat() const noexcept { return mBlockFrames != 0 ? mBeatTimePerSample[0] : mBeatTime; }
    /// Seconds of a sample at the last block's rate; 0 before the first block.
    double getSecondsPerFrame() const noexcept { return mSampleRate > 0.0 ? 1.0 / mSampleRate : 0.0; }
    std::uint32_t getBlockFrames() const noexcept { return mBlockFrames; }
    /// The position at frame of the last block (frame may be the block's frames: the position after it).
    std::int64_t getBeatAtBlockFrame(std::uint32_t frame) const noexcept;
    /// The first frame of the last block whose position is at or after beat (32.32): 0 when the block starts
    /// there or later, the block's frames when no frame of it reaches beat.
    std::uint32_t getFirstBlockFrameAtOrAfter(std::int64_t beat) const noexcept;
    /// The grid origin of launch quantisation, and the transport position less the Link session's beat.
    std::int64_t getLinkOrigin() const noexcept { return mLinkOrigin; }
    /// The transport's own automation lanes processor, made with the node; no block step runs it and it has no
    /// lane yet.
    TransportAutomationLanesProcessor& getAutomationLanes() const noexcept { return *mAutomationLanes; }
    /// Per sample of the last block.
    const std::int64_t* getBeatTimePerSample() const noexcept { return mBeatTimePerSample.data(); }
    const float* getGrooveAccentPerSample() const noexcept { return mGrooveAccentPerSample.data(); }
    const engine::HistoryRing<std::int64_t>& getBeatTimeHistory() const noexcept { return mBeatTimeHistory; }

    /// The loop source: the arrangement's cue-marker timeline node, or null. The document node owns it and hands
    /// it over while it builds.
    void setCueMarkerTimelineNode(CueMarkerTimelineNode* node) noexcept { mCueMarkerTimelineNode = node; }
    CueMarkerTimelineNode* getCueMarkerTimelineNode() const noexcept { return mCueMarkerTimelineNode; }
    /// The node whose slot of two doubles receives the audible position and the launch-quantisation phase; null
    /// for none. Set while built.
    void setSharedMemorySlot(EngineSharedMemoryHelperNode* node) noexcept { mSharedMemorySlot = node; }

private:
    /// The places of the held children in mHeld.
    enum HeldNode : std::size_t {
        TEMPO,
        TIME_SIGNATURE,
        CROSSFADE,
        MIDI_CLOCK,
        LINK,
        GROOVE,
        SHARED_MEMORY,
        HELD_NODE_COUNT
    };

    void readObject();
    void takeChildNodes();
    /// The node of object when it is of Kind: owned and held by this node, initialised, at place in mHeld. A node
    /// of another kind stays its object's, untouched. Document thread, while built.
    template <class Kind>
    Kind* takeHeldNode(HeldNode place, orrery::core::ModelObject* object);
    /// Drops the held child that goes, under its place and its kind, so no block reads it again.
    void heldNodeGoes(EngineObjectNode& node) noexcept override;
    /// Copies the whole segments of values as the tempo map. Document thread.
    void replaceTempoMap(const double* values, std::size_t count);
    /// The messages without arguments; false for another id.
    bool handleControlMessage(std::uint32_t messageId) noexcept;
    void setRecord(bool record) noexcept;
    /// The stop of stopPlayback without its message.
    void stopSilently() noexcept;
    void tellObject(std::uint32_t messageId) const noexcept;
    void tellObject(std::uint32_t messageId, bool value) const noexcept;
    void tellPosition(std::int64_t position) const noexcept;
    /// The stop of message 4 and the stop-after duration: by the device, or at once while its thread is dead;
    /// either way the Link start state returns to idle.
    void requestStop() noexcept;
    /// The start of message 10 and of the MIDI clock: waits for Link where it leads, else plays.
    void requestStart() noexcept;
    void readGroove() noexcept;
    void followExternalSync(const engine::Context& context, std::int32_t outputLatency) noexcept;
    void fillTempo(const engine::Context& context, std::uint32_t frames) noexcept;
    void realignToLink(const std::int64_t* linkBeats) noexcept;
    /// The tables of a stopped transport: its position everywhere, no increment, the document's time signature.
    void fillStopped(std::uint32_t frames) noexcept;
    void stepSamples(const engine::Context& context, std::uint32_t frames, const std::int64_t* linkBeats) noexcept;
    /// A sample's step to the queued launch position; true when it jumped.
    bool jumpToQueuedLaunch(std::uint32_t sample, std::int64_t position, std::int64_t& next, std::int64_t increment,
                            const engine::TimeSignature& signature) noexcept;
    void loopAndPunch(std::uint32_t sample, std::int64_t& next, std::int64_t increment) noexcept;
    void startRecordingAt(std::uint32_t sample) noexcept;
    void stopRecordingAt(std::uint32_t sample) noexcept;
    void fillGrooveAccent(std::uint32_t frames) noexcept;
    /// The crossfade node's value for frames in the context's form; null while the node renders none.
    const engine::AudioBuffer* fillCrossfade(std::uint32_t frames) noexcept;
    void fillTimeSignatures(std::uint32_t frames) noexcept;
    void pushHistory(std::uint32_t frames) noexcept;
    /// The launch quantum Q (32.32) of the word, by the document's launch quantisation.
    static std::int64_t launchQuantum(const engine::TimeSignature& signature) noexcept;

    std::int32_t mHistoryLength;
    std::int32_t mSyncMode = SYNC_HOST;
    std::int32_t mRunState = STOPPED;
    // Children: the nodes of the transport's value atoms and components, each held (holdNode) and in mHeld at
    // its place, each also under its own kind below; null where the class makes none yet, or once the node went.
    std::array<EngineObjectNode*, HELD_NODE_COUNT> mHeld{};
    ValueAtomNode* mTempoNode = nullptr;
    TimeSignatureValueAtomNode* mTimeSignature = nullptr;
    ValueAtomNode* mCrossfadeNode = nullptr;
    MidiClockSlaveComponentNode* mMidiClockSlaveNode = nullptr;
    LinkTransportFace* mLink = nullptr;
    std::int64_t mPlaybackStartBeatTime = 0;
    std::int64_t mElapsedBeats = 0;
    double mPlaybackStartTimeInSeconds = 0.0;
    std::int64_t mStopAfterDuration = 0;
    std::int64_t mBeatTime = 0;
    std::int64_t mPreviousBeatTime = 0;
    std::int64_t mContinuousBeatTime = 0;
    std::int64_t mSongBeatTime = 0;
    double mTimeInSeconds = 0.0;
    double mLoopStartTimeInSeconds = 0.0;
    std::int64_t mIncrementRemainder = 0;
    std::int64_t mQueuedLaunchPosition = NONE;
    bool mQueuedLaunchIsQuantized = true;
    std::int64_t mJumpFrom = NONE;
    std::int64_t mJumpTo = NONE;
    bool mIsPlaying = false;
    bool mIsRecording = false;
    bool mOverdubWhenRecording = true;
    bool mOverdubPlayingLauncherClips = false;
    bool mRecordOnStart = false;
    bool mHasJumped = false;
    bool mHasLooped = false;
    bool mHasStarted = false;
    bool mHasStopped = false;
    bool mIsFirstBlock = true;
    bool mIsRendering = false;
    bool mPlayedBeforeRendering = false;
    bool mPunchIn = false;
    bool mPunchOut = false;
    bool mRenderingChanged = false;
    std::int32_t mPreRollBars = 0;
    std::int64_t mPreRollEnd = NONE;
    std::int32_t mPreRollEndSample = INT32_MIN;
    std::int32_t mJumpSample = -1;
    std::int32_t mRecordStartSample = -1;
    std::int32_t mRecordStopSample = -1;
    std::unique_ptr<engine::TimeSignature[]> mTimeSignaturePerSample;
    engine::AlignedArray<double> mTempoPerSample{MAX_BLOCK_FRAMES};
    engine::AlignedArray<float> mGrooveAccentPerSample{MAX_BLOCK_FRAMES};
    engine::AlignedArray<std::int64_t> mBeatTimePerSample{MAX_BLOCK_FRAMES};
    engine::AlignedArray<std::int64_t> mSongBeatTimePerSample{MAX_BLOCK_FRAMES + 1};
    engine::AlignedArray<std::int64_t> mContinuousBeatTimePerSample{MAX_BLOCK_FRAMES};
    engine::AlignedArray<std::int64_t> mBeatIncrementPerSample{MAX_BLOCK_FRAMES};
    std::unique_ptr<engine::TransportTick[]> mTicks;
    std::unique_ptr<TransportAutomationLanesProcessor> mAutomationLanes;
    /// The crossfade value node's value for the block, as the context hands it to the mixers: one channel.
    engine::AudioBuffer* mCrossfade = nullptr;
    /// The accent's cosine arguments, then its cosines.
    engine::AlignedArray<double> mAccentPhases{MAX_BLOCK_FRAMES};
    engine::AlignedArray<double> mAccentCosines{MAX_BLOCK_FRAMES};
    std::int64_t mBeatIncrementSum = 0;
    std::int32_t mTickCount = 0;
    std::int32_t mLastTick[2] = {-1, -1};
    std::int32_t mAutomationWriteMode = 0;
    bool mWriteArrangerAutomation = false;
    bool mWriteClipLauncherAutomation = false;
    bool mIsPreview = false;
    engine::HistoryRing<std::int64_t> mBeatTimeHistory;
    engine::HistoryRing<std::int64_t> mBeatIncrementHistory;
    engine::HistoryRing<std::int64_t> mContinuousBeatTimeHistory;
    engine::HistoryRing<std::uint8_t> mTransportFlagsHistory;
    engine::HistoryRing<double> mTempoHistory;
    std::int64_t mLinkOrigin = 0;
    bool mRealignToLink = false;
    /// The "tempo_map" doubles, whole segments of eight only; null for none.
    double* mTempoMap = nullptr;
    std::int32_t mTempoMapSize = 0;
    GrooveNode* mGrooveNode = nullptr;
    CueMarkerTimelineNode* mCueMarkerTimelineNode = nullptr;
    EngineSharedMemoryHelperNode* mSharedMemorySlot = nullptr;

    // Beyond the transport's own state: what a block needs of the engine and the document.
    /// The tempo value atom's value when the node was made: the tempo while its node renders none.
    double mCreationTempo = DEFAULT_TEMPO;
    engine::TimeSignature mDocumentTimeSignature = engine::TimeSignature::getDefault();
    double mSampleRate = 0.0;
    std::uint32_t mBlockFrames = 0;
    /// The block's groove values, read once per block.
    GrooveValues mGroove;
};

/// The node of "metronome": the click. Its processor runs as the node itself; its output goes to the send audio
/// source of the metronome's "output".
class MetronomeNode final : public ComponentNode {
public:
    explicit MetronomeNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
    /// Deletes the processor, and the output's node unless that node's own object queued its deletion.
    ~MetronomeNode() override;

    /// Takes the processor over and becomes its owner; while built.
    void setProcessor(MetronomeProcessor* processor) noexcept;
    /// Holds the node of the metronome's output (null for none), which sends the processor's outport 0; after
    /// setProcessor, while built.
    void setOutputNode(SendAudioSourceNode* output) noexcept;
    MetronomeProcessor* getProcessor() const noexcept { return mProcessor; }
    SendAudioSourceNode* getOutputNode() const noexcept { return mOutput; }

    /// Every message goes to the processor.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The processor's own choice, chosen and cached in the processor; none without a processor.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

private:
    MetronomeProcessor* mProcessor = nullptr;
    SendAudioSourceNode* mOutput = nullptr;
};

/// Installs the transport component's record and the node factories of the classes above; once at start-up.
void installTransportNodeFactories();

} // namespace kst::core
