/*
 * Builds the transport node from its document object, takes messages on the audio thread, and
 * performs start, stop and the switch into and out of a render. Construction reads the object's
 * attributes first, fills the tables and histories from them, then takes over the child nodes.
 * Messages end up in startPlayback or stopSilently, directly, through the audio device or after a
 * wait for Link. These change the position, the run state and the one-block flags and sample
 * indices (started, stopped, jumped, record start and stop) that the next context reports.
 * Positions are 64-bit integers in 32.32 beats, so one beat is 2^32.
 */
#include "engine/transport/TransportNodes.h"

#include "engine/transport/AbletonLinkComponentNode.h"
#include "engine/transport/Groove.h"
#include "engine/transport/MidiClockMasterComponentNode.h"
#include "engine/transport/MidiClockSlaveComponentNode.h"
#include "engine/transport/MidiTimecodeComponentNode.h"
#include "engine/transport/TimeSignatureValueAtomNode.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportRecords.h"
#include "engine/transport/internal/TransportSteps.h"

#include "engine/sequencer/AutomationLanesProcessor.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/LinkTransportFace.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/LaunchPoint.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace kst::core {

namespace {

using transport_steps::liveDevice;
using transport_steps::saneTempo;
using transport_steps::saturatingSubtract;

// Held as a double for the multiplication in launchQuantum; a power of two converts without
// rounding.
constexpr double ONE_BEAT = engine::BeatTime::ONE_BEAT;

// Falls back to 48000 when there is no engine, no device, or a rate that is zero, negative or not
// a number, since the comparison fails for NaN too.
double currentSampleRate() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    const engine::IoDevice* device = engine != nullptr ? engine->findDevice() : nullptr;
    const double rate = device != nullptr ? device->getSampleRate() : 0.0;
    return rate > 0.0 ? rate : 48000.0;
}

/// Two seconds of samples at rate, within what a ring's int32 capacity holds.
std::int32_t historyLength(double rate) noexcept
{
    // At 48000 Hz this gives 96000 entries. The range test comes before the cast because
    // converting NaN or a value too large for int32 is undefined; such rates give a history length
    // of 0.
    const double samples = 2.0 * rate;
    return samples > 0.0 && samples < 1.0e9 ? static_cast<std::int32_t>(samples) : 0;
}

} // namespace

TransportNode::TransportNode(EngineObjectInterface* object, bool preview)
    : TransportNode(object, currentSampleRate(), preview)
{
}

// Members are initialised in the order the class declares them, not the order written here.
// mHistoryLength is declared ahead of the history rings, and must stay so, because each ring is
// sized from it.
TransportNode::TransportNode(EngineObjectInterface* object, double sampleRate, bool preview)
    : ComponentNode(object), mHistoryLength(historyLength(sampleRate)),
      mTimeSignaturePerSample(new engine::TimeSignature[MAX_BLOCK_FRAMES]),
      mTicks(new engine::TransportTick[MAX_TICKS]), mIsPreview(preview),
      mBeatTimeHistory(mHistoryLength), mBeatIncrementHistory(mHistoryLength),
      mContinuousBeatTimeHistory(mHistoryLength), mTransportFlagsHistory(mHistoryLength),
      mTempoHistory(mHistoryLength), mSampleRate(sampleRate)
{
    mAutomationLanes.reset(static_cast<TransportAutomationLanesProcessor*>(
        engine::ProcessorCreatorSingleton<TransportAutomationLanesProcessor>::instance().create({})));
    mAutomationLanes->refreshProcessFunc();
    // The tables get defined values because they can be read before a block has run: startPlayback
    // takes the time signature of entry 0, and getTempo returns tempo entry 0, which is 0.0 until
    // then.
    std::fill_n(mTimeSignaturePerSample.get(), MAX_BLOCK_FRAMES, engine::TimeSignature::getDefault());
    std::fill_n(mTempoPerSample.data(), MAX_BLOCK_FRAMES, 0.0);
    std::fill_n(mGrooveAccentPerSample.data(), MAX_BLOCK_FRAMES, 0.0f);
    std::fill_n(mBeatTimePerSample.data(), MAX_BLOCK_FRAMES, 0);
    std::fill_n(mSongBeatTimePerSample.data(), MAX_BLOCK_FRAMES + 1, 0);
    std::fill_n(mContinuousBeatTimePerSample.data(), MAX_BLOCK_FRAMES, 0);
    std::fill_n(mBeatIncrementPerSample.data(), MAX_BLOCK_FRAMES, 0);
    mCrossfade = engine::AudioBuffer::allocate(MAX_BLOCK_FRAMES, 1);
    // Must come before the lines below, which seed the start flag and the histories with the
    // playing state, start position and tempo it reads. A transport whose document says it is
    // playing thus reports a start without any start message.
    readObject();
    mHasStarted = mIsPlaying;
    mTransportFlagsHistory.fill(mIsPlaying ? 1 : 0);
    mBeatTimeHistory.fill(mPlaybackStartBeatTime);
    mTempoHistory.fill(mCreationTempo);
    takeChildNodes();
}

