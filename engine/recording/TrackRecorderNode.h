// engine/recording/TrackRecorderNode.h — the node of a track's recorder. Once per block, after the track has been
// processed, the track's node calls processRecording: the node splits the block at every event (record start and
// stop, loop and position jumps, arm and input changes, the sequencers' clip and slot events), decides at that
// frame whether a clip, a slot or an audio file starts or stops, writes the track's audio input into the file
// between the events and tells its recorder every decision as a message. The input's latency is compensated
// without a delay line: a file skips the input's recording delay at its start and takes as many frames more after
// its stop (its tail). Each new file goes to the other of the node's two writers, so one file can still be
// closing while the next one opens. Rendering offline, the node waits for the writer thread after every segment
// it wrote, so that a render faster than real time never outruns the writer.
//
// Made on the document thread with its writers; refreshed there; processRecording and the setters the track's
// node calls run on the audio thread; messages are applied between blocks.
#pragma once

#include "engine/recording/ClipRecorderNode.h"

#include "engine/node/AlignedAllocation.h"
#include "engine/node/TrackNodeLink.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/NoteEvent.h"

#include "base/core/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
class Arguments;
class AudioBuffer;
struct ClipEvent;
struct Context;
class DiscreteParameterOutport;
class EventBufferBase;
class Outport;
} // namespace engine

namespace kst::core {

class AudioSourceNode;
class DocumentNodeServices;
class EngineRecordedFileNameProviderNode;
class NoteSourceNode;
class SourceIoBusNode;
class SourceSelectorNode;
class TrackRecorder;
class TrackRecorderSampleBackgroundWriter;

class alignas(64) TrackRecorderNode final : public ClipRecorderNode, public AutomationRecorder {
public:
    /// Bits of the state word.
    enum State : std::uint16_t {
        ARRANGEMENT_RECORDING = 0x0001,
        PLAYS_ARRANGEMENT = 0x0002,
        LAUNCHER_CLIP_ON_ARRANGEMENT = 0x0004,
        ARMED = 0x0008,
        PENDING_ARMED = 0x0010,
        ARM_CHANGE_PENDING = 0x0020,
        INPUT_CHANGE_PENDING = 0x0040,
        TRACK_AUTOMATION_WRITING = 0x0080,
        LAUNCHER_AUTOMATION_WRITING = 0x0100,
        FILE_OPEN = 0x0200,
    };
    enum ClipState : std::int32_t { NO_CLIP = 0, AUDIO_CLIP = 1, INSTRUMENT_CLIP = 2 };
    /// Events the recording outport holds without growing.
    static constexpr std::uint16_t OUTPORT_CAPACITY = 32;
    /// Input note events kept for the capture: a tenth of a second back, and the block's.
    static constexpr std::uint32_t NOTE_RING_SIZE = 1024;
    /// Notes held at once per recording mode.
    static constexpr std::uint32_t HELD_NOTE_CAPACITY = 256;
    /// Automation events of one block.
    static constexpr std::uint32_t AUTOMATION_EVENT_CAPACITY = 4096;

    /// Document thread: the two writers report to recorder's file reports.
    explicit TrackRecorderNode(TrackRecorder& recorder);
    /// Waits until the writer thread has run what the writers posted. Document thread.
    ~TrackRecorderNode() override;

    // Links the track's node hands over when it wires the recorder; none is owned, each must outlive its use or
    // be replaced first. Audio thread, between blocks, or the document thread before the node is in the graph.
    /// The track's input selector and the outport of its live input (the selector's notes with those of the
    /// track's controller destination), which the capture reads while the track has a note input.
    void setInputLinks(SourceSelectorNode* inputSelector, const engine::Outport* liveInput) noexcept
    {
        mInputSelector = inputSelector;
        mLiveInput = liveInput;
    }
    SourceSelectorNode* getInputSelector() const noexcept { return mInputSelector; }
    const engine::Outport* getLiveInput() const noexcept { return mLiveInput; }
    /// The clip events of the track sequencer and of the clip sequencer's second output, read every block.
    void setSequencerEvents(const engine::EventBufferBase* trackSequencer,
                            const engine::EventBufferBase* clipSequencer) noexcept
    {
        mTrackSequencerEvents = trackSequencer;
        mClipSequencerEvents = clipSequencer;
    }
    /// The source the track has just selected (null for none); taken over at frame 0 of the next block.
    void setPendingInputSource(SourceIoBusNode* source) noexcept;
    /// The track's new "arm"; taken over at frame 0 of the next block, after a pending input change.
    void setPendingArmed(bool armed) noexcept;

