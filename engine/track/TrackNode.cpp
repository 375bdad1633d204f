/*
 * Runs one track: notes and audio from clips and live input meet in mergers and an adder, pass the
 * device chain and leave through the mixer strip. refresh takes the parts' nodes from the model,
 * creates the processors once and wires what does not depend on the input. initialize adds the
 * input summation, prerequisites and note destinations, and reconnectInputs wires what the
 * selected source decides; pointSources then offers the results to other tracks' routing.
 * Automation lanes and prerequisites are edited as child lists, with room for running
 * prerequisites made ahead, so that getDependencies needs no heap.
 */
#include "engine/track/TrackNode.h"

#include "engine/track/AutoMonitorProcessor.h"
#include "engine/track/MidiParameterContainerNode.h"
#include "engine/track/Track.h"
#include "engine/track/TrackFeedbackNode.h"
#include "engine/track/TrackProcessorFactories.h"

#include "engine/devices/DeviceChainNode.h"
#include "engine/mixer/TrackMixerModuleNode.h"
#include "engine/recording/TrackRecorderNode.h"
#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/AutomationLanesProcessor.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/ClipSequencerProcessor.h"
#include "engine/sequencer/NoteLaneSequencerChain.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/sequencer/TrackLaneSequencerProcessor.h"
#include "engine/sequencer/TrackSequencerProcessor.h"
#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/NoteSourceNodes.h"
#include "engine/notes/PreviewNotePlayerNode.h"
#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/SourceSelectorNode.h"
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"

#include "engine/control/ValueNodeSetUp.h"

#include "engine/node/DocumentNodeServices.h"
#include "engine/node/LauncherTimeSignature.h"
#include "engine/node/PerChildStorage.h"

#include "engine/processors/ArithmeticProcessors.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/NoteMergeProcessor.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace kst::core {

namespace {

constexpr std::uint32_t OUTPUT_CHANNELS = 2;
constexpr std::int32_t STEREO_AUDIO = 1;

engine::ProcessorPortLayout trackOneToOne(std::int32_t code)
{
    return {0, {code}, {code}};
}

/// The track's member's node held by the track, replacing part when the member now makes another node; the
/// replaced node stays with its object, which the track keeps alive. True when part changed.
template <typename Node>
bool takeTrackPart(EngineObjectNode& holder, Track& track, Node*& part, orrery::core::ModelObject* member,
                   bool initialized = false)
{
    // A member whose node is already the part is left alone, so a repeated refresh neither lets go
    // of a part nor holds it twice.
    auto* object = dynamic_cast<EngineObject*>(member);
    if (part != nullptr && object != nullptr && object->getNode() == part) {
        return false;
    }
    // A node of another class counts as none. If a part was held before, it is then let go and
    // part becomes null, so the users of each part test for null.
    Node* taken = dynamic_cast<Node*>(track.holdMemberNode(member, initialized));
    if (taken == part) {
        return false;
    }
    if (part != nullptr) {
        part->setOwner(nullptr);
        holder.letGoOfHeldNode(part);
    }
    part = taken;
    holder.holdNode(part);
    return true;
}

// Makes the processor of the given kind as its concrete class. The cast is unchecked, so the kind
// and the class named by the caller must belong together.
template <typename Processor>
std::unique_ptr<Processor> makeTrackProcessor(TrackProcessor kind)
{
    return std::unique_ptr<Processor>(static_cast<Processor*>(createTrackProcessor(kind).release()));
}

// Connects an optional target to an optional source. A missing target is skipped; a missing source
// disconnects the inport when the target is a Processor, and any other target is handed the null
// itself. Together with trackOutportOf this lets the wiring below name parts that the track may
// not have.
void trackConnect(engine::Processable* target, std::uint32_t index, const engine::Outport* outport)
{
    if (target == nullptr) {
        return;
    }
    if (outport == nullptr) {
        if (auto* processor = dynamic_cast<engine::Processor*>(target)) {
            processor->disconnectInport(index);
            return;
        }
    }
    target->connectInport(index, outport);
}

// The cast is unchecked: the caller must know that the port carries audio. trackEventsOf asks the
// same for events.
const engine::AudioOutport* trackAudioOf(engine::Outport* outport) noexcept
{
    return static_cast<const engine::AudioOutport*>(outport);
}

const engine::EventOutport* trackEventsOf(engine::Outport* outport) noexcept
{
    return static_cast<const engine::EventOutport*>(outport);
}

engine::Outport* trackOutportOf(engine::Processable* part, std::uint32_t index) noexcept
{
    return part != nullptr ? part->getOutport(index) : nullptr;
}

} // namespace

// Each track draws its own stream, so that one track's picks do not depend on how often another picks.
TrackNode::TrackNode(EngineObject& object)
    : TrackOrTrackGroupNode(object), mRandom(static_cast<base::core::MersenneTwister::result_type>(std::rand()))
{
    // Until refresh finds a mixer, whoever is connected to mOutput reads silence.
    mOutput.setNext(engine::AudioOutport::getSilentOutport(OUTPUT_CHANNELS));
    // A setting changed before the node exists sends no message, so the starting values are copied
    // from the model here. An object that is no Track leaves the members at their defaults.
    if (const auto* track = dynamic_cast<const Track*>(&object.getModelObject())) {
        mConvertPitchBend = track->getConvertPitchBendToPitchExpressions();
        mPitchBendRangeUp = track->getPitchBendRangeUp();
        mPitchBendRangeDown = track->getPitchBendRangeDown();
        mFilterChannel = track->getFilterNoteChannel();
        mOverrideChannel = track->getOverrideNoteChannel();
    }
}