TransportNode::~TransportNode()
{
    // The tempo map may be a block that a TempoMapMessage allocated and swapped in, so malloc and
    // free have to stay paired in both classes.
    std::free(mTempoMap);
    std::free(mCrossfade);
    for (EngineObjectNode* node : mHeld) {
        // Places that were never filled, or that heldNodeGoes emptied, reach this call as null.
        deleteHeldNode(node);
    }
}

// Without an object, or with one whose model is not a Transport, the members keep their initial
// values and the node still works as a stopped transport.
void TransportNode::readObject()
{
    auto* transport = getObject() != nullptr ? dynamic_cast<Transport*>(&getObject()->getModelObject()) : nullptr;
    if (transport == nullptr) {
        return;
    }
    // The document's values come from outside: one that beat time cannot hold keeps the node's default.
    if (const auto start = engine::BeatTime::fromBeatsChecked(transport->getPlaybackStartTime())) {
        // All three positions move together, so a transport at rest shows its playback start.
        mPlaybackStartBeatTime = mBeatTime = mPreviousBeatTime = start->getRaw();
    }
    mPlaybackStartTimeInSeconds = transport->getPlaybackStartTimeInSeconds();
    if (const auto duration = engine::BeatTime::fromBeatsChecked(transport->getPlaybackStopAfterDuration())) {
        mStopAfterDuration = duration->getRaw();
    }
    mLoopStartTimeInSeconds = transport->getLoopStartTimeInSeconds();
    mIsPlaying = transport->getIsPlaying();
    // The document's record switch means two things: recording now if the transport plays, or
    // armed for the next start if it does not. At most one of these two flags is set.
    mIsRecording = mIsPlaying && transport->getRecord();
    mRecordOnStart = !mIsPlaying && transport->getRecord();
    mOverdubWhenRecording = transport->getOverdubWhenRecording();
    mOverdubPlayingLauncherClips = transport->getOverdubPlayingLauncherClips();
    mPunchIn = transport->getPunchIn();
    mPunchOut = transport->getPunchOut();
    mPreRollBars = transport->getPreRollOnTransportStart();
    mWriteArrangerAutomation = transport->getWriteArrangerAutomation();
    mWriteClipLauncherAutomation = transport->getWriteClipLauncherAutomation();
    if (const orrery::core::EnumValue* mode = transport->getAutomationWriteMode()) {
        mAutomationWriteMode = mode->getValue();
    }
    // A tempo that would not move the transport (none set, 0, NaN) leaves the default.
    if (auto* tempo = dynamic_cast<DecimalValueAtom*>(transport->getTempo()); tempo != nullptr && tempo->getValue() > 0.0) {
        mCreationTempo = saneTempo(tempo->getValue());
    }
    replaceTempoMap(transport->getTempoMap().data(), transport->getTempoMap().size());
}