    /// One block. Audio thread; waits for the writer thread only when context is not real time.
    void processRecording(const engine::Context& context) noexcept;

    /// The recording outport for a request that names no voice.
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::Outport* getVoiceOutport(std::uint32_t outportIndex, std::uint32_t voice) override;
    /// The voice count, a false event at 0 on the recording outport, and the node of the recorder's provider of
    /// file names, made on first use. Document thread.
    void refresh() override;
    /// TrackRecorder::FILE_NAME_PROVIDER_MESSAGE and TrackRecorder::SIMULATE_ERROR_MESSAGE; others the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    std::uint16_t getState() const noexcept { return mState; }
    std::int32_t getClipState() const noexcept { return mClipState; }
    /// The services of the document node that its track was placed below; null while none. Not owned: the
    /// track node sets it again whenever its group gives it a document node.
    void setDocumentNodeServices(DocumentNodeServices* services) noexcept { mDocumentNodeServices = services; }
    DocumentNodeServices* getDocumentNodeServices() const noexcept { return mDocumentNodeServices; }
    std::int32_t getSlotState() const noexcept { return mSlotState; }
    /// The writer of the newest file; -1 before the first.
    std::int32_t getCurrentWriterIndex() const noexcept { return mCurrentWriter; }
    const TrackRecorderSampleBackgroundWriter& getWriter(std::int32_t index) const noexcept
    {
        return *mWriters[index];
    }
    const engine::DiscreteParameterOutport& getRecordingOutport() const noexcept { return *mRecordingOutport; }
    /// Messages lost because no record could be had without the heap, since the node was made.
    std::uint64_t getDroppedMessageCount() const noexcept { return mDroppedMessages; }
    /// The file opens the writer had no task record or room for: those files got no frames.
    std::uint64_t getRefusedOpenCount() const noexcept { return mRefusedOpens; }
    /// Input note events the full ring could not take, note-ons a full held list could not take, and
    /// automation events beyond the block's room, since the node was made.
    std::uint64_t getDroppedNoteEventCount() const noexcept { return mDroppedNoteEvents; }
    std::uint64_t getDroppedAutomationEventCount() const noexcept { return mDroppedAutomationEvents; }

    /// A parameter's change in this block, for its end. Audio thread; never allocates (a full list drops and counts).
    void addAutomationEvent(ValueAtomNode& node, std::int32_t index, std::int32_t kind, double newValue,
                            double previousValue) noexcept override;

    /// Ids of the audio files of the process, from 1 on. Thread-safe: yes. Realtime-safe: yes.
    static std::int32_t takeAudioFileId() noexcept;

private:
    /// What ends a segment.
    enum class Event { NONE, INPUT_CHANGE, ARM_CHANGE, RECORD_STOP, RECORD_START, LOOP_JUMP, POSITION_JUMP,
                       SEQUENCER, CLIP_SEQUENCER };

    /// What a block's segments share.
    struct Block {
        const engine::Context* context;
        std::uint32_t frames;
        bool recordStartHandled = false;
        bool recordStopHandled = false;
        bool jumpHandled = false;
        std::uint32_t trackEventIndex = 0;
        std::uint32_t clipEventIndex = 0;
    };

