// The track node's block, its messages and its delay records; the graph it runs is built in TrackNode.cpp.
#include "engine/track/TrackNode.h"

#include "engine/track/AutoMonitorProcessor.h"
#include "engine/track/MidiParameterContainerNode.h"
#include "engine/track/TrackFeedbackNode.h"

#include "engine/devices/DeviceChainNode.h"
#include "engine/mixer/TrackMixerModuleNode.h"
#include "engine/recording/TrackRecorderNode.h"
#include "engine/sequencer/AudioNoteLane.h"
#include "engine/sequencer/AutomationLanesProcessor.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/ClipSequencerProcessor.h"
#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/NoteLaneSequencerChain.h"
#include "engine/sequencer/TrackLaneSequencerProcessor.h"
#include "engine/sequencer/TrackSequencerProcessor.h"
#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/PreviewNotePlayerNode.h"
#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/SourceSelectorNode.h"
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"

#include "engine/node/NodeManager.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/ArithmeticProcessors.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/NoteMergeProcessor.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <utility>

namespace kst::core {

namespace {

// Runs a track for one block in signal order: sequencers, clip audio and live input, device chain,
// mixer, then launch reports and feedback. Delay changes take two steps: makeDelayMessage builds
// the records ahead of time, and applyDelayMessage swaps them in, so the message handler makes no
// delay lines. Launch messages become requests to the launcher sequencer, while launch reports
// wait in a ring until the block in which they fall due. The device chain and the mixer are told
// before they run whether the block holds sound or notes, so both depend on the silence scan of
// the summed input.
const engine::AudioBuffer* trackAudioBufferOf(engine::Outport* outport) noexcept
{
    return outport != nullptr ? static_cast<const engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
}

bool trackHoldsEvents(engine::Outport* outport) noexcept
{
    // The cast is unchecked, so the outport passed in must be one whose buffer holds events. An
    // outport without a buffer counts as holding none.
    const auto* events = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer()) : nullptr;
    return events != nullptr && events->getCount() != 0;
}

// Lets the block's steps be listed in order without a test around each optional part: a part this
// track was built without is passed over.
void runPart(engine::Processable* part, const engine::Context* context)
{
    if (part != nullptr) {
        part->runIfChosen(context);
    }
}

ClipEventNode* trackClipNodeOf(const engine::Arguments* arguments) noexcept
{
    if (!hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        return nullptr;
    }
    // The sender must have stored an EngineObjectNode pointer, because the inner cast takes that
    // for granted. The outer one gives null for a node that is not a clip.
    return dynamic_cast<ClipEventNode*>(static_cast<EngineObjectNode*>(arguments->getEngineObject(0)));
}

/// Channels outside the sixteen of MIDI count as every channel.
std::int32_t trackChannelOrAll(std::int32_t channel) noexcept
{
    // Channel 15 stays 15, while 16 and -5 both become -1.
    return channel >= 0 && channel <= 15 ? channel : -1;
}

} // namespace

/// A delay message's values and what each delay swaps in: the processors' own records and the clip player's gain
/// lines, all built on the document thread. The replaced lines stay in the record and go with it on the document
/// thread.
class TrackNode::DelayMessage final : public engine::Arguments {
public:
    // What a slot holds depends on the message: chain audio and chain notes for the compensation
    // latency; clip audio, sequenced notes and clip state for the input delays; the note output
    // alone, in the first slot, for its own message. An empty slot leaves its delay as it was.
    struct Records {
        std::unique_ptr<engine::Arguments> first;
        std::unique_ptr<engine::Arguments> second;
        std::unique_ptr<engine::Arguments> third;
        NoteLaneSequencerChain::DelayLines lanes;
        // Tells filled lane lines from the empty ones a new record starts with, so that the clip
        // player is not handed null lines.
        bool hasLanes = false;
    };

    // The first value is at index 0. Index 1 exists for the input delays alone, so code for the
    // other messages must not read it.
    DelayMessage(std::uint32_t messageId, std::int32_t first, std::int32_t second)
        : mMessageId(messageId), mRecords(std::make_unique<Records>())
    {
        addInt32(first);
        if (messageId == INPUT_DELAYS_MESSAGE) {
            addInt32(second);
        }
    }