namespace {

/// Room for the prerequisites that run in a block, made on the document thread.
struct RunningPrerequisitesRoom final : PerChildStorage {
    std::vector<ComponentNode*> nodes;
};

} // namespace

TrackNode::~TrackNode()
{
    PerChildStorage::deleteChain(mReleasedRunningRoom);
    // The processors read the held nodes' ports while they go; the nodes go last.
    mAutomationLanes.reset();
    for (EngineObjectNode* held : std::initializer_list<EngineObjectNode*>{
             mFeedback, mMixer, mDeviceChain, mSourceMeter, mTimeline, mNoteObserver, mLauncherSlots, mInputSummation,
             mNoteDestination, mControllerNoteDestination, mPreviewPlayer, mRecorder, mMidiParameters,
             mPreFaderSource, mPostFaderSource, mDelayedPostFaderSource, mPostFxNoteSource, mDelayedPostFxNoteSource,
             mInputSelector, mNoteLed}) {
        deleteHeldNode(held);
    }
}

// Brings the node in line with its model, and may run again when a member was replaced. The order
// matters: the parts come first, since the processors are configured and wired against them, then
// the processors, then the delays that applyModelDelay puts in place, then the launcher and
// monitoring state, and the wiring last. A track without timeline, device chain or mixer leaves
// early and has no processors unless an earlier refresh made them.
void TrackNode::refresh()
{
    TrackOrTrackGroupNode::refresh();
    auto* track = dynamic_cast<Track*>(&getObject()->getModelObject());
    if (track == nullptr) {
        return;
    }
    takeParts();
    if (mMixer != nullptr) {
        mMixer->setOwner(this);
        // Others connect to mOutput rather than to the mixer's own port, so a replaced mixer only
        // needs this link set again and their connections stay as they are.
        mOutput.setNext(mMixer->getOutport(MixerModuleNode::DELAYED_OUTPORT));
    }
    if (mFeedback != nullptr) {
        mFeedback->setOwner(this);
    }
    // A track the front end sends holds all of them; without them there is nothing to sequence or to play
    // through, and the track sums its input into its strip alone.
    if (mTimeline == nullptr || mDeviceChain == nullptr || mMixer == nullptr) {
        pointSources();
        return;
    }
    createProcessors();
    for (engine::Processable* delay : std::initializer_list<engine::Processable*>{
             mSequencedNoteDelay.get(), mClipStateDelay.get(), mNoteOutputDelay.get()}) {
        delay->setOwner(this);
    }
    // Without an engine the audio delay has no channels, and one that chose would reach for a silence of none.
    if (mClipAudioDelay->getChannels() != 0) {
        mClipAudioDelay->setOwner(this);
    }
    // Delays set while the track had no node were stored without a message, so the stored values
    // are applied here by way of the same kind of message. Only the input message carries two
    // values, both of which go together.
    applyModelDelay(INPUT_DELAYS_MESSAGE, track->getDelayAtInputRelativeToSequencer(), track->getTrackSequencerDelay());
    applyModelDelay(NOTE_OUTPUT_DELAY_MESSAGE, track->getNoteOutputCompensationDelay());
    applyModelDelay(COMPENSATION_LATENCY_MESSAGE, track->getCompensationLatencyInSamples());

    if (mRecorder != nullptr) {
        mRecorder->setOwner(this);
        mRecorder->setPendingArmed(track->getArm());
    }
    if (mLauncherSlots != nullptr) {
        mLauncherSlots->setOwner(this);
    }
    if (mInputSelector != nullptr) {
        mInputSelector->setOwnerTrack(this);
    }
    configureLauncher(*track);
    configureAutoMonitor(*track);
    wireSequencers();
    wireGraph();
    followRunning();
}

void TrackNode::applyModelDelay(std::uint32_t messageId, std::int32_t first, std::int32_t second)
{
    try {
        // The message is made in full before it is applied, so when making it throws,
        // applyDelayMessage has not run and the track keeps its former delay.
        applyDelayMessage(*makeDelayMessage(messageId, first, second));
    } catch (const base::core::RuntimeException& exception) {
        // A delay no line takes leaves the delays as they were.
        base::core::System::getErrorStream()->println(base::core::String("Track delay ignored: ") +
                                                      exception.getMessage());
    }
}

// Takes or renews the nodes that refresh needs. The model object must be a Track, which refresh
// has tested before the call; the reference cast would throw otherwise. The input summation and
// the two note destinations are not among them: initialize takes those.
void TrackNode::takeParts()
{
    auto& track = dynamic_cast<Track&>(getObject()->getModelObject());
    takeTrackPart(*this, track, mFeedback, track.getTrackFeedback());
    takeTrackPart(*this, track, mPreFaderSource, track.getPreFaderSource());
    takeTrackPart(*this, track, mPostFaderSource, track.getPostFaderSource());
    takeTrackPart(*this, track, mDelayedPostFaderSource, track.getPostFaderSourceWithDelay());
    takeTrackPart(*this, track, mPostFxNoteSource, track.getPostFxNoteSource());
    takeTrackPart(*this, track, mDelayedPostFxNoteSource, track.getPostFxNoteSourceWithDelay());
    takeTrackPart(*this, track, mDeviceChain, track.getDeviceChain());
    takeTrackPart(*this, track, mSourceMeter, track.getSourceVuMeter());
    takeTrackPart(*this, track, mNoteLed, track.getNoteOutputTriggerLed());
    takeTrackPart(*this, track, mRecorder, track.getTrackRecorder());
    // The mixer is asked for already initialised, so the loop in initialize that initialises the
    // other parts does not name it.
    takeTrackPart(*this, track, mMixer, track.getMixer(), true);
    takeTrackPart(*this, track, mMidiParameters, track.getMidiParameterContainer());
    takeTrackPart(*this, track, mTimeline, track.getTimeline());
    takeTrackPart(*this, track, mLauncherSlots, track.getMatrixSlots());
    takeTrackPart(*this, track, mPreviewPlayer, track.getPreviewNotePlayer());
    takeTrackPart(*this, track, mNoteObserver, track.getNoteObserver());
    takeTrackPart(*this, track, mInputSelector, track.getTrackSource());
}

