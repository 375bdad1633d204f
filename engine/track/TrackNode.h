// engine/track/TrackNode.h — the node of a track: one fixed graph of about thirty processors and child nodes that
// sequences the track's arrangement and launcher clips, plays them, merges the live input while the track
// monitors, runs the device chain and the strip ("mixer"), records, and reports launches to the model in the block
// they fall due. It runs while the track and every enclosing group are active; otherwise it has no process
// function, its sources offer silence and its devices and meters are cleared.
//
// The paths: clip audio (clip player → clip-audio delay → input switch while an audio input is selected) plus the
// input summation → adder → device chain → strip → track outports; live notes (selector + controller destination)
// → live-input mute (by monitoring) → sequenced merger (+ the delayed, muted sequenced notes) → MIDI parameters →
// device-input merger (+ preview notes + note destination) → device chain → device-output mute (by the strip's
// mute state) → note-output delay.
//
// Built on the document thread (constructor, refresh, initialize) before the node is published; from then on the
// audio thread alone changes it (messages, child edits, setParentIsActive). Nothing in the block allocates but the
// message records sent back to the model.
#pragma once

#include "engine/track/TrackOrTrackGroupNode.h"

#include "engine/node/SourceSelectorOwner.h"
#include "engine/node/TrackNodeLink.h"
#include "engine/node/TrackSequencerOwner.h"

#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include "base/core/MersenneTwister.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
class AudioBuffer;
class AudioSwitcherProcessor;
class DiscreteParameterOutport;
class EventOutport;
class FixedDelayProcessor;
template <typename E, typename O>
class GenericPdcDelayProcessor;
class NoteMuteProcessor;
template <typename Event>
class NoteMergeProcessor;
class AdditionProcessor22;
} // namespace engine