    std::uint32_t getMessageId() const noexcept { return mMessageId; }
    Records& records() noexcept { return *mRecords; }

private:
    // The id travels with the records, and applyDelayMessage chooses by this one, so that the
    // records match the case that unpacks them.
    const std::uint32_t mMessageId;
    std::unique_ptr<Records> mRecords;
};

// Tells whether a sample's magnitude lies above SILENCE; one exactly at the threshold is still
// silent, and so is a missing buffer.
bool TrackNode::carriesAudio(const engine::AudioBuffer* buffer, std::uint32_t frames) noexcept
{
    if (buffer == nullptr) {
        return false;
    }
    const std::int32_t channels = buffer->getChannelCount();
    const std::int32_t stride = buffer->getStride();
    // A stride of 0 means one value per channel, so just those are read. With 2 channels and 512
    // frames, a stride of 2 gives 1024 samples to scan and a stride of 0 gives 2.
    const std::uint32_t samples =
        stride == 0 ? static_cast<std::uint32_t>(channels) : frames * static_cast<std::uint32_t>(stride);
    const float* data = buffer->getSamples();
    // Eight samples a step in vector registers, which GCC's -O2 leaves scalar in a plain loop; a loud chunk ends
    // the scan. The sample comes first in each maximum, so that a NaN sample leaves the running maximum as it was.
    constexpr std::uint32_t CHUNK = 32;
    // Clearing the sign bit gives the absolute value of a float without a branch.
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 silence = _mm_set1_ps(SILENCE);
    std::uint32_t i = 0;
    // Whole chunks go through the registers and the rest through the plain loop below: of 1030
    // samples, 32 chunks cover 1024 and 6 are left. The loads are unaligned, so the buffer may
    // start at any float.
    for (; i + CHUNK <= samples; i += CHUNK) {
        __m128 loud[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        for (std::uint32_t j = 0; j < CHUNK; j += 8) {
            loud[0] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(data + i + j), magnitudeMask), loud[0]);
            loud[1] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(data + i + j + 4), magnitudeMask), loud[1]);
        }
        // The mask has a bit for each of the four merged lanes, so a value other than 0 means at
        // least one sample of the chunk is loud.
        if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_max_ps(loud[0], loud[1]), silence)) != 0) {
            return true;
        }
    }
    float loudest = 0.0f;
    for (; i < samples; ++i) {
        // The running maximum is the first argument here, because std::max returns its first
        // argument when the comparison with NaN is false. Swapping the two would let a NaN replace
        // the maximum.
        loudest = std::max(loudest, std::fabs(data[i]));
    }
    return loudest > SILENCE;
}

// Builds the records for the parts this track has, and throws rather than return a message with a
// sequencer delay that is too long. Parts that are missing leave empty slots, which
// applyDelayMessage passes over.
std::unique_ptr<engine::Arguments> TrackNode::makeDelayMessage(std::uint32_t messageId, std::int32_t first,
                                                               std::int32_t second) const
{
    auto message = std::make_unique<DelayMessage>(messageId, first, second);
    DelayMessage::Records& records = message->records();
    switch (messageId) {
    case COMPENSATION_LATENCY_MESSAGE:
        // Both delays get the same length, so that audio and notes enter the chain in step.
        if (mDeviceChain != nullptr) {
            records.first = mDeviceChain->getInputAudioDelay().makeDelayMessage(first);
            records.second = mDeviceChain->getInputNoteDelay().makeDelayMessage(first);
        }
        break;
    case INPUT_DELAYS_MESSAGE:
        // The message goes out without records but with its two values, which the MIDI parameters
        // still need when it is applied.
        if (mClipAudioDelay == nullptr) {
            break;
        }
        // The clip audio reaches the chain after the sequencer's delay and its own; the clip state takes the
        // input's delay too, so that it lines up with that audio whatever the order of the edits.
        records.first = mClipAudioDelay->makeDelayMessage(std::max(first - std::max(second, 0), 0));
        // For an input delay of 500 and a sequencer delay of 200, the clip audio's own delay is
        // 300, while the notes and the clip state take the full 500. If the sequencer delay is the
        // longer, the clip audio's own delay is 0.
        records.second = mSequencedNoteDelay->makeDelayMessage(first);
        records.third = mClipStateDelay->makeDelayMessage(first);
        if (mClipPlayer != nullptr) {
            // A delay of exactly MAX_DELAY is accepted. Throwing here discards the whole message,
            // so the delays in use stay as they are and no part of the change is applied.
            if (second > engine::FixedDelayProcessor::MAX_DELAY) {
                throw base::core::RuntimeException(
                    base::core::String("A track sequencer delay of ") + base::core::String::valueOf(second) +
                    " frames is longer than the longest delay (" +
                    base::core::String::valueOf(engine::FixedDelayProcessor::MAX_DELAY) + " frames)");
            }
            // Each lane gets a line of its own, all of equal length. A negative delay counts as 0,
            // as it does when the message is applied.
            for (std::unique_ptr<engine::SampleDelay>& line : records.lanes) {
                line = AudioNoteLane::makeGainDelay(std::max(second, 0));
            }
            records.hasLanes = true;
        }
        break;
    case NOTE_OUTPUT_DELAY_MESSAGE:
        if (mNoteOutputDelay != nullptr) {
            records.first = mNoteOutputDelay->makeDelayMessage(first);
        }
        break;
    // An unknown id still yields a message, but applyDelayMessage answers false to it and it is
    // counted as refused.
    default: break;
    }
    return message;
}