// Creates the processors once in the node's life; later refreshes find mLauncherSequencer set and
// return. That pointer also tells initialize and pointSources whether this is a full track or one
// that only sums its input into its strip.
void TrackNode::createProcessors()
{
    if (mLauncherSequencer != nullptr) {
        return;
    }
    auto& track = dynamic_cast<Track&>(getObject()->getModelObject());
    mAutomationLanes = makeTrackProcessor<TrackAutomationLanesProcessor>(TrackProcessor::AUTOMATION_LANES);
    // Room for all of the model's lanes is made before the first is added.
    mAutomationLanes->reserveLanes(track.getAutomationLanesCount());
    mAutomationLanes->setOwner(this);
    for (std::size_t index = 0; index < track.getAutomationLanesCount(); ++index) {
        if (EngineObjectNode* lane = EngineObject::nodeOf(track.getAutomationLanesItem(index))) {
            // Lanes go in at the end of the processor's list, not at the model's index. With three
            // lanes in the model of which the first makes no node, the other two stand at 0 and 1.
            addChildNode(LANES_LIST, lane, mAutomationLanes->getLanes().size());
        }
    }
    mLauncherSequencer = makeTrackProcessor<TrackSequencerProcessor>(TrackProcessor::LAUNCHER_SEQUENCER);
    mLaneSequencer = makeTrackProcessor<TrackLaneSequencerProcessor>(TrackProcessor::LANE_SEQUENCER);
    mClipSequencer = makeTrackProcessor<ClipSequencerProcessor>(TrackProcessor::CLIP_SEQUENCER);
    mClipPlayer = std::make_unique<NoteLaneSequencerChain>(engine::Processor::getBlockFrames(0));
    // The document may have finished starting up before this clip player existed. setLanesReady
    // could then only remember it, so it runs again for the new lanes.
    if (mLanesReady) {
        setLanesReady();
    }
    mInputSwitch = makeTrackProcessor<engine::AudioSwitcherProcessor>(TrackProcessor::INPUT_SWITCH);
    mLiveInputMerger = makeTrackProcessor<engine::NoteMergeProcessor<engine::NoteEvent>>(TrackProcessor::NOTE_MERGE);
    mSequencedMerger = makeTrackProcessor<engine::NoteMergeProcessor<engine::NoteEvent>>(TrackProcessor::NOTE_MERGE);
    mDeviceInputMerger =
        makeTrackProcessor<engine::NoteMergeProcessor<engine::NoteEvent>>(TrackProcessor::DEVICE_INPUT_MERGE);
    mLiveInputMute = makeTrackProcessor<engine::NoteMuteProcessor>(TrackProcessor::NOTE_MUTE);
    mDeviceOutputMute = makeTrackProcessor<engine::NoteMuteProcessor>(TrackProcessor::NOTE_MUTE);
    mSequencedNoteMute = makeTrackProcessor<engine::NoteMuteProcessor>(TrackProcessor::NOTE_MUTE);
    mAutoMonitor = makeTrackProcessor<AutoMonitorProcessor>(TrackProcessor::AUTO_MONITOR);
    mClipAudioDelay = std::make_unique<engine::FixedDelayProcessor>(trackOneToOne(STEREO_AUDIO));
    mSequencedNoteDelay = std::make_unique<NoteDelay>(trackOneToOne(engine::NOTE_PORT_CODE));
    mClipStateDelay = std::make_unique<ClipStateDelay>(trackOneToOne(engine::BOOL_EVENT_PORT_CODE));
    mNoteOutputDelay = std::make_unique<NoteDelay>(trackOneToOne(engine::NOTE_PORT_CODE));
    // The devices' notes are muted while the strip's mute state is true; the other two mutes pass while their
    // control is true.
    engine::Arguments muteWhenTrue;
    muteWhenTrue.addBool(true);
    mDeviceOutputMute->handleMessage(engine::NoteMuteProcessor::SET_MUTE_WHEN_MESSAGE, &muteWhenTrue);
    for (engine::Processable* processor : std::initializer_list<engine::Processable*>{
             mLauncherSequencer.get(), mLaneSequencer.get(), mClipSequencer.get(), mInputSwitch.get(),
             mLiveInputMerger.get(), mSequencedMerger.get(), mDeviceInputMerger.get(), mLiveInputMute.get(),
             mDeviceOutputMute.get(), mSequencedNoteMute.get(), mAutoMonitor.get()}) {
        processor->setOwner(this);
    }
}

// Starts the launcher sequencer from the model's state. An active arrangement wins over a playing
// clip: with both, the state is Arrangement, though the clip is still handed over as the current
// one. With the arrangement inactive the state is Clip if the active clip has a clip node, and
// Stopped if not.
void TrackNode::configureLauncher(const Track& track)
{
    auto* playing = dynamic_cast<ClipEventNode*>(EngineObject::nodeOf(track.getActiveMatrixClip()));
    using State = TrackSequencerProcessor::State;
    mLauncherSequencer->setTrackOwner(this);
    mLauncherSequencer->setState(track.getIsArrangementActive() ? State::Arrangement
                                 : playing != nullptr          ? State::Clip
                                                               : State::Stopped);
    mLauncherSequencer->setCurrentClip(playing);
    mLauncherSequencer->setArmed(track.getArm());
    // A starting value only: reconnectInputs replaces it with whether the selected note source is
    // a live input.
    mLauncherSequencer->setHasNoteInput(true);
}