// Each child is optional. A missing one leaves its typed pointer null, which is why the other
// methods test mLink before using it.
void TransportNode::takeChildNodes()
{
    auto* transport = getObject() != nullptr ? dynamic_cast<Transport*>(&getObject()->getModelObject()) : nullptr;
    if (transport == nullptr) {
        return;
    }
    mTempoNode = takeHeldNode<ValueAtomNode>(TEMPO, transport->getTempo());
    mTimeSignature = takeHeldNode<TimeSignatureValueAtomNode>(TIME_SIGNATURE, transport->getTimeSignature());
    if (mTimeSignature != nullptr) {
        // No graph runs it: the transport steps it every block, so it plays what its lane hands it from the start.
        mTimeSignature->start();
    }
    mCrossfadeNode = takeHeldNode<ValueAtomNode>(CROSSFADE, transport->getCrossfade());
    mMidiClockSlaveNode =
        takeHeldNode<MidiClockSlaveComponentNode>(MIDI_CLOCK, transport->getMidiClockSlaveComponent());
    mLink = takeHeldNode<LinkTransportFace>(LINK, transport->getAbletonLinkComponent());
    mGrooveNode = takeHeldNode<GrooveNode>(GROOVE, transport->getGroove());
    mSharedMemorySlot =
        takeHeldNode<EngineSharedMemoryHelperNode>(SHARED_MEMORY, transport->getEngineSharedMemoryHelper());
}

// Keeps two pointers to the same child: the typed one it returns and the EngineObjectNode one in
// mHeld. The second is needed because heldNodeGoes and the destructor work on the base type. A
// null node fails the cast as well, so it ends in the same early return.
template <class Kind>
Kind* TransportNode::takeHeldNode(HeldNode place, orrery::core::ModelObject* object)
{
    EngineObjectNode* const node = EngineObject::nodeOf(object);
    Kind* const kind = dynamic_cast<Kind*>(node);
    if (kind == nullptr) {
        return nullptr;
    }
    node->setOwner(this);
    node->refreshProcessFunc();
    node->initialize();
    holdNode(node);
    mHeld[place] = node;
    return kind;
}

void TransportNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    // When the node is not found, the distance to the end equals HELD_NODE_COUNT, which the test
    // below treats as not held here.
    const auto place = static_cast<std::size_t>(std::find(mHeld.begin(), mHeld.end(), &node) - mHeld.begin());
    if (place == HELD_NODE_COUNT) {
        return;
    }
    mHeld[place] = nullptr;
    // Each place in mHeld has its own typed pointer, and both must be cleared, or a later block
    // would read a deleted node. A new HeldNode entry needs a case here and a line in
    // takeChildNodes.
    switch (place) {
    case TEMPO: mTempoNode = nullptr; break;
    case TIME_SIGNATURE: mTimeSignature = nullptr; break;
    case CROSSFADE: mCrossfadeNode = nullptr; break;
    case MIDI_CLOCK: mMidiClockSlaveNode = nullptr; break;
    case LINK: mLink = nullptr; break;
    case GROOVE: mGrooveNode = nullptr; break;
    case SHARED_MEMORY: mSharedMemorySlot = nullptr; break;
    default: break;
    }
}

// Copies the values before letting go of the old map, so a failed allocation throws with the old
// map intact. For example, 20 values give 20 / 8 * 8 = 16 and the last four are dropped; fewer
// than eight values leave no map. The upper limit keeps the count within int32.
void TransportNode::replaceTempoMap(const double* values, std::size_t count)
{
    // Only whole segments of eight doubles count.
    const std::size_t whole = std::min<std::size_t>(count / 8 * 8, INT32_MAX / 8 * 8);
    double* map = nullptr;
    if (whole != 0) {
        map = static_cast<double*>(std::malloc(whole * sizeof(double)));
        if (map == nullptr) {
            throw std::bad_alloc();
        }
        std::copy_n(values, whole, map);
    }
    std::free(std::exchange(mTempoMap, map));
    mTempoMapSize = static_cast<std::int32_t>(whole);
}

// Allocates and copies on the sending side, so that the audio thread only has to swap pointers. It
// applies the same rounding to whole segments as replaceTempoMap. The block comes from malloc
// because the node frees it with std::free once it has been swapped in.
TransportNode::TempoMapMessage::TempoMapMessage(const double* values, std::size_t count)
    : mCount(static_cast<std::int32_t>(std::min<std::size_t>(count / 8 * 8, INT32_MAX / 8 * 8)))
{
    if (mCount != 0) {
        mValues = static_cast<double*>(std::malloc(static_cast<std::size_t>(mCount) * sizeof(double)));
        if (mValues == nullptr) {
            throw std::bad_alloc();
        }
        std::copy_n(values, mCount, mValues);
    }
}