// Accepts just what makeDelayMessage builds: other arguments fail the cast. A true result means
// the message was understood, even if parts or records were missing and nothing was swapped.
bool TrackNode::applyDelayMessage(engine::Arguments& arguments) noexcept
{
    auto* message = dynamic_cast<DelayMessage*>(&arguments);
    if (message == nullptr) {
        return false;
    }
    DelayMessage::Records& records = message->records();
    // Part and record are tested separately, as either can be missing. The message keeps ownership
    // of the record, which the delay gets as a plain pointer for the length of the call.
    const auto swapIn = [](engine::Processable* delay, const std::unique_ptr<engine::Arguments>& record) {
        if (delay != nullptr && record != nullptr) {
            delay->handleMessage(engine::FixedDelayProcessor::SET_DELAY_MESSAGE, record.get());
        }
    };
    switch (message->getMessageId()) {
    case COMPENSATION_LATENCY_MESSAGE:
        if (mDeviceChain != nullptr) {
            swapIn(&mDeviceChain->getInputAudioDelay(), records.first);
            swapIn(&mDeviceChain->getInputNoteDelay(), records.second);
        }
        break;
    case INPUT_DELAYS_MESSAGE:
        swapIn(mClipAudioDelay.get(), records.first);
        swapIn(mSequencedNoteDelay.get(), records.second);
        swapIn(mClipStateDelay.get(), records.third);
        // The MIDI parameters take the plain frame count instead of a record, so they follow the
        // input delay even when the slots are empty.
        if (mMidiParameters != nullptr) {
            mMidiParameters->setDelay(message->getInt32(0));
        }
        if (mClipPlayer != nullptr && records.hasLanes) {
            mClipPlayer->setDelay(std::max(message->getInt32(1), 0), records.lanes);
        }
        break;
    case NOTE_OUTPUT_DELAY_MESSAGE: swapIn(mNoteOutputDelay.get(), records.first); break;
    default: return false;
    }
    return true;
}