void TrackNode::configureAutoMonitor(Track& track)
{
    mAutoMonitor->setTrackNode(this);
    mAutoMonitor->configure(track.getAutoMonitor(), track.getArm(), track.getMonitor());
    // With automatic monitoring on, monitoring starts from the arm state: arm true and monitor
    // false make monitor true, and the front end is told. With it off, or when the two agree, the
    // stored value stands.
    if (track.getAutoMonitor() && track.getMonitor() != track.getArm()) {
        // The engine decides from now on, and the front end shows what it starts from.
        track.setMonitorAndReport(track.getArm());
    }
}

// Chains the sequencers: the launcher's events go to the lane sequencer, the lane sequencer's to
// the clip sequencer. The automation lanes listen to both of the later stages on separate inports.
// A refresh repeats this, so a new timeline or recorder is picked up.
void TrackNode::wireSequencers()
{
    // The clip timeline sits at entry 0 of the track timeline's one list.
    auto* timeline = dynamic_cast<TimelineNode*>(mTimeline);
    // Stays null when the track timeline has no list or an empty one, and both sequencers are then
    // given null in place of an earlier timeline.
    ClipEventTimelineNode* clips = nullptr;
    if (timeline != nullptr && timeline->getChildListCount() > 0 && !timeline->getChildList(0).empty()) {
        clips = dynamic_cast<ClipEventTimelineNode*>(timeline->getChildList(0).at(0));
    }
    mLaneSequencer->setArrangementTimelineNode(clips);
    mClipSequencer->setArrangementClipTimeline(clips);
    mLaneSequencer->connectInport(0, mLauncherSequencer->getOutport(0));
    mClipSequencer->connectInport(0, mLaneSequencer->getOutport(0));
    mAutomationLanes->connectInport(AutomationLanesProcessor::CLIP_INPORT, mClipSequencer->getOutport(0));
    mAutomationLanes->connectInport(AutomationLanesProcessor::ARRANGEMENT_INPORT, mLaneSequencer->getOutport(0));
    if (mRecorder != nullptr) {
        // The recorder receives pointers to the launcher's event buffer and the clip sequencer's
        // loops, not copies. They stay valid across refreshes because createProcessors does not
        // replace the processors; a recorder that was replaced gets them here again.
        mRecorder->setSequencerEvents(
            static_cast<const engine::EventBufferBase*>(mLauncherSequencer->getOutport(0)->findBuffer()),
            &mClipSequencer->getLoops());
    }
}

// Makes the connections that do not depend on the track's input; reconnectInputs makes the others.
// The device chain's notes go through the mute and then the delay, and its audio goes into the
// mixer.
void TrackNode::wireGraph()
{
    // The observer reads the last merger before the device chain, so it sees clip, live, preview
    // and routed notes together.
    trackConnect(mNoteObserver, 0, mDeviceInputMerger->getOutport(0));
    mClipPlayer->connectInport(0, mClipSequencer->getOutport(0));
    mAutoMonitor->connectInport(0, mClipSequencer->getOutport(0));
    mClipStateDelay->connectInport(0, mClipSequencer->getOutport(1));
    // The clip sequencer's second output is a bool event stream. It passes a delay line of its own
    // before it reaches the chain's switch selector.
    trackConnect(mDeviceChain, DeviceChainNode::SWITCH_SELECTOR_INPORT, mClipStateDelay->getOutport(0));
    trackConnect(mMixer, MixerModuleNode::INPUT_INPORT, trackOutportOf(mDeviceChain, DeviceChainNode::AUDIO_OUTPORT));
    trackConnect(mDeviceOutputMute.get(), 0, trackOutportOf(mDeviceChain, DeviceChainNode::NOTE_OUTPORT));
    mNoteOutputDelay->connectInport(0, mDeviceOutputMute->getOutport(0));
    // The LED reads the chain's note output directly, ahead of the mute and the delay, so it also
    // follows notes that the mute holds back.
    trackConnect(mNoteLed, 0, trackOutportOf(mDeviceChain, DeviceChainNode::NOTE_OUTPORT));
}