TransportNode::TempoMapMessage::~TempoMapMessage()
{
    std::free(mValues);
}

void TransportNode::tellObject(std::uint32_t messageId) const noexcept
{
    if (getObject() == nullptr) {
        return;
    }
    // The preview transport sends its other messages, but its object does not hear of starts and
    // stops.
    if (mIsPreview && (messageId == STARTED_MESSAGE || messageId == STOPPED_MESSAGE)) {
        return;
    }
    NodeManager::sendMessageToComponent(getObject(), messageId, nullptr);
}

void TransportNode::tellObject(std::uint32_t messageId, bool value) const noexcept
{
    if (getObject() == nullptr) {
        return;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    // If no argument record can be had, the message is dropped; the caller is not told.
    if (arguments == nullptr) {
        return;
    }
    arguments->addBool(value);
    NodeManager::sendMessageToComponent(getObject(), messageId, arguments);
}

void TransportNode::tellPosition(std::int64_t position) const noexcept
{
    if (getObject() == nullptr) {
        return;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;
    }
    arguments->addBeatTime(engine::BeatTime::fromRaw(position));
    NodeManager::sendMessageToComponent(getObject(), POSITION_MESSAGE, arguments);
}

void TransportNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Control messages come first because they carry no arguments and would be discarded by the
    // check below.
    if (handleControlMessage(messageId)) {
        return;
    }
    // The rest carry values; a record without one changes nothing.
    if (arguments == nullptr || arguments->getCount() == 0) {
        return;
    }
    switch (messageId) {
    case PLAYBACK_START_TIME_MESSAGE:
        mPlaybackStartBeatTime = arguments->getBeatTime(0).getRaw();
        // While playing, a new start position is only stored for the next start. At rest the
        // position moves there at once, and a jump at sample 0 is flagged so that the next block
        // reports it.
        if (!mIsPlaying) {
            mBeatTime = mPreviousBeatTime = mPlaybackStartBeatTime;
            mHasJumped = true;
            mJumpSample = 0;
        }
        break;
    case PLAYBACK_START_TIME_IN_SECONDS_MESSAGE:
        mPlaybackStartTimeInSeconds = arguments->getDouble(0);
        if (!mIsPlaying) {
            mTimeInSeconds = mPlaybackStartTimeInSeconds;
        }
        break;
    case STOP_AFTER_DURATION_MESSAGE:
        // A duration that beat time cannot hold leaves the previous one in force.
        if (const auto duration = engine::BeatTime::fromBeatsChecked(arguments->getDouble(0))) {
            mStopAfterDuration = duration->getRaw();
        }
        break;
    case LOOP_START_TIME_IN_SECONDS_MESSAGE:
        mLoopStartTimeInSeconds = arguments->getDouble(0);
        break;
    case TEMPO_MAP_MESSAGE:
        // The swap needs the record's own type; a plain argument record under this id leaves the
        // map as it is.
        if (auto* message = dynamic_cast<TempoMapMessage*>(arguments)) {
            // The replaced map leaves with the record, which frees it.
            std::swap(mTempoMap, message->mValues);
            std::swap(mTempoMapSize, message->mCount);
        }
        break;
    case IS_PLAYING_MESSAGE:
        // The two directions differ: a start may first wait for Link, while a stop here takes
        // effect at once, without asking the device as STOP_REQUEST_MESSAGE does.
        if (arguments->getBool(0)) {
            requestStart();
        } else {
            stopPlayback();
        }
        break;
    case RECORD_MESSAGE:
        setRecord(arguments->getBool(0));
        break;
    case OVERDUB_WHEN_RECORDING_MESSAGE:
        mOverdubWhenRecording = arguments->getBool(0);
        break;
    case OVERDUB_PLAYING_LAUNCHER_CLIPS_MESSAGE:
        mOverdubPlayingLauncherClips = arguments->getBool(0);
        break;
    case PUNCH_IN_MESSAGE:
        mPunchIn = arguments->getBool(0);
        break;
    case PUNCH_OUT_MESSAGE:
        mPunchOut = arguments->getBool(0);
        break;
    case IS_RENDERING_MESSAGE:
        mIsRendering = arguments->getBool(0);
        mRenderingChanged = true;
        break;
    case AUTOMATION_WRITE_MODE_MESSAGE:
        mAutomationWriteMode = arguments->getInt32(0);
        break;
    case PRE_ROLL_BARS_MESSAGE:
        mPreRollBars = arguments->getInt32(0);
        break;
    case WRITE_ARRANGER_AUTOMATION_MESSAGE:
        mWriteArrangerAutomation = arguments->getBool(0);
        break;
    case WRITE_CLIP_LAUNCHER_AUTOMATION_MESSAGE:
        mWriteClipLauncherAutomation = arguments->getBool(0);
        break;
    case QUEUED_LAUNCH_POSITION_MESSAGE:
        if (const auto position = engine::BeatTime::fromBeatsChecked(arguments->getDouble(0))) {
            mQueuedLaunchPosition = position->getRaw();
            // The second argument is optional: a message with the position alone asks for a
            // quantised launch.
            mQueuedLaunchIsQuantized = arguments->getCount() < 2 || arguments->getBool(1);
        }
        break;
    default:
        ComponentNode::handleMessage(messageId, arguments);
        break;
    }
}