// Messages whose first argument is missing or of the wrong type are dropped without a change of
// state. Ids not listed here go to the base class.
void TrackNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case LAUNCH_CLIP_MESSAGE:
    case LAUNCH_CLIP_FROM_BEAT_TIME_MESSAGE:
    case RECORD_INTO_SLOT_MESSAGE:
    case STOP_MESSAGE:
    case LAUNCH_ARRANGEMENT_MESSAGE:
    case CANCEL_PENDING_ACTION_MESSAGE:
    case FORGET_CLIP_MESSAGE: handleLaunchMessage(messageId, arguments); return;
    case CONVERT_PITCH_BEND_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mConvertPitchBend = arguments->getBool(0);
            reconnectInputs();
        }
        return;
    case PITCH_BEND_RANGE_UP_MESSAGE:
    case PITCH_BEND_RANGE_DOWN_MESSAGE:
    case FILTER_NOTE_CHANNEL_MESSAGE:
    case OVERRIDE_NOTE_CHANNEL_MESSAGE: {
        if (!hasFirstArgument(arguments, engine::Arguments::INT32)) {
            return;
        }
        const std::int32_t value = arguments->getInt32(0);
        if (messageId == PITCH_BEND_RANGE_UP_MESSAGE) {
            mPitchBendRangeUp = value;
        } else if (messageId == PITCH_BEND_RANGE_DOWN_MESSAGE) {
            mPitchBendRangeDown = value;
        } else {
            (messageId == FILTER_NOTE_CHANNEL_MESSAGE ? mFilterChannel : mOverrideChannel) = trackChannelOrAll(value);
            mSettingsChanged = true;
        }
        reconnectInputs();
        return;
    }
    case ACTIVE_MESSAGE:
        // Repeating the present value does nothing, which spares the track the reconnecting that
        // follows a real change.
        if (hasFirstArgument(arguments, engine::Arguments::BOOL) && arguments->getBool(0) != isActive()) {
            setActiveFlag(arguments->getBool(0));
            // The parent's state is unchanged; passing it in again makes the node work out afresh
            // its connections, its process function and whether its buffers must be cleared.
            setParentIsActive(isParentActive());
        }
        return;
    case COMPENSATION_LATENCY_MESSAGE:
    case INPUT_DELAYS_MESSAGE:
    case NOTE_OUTPUT_DELAY_MESSAGE:
        // A bare value would make its lines here, on the audio thread.
        if (arguments == nullptr || !applyDelayMessage(*arguments)) {
            // A refused message leaves the present delays in place; the count is the trace it
            // leaves here.
            ++mRefusedDelayMessages;
        }
        return;
    case LANES_READY_MESSAGE: setLanesReady(); return;
    case ARM_MESSAGE:
    case MONITOR_MESSAGE:
    case AUTO_MONITOR_MESSAGE: {
        // The monitor's presence also stands for the launcher sequencer's, which the arm case
        // below uses without a test of its own. The recorder is optional and has one.
        if (!hasFirstArgument(arguments, engine::Arguments::BOOL) || mAutoMonitor == nullptr) {
            return;
        }
        const bool value = arguments->getBool(0);
        if (messageId == ARM_MESSAGE) {
            if (mRecorder != nullptr) {
                mRecorder->setPendingArmed(value);
            }
            mLauncherSequencer->setArmed(value);
            mAutoMonitor->setArmed(value);
        } else if (messageId == MONITOR_MESSAGE) {
            mAutoMonitor->setDocumentMonitor(value);
        } else {
            mAutoMonitor->setAutomatic(value);
        }
        return;
    }
    default: TrackOrTrackGroupNode::handleMessage(messageId, arguments); return;
    }
}

// Must run while the clip's object still exists, because waiting reports are found by comparing
// with it.
void TrackNode::forgetLauncherClip(const ClipEventNode& clip) noexcept
{
    // launcherClipGoes calls this directly, without the launcher test that handleLaunchMessage
    // makes first.
    if (mLauncherSequencer != nullptr) {
        mLauncherSequencer->forgetClip(&clip);
    }
    // The clip's object may go before a waiting report of it would be delivered.
    for (std::uint32_t index = mReportRead; index != mReportWrite; index = (index + 1) & REPORT_RING_MASK) {
        if (mReports[index].object == clip.getObject()) {
            // The entry is blanked in place rather than taken out, which leaves the ring's indices
            // and the order of the other reports alone. It is used up when its time comes.
            mReports[index].object = nullptr;
            mReports[index].kind = 0;
        }
    }
}

void TrackNode::launcherClipGoes(const EngineObjectNode& clip, const EngineObjectNode* content,
                                 bool clipGoes) noexcept
{
    // When the clip stays and just its content goes, the launcher and the clip sequencer keep the
    // clip, and the player alone lets go of the content.
    if (clipGoes) {
        if (const auto* launched = dynamic_cast<const ClipEventNode*>(&clip)) {
            forgetLauncherClip(*launched);
        }
        if (mClipSequencer != nullptr) {
            mClipSequencer->eventRemoved(0, const_cast<EngineObjectNode*>(&clip));
        }
    }
    if (content != nullptr && mClipPlayer != nullptr) {
        mClipPlayer->forgetContent(*content);
    }
}