// Finishes the wiring after refresh. The part below the test runs once; a further call reaches
// only the base class. A track without processors takes its input summation, points its sources
// and is done, while a full track adds its prerequisites, builds the input adder, connects the
// inputs, initialises its parts and has them choose their process functions again.
void TrackNode::initialize()
{
    TrackOrTrackGroupNode::initialize();
    auto* track = dynamic_cast<Track*>(&getObject()->getModelObject());
    if (track == nullptr || mInitialized) {
        return;
    }
    mInitialized = true;
    if (mFeedback != nullptr) {
        mFeedback->refreshProcessFunc();
    }
    if (mLauncherSequencer == nullptr) {
        takeTrackPart(*this, *track, mInputSummation, track->getInputSummationPoint());
        if (mInputSummation != nullptr) {
            mInputSummation->setOwner(this);
            // With no device chain to pass through, the summation feeds the strip directly; a full
            // track sends it through the input adder instead.
            trackConnect(mMixer, MixerModuleNode::INPUT_INPORT, &mInputSummation->getOutput());
        }
        pointSources();
        return;
    }
    // Entries may be in the list already, so the room needed is their number plus the model's: 2
    // present and 3 in the model reserve 5. The list of running prerequisites gets at least the
    // same capacity, so getDependencies can hold all of them even if each one runs.
    mPrerequisites.reserve(mPrerequisites.size() + track->getPrerequisiteTracksCount());
    mRunningPrerequisites.reserve(mPrerequisites.capacity());
    // Records the capacity as the starting point for makeChildStorage, which compares later
    // inserts with this figure instead of looking at the vector.
    mPlannedRunningRoom = mRunningPrerequisites.capacity();
    for (std::size_t index = 0; index < track->getPrerequisiteTracksCount(); ++index) {
        if (EngineObjectNode* prerequisite = EngineObject::nodeOf(track->getPrerequisiteTracksItem(index))) {
            addChildNode(PREREQUISITES_LIST, prerequisite, mPrerequisites.size());
        }
    }
    takeTrackPart(*this, *track, mInputSummation, track->getInputSummationPoint());
    // The adder joins two signals for the device chain: inport 0 takes the clip or live audio that
    // reconnectInputs chooses, inport 1 the input summation. The chain's alternative inport gets
    // the delayed clip audio alone.
    mInputAdder = makeTrackProcessor<engine::AdditionProcessor22>(TrackProcessor::INPUT_ADDER);
    trackConnect(mDeviceChain, DeviceChainNode::AUDIO_INPORT, mInputAdder->getOutport(0));
    trackConnect(mDeviceChain, DeviceChainNode::ALTERNATIVE_AUDIO_INPORT, mClipAudioDelay->getOutport(0));
    if (mInputSummation != nullptr) {
        mInputSummation->setOwner(this);
        mInputAdder->connectInport(1, &mInputSummation->getOutput());
    }
    // Both destinations must be taken before reconnectInputs, which wires their outports into the
    // mergers; the adder must exist by then too, or the call returns without doing anything.
    takeTrackPart(*this, *track, mNoteDestination, track->getNoteDestination());
    takeTrackPart(*this, *track, mControllerNoteDestination, track->getControllerNoteDestination());
    reconnectInputs();
    for (ComponentNode* part : std::initializer_list<ComponentNode*>{mDeviceChain, mSourceMeter, mMidiParameters}) {
        if (part != nullptr) {
            part->initialize();
        }
    }
    // Every part chooses again now that it is wired; a node part becomes this node's.
    for (engine::Processable* part : std::initializer_list<engine::Processable*>{
             mInputSummation, mInputAdder.get(), mDeviceChain, mPreviewPlayer, mRecorder, mMidiParameters,
             mNoteObserver, mNoteDestination, mControllerNoteDestination, mSourceMeter, mNoteLed}) {
        if (part != nullptr) {
            part->setOwner(this);
        }
    }
    for (engine::Processable* part : std::initializer_list<engine::Processable*>{
             mLauncherSequencer.get(), mLaneSequencer.get(), mClipSequencer.get(), mAutomationLanes.get(),
             mInputSwitch.get(), mAutoMonitor.get(), mLiveInputMerger.get(), mSequencedMerger.get(),
             mDeviceInputMerger.get(), mLiveInputMute.get(), mDeviceOutputMute.get(), mSequencedNoteMute.get(),
             mSequencedNoteDelay.get(), mClipStateDelay.get(), mNoteOutputDelay.get(), mLauncherSlots, mFeedback}) {
        if (part != nullptr) {
            part->refreshProcessFunc();
        }
    }
    if (mClipAudioDelay->getChannels() != 0) {
        mClipAudioDelay->refreshProcessFunc();
    }
    followRunning();
}