// Returns true for every id it knows, even when there was nothing to do, so that handleMessage
// goes no further with it.
bool TransportNode::handleControlMessage(std::uint32_t messageId) noexcept
{
    switch (messageId) {
    case STOP_REQUEST_MESSAGE:
        // A transport waiting for Link is not playing yet, but it must be stoppable too.
        if (mIsPlaying || mRunState == WAITING_FOR_LINK) {
            requestStop();
        }
        return true;
    case READY_TO_START_MESSAGE:
        if (preferences::AudioHostApiIoDevice* device = liveDevice()) {
            device->startTransport(*this);
        } else {
            // As the device's start would: a transport that follows Link waits for the session's start point.
            requestStart();
        }
        return true;
    case SYNC_TO_HOST_MESSAGE:
        mSyncMode = SYNC_HOST;
        return true;
    case SYNC_TO_MIDI_CLOCK_MESSAGE:
        mSyncMode = SYNC_MIDI_CLOCK;
        return true;
    case SYNC_TO_LINK_MESSAGE:
        mSyncMode = SYNC_LINK;
        if (mIsPlaying) {
            // A playing transport is not restarted when it begins to follow Link; it is marked for
            // realignment and the session start is requested alongside.
            mRealignToLink = true;
            if (mLink != nullptr) {
                mLink->setStartState(LinkTransportFace::START_REQUESTED);
            }
        }
        return true;
    default:
        return false;
    }
}

// At rest this only arms or disarms recording for the next start. While playing it takes effect
// from sample 0 of a block, and repeating the current value sets no new start or stop sample.
void TransportNode::setRecord(bool record) noexcept
{
    if (!mIsPlaying) {
        mRecordOnStart = record;
        return;
    }
    if (record != mIsRecording) {
        mIsRecording = record;
        (record ? mRecordStartSample : mRecordStopSample) = 0;
    }
    // Reached even if the record state did not change: any record message while playing drops the
    // pending end of the pre-roll.
    mPreRollEnd = NONE;
}

void TransportNode::requestStop() noexcept
{
    if (mIsPlaying) {
        if (preferences::AudioHostApiIoDevice* device = liveDevice()) {
            device->stopTransport(*this);
        } else {
            stopPlayback();
        }
    } else if (mRunState == WAITING_FOR_LINK) {
        // Left waiting, the transport would start once the session reaches the start point.
        mRunState = STOPPED;
        // The start never happened, but the object is still told of a stop, so that it does not go
        // on waiting for one.
        tellObject(STOPPED_MESSAGE);
    }
    // Back to idle in every case, because waitForLinkStart only begins a wait from idle; otherwise
    // the next start would skip the wait.
    if (mLink != nullptr) {
        mLink->setStartState(LinkTransportFace::START_IDLE);
    }
}

void TransportNode::requestStart() noexcept
{
    if (!waitForLinkStart()) {
        play();
    }
}