namespace kst::core {

class AudioDestinationNode;
class AutoMonitorProcessor;
class ClipEventNode;
class ClipSequencerProcessor;
class DeviceChainNode;
class LauncherTimeSignature;
class MidiParameterContainerNode;
class NoteDestinationNode;
class NoteLaneSequencerChain;
class NoteLedAtomNode;
class NoteObserverAtomNode;
class PreviewNotePlayerNode;
class SelectableAudioSourceNode;
class SelectableNoteSourceNode;
class SourceIoBusNode;
class SourceSelectorNode;
class Track;
class TrackAutomationLanesProcessor;
class TrackFeedbackNode;
class TrackLaneSequencerProcessor;
class TrackMixerModuleNode;
class TrackRecorderNode;
class TrackSequencerProcessor;
class VuMeterNode;

class alignas(64) TrackNode : public TrackOrTrackGroupNode,
                              public TrackNodeLink,
                              public SourceSelectorOwner,
                              public TrackSequencerOwner {
public:
    using NoteDelay = engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>;
    using ClipStateDelay = engine::GenericPdcDelayProcessor<engine::BoolEvent, engine::DiscreteParameterOutport>;

    /// Audio at or below this magnitude is silence: the chain and the strip rest.
    static constexpr float SILENCE = 1.1920929e-7f;
    /// Whether some sample of buffer exceeds SILENCE in magnitude, over frames of every channel; a constant
    /// buffer holds one value a channel. The block's activity test. Realtime-safe.
    static bool carriesAudio(const engine::AudioBuffer* buffer, std::uint32_t frames) noexcept;

    /// Child lists: the automation lanes (owned, kept in the lanes processor) and the prerequisite tracks (not
    /// owned), which the group's scheduler runs first.
    static constexpr std::uint32_t LANES_LIST = 0;
    static constexpr std::uint32_t PREREQUISITES_LIST = 1;
    /// The launch-report ring: entries, and the mask of its indices.
    static constexpr std::uint32_t REPORT_RING_SIZE = 128;
    static constexpr std::uint32_t REPORT_RING_MASK = REPORT_RING_SIZE - 1;

    /// Messages from the track's model.
    enum Message : std::uint32_t {
        /// {clip node}: launch the clip.
        LAUNCH_CLIP_MESSAGE = 0,
        /// {clip node, double beats, bool quantize}: launch the clip from that beat.
        LAUNCH_CLIP_FROM_BEAT_TIME_MESSAGE = 1,
        /// {slot node}: record into the slot.
        RECORD_INTO_SLOT_MESSAGE = 2,
        /// No values: stop the launcher.
        STOP_MESSAGE = 3,
        /// No values: back to the arrangement.
        LAUNCH_ARRANGEMENT_MESSAGE = 6,
        /// No values: the pending launch goes.
        CANCEL_PENDING_ACTION_MESSAGE = 7,
        /// {bool} "convert_pitch_bend_to_pitch_expressions"; {int32} the two ranges; {int32} the two channels.
        CONVERT_PITCH_BEND_MESSAGE = 12,
        PITCH_BEND_RANGE_UP_MESSAGE = 13,
        PITCH_BEND_RANGE_DOWN_MESSAGE = 14,
        FILTER_NOTE_CHANNEL_MESSAGE = 15,
        OVERRIDE_NOTE_CHANNEL_MESSAGE = 16,
        /// {clip node}: the launcher forgets the clip, which is about to go.
        FORGET_CLIP_MESSAGE = 17,
        /// {bool} "active".
        ACTIVE_MESSAGE = 18,
        /// Delay records from makeDelayMessage: {int32 compensation latency}; {int32 input delay, int32
        /// sequencer delay}; {int32 note-output delay}.
        COMPENSATION_LATENCY_MESSAGE = 19,
        INPUT_DELAYS_MESSAGE = 20,
        NOTE_OUTPUT_DELAY_MESSAGE = 21,
        /// No values: the document has started up; the clip player's lanes are ready.
        LANES_READY_MESSAGE = 26,
        /// {bool}: "arm", "monitor" and "auto_monitor" as the generated setters send them.
        ARM_MESSAGE = 0x400000F2,
        MONITOR_MESSAGE = 0x40000AA6,
        AUTO_MONITOR_MESSAGE = 0x40000AA7,
    };
    /// Messages to the track's model: launch reports in the block they fall due. 4 {plain pointer: the clip's
    /// model object, null for a stop}; 5 no values (a slot recording began); 8 {bool false} (back to the
    /// arrangement).
    enum ModelMessage : std::uint32_t {
        LAUNCHED_MODEL_MESSAGE = 4,
        SLOT_RECORDING_MODEL_MESSAGE = 5,
        RETURNED_TO_ARRANGEMENT_MODEL_MESSAGE = 8,
    };

    /// One launch report: time in 1/256 frames from the block's start, kind (TrackSequencerOwner's), the clip's
    /// model object or null. The object is not referenced: a clip's report leaves the ring when the launcher
    /// forgets the clip (message 17), before the clip goes.
    struct LaunchReport {
        std::int32_t time = 0;
        std::int32_t kind = 0;
        EngineObjectInterface* object = nullptr;
    };

    /// The note input settings as the model has them now; the random generator seeded from one value of the
    /// process's rand. Document thread.
    explicit TrackNode(EngineObject& object);
    /// Deletes the processors and the nodes it holds (unless their objects queued their deletion).
    ~TrackNode() override;

    // Building, document thread.
    /// Takes every part (each made on first use) and wires the fixed graph; a later refresh replaces a part
    /// whose model object now makes another node, before the node is published.
    void refresh() override;
    /// Prerequisites, input summation, adder, both note destinations and the inputs; every part chooses its
    /// process function.
    void initialize() override;
    /// The recorder, the strip's mute rule (the document's "solo_as_cue" with a document node) and the launcher's
    /// time signature from the document node's services found above this node; the devices' notes are muted
    /// with the strip.
    void setDocumentNode(KestrelDocumentNode* documentNode) override;

    /// The input selector's choice: its live audio or notes feed the track, the recorder and the auto monitor;
    /// without one, the clip player's audio and notes go on alone. Document thread, or the audio thread between
    /// blocks.
    void reconnectInputs() override;

    /// The record of message 19, 20 or 21 for the values (second only for 20), its lines and rings built here
    /// so that the audio thread only swaps them in. Document thread. Throws base::core::RuntimeException for a
    /// delay beyond the longest line (2^20 frames), std::bad_alloc.
    std::unique_ptr<engine::Arguments> makeDelayMessage(std::uint32_t messageId, std::int32_t first,
                                                        std::int32_t second = 0) const;

    // Audio thread.
    /// The messages above; a delay record not made by makeDelayMessage changes nothing and is counted; other
    /// ids go to the component node.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// processf while active and parent active; none otherwise.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The track's block, its stages in a fixed order.
    void processf(const engine::Context* context);
    /// The four sequencer stages, which the document node runs for the master track right after the
    /// transport's step; every other track runs them in processf.
    void processSequencers(const engine::Context* context);
    /// The recorder's block, while the track runs.
    void processRecording(const engine::Context* context) override;
    /// Stores it; the inputs are connected again, the process function re-chosen, and a track that stops
    /// running clears its devices and meters and offers silence.
    void setParentIsActive(bool parentActive) override;
    /// Every device of the chain clears its buffers; the strip's meter is cleared.
    void clearAllBuffers() override;

    /// 0 the strip's output after its alignment delay (silence while there is no strip), 1 before it, 2 its
    /// mute state; null for any other index.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The prerequisite tracks' nodes that run this block (they have a process function); null with count 0
    /// when there are none. A track that is off, or below a group that is off, is not in the block's list, and
    /// waiting for it would keep this track from running at all. Audio thread, as the scheduler collects the
    /// block; the array stays as it is until the next call.
    ComponentNode* const* getDependencies(int& count) const override;
    /// The prerequisites' list, so that the node manager makes its room as it queues an insert.
    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override;
    /// The prerequisites' list: room for getDependencies' answer when the insert needs more. std::bad_alloc.
    PerChildStorage* makeChildStorage(std::uint32_t childList) override;
    void takeChildStorage(std::uint32_t childList, PerChildStorage* storage) noexcept override;
    PerChildStorage* releaseChildStorage(std::uint32_t childList) noexcept override;
    /// Lanes belong to the track; prerequisite tracks keep their own owners.
    bool isParentOfChildList(std::uint32_t childList) const override { return childList != PREREQUISITES_LIST; }
    EngineObjectNode* getTimelineNode() const noexcept override { return mTimeline; }
    /// The node of the source the input selector has selected; null for none.
    EngineObjectNode* getInputSourceNode() const noexcept override;

    // TrackNodeLink: the recorder records the value nodes' automation writes.
    AutomationRecorder* getAutomationRecorder() noexcept override;
    bool isMidiRecordingActive() noexcept override;
    bool isRecordArmed() noexcept override;
    bool isMonitoring() noexcept override;

    // SourceSelectorOwner.
    bool convertsPitchBendToExpressions() const noexcept override { return mConvertPitchBend; }
    std::int32_t getPitchBendRangeUp() const noexcept override { return mPitchBendRangeUp; }
    std::int32_t getPitchBendRangeDown() const noexcept override { return mPitchBendRangeDown; }
    std::int32_t getNoteChannelFilter() const noexcept override { return mFilterChannel; }
    std::int32_t getOverrideNoteChannel() const noexcept override { return mOverrideChannel; }
    bool takeReleaseNotesRequest() noexcept override;
    void markNewNoteInput() override;

    // TrackSequencerOwner.
    void appendLaunchReport(std::int32_t time, std::int32_t kind, EngineObjectInterface* object) noexcept override;
    LauncherStatus& getLauncherStatus() noexcept override { return mLauncherStatus; }
    void sendMessageToModel(std::uint32_t messageId, engine::Arguments* arguments) noexcept override;
    const EngineObjectNode* getLauncherSlots() const noexcept override;
    base::core::MersenneTwister* getRandomGenerator() noexcept override { return &mRandom; }
    const engine::TimeSignature* getCurrentTimeSignature() const noexcept override;
    void followLauncherTimeSignature(const engine::TimeSignature& signature, std::int32_t time) noexcept override;
    /// The launcher, the clip sequencer's lanes and the clip player let go of the clip (or its content) in the
    /// block it goes, as when the front end told the track first that it removes the clip.
    void launcherClipGoes(const EngineObjectNode& clip, const EngineObjectNode* content,
                          bool clipGoes) noexcept override;

    // What the node stands at, for its group, the document node and tests.
    KestrelDocumentNode* getDocumentNode() const noexcept { return mDocumentNode; }
    bool hasAudioInput() const noexcept { return mHasAudioInput; }
    bool hasNoteInput() const noexcept { return mHasNoteInput; }
    bool isSettingsChanged() const noexcept { return mSettingsChanged; }
    /// Null until refresh, or when the track's member makes no such node.
    TrackMixerModuleNode* getMixerNode() const noexcept { return mMixer; }
    TrackFeedbackNode* getFeedbackNode() const noexcept { return mFeedback; }
    DeviceChainNode* getDeviceChainNode() const noexcept { return mDeviceChain; }
    TrackRecorderNode* getRecorderNode() const noexcept { return mRecorder; }
    SourceSelectorNode* getInputSelectorNode() const noexcept { return mInputSelector; }
    VuMeterNode* getSourceMeterNode() const noexcept { return mSourceMeter; }
    MidiParameterContainerNode* getMidiParameterContainerNode() const noexcept { return mMidiParameters; }
    NoteLedAtomNode* getNoteLedNode() const noexcept { return mNoteLed; }
    /// Null until initialize.
    AudioDestinationNode* getInputSummationNode() const noexcept { return mInputSummation; }
    const engine::AdditionProcessor22* getInputAdder() const noexcept { return mInputAdder.get(); }
    TrackSequencerProcessor* getLauncherSequencer() const noexcept { return mLauncherSequencer.get(); }
    TrackLaneSequencerProcessor* getLaneSequencer() const noexcept { return mLaneSequencer.get(); }
    ClipSequencerProcessor* getClipSequencer() const noexcept { return mClipSequencer.get(); }
    TrackAutomationLanesProcessor* getAutomationLanes() const noexcept { return mAutomationLanes.get(); }
    NoteLaneSequencerChain* getClipPlayer() const noexcept { return mClipPlayer.get(); }
    AutoMonitorProcessor* getAutoMonitor() const noexcept { return mAutoMonitor.get(); }
    const engine::AudioSwitcherProcessor* getInputSwitch() const noexcept { return mInputSwitch.get(); }
    const engine::NoteMuteProcessor* getLiveInputMute() const noexcept { return mLiveInputMute.get(); }
    const engine::NoteMuteProcessor* getSequencedNoteMute() const noexcept { return mSequencedNoteMute.get(); }
    const engine::NoteMuteProcessor* getDeviceOutputMute() const noexcept { return mDeviceOutputMute.get(); }
    const engine::NoteMergeProcessor<engine::NoteEvent>* getDeviceInputMerger() const noexcept
    {
        return mDeviceInputMerger.get();
    }
    /// The delays; null for a track without the whole graph.
    const engine::FixedDelayProcessor* getClipAudioDelay() const noexcept { return mClipAudioDelay.get(); }
    const NoteDelay* getSequencedNoteDelay() const noexcept { return mSequencedNoteDelay.get(); }
    const ClipStateDelay* getClipStateDelay() const noexcept { return mClipStateDelay.get(); }
    const NoteDelay* getNoteOutputDelay() const noexcept { return mNoteOutputDelay.get(); }
    const NodeChildContainerBase& getPrerequisites() const noexcept { return mPrerequisites; }
    /// Reports waiting in the ring, oldest first.
    std::uint32_t getPendingReportCount() const noexcept { return (mReportWrite - mReportRead) & REPORT_RING_MASK; }
    const LaunchReport& getPendingReport(std::uint32_t index) const noexcept
    {
        return mReports[(mReportRead + index) & REPORT_RING_MASK];
    }
    /// Reports a full ring could not take; prerequisites and lanes past their room; delay records without
    /// their lines. Since the node was made.
    std::uint64_t getDroppedReportCount() const noexcept { return mDroppedReports; }
    std::uint64_t getRefusedChildCount() const noexcept { return mRefusedChildren; }
    std::uint64_t getRefusedDelayMessageCount() const noexcept { return mRefusedDelayMessages; }

    /// The lanes processor lets go of the clip it plays, which may be another track's now and outlive this one.
    void prepareForDelete() override;

protected:
    /// The lanes, which the lanes processor keeps for the track, go with it.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override;
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    class DelayMessage;

    // Building.
    void takeParts();
    void createProcessors();
    void configureLauncher(const Track& track);
    void configureAutoMonitor(Track& track);
    void wireSequencers();
    void wireGraph();
    /// The sources point at the track's signals while it runs, at the shared silence and empty notes otherwise.
    void pointSources();
    /// The model's delay values, as message messageId would bring them; a value no line takes is logged and
    /// changes nothing. Document thread, while the node is built.
    void applyModelDelay(std::uint32_t messageId, std::int32_t first, std::int32_t second = 0);
    /// Swaps in what a record of makeDelayMessage carries; false, nothing changed, for any other record. Audio
    /// thread, or the document thread while the node is built.
    bool applyDelayMessage(engine::Arguments& message) noexcept;

    // The block.
    void runSequencers(const engine::Context* context);
    void updateSequencedNoteMute(const engine::Context* context) noexcept;
    void updateChainActivity(bool audioActive, bool noteActive) noexcept;
    void deliverLaunchReports(const engine::Context* context) noexcept;
    void publishFeedback(const engine::Context* context) noexcept;

    // Messages.
    void handleLaunchMessage(std::uint32_t messageId, engine::Arguments* arguments) noexcept;
    /// The launcher forgets clip, and no report still waiting names its object.
    void forgetLauncherClip(const ClipEventNode& clip) noexcept;
    void setLanesReady() noexcept;
    /// The track runs or stops: its sources offer its signals or silence; a stopped one clears its buffers.
    void followRunning();
    bool isRunning() const noexcept { return isActive() && isParentActive(); }

    KestrelDocumentNode* mDocumentNode = nullptr;
    base::core::MersenneTwister mRandom;
    engine::ProxyAudioOutport mOutput;

    // Held nodes of the track's members; each deleted with this node unless its object queued its deletion.
    TrackFeedbackNode* mFeedback = nullptr;
    TrackMixerModuleNode* mMixer = nullptr;
    DeviceChainNode* mDeviceChain = nullptr;
    VuMeterNode* mSourceMeter = nullptr;
    EngineObjectNode* mTimeline = nullptr;
    NoteObserverAtomNode* mNoteObserver = nullptr;
    EngineObjectNode* mLauncherSlots = nullptr;
    AudioDestinationNode* mInputSummation = nullptr;
    NoteDestinationNode* mNoteDestination = nullptr;
    NoteDestinationNode* mControllerNoteDestination = nullptr;
    PreviewNotePlayerNode* mPreviewPlayer = nullptr;
    TrackRecorderNode* mRecorder = nullptr;
    MidiParameterContainerNode* mMidiParameters = nullptr;
    SelectableAudioSourceNode* mPreFaderSource = nullptr;
    SelectableAudioSourceNode* mPostFaderSource = nullptr;
    SelectableAudioSourceNode* mDelayedPostFaderSource = nullptr;
    SelectableNoteSourceNode* mPostFxNoteSource = nullptr;
    SelectableNoteSourceNode* mDelayedPostFxNoteSource = nullptr;
    SourceSelectorNode* mInputSelector = nullptr;
    NoteLedAtomNode* mNoteLed = nullptr;

    // Owned processors.
    std::unique_ptr<TrackSequencerProcessor> mLauncherSequencer;
    std::unique_ptr<TrackLaneSequencerProcessor> mLaneSequencer;
    std::unique_ptr<ClipSequencerProcessor> mClipSequencer;
    std::unique_ptr<TrackAutomationLanesProcessor> mAutomationLanes;
    std::unique_ptr<NoteLaneSequencerChain> mClipPlayer;
    std::unique_ptr<engine::AdditionProcessor22> mInputAdder;
    std::unique_ptr<engine::AudioSwitcherProcessor> mInputSwitch;
    std::unique_ptr<AutoMonitorProcessor> mAutoMonitor;
    std::unique_ptr<engine::NoteMergeProcessor<engine::NoteEvent>> mLiveInputMerger;
    std::unique_ptr<engine::NoteMergeProcessor<engine::NoteEvent>> mSequencedMerger;
    std::unique_ptr<engine::NoteMergeProcessor<engine::NoteEvent>> mDeviceInputMerger;
    std::unique_ptr<engine::NoteMuteProcessor> mLiveInputMute;
    std::unique_ptr<engine::NoteMuteProcessor> mDeviceOutputMute;
    std::unique_ptr<engine::NoteMuteProcessor> mSequencedNoteMute;
    std::unique_ptr<engine::FixedDelayProcessor> mClipAudioDelay;
    std::unique_ptr<NoteDelay> mSequencedNoteDelay;
    std::unique_ptr<ClipStateDelay> mClipStateDelay;
    std::unique_ptr<NoteDelay> mNoteOutputDelay;

    /// Grown by the node manager on the document thread as inserts are queued, like every edited child list.
    SharedNodeChildContainer<EngineObjectNode> mPrerequisites;
    /// Those of them that run this block, as getDependencies last found them. Its room is made on the document
    /// thread with each queued insert that needs more (makeChildStorage) and swapped in on the audio thread.
    mutable std::vector<ComponentNode*> mRunningPrerequisites;
    /// The room mRunningPrerequisites will have once the queued inserts are applied. Document thread.
    std::size_t mPlannedRunningRoom = 0;
    /// What the audio thread let go of that room, handed back with the next edit's record.
    PerChildStorage* mReleasedRunningRoom = nullptr;
    /// The master track's: the transport's, from the document node's services; not owned.
    LauncherTimeSignature* mTimeSignature = nullptr;
    /// The selection the recorder was last told of.
    SourceIoBusNode* mRecorderSource = nullptr;
    LauncherStatus mLauncherStatus;
    std::int32_t mPublishedLaunchCounter = 0;

    // Note input settings.
    bool mConvertPitchBend = true;
    std::int32_t mPitchBendRangeUp = 2;
    std::int32_t mPitchBendRangeDown = -2;
    std::int32_t mFilterChannel = -1;
    std::int32_t mOverrideChannel = -1;
    bool mSettingsChanged = false;
    bool mReleaseNotesRequested = false;

    bool mHasAudioInput = false;
    bool mHasNoteInput = false;
    bool mLanesReady = false;
    bool mInitialized = false;

    // The launch-report ring: the launcher sequencer writes, processf reads, both on the audio thread.
    std::array<LaunchReport, REPORT_RING_SIZE> mReports{};
    std::uint32_t mReportRead = 0;
    std::uint32_t mReportWrite = 0;

    std::uint64_t mDroppedReports = 0;
    std::uint64_t mRefusedChildren = 0;
    std::uint64_t mRefusedDelayMessages = 0;
};

} // namespace kst::core