// Rewires the track after its input selection. Before initialize has made the adder there is
// nothing to wire, so the call returns at once; the selection is read anew when initialize calls
// it.
void TrackNode::reconnectInputs()
{
    if (mInputAdder == nullptr) {
        return;
    }
    SourceIoBusNode* selected = mInputSelector != nullptr ? mInputSelector->getSelectedSource() : nullptr;
    AudioSourceNode* audio = mInputSelector != nullptr ? mInputSelector->getSelectedAudioSource() : nullptr;
    NoteSourceNode* notes = mInputSelector != nullptr ? mInputSelector->getSelectedNoteSource() : nullptr;
    // Only a live source counts as input. A selected source that is not live is wired as if there
    // were none, though the recorder is still told of it.
    mHasAudioInput = audio != nullptr && audio->isLiveInput();
    mHasNoteInput = notes != nullptr && notes->isLiveInput();
    mLauncherSequencer->setHasNoteInput(mHasNoteInput);
    if (mRecorder != nullptr) {
        // The recorder hears of a source only when it differs from the last one given; the input
        // links are renewed on each call.
        if (selected != mRecorderSource) {
            mRecorderSource = selected;
            mRecorder->setPendingInputSource(selected);
        }
        mRecorder->setInputLinks(mInputSelector, mLiveInputMerger->getOutport(0));
    }
    mAutoMonitor->setHasAudioInput(mHasAudioInput);

    engine::Outport* clipAudio = mClipPlayer->getOutport(0);
    mClipAudioDelay->connectInport(0, clipAudio);
    // With live input, the switch receives the delayed clip audio on inport 0 and the live audio
    // on inport 1, and the auto monitor's output drives its selector. Without it the clip audio
    // goes straight to the adder, and the null source disconnects the meter.
    if (mHasAudioInput) {
        const engine::AudioOutport* live = audio->getAudioOutport();
        trackConnect(mInputSwitch.get(), 1, live);
        mInputSwitch->connectInport(engine::AudioSwitcherProcessor::SELECTOR_INPORT, mAutoMonitor->getOutport(0));
        mInputSwitch->connectInport(0, mClipAudioDelay->getOutport(0));
        mInputAdder->connectInport(0, mInputSwitch->getOutport(0));
        trackConnect(mSourceMeter, 0, live);
    } else {
        mInputAdder->connectInport(0, mClipAudioDelay->getOutport(0));
        trackConnect(mSourceMeter, 0, nullptr);
    }
    // Live notes are the selector's filtered notes merged with those of the controller
    // destination. Without live input the mute's note inport is disconnected, so neither of the
    // two reaches the devices by this path.
    if (mHasNoteInput) {
        mLiveInputMerger->connectInport(0, &mInputSelector->getFilteredOutport());
        trackConnect(mLiveInputMerger.get(), 1, trackOutportOf(mControllerNoteDestination, 0));
        mLiveInputMute->connectInport(0, mLiveInputMerger->getOutport(0));
    } else {
        mLiveInputMute->disconnectInport(0);
    }
    // The live notes pass only while the track monitors.
    mLiveInputMute->connectInport(1, mAutoMonitor->getOutport(0));
    // Inport 1 takes the live notes. The clip player's notes join on inport 0 after their own
    // delay and mute, so live notes do not wait for the sequencer delay.
    mSequencedMerger->connectInport(1, mLiveInputMute->getOutport(0));
    mSequencedNoteDelay->connectInport(0, mClipPlayer->getOutport(1));
    mSequencedNoteMute->connectInport(0, mSequencedNoteDelay->getOutport(0));
    mSequencedMerger->connectInport(0, mSequencedNoteMute->getOutport(0));
    const engine::Outport* sequenced = mSequencedMerger->getOutport(0);
    // The MIDI parameter container sits in line when the track has one: it takes the merged notes,
    // and the devices hear its output instead.
    if (mMidiParameters != nullptr) {
        mMidiParameters->connectInport(0, sequenced);
        sequenced = mMidiParameters->getOutport(0);
    }
    // The device chain's notes come from three places: clip and live notes on inport 0, the
    // preview player on 1 and the note destination on 2. A part that is absent leaves its inport
    // disconnected.
    mDeviceInputMerger->connectInport(0, sequenced);
    trackConnect(mDeviceInputMerger.get(), 1, trackOutportOf(mPreviewPlayer, 0));
    trackConnect(mDeviceInputMerger.get(), 2, trackOutportOf(mNoteDestination, 0));
    trackConnect(mDeviceChain, DeviceChainNode::NOTE_INPORT, mDeviceInputMerger->getOutport(0));
    pointSources();
}

// Sets what the track's five routing sources offer. A missing source node is skipped, and a
// missing outport counts like a track that does not run, giving silence or the empty note port. It
// must run again whenever the running state or one of the outports read here changes.
void TrackNode::pointSources()
{
    const bool running = isRunning();
    engine::AudioOutport* silence = engine::AudioOutport::getSilentOutport(OUTPUT_CHANNELS);
    const engine::EventOutport* empty = engine::EventOutport::getEmptyNoteOutport();
    // Destinations keep summing a source's buffer: a track that does not run offers silence, not its last block.
    const auto audio = [running, silence](SelectableAudioSourceNode* source, engine::Outport* outport) {
        if (source != nullptr) {
            source->setAudioOutport(running && outport != nullptr ? trackAudioOf(outport) : silence);
        }
    };
    const auto notes = [running, empty](SelectableNoteSourceNode* source, engine::Outport* outport) {
        if (source != nullptr) {
            source->setNoteOutport(running && outport != nullptr ? trackEventsOf(outport) : empty);
        }
    };
    // A full track taps its device chain ahead of the mixer. A track without processors taps its
    // input summation, which exists only after initialize; until then the source is silent.
    engine::Outport* preFader = mLauncherSequencer != nullptr ? trackOutportOf(mDeviceChain, DeviceChainNode::AUDIO_OUTPORT)
                                : mInputSummation != nullptr  ? &mInputSummation->getOutput()
                                                              : nullptr;
    audio(mPreFaderSource, preFader);
    audio(mPostFaderSource, trackOutportOf(mMixer, MixerModuleNode::UNDELAYED_OUTPORT));
    audio(mDelayedPostFaderSource, trackOutportOf(mMixer, MixerModuleNode::DELAYED_OUTPORT));
    notes(mPostFxNoteSource, trackOutportOf(mDeviceChain, DeviceChainNode::NOTE_OUTPORT));
    // This source reads behind the mute and the delay line, so notes held back by the strip's mute
    // are missing from it. The undelayed source above takes the chain's notes before both.
    notes(mDelayedPostFxNoteSource, mNoteOutputDelay != nullptr ? mNoteOutputDelay->getOutport(0) : nullptr);
}

// Takes the document node, or null when the track leaves it, and renews all that hangs on its
// services: the recorder's access, the mixer's mute expression, the mute of the devices' notes and
// the launcher's time signature. Unlike a group's, each call replaces the former node.
void TrackNode::setDocumentNode(KestrelDocumentNode* documentNode)
{
    mDocumentNode = documentNode;
    // The root node shows its services to the nodes below it; a track not yet placed below it finds none.
    DocumentNodeServices* services = documentNode != nullptr ? findDocumentNodeServices(this) : nullptr;
    if (mRecorder != nullptr) {
        mRecorder->setDocumentNodeServices(services);
    }
    if (mMixer != nullptr) {
        if (services != nullptr) {
            mMixer->connectMuteExpression(services->getSoloAsCueProcessable());
        } else {
            mMixer->connectMuteExpression(nullptr);
        }
        if (mDeviceOutputMute != nullptr) {
            mDeviceOutputMute->connectInport(1, mMixer->getOutport(MixerModuleNode::MUTE_STATE_OUTPORT));
        }
    }
    // Only the project's master track keeps this link. On other tracks it is null, so
    // getCurrentTimeSignature answers null and followLauncherTimeSignature does nothing.
    mTimeSignature = services != nullptr && isProjectMaster() ? services->getLauncherTimeSignature() : nullptr;
    // A track that joins a document which has already started up makes its lanes ready here.
    if (services != nullptr && services->hasStartedUp()) {
        setLanesReady();
    }
}