void TrackNode::handleLaunchMessage(std::uint32_t messageId, engine::Arguments* arguments) noexcept
{
    TrackSequencerProcessor* launcher = mLauncherSequencer.get();
    if (launcher == nullptr) {
        return;
    }
    switch (messageId) {
    // A message without a usable clip passes null, which is the same request as a stop.
    case LAUNCH_CLIP_MESSAGE: launcher->requestLaunchClip(trackClipNodeOf(arguments)); return;
    case LAUNCH_CLIP_FROM_BEAT_TIME_MESSAGE:
        // The types of the beat time and the flag are checked here, while the clip in first place
        // is checked by trackClipNodeOf. A message with fewer than three arguments is ignored.
        if (arguments != nullptr && arguments->getCount() >= 3 && arguments->getTag(1) == engine::Arguments::DOUBLE &&
            arguments->getTag(2) == engine::Arguments::BOOL) {
            const double beats = arguments->getDouble(1);
            // Beats beyond what 32.32 holds, or no number, launch from the clip's own start.
            const double raw = beats * 4294967296.0;
            // The limit lies just under 2 to the power 63, about 9.223e18, so the conversion
            // cannot overflow. 1.5 beats become 6442450944, and any finer fraction is cut off
            // toward zero.
            const bool representable = std::isfinite(raw) && std::fabs(raw) < 9.2e18;
            launcher->requestLaunchClipFromBeatTime(
                trackClipNodeOf(arguments), engine::BeatTime::fromRaw(representable ? static_cast<std::int64_t>(raw) : 0),
                arguments->getBool(2));
        }
        return;
    case RECORD_INTO_SLOT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            launcher->requestRecordIntoSlot(
                dynamic_cast<MatrixSlotNode*>(static_cast<EngineObjectNode*>(arguments->getEngineObject(0))));
        }
        return;
    case STOP_MESSAGE: launcher->requestLaunchClip(nullptr); return;
    case LAUNCH_ARRANGEMENT_MESSAGE: launcher->requestArrangement(); return;
    case CANCEL_PENDING_ACTION_MESSAGE: launcher->cancelPendingAction(); return;
    case FORGET_CLIP_MESSAGE:
        if (ClipEventNode* clip = trackClipNodeOf(arguments)) {
            forgetLauncherClip(*clip);
        }
        return;
    default: return;
    }
}

engine::ProcessableAndProcessFunc TrackNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // An empty choice keeps the track out of the block. The choice is not made again by itself, so
    // a change of the running state must be followed by updateProcessFunc, as in
    // setParentIsActive.
    if (!isRunning()) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &TrackNode::processf);
}

void TrackNode::processSequencers(const engine::Context* context)
{
    // The running state is tested here as well, so the method can be called apart from processf.
    // The other three sequencers are expected to exist whenever the launcher's does.
    if (mLauncherSequencer == nullptr || !isRunning()) {
        return;
    }
    mLauncherSequencer->runIfChosen(context);
    mLaneSequencer->runIfChosen(context);
    mClipSequencer->runIfChosen(context);
    mAutomationLanes->runIfChosen(context);
}