    // The segment loop.
    /// Passes over the track sequencer's events that are not the recorder's.
    Event findSegmentEnd(Block& block, std::uint32_t start, std::uint32_t& end) const noexcept;
    void processSegment(Block& block, std::uint32_t start, std::uint32_t end) noexcept;
    void writeWarpMarkers(const Block& block, std::uint32_t start, std::uint32_t end) noexcept;
    void writeAudio(const Block& block, std::uint32_t start, std::uint32_t end) noexcept;
    void writeTails(const Block& block, std::uint32_t start, std::uint32_t end) noexcept;
    void handleEvent(Block& block, Event event, std::uint32_t frame) noexcept;
    void handleRecordStart(std::int64_t beat) noexcept;
    void handleRecordStop(std::int64_t beat) noexcept;
    void handleLoopJump(const Block& block, std::int64_t beat) noexcept;
    void handlePositionJump(const Block& block, std::int64_t beat) noexcept;
    void handleSequencerEvent(const engine::ClipEvent& event, std::int64_t beat) noexcept;
    void handleArmChange(std::int64_t beat) noexcept;
    void handleInputChange(std::int64_t beat) noexcept;
    void endBlock(const Block& block) noexcept;

    // The sub-operations.
    void startClipRecording(std::int64_t beat) noexcept;
    void startAudioClip(std::int64_t beat) noexcept;
    /// Where an audio take starts: the open file, or a new one started with startAudioFile, and the seconds the
    /// file held before the take.
    struct AudioTake {
        std::int32_t fileId;
        double seconds;
    };
    AudioTake useOrStartAudioFile() noexcept;
    /// Tells the stop of the audio take noteId (the clip's or the slot's) at position.
    void tellAudioStop(std::int32_t messageId, std::int32_t noteId, std::int64_t position) noexcept;
    void startAudioFile(std::int32_t fileId) noexcept;
    void stopClipRecording(std::int64_t beat) noexcept;
    void stopAudioClip(std::int64_t beat, bool keepFile) noexcept;
    void stopAudioFile() noexcept;
    void stopSlotRecording() noexcept;
    void startLauncherClipOnArrangement(std::int64_t start, std::int64_t fadeIn) noexcept;
    void stopLauncherClipOnArrangement(std::int64_t beat, std::int64_t fadeOut) noexcept;
    /// Tells the clip's new end, never earlier than the end told before.
    void extendClipTo(std::int64_t beat) noexcept;
    /// Ends a writer's file after its last frames.
    void closeWriter(TrackRecorderSampleBackgroundWriter& writer) noexcept;

    // The capture of notes and automation.
    struct HeldNote {
        std::int64_t runningLength;
        std::int64_t position;
        std::int32_t noteId;
    };
    struct RecordedAutomationEvent {
        double newValue;
        double previousValue;
        ValueAtomNode* target;
        std::int32_t index;
        std::int32_t kind;
    };
    void beginAutomationWriting(const engine::Context& context) noexcept;
    void takeNoteInput(const engine::Context& context) noexcept;
    void handleAutomationEvents(const engine::Context& context) noexcept;
    void handleAutomationEvent(const engine::Context& context, const RecordedAutomationEvent& event) noexcept;
    void captureSegmentNotes(const Block& block, std::uint32_t start, std::uint32_t end, std::int64_t beats) noexcept;
    void endCapture(const Block& block) noexcept;
    bool isOverdubPossible(const engine::Context& context) const noexcept;
    /// The held notes of mode; null for a mode other than the two.
    std::vector<HeldNote>* heldNotes(std::int32_t mode) noexcept;
    /// Ends every held note of mode with release velocity 0.5.
    void endHeldNotes(std::int32_t mode) noexcept;
    /// One ring entry at position (the recording's beats) and offset (beats from the segment's start).
    void recordNoteEvent(std::int32_t mode, std::int64_t position, std::int64_t offset,
                         const engine::NoteEvent& entry) noexcept;
    void finishAutomation(ValueAtomNode& atom, std::int64_t beat, bool writeClipLauncher) noexcept;