// Marks each voice of each lane pair ready. The flag is stored before the test for a clip player,
// so createProcessors can catch up when the player is made later.
void TrackNode::setLanesReady() noexcept
{
    mLanesReady = true;
    if (mClipPlayer == nullptr) {
        return;
    }
    for (std::uint32_t pair = 0; pair < NoteLaneSequencerChain::PAIRS; ++pair) {
        for (std::uint32_t voice = 0; voice < NoteLaneSequencerChain::VOICES; ++voice) {
            mClipPlayer->getLane(pair, voice).setReady();
        }
    }
}

// The delayed output is answered by mOutput with or without a mixer, so callers may connect before
// refresh. Without a mixer the other two known indices answer it as well; an unknown index gives
// null.
engine::Outport* TrackNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case MixerModuleNode::DELAYED_OUTPORT: return &mOutput;
    case MixerModuleNode::UNDELAYED_OUTPORT:
    case MixerModuleNode::MUTE_STATE_OUTPORT: return mMixer != nullptr ? mMixer->getOutport(index) : &mOutput;
    default: return nullptr;
    }
}

void TrackNode::prepareForDelete()
{
    TrackOrTrackGroupNode::prepareForDelete();
    if (mAutomationLanes != nullptr) {
        mAutomationLanes->leaveCurrentClip();
    }
}

// The lanes are visited as the track's own children. The prerequisites are left out, because the
// track only names them and they belong elsewhere in the tree.
void TrackNode::forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept
{
    TrackOrTrackGroupNode::forEachOwnedChild(visit);
    if (mAutomationLanes != nullptr) {
        visitEach(mAutomationLanes->getLanes(), visit);
    }
}

// Lists the prerequisites that have a process function now: of three entries with one that has
// none, count is 2. The array is a member refilled by each call, so the pointer holds only until
// the next call or a change of room. With none running the result is null and count 0.
ComponentNode* const* TrackNode::getDependencies(int& count) const
{
    mRunningPrerequisites.clear();
    for (EngineObjectNode* prerequisite : mPrerequisites) {
        ComponentNode* node = prerequisite->asComponentNode();
        // The room was made with the insert that brought the prerequisite; the check only keeps a plan that went
        // wrong from calling the heap.
        if (node != nullptr && !node->getProcessFunc().isNull() &&
            mRunningPrerequisites.size() < mRunningPrerequisites.capacity()) {
            mRunningPrerequisites.push_back(node);
        }
    }
    count = static_cast<int>(mRunningPrerequisites.size());
    return mRunningPrerequisites.empty() ? nullptr : mRunningPrerequisites.data();
}

NodeChildContainerBase* TrackNode::getEditedChildList(std::uint32_t childList) noexcept
{
    switch (childList) {
    // The lanes live in their processor, so there is no such list before createProcessors has run.
    case LANES_LIST: return mAutomationLanes != nullptr ? &mAutomationLanes->getLanes() : nullptr;
    case PREREQUISITES_LIST: return &mPrerequisites;
    default: return TrackOrTrackGroupNode::getEditedChildList(childList);
    }
}

// Makes a larger room for the running prerequisites when the next insert needs it, and null when
// the planned room is enough. It counts with planned sizes, so inserts that are queued but not yet
// carried out are included. With room for 8 and 8 planned entries, 9 are needed and at least 18
// are reserved, which spares the following inserts an allocation.
PerChildStorage* TrackNode::makeChildStorage(std::uint32_t childList)
{
    if (childList != PREREQUISITES_LIST) {
        return TrackOrTrackGroupNode::makeChildStorage(childList);
    }
    const std::size_t needed = mPrerequisites.plannedSize() + 1;
    if (needed <= mPlannedRunningRoom) {
        return nullptr;
    }
    auto room = std::make_unique<RunningPrerequisitesRoom>();
    room->nodes.reserve(std::max(NodeChildContainerBase::MIN_ROOM, needed * 2));
    // The plan is raised at once, before the node has taken the room, so a second insert queued
    // meanwhile does not make another. The caller owns the returned object.
    mPlannedRunningRoom = room->nodes.capacity();
    return room.release();
}

// Puts a room from makeChildStorage to use by swapping vectors, which needs no heap. The same
// object then carries the old memory and joins the released chain. The storage must not be null
// and must come from makeChildStorage for this list, as the cast is unchecked.
void TrackNode::takeChildStorage(std::uint32_t childList, PerChildStorage* storage) noexcept
{
    if (childList != PREREQUISITES_LIST) {
        TrackOrTrackGroupNode::takeChildStorage(childList, storage);
        return;
    }
    // The entries are refilled by every getDependencies: the old room goes back empty.
    auto* room = static_cast<RunningPrerequisitesRoom*>(storage);
    room->nodes.swap(mRunningPrerequisites);
    room->nodes.clear();
    mRunningPrerequisites.clear();
    mReleasedRunningRoom = PerChildStorage::link(room, mReleasedRunningRoom);
}

PerChildStorage* TrackNode::releaseChildStorage(std::uint32_t childList) noexcept
{
    if (childList != PREREQUISITES_LIST) {
        return TrackOrTrackGroupNode::releaseChildStorage(childList);
    }
    // Hands over the whole chain and forgets it, so the caller has to delete it. Whatever was not
    // collected goes with the destructor.
    return std::exchange(mReleasedRunningRoom, nullptr);
}