// The calls follow the signal: a part moved ahead of its source would work on contents from before
// this block.
void TrackNode::processf(const engine::Context* context)
{
    // These two members stand for the whole set. The path below uses the clip player, the delays,
    // the mergers and the mutes without tests, so a graph that has these two must have those as
    // well.
    if (mLauncherSequencer == nullptr || mInputAdder == nullptr) {
        // A track without the members of the whole graph sums its input into its strip.
        runPart(mInputSummation, context);
        if (mMixer != nullptr) {
            mMixer->setActive(mInputSummation != nullptr &&
                              carriesAudio(mInputSummation->getOutputBuffer(), context->blockFrames));
            mMixer->runIfChosen(context);
        }
        runPart(mFeedback, context);
        return;
    }
    // For the project master the sequencers are not run from this method.
    if (!isProjectMaster()) {
        processSequencers(context);
    }
    runPart(mPreviewPlayer, context);
    mClipPlayer->processLanes(*context);
    mClipAudioDelay->runIfChosen(context);
    mSequencedNoteDelay->runIfChosen(context);
    if (mInputSelector != nullptr) {
        mInputSelector->process(context);
    }
    runPart(mControllerNoteDestination, context);
    mLiveInputMerger->runIfChosen(context);
    mAutoMonitor->runIfChosen(context);
    if (mHasAudioInput) {
        mInputSwitch->runIfChosen(context);
    }
    mLiveInputMute->runIfChosen(context);
    // Set before the mute runs, so that a change in recording or overdub takes effect in this same
    // block.
    updateSequencedNoteMute(context);
    mSequencedNoteMute->runIfChosen(context);
    mSequencedMerger->runIfChosen(context);
    if (mMidiParameters != nullptr) {
        mMidiParameters->processBlock(*context);
    }
    runPart(mNoteDestination, context);
    mDeviceInputMerger->runIfChosen(context);
    runPart(mNoteObserver, context);
    runPart(mInputSummation, context);
    mInputAdder->runIfChosen(context);
    mClipStateDelay->runIfChosen(context);
    // Measured after the adder, as this one result steers both the chain and the mixer.
    const bool audioActive = carriesAudio(trackAudioBufferOf(mInputAdder->getOutport(0)), context->blockFrames);
    bool chainRan = false;
    if (mDeviceChain != nullptr) {
        updateChainActivity(audioActive, trackHoldsEvents(mDeviceInputMerger->getOutport(0)));
        // Read after the activity flags, which can change the chain's choice, and before the run,
        // so that it tells whether the chain takes part in this block.
        chainRan = !mDeviceChain->getProcessFunc().isNull();
        mDeviceChain->runIfChosen(context);
    }
    if (mMixer != nullptr) {
        // Either reason is enough: a chain that ran may still sound from a silent input, and audio
        // in the input keeps the mixer active when there is no chain.
        mMixer->setActive(chainRan || audioActive);
        mMixer->runIfChosen(context);
    }
    mDeviceOutputMute->runIfChosen(context);
    mNoteOutputDelay->runIfChosen(context);
    runPart(mNoteLed, context);
    if (mHasAudioInput && mSourceMeter != nullptr && mLauncherSequencer->isArmed()) {
        mSourceMeter->runIfChosen(context);
    }
    // Placed after the sequencers, so that a report appended during their run and already due goes
    // out in the same block.
    deliverLaunchReports(context);
    publishFeedback(context);
}

void TrackNode::updateSequencedNoteMute(const engine::Context* context) noexcept
{
    // A track that records notes without overdub does not play its own sequenced notes over them.
    const bool recordingNotes = mRecorder != nullptr && (mRecorder->getClipState() == TrackRecorderNode::INSTRUMENT_CLIP ||
                                                         mRecorder->getSlotState() == TrackRecorderNode::INSTRUMENT_CLIP);
    // The control is false, and the notes are muted, just when an instrument clip is being
    // recorded by clip or slot state and overdub is off.
    mSequencedNoteMute->setDefaultControl(!recordingNotes || context->mOverdubWhenRecording);
}

// The caller must have checked that there is a device chain.
void TrackNode::updateChainActivity(bool audioActive, bool noteActive) noexcept
{
    // The chain re-chooses, and tells this node, only when a flag changes.
    mDeviceChain->setInputActivity(DeviceChainNode::AUDIO_INPORT, audioActive);
    mDeviceChain->setInputActivity(DeviceChainNode::NOTE_INPORT, noteActive);
}

// The time counts from the start of the current block in 1/256 of a frame, as deliverLaunchReports
// reads it.
void TrackNode::appendLaunchReport(std::int32_t time, std::int32_t kind, EngineObjectInterface* object) noexcept
{
    const std::uint32_t next = (mReportWrite + 1) & REPORT_RING_MASK;
    // One entry stays free so that a full ring differs from an empty one, where both indices are
    // equal. With a mask of 7, eight entries hold seven reports.
    if (next == mReportRead) {
        // An unread report is never overwritten.
        ++mDroppedReports;
        return;
    }
    mReports[mReportWrite] = {time, kind, object};
    mReportWrite = next;
}

void TrackNode::sendMessageToModel(std::uint32_t messageId, engine::Arguments* arguments) noexcept
{
    NodeManager::sendMessageToComponent(getObject(), messageId, arguments);
}