    /// Starting the arrangement's clip needs the recording on, the track armed, and the arrangement playing or
    /// no launcher clip on it.
    bool mayStartArrangementClip() const noexcept { return has(ARMED) && arrangementTakesTheClip(); }
    /// The recording is on and the arrangement playing or no launcher clip on it, armed or not.
    bool arrangementTakesTheClip() const noexcept
    {
        return has(ARRANGEMENT_RECORDING) && (has(PLAYS_ARRANGEMENT) || !hasLauncherClip());
    }
    bool isClipRecorded() const noexcept { return mClipState != NO_CLIP; }
    bool hasLauncherClip() const noexcept { return mLauncherClip != nullptr; }
    bool has(std::uint16_t bits) const noexcept { return (mState & bits) == bits; }
    double secondsInFile() const noexcept;
    void setRecording(bool recording) noexcept;
    /// The input a writer takes: the audio input's buffer when its channels are the writer's, else silence.
    const engine::AudioBuffer* inputFor(const TrackRecorderSampleBackgroundWriter& writer, std::uint32_t frames) const
        noexcept;
    /// Writes frames [start, start + count) in runs the input can serve.
    void writeFrames(TrackRecorderSampleBackgroundWriter& writer, std::uint32_t start, std::uint32_t count) noexcept;
    void waitForWriter() noexcept;

    /// A message to the recorder: fill appends its values in order. Dropped and counted without a record.
    template <typename Fill>
    void tell(std::uint32_t messageId, Fill fill) noexcept;
    void tell(std::uint32_t messageId) noexcept;

    TrackRecorder& mRecorder;
    // Links.
    SourceSelectorNode* mInputSelector = nullptr;
    const engine::Outport* mLiveInput = nullptr;
    const engine::EventBufferBase* mTrackSequencerEvents = nullptr;
    const engine::EventBufferBase* mClipSequencerEvents = nullptr;
    AudioSourceNode* mAudioInput = nullptr;
    NoteSourceNode* mNoteInput = nullptr;
    SourceIoBusNode* mPendingSource = nullptr;
    EngineRecordedFileNameProviderNode* mProviderNode = nullptr;
    DocumentNodeServices* mDocumentNodeServices = nullptr;
    std::unique_ptr<engine::DiscreteParameterOutport> mRecordingOutport;

    std::uint16_t mState = 0;
    std::int32_t mClipState = NO_CLIP;
    std::int32_t mSlotState = NO_CLIP;
    std::int32_t mOverdubState = 0;
    // Positions, 32.32 beats.
    std::int64_t mRecordingStartBeat = 0;
    std::int64_t mLastExtensionEnd = 0;
    std::int64_t mClipLength = 0;
    std::int64_t mSlotPosition = 0;
    const void* mLauncherClip = nullptr;
    std::int64_t mLauncherClipPosition = 0;
    std::int64_t mLauncherClipStart = 0;
    std::int64_t mOverdubPosition = 0;
    std::int64_t mLastClearedPosition = 0;
    std::int64_t mBeatsInFile = 0;
    std::int32_t mNextNoteId = 0;
    std::int32_t mAudioClipNoteId = 0;
    std::int32_t mAudioSlotNoteId = 0;
    /// The beat the segment's work reached: the beat before the jump for a segment that ends at one.
    std::int64_t mSegmentEndBeat = 0;
    // The block's, for the sub-operations.
    double mSampleRate = 0.0;
    std::int32_t mInputLatency = 0;

    std::unique_ptr<TrackRecorderSampleBackgroundWriter> mWriters[2];
    /// Whether a writer's file may be written: refused opens (no provider, a channel count the writer cannot
    /// take) get no frames, as the writer would end the process for the count.
    bool mWritable[2] = {false, false};
    std::int32_t mCurrentWriter = -1;
    /// What the writer thread signals when it has caught up, rendering offline.
    base::core::Semaphore mBarrier;
    std::uint64_t mDroppedMessages = 0;
    std::uint64_t mRefusedOpens = 0;
    std::uint64_t mDroppedNoteEvents = 0;
    std::uint64_t mDroppedAutomationEvents = 0;

    // The capture's lists, their room reserved in refresh.
    UnclearedSlots<engine::NoteEvent> mNoteRing;
    std::uint32_t mNoteReadIndex = 0;
    std::uint32_t mNoteWriteIndex = 0;
    std::vector<HeldNote> mHeldNotes[2];
    std::vector<RecordedAutomationEvent> mAutomationEvents;

    static inline std::atomic<std::int32_t> sLastAudioFileId{0};
};

/// Installs the node factory of "track_recorder"; once at start-up.
void installTrackRecorderNodeFactory();

} // namespace kst::core