EngineObjectNode* TrackNode::getInputSourceNode() const noexcept
{
    return mInputSelector != nullptr ? mInputSelector->getSelectedSource() : nullptr;
}

AutomationRecorder* TrackNode::getAutomationRecorder() noexcept
{
    return mRecorder;
}

// True when either of the recorder's two states, clip or slot, is INSTRUMENT_CLIP; a track without
// a recorder gives false.
bool TrackNode::isMidiRecordingActive() noexcept
{
    return mRecorder != nullptr && (mRecorder->getClipState() == TrackRecorderNode::INSTRUMENT_CLIP ||
                                    mRecorder->getSlotState() == TrackRecorderNode::INSTRUMENT_CLIP);
}

// The answer is the auto monitor's current state, not the model's stored arm value, and is false
// on a track without processors. isMonitoring works the same way.
bool TrackNode::isRecordArmed() noexcept
{
    return mAutoMonitor != nullptr && mAutoMonitor->isArmed();
}

bool TrackNode::isMonitoring() noexcept
{
    return mAutoMonitor != nullptr && mAutoMonitor->isMonitoring();
}

// Reading the request also clears it, so one request is answered with true once and the next call
// gives false until it is made again.
bool TrackNode::takeReleaseNotesRequest() noexcept
{
    const bool requested = mReleaseNotesRequested;
    mReleaseNotesRequested = false;
    return requested;
}

// The request goes to the mute on the live path alone; clip notes have a mute of their own and are
// not affected.
void TrackNode::markNewNoteInput()
{
    if (mLiveInputMute != nullptr) {
        mLiveInputMute->requestRelease();
    }
}

const EngineObjectNode* TrackNode::getLauncherSlots() const noexcept
{
    return mLauncherSlots;
}

const engine::TimeSignature* TrackNode::getCurrentTimeSignature() const noexcept
{
    return mTimeSignature != nullptr ? mTimeSignature->getCurrentTimeSignature() : nullptr;
}

void TrackNode::followLauncherTimeSignature(const engine::TimeSignature& signature, std::int32_t time) noexcept
{
    if (mTimeSignature != nullptr) {
        mTimeSignature->followLauncherTimeSignature(signature, time);
    }
}

void TrackNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    switch (childList) {
    case LANES_LIST: {
        auto* lane = dynamic_cast<AutomationLaneNode*>(child);
        // A lane is refused when the track has no processors, when the node is of another class or
        // when addLane declines it. It is then counted, and its owner is cleared because the track
        // does not keep it.
        if (mAutomationLanes == nullptr || lane == nullptr || !mAutomationLanes->addLane(lane, index)) {
            ++mRefusedChildren;
            child->setOwner(nullptr);
        }
        return;
    }
    // An index equal to the size appends and a larger one is refused. A refused prerequisite is
    // only counted: its owner is left alone, since the track never owned it.
    case PREREQUISITES_LIST: {
        // The node manager made the room for it on the document thread.
        if (child == nullptr || child->asComponentNode() == nullptr || index > mPrerequisites.size() ||
            !mPrerequisites.insert(child, index)) {
            ++mRefusedChildren;
        }
        return;
    }
    default:
        BASE_ASSERT_AT(false, "Not implemented",
                       "virtual void kst::core::TrackNode::doAddChildNode(uint, kst::core::EngineObjectNode *, size_t)",
                       "engine/slave/src/main/model-cpp/track/Track", 1755);
    }
}

void TrackNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    switch (childList) {
    case LANES_LIST:
        // A lane is removed only if the list holds that very child at the index; otherwise the
        // request is ignored. Its chain is detached while the list still reaches it.
        if (mAutomationLanes != nullptr && index < mAutomationLanes->getLanes().size() &&
            mAutomationLanes->getLanes().at(index) == child) {
            mAutomationLanes->getLanes().at(index)->detachChain();
            mAutomationLanes->getLanes().remove(child, index);
        }
        return;
    // Prerequisites go by index alone, without comparing the child, and an index past the end is
    // ignored.
    case PREREQUISITES_LIST:
        if (index < mPrerequisites.size()) {
            mPrerequisites.removeAt(index);
        }
        return;
    default:
        BASE_ASSERT_AT(false, "Not implemented",
                       "virtual void kst::core::TrackNode::doRemoveChildNode(uint, kst::core::EngineObjectNode *, "
                       "size_t)",
                       "engine/slave/src/main/model-cpp/track/Track", 1771);
    }
}

void TrackNode::doClearChildNodes(std::uint32_t childList)
{
    switch (childList) {
    case LANES_LIST:
        if (mAutomationLanes != nullptr) {
            // Each lane gives up its chain and its owner before the list is emptied, as the lanes
            // can no longer be reached through it afterwards. Clearing the prerequisites touches
            // no owner, because they belong to others.
            for (std::size_t index = 0; index < mAutomationLanes->getLanes().size(); ++index) {
                AutomationLaneNode* lane = mAutomationLanes->getLanes().at(index);
                lane->detachChain();
                lane->setOwner(nullptr);
            }
            mAutomationLanes->getLanes().clear();
        }
        return;
    case PREREQUISITES_LIST: mPrerequisites.clear(); return;
    default:
        BASE_ASSERT_AT(false, "Not implemented", "virtual void kst::core::TrackNode::doClearChildNodes(uint)",
                       "engine/slave/src/main/model-cpp/track/Track", 1787);
    }
}

} // namespace kst::core