void TrackNode::deliverLaunchReports(const engine::Context* context) noexcept
{
    // With 512 frames and a processing delay of 128, reports before frame 384 are due. A time of
    // 98048, frame 383, is sent now; 98304, frame 384, waits.
    const std::int64_t due = static_cast<std::int64_t>(context->blockFrames) - context->processingDelay;
    // The loop stops at the first report that is not yet due, so it relies on reports being
    // appended in order of time; an early one behind a late one would wait with it.
    while (mReportRead != mReportWrite && (mReports[mReportRead].time >> 8) < due) {
        // Copied before the read index moves on, because from then on the entry may be overwritten
        // by a new report.
        const LaunchReport report = mReports[mReportRead];
        mReportRead = (mReportRead + 1) & REPORT_RING_MASK;
        switch (report.kind) {
        case LAUNCHED_REPORT: {
            engine::Arguments* arguments = engine::Arguments::tryCreate();
            // If no arguments can be had, the report is lost: its entry has already been released
            // and it is not tried again.
            if (arguments != nullptr) {
                arguments->addPointer(report.object);
                sendMessageToModel(LAUNCHED_MODEL_MESSAGE, arguments);
            }
            break;
        }
        case SLOT_RECORDING_REPORT: sendMessageToModel(SLOT_RECORDING_MODEL_MESSAGE, nullptr); break;
        case RETURNED_TO_ARRANGEMENT_REPORT: {
            engine::Arguments* arguments = engine::Arguments::tryCreate();
            if (arguments != nullptr) {
                arguments->addBool(false);
                sendMessageToModel(RETURNED_TO_ARRANGEMENT_MODEL_MESSAGE, arguments);
            }
            break;
        }
        default: break;
        }
    }
    // The reports left fall due one block earlier in the next block.
    const std::int32_t shift = static_cast<std::int32_t>(context->blockFrames) * 256;
    for (std::uint32_t index = mReportRead; index != mReportWrite; index = (index + 1) & REPORT_RING_MASK) {
        // The waiting time of 98304 loses 512 times 256, or 131072, and becomes -32768, frame
        // -128. That is below the next block's limit, so it is sent then.
        mReports[index].time -= shift;
    }
}

void TrackNode::publishFeedback(const engine::Context* context) noexcept
{
    if (mFeedback == nullptr) {
        return;
    }
    // The launcher wrote its status in place during the block; a new launch shows from this block on.
    if (mLauncherStatus.counter != mPublishedLaunchCounter) {
        // Just a difference in the counter is noticed, so two launches within one block show as
        // one, with the later status.
        mPublishedLaunchCounter = mLauncherStatus.counter;
        mFeedback->launch(mLauncherStatus.status, mLauncherStatus.launchBeat);
    }
    mFeedback->setLength(mLauncherStatus.followActionRunning, mLauncherStatus.beatsLeft);
    mFeedback->runIfChosen(context);
    // Set after the run, so this count is in place for the feedback's next run, unlike the status
    // and length above, which are set before this one.
    mFeedback->setLaunchCounter(mClipSequencer->getLoopCount());
}

// Recording is a pass of its own that processf does not call; a track that is not running records
// nothing.
void TrackNode::processRecording(const engine::Context* context)
{
    if (isRunning() && mRecorder != nullptr) {
        mRecorder->processRecording(*context);
    }
}

void TrackNode::setParentIsActive(bool parentActive)
{
    TrackOrTrackGroupNode::setParentIsActive(parentActive);
    // Before initialization there is no finished graph to reconnect, so the process function alone
    // is brought up to date.
    if (!mInitialized) {
        updateProcessFunc(this);
        return;
    }
    reconnectInputs();
    if (mLiveInputMute != nullptr) {
        mLiveInputMute->requestRelease();
    }
    updateProcessFunc(this);
    // Comes last, once connections and process function match the new state, because it clears the
    // buffers of a track that has stopped.
    followRunning();
}

void TrackNode::followRunning()
{
    // The sources are set for a stop as well as for a start, hence the call ahead of the test.
    pointSources();
    // Clearing on a stop keeps old sound in the chain or the mixer from being heard when the track
    // runs again.
    if (!isRunning()) {
        clearAllBuffers();
    }
}

// Covers the device chain and the mixer; the clip and note delays are not cleared here.
void TrackNode::clearAllBuffers()
{
    if (mDeviceChain != nullptr) {
        mDeviceChain->clearAllBuffers();
    }
    if (mMixer != nullptr) {
        mMixer->clearAllBuffers();
    }
}

} // namespace kst::core