// Begins a wait only if the node follows Link, has a Link child and that child's start is idle.
// With any other start state, such as START_REACHED, it answers false and requestStart plays at
// once.
bool TransportNode::waitForLinkStart() noexcept
{
    if (mSyncMode != SYNC_LINK || mLink == nullptr || mLink->getStartState() != LinkTransportFace::START_IDLE) {
        return false;
    }
    mLink->setStartState(LinkTransportFace::START_REQUESTED);
    mRunState = WAITING_FOR_LINK;
    return true;
}

void TransportNode::play() noexcept
{
    startPlayback();
    tellObject(STARTED_MESSAGE);
}

void TransportNode::stop() noexcept
{
    stopPlayback();
}

// Leaves the position where it stopped; the next startPlayback moves it back to the playback
// start. Recording that was only armed is disarmed as well.
void TransportNode::stopSilently() noexcept
{
    mIsPlaying = false;
    mRunState = STOPPED;
    mHasStopped = true;
    mRecordOnStart = false;
    // Has to be tested before the flag is cleared below, as only a recording that was running gets
    // a stop sample.
    if (mIsRecording) {
        mRecordStopSample = 0;
    }
    mIsRecording = false;
    mPreRollEnd = NONE;
}

void TransportNode::stopPlayback() noexcept
{
    stopSilently();
    tellObject(STOPPED_MESSAGE);
}

// Turns the quantum from beats into 32.32: 4 beats become 4 * 2^32 = 17179869184. The setting is a
// single independent value, so a relaxed load is enough. The result may be 0, which callers must
// check before dividing by it.
std::int64_t TransportNode::launchQuantum(const engine::TimeSignature& signature) noexcept
{
    const double quantum = engine::getLaunchQuantum(signature.getWord(), gLaunchQuantization.load(std::memory_order_relaxed));
    return static_cast<std::int64_t>(quantum * ONE_BEAT);
}

void TransportNode::startPlayback() noexcept
{
    // Both tick trackers forget their last tick, so the first tick after the start is not mistaken
    // for one already emitted.
    mLastTick[0] = mLastTick[1] = -1;
    mBeatTime = mPreviousBeatTime = mPlaybackStartBeatTime;
    mElapsedBeats = 0;
    mTimeInSeconds = mPlaybackStartTimeInSeconds;
    // The fraction carried between samples belongs to the previous run and would shift this one.
    mIncrementRemainder = 0;
    std::int64_t start = mPlaybackStartBeatTime;
    const bool link = mSyncMode == SYNC_LINK;
    // A count of no bars or fewer, as the front end may send, is no pre-roll; an offline render counts no bars
    // in, which would only delay it (by years, for the largest count).
    const bool preRolls = mPreRollBars > 0 && !mIsRendering;
    // Recording begins with playback when there is no pre-roll, or when Link has reached its start
    // point. Otherwise mRecordOnStart stays set and the recording remains armed through the
    // pre-roll.
    if (mRecordOnStart &&
        (!preRolls || (link && mLink != nullptr && mLink->getStartState() == LinkTransportFace::START_REACHED))) {
        mIsRecording = true;
        mRecordStartSample = link && mLink != nullptr ? mLink->getStartSample() : 0;
        mRecordOnStart = false;
    }
    const engine::TimeSignature& first = mTimeSignaturePerSample[0];
    if (preRolls && !link) {
        // Two bars of four whole beats give 2 * 4 = 8 beats, shifted to 8 * 2^32, so a start at
        // beat 0 begins at beat -8. The product is formed before the shift. It needs 128 bits:
        // 2^31 bars of four beats would already come to 2^65.
        const __int128 preRoll = static_cast<__int128>(mPreRollBars) * first.getWord().getWholeBeatsPerBar() << 32;
        start = saturatingSubtract(start, preRoll);
        mBeatTime = mPreviousBeatTime = start;
        mPreRollEnd = mPlaybackStartBeatTime;
    } else {
        mPreRollEnd = NONE;
    }
    mRunState = PLAYING;
    mIsPlaying = true;
    mHasStarted = true;
    const std::int64_t quantum = launchQuantum(first);
    // Moves the origin back to the launch grid counted from the start of the time signature. With
    // a start at beat 6, a signature from beat 0 and a quantum of 4, the remainder is 2 and the
    // origin is beat 4. A quantum of 0 has no grid and would divide by zero, so the start itself
    // serves.
    mLinkOrigin = quantum > 0 ? saturatingSubtract(start, (static_cast<__int128>(start) - first.startTime) % quantum)
                              : start;
    // Readers that look back some samples would otherwise see positions from before the start. The
    // continuous beat time is not reset by a start, so its history is filled with its current
    // value.
    mBeatTimeHistory.fill(start);
    mContinuousBeatTimeHistory.fill(mContinuousBeatTime);
}

void TransportNode::beginRendering(engine::BeatTime start) noexcept
{
    // Set before startPlayback runs, because that flag is what suppresses the pre-roll; otherwise
    // the render would begin ahead of the requested beat.
    mIsRendering = true;
    mRenderingChanged = true;
    tellPosition(start.getRaw());
    mPlaybackStartBeatTime = mBeatTime = mPreviousBeatTime = start.getRaw();
    mElapsedBeats = 0;
    mIncrementRemainder = 0;
    mHasJumped = true;
    mJumpSample = 0;
    if (mLink != nullptr) {
        mLink->setStartState(LinkTransportFace::START_IDLE);
    }
    // Called directly rather than through play, so the object gets no STARTED_MESSAGE for a
    // render.
    startPlayback();
}

void TransportNode::prepareRendering() noexcept
{
    // Has to be noted before the stop below clears it, and before beginRendering makes the
    // transport play. The stop is silent; endRendering sends the message that is still owed.
    mPlayedBeforeRendering = mIsPlaying;
    if (mIsPlaying) {
        stopSilently();
    }
}

void TransportNode::endRendering(engine::BeatTime restore) noexcept
{
    mRenderingChanged = true;
    stopSilently();
    mBeatTime = mPreviousBeatTime = mPlaybackStartBeatTime = restore.getRaw();
    // The return to the restored position is reported as a jump at sample 0, as the move to the
    // render's start was.
    mHasJumped = true;
    mJumpSample = 0;
    mIsRendering = false;
    if (mPlayedBeforeRendering) {
        // Cleared so that a later render without prepareRendering does not send a second stop.
        mPlayedBeforeRendering = false;
        tellObject(STOPPED_MESSAGE);
    }
}

// Before any block it answers the current position. At or past the block's end it extrapolates one
// sample only: after 256 frames, frame 256 and frame 300 both give entry 255 plus its increment.
std::int64_t TransportNode::getBeatAtBlockFrame(std::uint32_t frame) const noexcept
{
    if (mBlockFrames == 0) {
        return mBeatTime;
    }
    if (frame >= mBlockFrames) {
        return mBeatTimePerSample[mBlockFrames - 1] + mBeatIncrementPerSample[mBlockFrames - 1];
    }
    return mBeatTimePerSample[frame];
}

// Scans from the front instead of bisecting, because a loop wrap or jump can make positions fall
// within a block. If the beat is passed twice, the first frame counts.
std::uint32_t TransportNode::getFirstBlockFrameAtOrAfter(std::int64_t beat) const noexcept
{
    for (std::uint32_t frame = 0; frame < mBlockFrames; ++frame) {
        if (mBeatTimePerSample[frame] >= beat) {
            return frame;
        }
    }
    return mBlockFrames;
}

// Run before transports are built: takeHeldNode finds its children by their node class, and the
// groove, MIDI clock and Link children are among the kinds registered here.
void installTransportNodeFactories()
{
    installTransportRecords();
    installTimeSignatureNodeFactory();
    installNodeFactories({
        {"kestrel_core.groove", newNodeOf<GrooveNode>},
        {"kestrel_core.midi_clock_slave_component", MidiClockSlaveComponentNode::createFor},
        {"kestrel_core.midi_timecode_component", MidiTimecodeComponentNode::createFor},
        {"kestrel_core.midi_clock_master_component", MidiClockMasterComponentNode::createFor},
        {"kestrel_core.ableton_link_component", newNodeOf<AbletonLinkComponentNode>},
    });
}

} // namespace kst::core
