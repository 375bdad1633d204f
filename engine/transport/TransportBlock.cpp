// The transport node's block step: tempo, positions, loop and punch, ticks, the block context and the end of
// the block.
#include "engine/transport/TransportNodes.h"

#include "engine/transport/Groove.h"
#include "engine/transport/MidiClockSlaveComponentNode.h"
#include "engine/transport/TimeSignatureValueAtomNode.h"
#include "engine/transport/internal/TransportSteps.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/LinkTransportFace.h"
#include "engine/node/ValueAtomNode.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/graph/Context.h"
#include "engine/graph/LaunchPoint.h"

#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kst::core {

namespace {

using transport_steps::floorTicks;
using transport_steps::runNode;
using transport_steps::saneTempo;

constexpr double ONE_BEAT = engine::BeatTime::ONE_BEAT;
/// The rounding-control bits of the SSE control word for rounding toward −∞.
constexpr std::uint32_t ROUND_DOWN = 0x2000;

/// The positions over which a time signature's tick count keeps one value: the samples of a block that stay
/// inside the tick last reported need no tick arithmetic, which would otherwise cost a 128-bit product each.
class TickSpan {
public:
    // The record is compared as well as the position, because a new start, word or tick offset
    // gives the same position another tick count.
    bool holds(const engine::TimeSignature& record, std::int64_t position) const noexcept
    {
        return position >= mFrom && position < mTo && record.startTime == mStartTime && record.value == mWord &&
               record.startTicks == mStartTicks;
    }

    /// The span of the relative tick count `ticks` (floorTicks of the distance from the record's start).
    void set(const engine::TimeSignature& record, std::int64_t ticks, std::int32_t perQuarter) noexcept
    {
        mStartTime = record.startTime;
        mWord = record.value;
        mStartTicks = record.startTicks;
        // Both ends round up, since a tick begins at the first whole position at or past its exact
        // place. With 3 ticks per quarter, tick 1 lies at 1431655765.33 and tick 2 at
        // 2863311530.67, so the span from the record's start is 1431655766 up to but not including
        // 2863311531. The 128-bit type holds the shifted tick count.
        mFrom = clamped(record.startTime + ceilDivide(static_cast<__int128>(ticks) << 32, perQuarter));
        mTo = clamped(record.startTime + ceilDivide((static_cast<__int128>(ticks) + 1) << 32, perQuarter));
    }

private:
    static __int128 ceilDivide(__int128 value, std::int32_t divisor) noexcept
    {
        // C++ division truncates toward zero, which is already the ceiling for a negative value;
        // only values from zero up need the divisor less one added.
        return value >= 0 ? (value + divisor - 1) / divisor : -(-value / divisor);
    }
    /// Held at the int64 limits, which no position passes: a span reaching beyond them ends there.
    static std::int64_t clamped(__int128 value) noexcept
    {
        return static_cast<std::int64_t>(std::clamp<__int128>(value, INT64_MIN, INT64_MAX));
    }

    // From 1 to 0 is an empty span, so holds answers false until set has been called.
    std::int64_t mFrom = 1;
    std::int64_t mTo = 0;
    std::int64_t mStartTime = 0;
    std::uint32_t mWord = 0;
    std::int32_t mStartTicks = 0;
};

} // namespace

// Runs one block in a fixed order: groove and external sync first, because they may start, stop or
// move the transport; then the tempo, which the sample steps integrate; then the accent, time
// signatures and ticks, which read the positions just written. fillContext and finishBlock use
// what is left here, so they come afterwards.
void TransportNode::processBlock(const engine::Context* engineContext, std::int32_t outputLatency) noexcept
{
    const engine::Context& context = *engineContext;
    const std::uint32_t frames = std::min(context.blockFrames, MAX_BLOCK_FRAMES);
    mSampleRate = context.sampleRate;
    mBlockFrames = frames;
    // Kept from before the sample steps, so the test at the end sees only beats of earlier blocks.
    // The block in which the duration is reached plays out, and the stop is requested one block
    // later.
    const std::int64_t elapsedAtStart = mElapsedBeats;
    if (mGrooveNode != nullptr) {
        mGrooveNode->processValues(engineContext);
    }
    readGroove();
    if (!mIsRendering) {
        followExternalSync(context, outputLatency);
    }
    fillTempo(context, frames);
    // The caller's control word is put back before the histories are pushed; in between,
    // floating-point results round toward minus infinity, except around the accent cosine.
    const std::uint32_t saved = engine::FloatControlWord::get();
    const std::uint32_t roundingDown = (saved & ~engine::FloatControlWord::ROUNDING_CONTROL) | ROUND_DOWN;
    engine::FloatControlWord::set(roundingDown);
    // The jump ends are cleared here, but the jump flags are not: they stay up until fillContext
    // has handed them on, so a jump made between blocks is still seen.
    mJumpFrom = mJumpTo = 0;
    const bool linkLeads = !mIsRendering && mSyncMode == SYNC_LINK && mLink != nullptr && mLink->isSessionEnabled();
    const std::int64_t* linkBeats = linkLeads ? mLink->getBeatPerSample() : nullptr;
    if (linkBeats != nullptr && mRealignToLink) {
        realignToLink(linkBeats);
    }
    mTickCount = 0;
    // The song position starts level with the play position and then only adds increments, so
    // inside a block it runs straight on where the play position loops or jumps.
    mSongBeatTime = mBeatTime;
    if (!mIsPlaying) {
        // A stopped transport refreshes its tables only when something moved it.
        if (frames != 0 && (mHasStopped || mIsFirstBlock || mHasJumped)) {
            fillStopped(frames);
        }
    } else if (frames != 0) {
        // Both switches can change at a sample inside the block. They are compared with their
        // values from before the steps, so the object hears at most one report of each per block,
        // with the final state.
        const bool wasRecording = mIsRecording;
        const bool wasWritingAutomation = mWriteArrangerAutomation;
        stepSamples(context, frames, linkBeats);
        std::int64_t continuous = mContinuousBeatTime;
        // The continuous position sums the increments and ignores jumps, so it does not fall back
        // when the loop wraps.
        for (std::uint32_t i = 0; i < frames; ++i) {
            mContinuousBeatTimePerSample[i] = continuous;
            continuous += mBeatIncrementPerSample[i];
        }
        mContinuousBeatTime = continuous;
        // The vector cosine keeps its accuracy only in the caller's rounding: rounding down, its argument
        // reduction can land a step off and the accent strays by 1e-8.
        engine::FloatControlWord::set(saved);
        fillGrooveAccent(frames);
        engine::FloatControlWord::set(roundingDown);
        fillTimeSignatures(frames);
        collectTickEvents(engineContext, 0);
        // The song table has one entry more than the block has frames: the position at which the
        // block ends.
        mSongBeatTimePerSample[frames] = mSongBeatTime;
        if (mIsRecording != wasRecording) {
            tellObject(RECORDING_CHANGED_MESSAGE, mIsRecording);
        }
        if (mWriteArrangerAutomation != wasWritingAutomation) {
            tellObject(WRITE_ARRANGER_AUTOMATION_CHANGED_MESSAGE, mWriteArrangerAutomation);
        }
    }
    engine::FloatControlWord::set(saved);
    pushHistory(frames);
    if (mIsPlaying && mStopAfterDuration > 0 && mStopAfterDuration <= elapsedAtStart) {
        requestStop();
    }
}

void TransportNode::readGroove() noexcept
{
    mGroove = mGrooveNode != nullptr ? mGrooveNode->getValues() : GrooveValues{};
}

void TransportNode::followExternalSync(const engine::Context& context, std::int32_t outputLatency) noexcept
{
    if (mSyncMode == SYNC_LINK && mLink != nullptr) {
        const auto rate = static_cast<std::int64_t>(context.sampleRate);
        const std::int64_t nanosPerSample = rate > 0 ? 1000000000 / rate : 0;
        // Multiplying before dividing keeps the precision of the offset: at 48000 Hz, 64 frames
        // give 1333333 ns. The latency goes through a whole number of nanoseconds per sample,
        // 20833 at that rate, so 480 samples count as 9999 µs.
        const std::int64_t offsetNs = rate > 0 ? std::int64_t{context.blockOffset} * 1000000000 / rate : 0;
        const std::int64_t micros = (offsetNs + context.hostTimeNs) / 1000 + outputLatency * nanosPerSample / 1000;
        // Stepped before fillTempo and stepSamples, which read the tempo and beat tables of the
        // Link node for this block.
        mLink->step(context, micros, static_cast<double>(launchQuantum(mTimeSignaturePerSample[0])) / ONE_BEAT);
        // Playback starts only if this transport was waiting for the session; a start point
        // reached in another run state is ignored.
        if (mLink->getStartState() == LinkTransportFace::START_REACHED && mRunState == WAITING_FOR_LINK) {
            startPlayback();
            tellObject(STARTED_MESSAGE);
        }
        return;
    }
    MidiClockSlaveComponentNode* clock = mMidiClockSlaveNode;
    if (mSyncMode != SYNC_MIDI_CLOCK || clock == nullptr || !clock->hasActiveInput()) {
        return;
    }
    clock->processf(&context);
    if (clock->hasNewSongPosition()) {
        // Cleared before the conversion, so a position is tried once, even when beat time cannot
        // hold it.
        clock->clearNewSongPosition();
        // A position that beat time cannot hold leaves the transport where it is.
        if (const auto position = engine::BeatTime::fromBeatsChecked(clock->getSongPosition())) {
            mBeatTime = mPlaybackStartBeatTime = position->getRaw();
            tellPosition(mBeatTime);
        }
    }
    // The clock's run state is a level and not an event. Comparing it with mIsPlaying turns it
    // into one stop or start and keeps a running clock from restarting a transport that already
    // plays.
    if (clock->getRunState() == MidiClockSlaveComponentNode::STOPPED && mIsPlaying) {
        stopPlayback();
    } else if (clock->getRunState() == MidiClockSlaveComponentNode::STARTED && !mIsPlaying) {
        requestStart();
    }
}

// Chooses one tempo source for the whole block, in order of precedence, and writes it out per
// sample. It runs for a stopped transport too, since the context and the tempo history need the
// values. At most one of table and buffer is set; with neither, the constant applies.
void TransportNode::fillTempo(const engine::Context& context, std::uint32_t frames) noexcept
{
    static_cast<void>(context);
    const bool linkSession = mLink != nullptr && mLink->isSessionEnabled();
    const bool clock = !mIsRendering && mSyncMode == SYNC_MIDI_CLOCK && mMidiClockSlaveNode != nullptr &&
                       mMidiClockSlaveNode->hasActiveInput();
    const bool renderedLink = mSyncMode == SYNC_LINK && mIsRendering && linkSession;
    const double* table = nullptr;
    double constant = 0.0;
    const std::int32_t* buffer = nullptr;
    // A render's blocks keep their tempo source even when the first comes straight after creation: the fixed
    // tempo would misplace everything rendered after it.
    if (mIsFirstBlock && !mIsRendering) {
        constant = mIsPreview ? PREVIEW_FIRST_BLOCK_TEMPO : FIRST_BLOCK_TEMPO;
    } else if (clock) {
        table = mMidiClockSlaveNode->getTempoPerSample();
    } else if (mSyncMode == SYNC_LINK && !mIsRendering && mLink != nullptr) {
        table = mLink->getTempoPerSample();
    } else if (renderedLink) {
        // A render does not step the Link node, so it uses the node's single block tempo and not
        // its per-sample table.
        constant = mLink->getBlockTempo();
    } else if (mTempoNode != nullptr && (buffer = mTempoNode->getCurrentValueBuffer()) != nullptr) {
        // The value node's buffer, read below.
    } else {
        constant = mCreationTempo;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double tempo = table != nullptr    ? table[i]
                             : buffer != nullptr ? static_cast<double>(ValueAtomNode::valueAt(buffer, i))
                                                 : constant;
        // Whatever the source, each value passes through saneTempo before it reaches the beat
        // arithmetic.
        mTempoPerSample[i] = saneTempo(tempo);
    }
    mTempoHistory.pushAll(mTempoPerSample.data(), static_cast<std::int32_t>(frames));
}

// Finds the offset that turns Link's beats into transport positions while keeping Link's phase in
// the quantum. With a signature starting at 0, a quantum of 4 beats, position 10 and Link at 33,
// grid is 8 and the first offset 12, which gives 45. Eight quanta come off, the offset ends at -20
// and the transport goes to 13: one beat into the quantum, as 33 is.
void TransportNode::realignToLink(const std::int64_t* linkBeats) noexcept
{
    const engine::TimeSignature& first = mTimeSignaturePerSample[0];
    const std::int64_t quantum = launchQuantum(first);
    if (quantum <= 0) {
        // mRealignToLink stays set, so the alignment is tried again in the next block.
        return;
    }
    const std::int64_t position = mBeatTime;
    const std::int64_t grid = position - (position - first.startTime) % quantum;
    mLinkOrigin = grid + quantum;
    // The offset moves by whole quanta only, as anything else would shift the phase. Both loops
    // stop once the new position is within one quantum of the old one.
    while (position + quantum < linkBeats[0] + mLinkOrigin) {
        mLinkOrigin -= quantum;
    }
    while (linkBeats[0] + mLinkOrigin < position - quantum) {
        mLinkOrigin += quantum;
    }
    mRealignToLink = false;
    // mBeatTime itself is left alone; stepSamples takes it from Link's table at the first sample.
    // The flag also keeps loopAndPunch out of this block.
    mHasJumped = true;
    mJumpSample = 0;
    mJumpFrom = position;
    mJumpTo = linkBeats[0] + mLinkOrigin;
}

// Writes a standstill into the tables: one position for all frames and zero increments. Later
// stopped blocks reuse them, which holds because processBlock calls this again after a stop or a
// jump.
void TransportNode::fillStopped(std::uint32_t frames) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i) {
        mBeatTimePerSample[i] = mBeatTime;
        mSongBeatTimePerSample[i] = mBeatTime;
        mBeatIncrementPerSample[i] = 0;
        mContinuousBeatTimePerSample[i] = mContinuousBeatTime;
        mTimeSignaturePerSample[i] = getDocumentTimeSignature();
    }
    mSongBeatTimePerSample[frames] = mBeatTime;
    mBeatIncrementSum = 0;
}

// Advances the transport sample by sample. Each pass works out the step, lets a queued launch, the
// end of the pre-roll and the loop change the position in that order, and then records what the
// sample finally has. Both jump methods rewrite next, so the following sample continues from the
// target.
void TransportNode::stepSamples(const engine::Context& context, std::uint32_t frames,
                                const std::int64_t* linkBeats) noexcept
{
    mBeatIncrementSum = 0;
    const std::int64_t rate60 = static_cast<std::int64_t>(context.sampleRate) * 60;
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::int64_t increment = 0;
        if (rate60 > 0) {
            // The division's remainder is carried into the next sample, so rounding does not add
            // up to drift. At 120 BPM and 48000 Hz the quotient is 178956 with 2795520 left over;
            // the next sample's sum then gives 178957.
            const std::int64_t acc = static_cast<std::int64_t>(mTempoPerSample[i] * ONE_BEAT) + mIncrementRemainder;
            mIncrementRemainder = acc % rate60;
            increment = acc / rate60;
        }
        std::int64_t position = mBeatTime;
        if (linkBeats != nullptr) {
            // Link's beats replace the position worked out from the tempo. The table must hold one
            // entry more than the frames, because the last sample's step reads linkBeats[i + 1].
            position = mBeatTime = linkBeats[i] + mLinkOrigin;
            increment = linkBeats[i + 1] - linkBeats[i];
        }
        std::int64_t next = position + increment;
        if (mQueuedLaunchPosition >= 0 && !mIsRendering) {
            jumpToQueuedLaunch(i, position, next, increment, mTimeSignaturePerSample[i]);
        }
        // Comes before loopAndPunch, which does not wrap while a pre-roll is pending; once it is
        // cleared here, the same sample may already loop.
        if (mPreRollEnd != NONE && mPreRollEnd <= mBeatTime && !mIsRecording) {
            mPreRollEnd = NONE;
            mPreRollEndSample = static_cast<std::int32_t>(i);
            if (mRecordOnStart) {
                startRecordingAt(i);
                mRecordOnStart = false;
            }
        }
        // After any jump the rest of the block skips the loop and punch tests, so the loop wraps
        // at most once per block and the single jump sample of the context stays unambiguous.
        if (mCueMarkerTimelineNode != nullptr && !mHasJumped) {
            loopAndPunch(i, next, increment);
        }
        mBeatTimePerSample[i] = mBeatTime;
        mSongBeatTimePerSample[i] = mSongBeatTime;
        mBeatIncrementPerSample[i] = increment;
        mBeatIncrementSum += increment;
        // Keeps this sample's position, after any jump, so the next sample can tell whether it has
        // crossed the loop's end.
        mPreviousBeatTime = mBeatTime;
        mBeatTime = next;
        mSongBeatTime += increment;
        mElapsedBeats += increment;
    }
}

// Tries the queued launch at one sample and returns whether it jumped; false leaves the request
// queued for the next sample. Without quantisation it jumps at the first sample tried.
bool TransportNode::jumpToQueuedLaunch(std::uint32_t sample, std::int64_t position, std::int64_t& next,
                                       std::int64_t increment, const engine::TimeSignature& signature) noexcept
{
    const std::int64_t target = mQueuedLaunchPosition;
    if (mQueuedLaunchIsQuantized) {
        const engine::TimeSignatureWord word = signature.getWord();
        const std::int32_t ticksPerBeat = word.getTicksPerBeat();
        const std::int32_t numerator = word.getNumerator();
        // Ticks per quarter note, from the ticks per denominator beat.
        const std::int64_t q = (std::int64_t{ticksPerBeat} << word.getDenominatorExponent()) / 4;
        if (q <= 0 || ticksPerBeat <= 0 || numerator <= 0) {
            return false;
        }
        // Ticks are counted from the target, not from the signature's start, so the grid passes
        // through the target. Equal counts mean that no tick boundary lies within this sample's
        // step.
        const auto before = static_cast<std::int32_t>(floorTicks(position - target, q));
        const auto after = static_cast<std::int32_t>(floorTicks(next - target, q));
        if (before == after) {
            return false;
        }
        // Before the target the count is negative; its magnitude has beat and tick zero at the
        // same boundaries. In 4/4 with 24 ticks per beat and the target 8 beats ahead, after is
        // -192, which gives measure 2, beat 0, tick 0.
        const std::int64_t a = after < 0 ? -std::int64_t{after} : after;
        engine::TransportTick tick;
        tick.beatTime = engine::BeatTime::fromRaw(a / q * static_cast<std::int64_t>(ONE_BEAT));
        tick.measure = static_cast<std::int32_t>(a / ticksPerBeat / numerator);
        tick.beat = static_cast<std::int16_t>((a / ticksPerBeat) % numerator);
        tick.tick = static_cast<std::int16_t>(a % ticksPerBeat);
        if (!isLaunchPoint(tick, engine::LaunchQuantization::DEFAULT)) {
            return false;
        }
    }
    mHasJumped = true;
    mJumpSample = static_cast<std::int32_t>(sample);
    mJumpFrom = mBeatTime;
    if (mSyncMode == SYNC_LINK) {
        // The offset moves by the same distance as the position; otherwise the next sample, read
        // from Link's table, would fall back to the old place.
        mLinkOrigin += target - mBeatTime;
    }
    mBeatTime = mJumpTo = target;
    mQueuedLaunchPosition = NONE;
    tellObject(JUMPED_TO_QUEUED_POSITION_MESSAGE);
    // A recording ends at the jump, and automation writing is switched off below, so nothing is
    // written on at the target; processBlock reports both changes.
    if (mIsRecording) {
        stopRecordingAt(sample);
    }
    next = target + increment;
    mWriteArrangerAutomation = false;
    return true;
}

// Handles the loop region at one sample. The region serves both purposes: its end wraps the
// position when looping is on, and its bounds are the punch-in and punch-out points.
void TransportNode::loopAndPunch(std::uint32_t sample, std::int64_t& next, std::int64_t increment) noexcept
{
    const EventNode* region = mCueMarkerTimelineNode->getLoopRegionNode();
    if (region == nullptr) {
        return;
    }
    const std::int64_t start = region->getTime().getRaw();
    const std::int64_t duration = region->getDuration().getRaw();
    const std::int64_t end = start + duration;
    // Wraps only when the end is crossed between two samples, so playback placed beyond the end
    // runs on. In the block of a start mPreviousBeatTime may belong to an earlier position, hence
    // the mHasStarted test.
    if (mCueMarkerTimelineNode->isLoopEnabled() && !mIsRendering && mBeatTime >= end && mPreviousBeatTime < end &&
        !mHasStarted && mPreRollEnd == NONE) {
        mHasJumped = mHasLooped = true;
        mJumpSample = static_cast<std::int32_t>(sample);
        // Moves back by the region's length and does not set the start, which keeps the overshoot:
        // with a loop from beat 4 to 8, position 8.001 becomes 4.001.
        mBeatTime += start - end;
        if (mSyncMode == SYNC_LINK) {
            mLinkOrigin -= duration;
        }
        next = mBeatTime + increment;
        mJumpFrom = end;
        mJumpTo = start;
        // A wrap lands inside the region, so punch-in applies at this very sample. Punch-out is
        // not tested on this path, so a running recording carries on across the wrap.
        if (mPunchIn && !mIsRecording) {
            startRecordingAt(sample);
        }
    } else {
        // The region is half open: a position equal to its start punches in, one equal to its end
        // punches out.
        if (mPunchIn && !mIsRecording && start <= mBeatTime && mBeatTime < end) {
            startRecordingAt(sample);
        }
        if (mPunchOut && mIsRecording && mBeatTime >= end) {
            stopRecordingAt(sample);
        }
    }
    // Recording ends at the sample where the duration is reached, while the transport itself stops
    // later, at block granularity, in processBlock.
    if (mStopAfterDuration > 0 && mElapsedBeats >= mStopAfterDuration && mIsRecording) {
        stopRecordingAt(sample);
    }
}

void TransportNode::startRecordingAt(std::uint32_t sample) noexcept
{
    mIsRecording = true;
    // The sample index goes out with this block's context; fillContext then resets it to -1, which
    // stands for no such event in the block.
    mRecordStartSample = static_cast<std::int32_t>(sample);
}

void TransportNode::stopRecordingAt(std::uint32_t sample) noexcept
{
    mIsRecording = false;
    mRecordStopSample = static_cast<std::int32_t>(sample);
}

// The accent is a cosine over the beats since the time signature's start, so a signature change
// restarts its phase. With rate 1 and phase 0 it equals the accent amount on each beat and its
// negative halfway between two beats.
void TransportNode::fillGrooveAccent(std::uint32_t frames) noexcept
{
    if (!mGroove.enabled) {
        std::fill_n(mGrooveAccentPerSample.data(), frames, 0.0f);
        return;
    }
    constexpr double TWO_PI = 2.0 * std::numbers::pi;
    const double phase = TWO_PI * mGroove.accentPhase;
    const double perBeat = TWO_PI * mGroove.accentRate / ONE_BEAT;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::int64_t sinceStart = mBeatTimePerSample[i] - mTimeSignaturePerSample[i].startTime;
        mAccentPhases[i] = perBeat * static_cast<double>(sinceStart) + phase;
    }
    ippsCos_64f_A53(mAccentPhases.data(), mAccentCosines.data(), static_cast<int>(frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
        mGrooveAccentPerSample[i] = static_cast<float>(mGroove.accentAmount * mAccentCosines[i]);
    }
}

const engine::TimeSignature& TransportNode::getDocumentTimeSignature() const noexcept
{
    // The value atom's node has precedence; the transport's own copy serves when there is no such
    // node.
    return mTimeSignature != nullptr ? mTimeSignature->getDocumentValue() : mDocumentTimeSignature;
}

void TransportNode::fillTimeSignatures(std::uint32_t frames) noexcept
{
    engine::TimeSignature* records = mTimeSignaturePerSample.get();
    const TimeSignatureValueAtomNode::Events* events =
        mTimeSignature != nullptr ? &mTimeSignature->getOutput() : nullptr;
    const std::uint16_t count = events != nullptr ? events->getCount() : 0;
    // With no stream to read, the document's value holds for the whole block.
    if (count == 0) {
        std::fill_n(records, frames, getDocumentTimeSignature());
        return;
    }
    // Each change holds from its sample on: the head (carried over, time INT32_MIN) from the block's start.
    engine::TimeSignature running = (*events)[0].value;
    std::uint16_t next = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Event times are 24.8 fixed point, so sample i is i * 256. A change at time 300 lies
        // between samples 1 and 2 and takes effect at sample 2, where 512 reaches it. Events have
        // to be in time order, because the cursor only moves forward.
        const std::int64_t time = static_cast<std::int64_t>(i) * 256;
        while (next < count && (*events)[next].time <= time) {
            running = (*events)[next++].value;
        }
        records[i] = running;
    }
}

void TransportNode::fillTimeSignatures(const engine::Context& context) noexcept
{
    if (mTimeSignature != nullptr) {
        // Builds the block's stream before the table is read from it. processBlock uses the other
        // overload, which takes the stream as it stands.
        mTimeSignature->processAutomation(&context);
    }
    fillTimeSignatures(std::min(context.blockFrames, MAX_BLOCK_FRAMES));
}

// Adds one entry per frame to each history, so that the same age in samples means the same moment
// in all of them; the tempo history gets its entries in fillTempo. It must run before fillContext,
// which clears the start and stop flags used here.
void TransportNode::pushHistory(std::uint32_t frames) noexcept
{
    if (frames == 0) {
        return;
    }
    const auto count = static_cast<std::int32_t>(frames);
    const std::uint8_t playing = mIsPlaying ? 1 : 0;
    // Bit 1 means playing, 2 started and 4 stopped, the last two on the first sample only: a block
    // that starts pushes 3 and then 1s, one that has just stopped pushes 4 and then 0s.
    mTransportFlagsHistory.push(playing | (mHasStarted ? 2 : 0) | (mHasStopped ? 4 : 0));
    for (std::uint32_t i = 1; i < frames; ++i) {
        mTransportFlagsHistory.push(playing);
    }
    if (mIsPlaying) {
        mBeatTimeHistory.pushAll(mBeatTimePerSample.data(), count);
        mBeatIncrementHistory.pushAll(mBeatIncrementPerSample.data(), count);
        mContinuousBeatTimeHistory.pushAll(mContinuousBeatTimePerSample.data(), count);
        return;
    }
    // A stopped transport's tables may be older than the block; its position is not.
    for (std::uint32_t i = 0; i < frames; ++i) {
        mBeatTimeHistory.push(mBeatTime);
        mBeatIncrementHistory.push(0);
        mContinuousBeatTimeHistory.push(mContinuousBeatTime);
    }
}

// Finds the ticks the block's positions pass and appends them to mTicks. The two trackers each
// remember their own last tick, so a tick already reported by one is not repeated in its next
// block. Collection ends when MAX_TICKS entries are in the table.
void TransportNode::collectTickEvents(const engine::Context* context, std::int32_t tracker) noexcept
{
    if (!mIsPlaying || tracker < 0 || tracker > 1) {
        return;
    }
    const std::uint32_t frames = std::min(context->blockFrames, MAX_BLOCK_FRAMES);
    std::int32_t last = mLastTick[tracker];
    TickSpan lastSpan;
    const engine::TimeSignature* const records = mTimeSignaturePerSample.get();
    const std::int64_t* const positions = mBeatTimePerSample.data();
    for (std::uint32_t i = 0; i < frames && mTickCount < static_cast<std::int32_t>(MAX_TICKS); ++i) {
        // Samples inside the tick already dealt with are passed over by comparison alone.
        while (i < frames && lastSpan.holds(records[i], positions[i])) {
            ++i;
        }
        if (i == frames) {
            break;
        }
        const engine::TimeSignature& record = records[i];
        const std::int64_t position = positions[i];
        const engine::TimeSignatureWord word = record.getWord();
        const std::int32_t perQuarter = word.getTicksPerQuarterNote();
        const std::int32_t perBeat = word.getTicksPerBeat();
        const std::int32_t numerator = word.getNumerator();
        if (perQuarter <= 0 || perBeat <= 0 || numerator <= 0) {
            continue;
        }
        const std::int64_t ticks = floorTicks(position - record.startTime, perQuarter);
        const auto tick = static_cast<std::int32_t>(ticks + record.startTicks);
        if (tick == last) {
            lastSpan.set(record, ticks, perQuarter);
            continue;
        }
        const std::int64_t diff = std::int64_t{tick} - record.startTicks;
        // The tick's position and the fraction of the step at which it falls, in floating point: the 32.32
        // quotient is exact to well below a sample.
        const std::int64_t beatTime =
            static_cast<std::int64_t>(static_cast<double>(diff) / perQuarter * ONE_BEAT) + record.startTime;
        const std::int64_t increment = mBeatIncrementPerSample[i];
        // A tick counts only if its start lies within the step that led to this sample. After a
        // jump into the middle of a tick nothing is reported, and the last tick stays unchanged
        // until the next boundary is reached.
        if (beatTime > position || beatTime < position - increment) {
            continue;
        }
        engine::TransportTick& entry = mTicks[static_cast<std::uint32_t>(mTickCount++)];
        entry.beatTime = engine::BeatTime::fromRaw(beatTime);
        // In 3/4 with 24 ticks per beat and start measure 5, a diff of 80 is 3 beats and 8 ticks,
        // hence measure 6, beat 0, tick 8.
        entry.measure = static_cast<std::int32_t>(diff / perBeat / numerator + record.startMeasure);
        entry.beat = static_cast<std::int16_t>((diff / perBeat) % numerator);
        entry.tick = static_cast<std::int16_t>(diff % perBeat);
        // The offset is in samples with 32 fraction bits. The tick lies at or before the sample,
        // so the correction is between -1 and 0: a quarter of a step early at sample 10 gives
        // 9.75, and at sample 0 the offset can be negative.
        entry.sampleOffset = static_cast<std::int64_t>(i) << 32;
        if (increment != 0) {
            entry.sampleOffset += static_cast<std::int64_t>(static_cast<double>(beatTime - position) /
                                                            static_cast<double>(increment) * ONE_BEAT);
        }
        entry.grooveAccent = mGrooveAccentPerSample[i];
        last = mLastTick[tracker] = tick;
        lastSpan.set(record, ticks, perQuarter);
    }
}

// Copies the engine's context and adds the transport's state to it. The call also consumes the
// one-block events: it clears them at the end, so it belongs once after each processBlock, and a
// second call would show no jump, start or stop.
void TransportNode::fillContext(const engine::Context* engineContext, engine::Context* context,
                                std::int32_t outputLatency) noexcept
{
    *context = *engineContext;
    // The copied pointers would refer to the engine's own contexts, which lack the fields filled
    // in here.
    for (engine::Context*& oversampled : context->oversampled) {
        oversampled = nullptr;
    }
    const std::uint32_t frames = mBlockFrames;
    const double firstTempo = mTempoPerSample[0];
    const double rate = engineContext->sampleRate;
    // An empty block has written no tables, so the current position stands in for the first entry.
    context->beatPositions[0] = engine::BeatTime::fromRaw(frames != 0 ? mBeatTimePerSample[0] : mBeatTime);
    context->beatPositions[1] = engine::BeatTime::fromRaw(frames != 0 ? mSongBeatTimePerSample[0] : mBeatTime);
    // BeatTime is a 64-bit word of the same layout; the tables are read as positions.
    context->beatTables[0] = reinterpret_cast<const engine::BeatTime*>(mBeatTimePerSample.data());
    context->beatTables[1] = reinterpret_cast<const engine::BeatTime*>(mSongBeatTimePerSample.data());
    context->beatTableFrames = frames;
    context->tempo = mTempoPerSample.data();
    context->transportPosition = mTimeInSeconds > 0.0 && rate > 0.0 ? static_cast<std::uint64_t>(mTimeInSeconds * rate) : 0;
    context->timeSignature = &mTimeSignaturePerSample[0];
    context->timeSignatures = mTimeSignaturePerSample.get();
    context->ticks = mTicks.get();
    context->tickCount = mTickCount;
    context->processingDelay = outputLatency;
    context->playing = mIsPlaying;
    context->secondsPerBeat = firstTempo > 0.0 ? 60.0 / firstTempo : 0.0;
    context->tempoSegments = reinterpret_cast<const engine::TempoSegment*>(mTempoMap);
    // Eight map entries make one segment; an incomplete one at the end is left out, so 20 entries
    // count as 2.
    context->tempoSegmentCount = static_cast<std::uint32_t>(mTempoMapSize / 8);
    context->tempoMapActive = mSyncMode == SYNC_HOST && mTempoNode != nullptr && mTempoNode->isPlayingAutomation();
    context->mEndBeatTime = mBeatTime;
    context->mEndContinuousBeatTime = mContinuousBeatTime;
    context->mTimeInSeconds = mTimeInSeconds;
    context->mPlaybackStartBeatTime = mPlaybackStartBeatTime;
    context->mPlaybackStartTimeInSeconds = mPlaybackStartTimeInSeconds;
    context->mIsRenderStarting = mRenderingChanged && !mHasStopped;
    context->mIsRecording = mIsRecording;
    context->mOverdubWhenRecording = mOverdubWhenRecording;
    context->mOverdubPlayingLauncherClips = mOverdubPlayingLauncherClips;
    // Automation counts as being written only while playing and after the pre-roll; the switches
    // themselves keep their values.
    const bool writing = mPreRollEnd == NONE && mIsPlaying;
    context->mWriteArrangerAutomation = mWriteArrangerAutomation && writing;
    context->mWriteClipLauncherAutomation = mWriteClipLauncherAutomation && writing;
    context->mHasJumped = mHasJumped;
    context->mHasLooped = mHasLooped;
    context->mHasStarted = mHasStarted;
    context->mHasStopped = mHasStopped;
    context->mIsInPreRoll = mPreRollEnd != NONE;
    context->mPreRollEndSample = mPreRollEndSample;
    context->mBeatIncrementPerSample = mBeatIncrementPerSample.data();
    context->mContinuousBeatTimePerSample = mContinuousBeatTimePerSample.data();
    context->mGrooveAccentPerSample = mGrooveAccentPerSample.data();
    context->mBeatIncrementSum = mBeatIncrementSum;
    context->mRecordStartSample = mRecordStartSample;
    context->mRecordStopSample = mRecordStopSample;
    context->mJumpSample = mJumpSample;
    context->mJumpFromBeatTime = mJumpFrom;
    context->mJumpToBeatTime = mJumpTo;
    const EventNode* region =
        mCueMarkerTimelineNode != nullptr ? mCueMarkerTimelineNode->getLoopRegionNode() : nullptr;
    context->mLoopStart = region != nullptr ? region->getTime().getRaw() : 0;
    context->mLoopEnd = region != nullptr ? region->getTime().getRaw() + region->getDuration().getRaw() : 0;
    context->mIsLoopEnabled = mCueMarkerTimelineNode != nullptr && mCueMarkerTimelineNode->isLoopEnabled();
    // The shuffle reaches the sequencers only while the groove is on.
    context->mGrooveShuffleRate = mGroove.enabled ? mGroove.shuffleRate : 0.0;
    context->mGrooveShuffleAmount = mGroove.enabled ? mGroove.shuffleAmount : 0.0;
    // A mode outside 0 to 2 is passed on as 0.
    context->mAutomationWriteMode = mAutomationWriteMode >= 0 && mAutomationWriteMode <= 2 ? mAutomationWriteMode : 0;
    context->mBeatTimeHistory = &mBeatTimeHistory;
    context->mBeatIncrementHistory = &mBeatIncrementHistory;
    context->mContinuousBeatTimeHistory = &mContinuousBeatTimeHistory;
    context->mTransportFlagsHistory = &mTransportFlagsHistory;
    context->mTempoHistory = &mTempoHistory;
    // The whole step of one sample at the block's first tempo, without the carried remainder:
    // 178956 at 120 BPM and 48000 Hz.
    context->mBeatIncrementAtTempo = rate > 0.0 ? static_cast<std::int64_t>(1.0 / rate * firstTempo / 60.0 * ONE_BEAT) : 0;
    context->crossfader = fillCrossfade(frames);
    // Cleared only after being copied above. pushHistory and stepSamples also read these flags,
    // and both have run by now.
    mRenderingChanged = false;
    mHasJumped = mHasLooped = mHasStarted = mHasStopped = false;
    mJumpSample = mRecordStartSample = mRecordStopSample = -1;
    if (mPreRollEndSample != INT32_MIN) {
        // Counts the pre-roll's end back in time, relative to the start of the next block: sample
        // 100 in a block of 512 becomes -412, then -924. Once it is older than the histories
        // reach, INT32_MIN marks it as gone, and that value is not counted down further.
        const std::int64_t counted = std::int64_t{mPreRollEndSample} - frames;
        mPreRollEndSample = counted > -std::int64_t{mHistoryLength} ? static_cast<std::int32_t>(counted) : INT32_MIN;
    }
}

// Returns null when there is no crossfade value or no buffer to hold it. The same buffer is
// refilled for each block, so the result is good only until the next one.
const engine::AudioBuffer* TransportNode::fillCrossfade(std::uint32_t frames) noexcept
{
    const std::int32_t* value = mCrossfadeNode != nullptr ? mCrossfadeNode->getCurrentValueBuffer() : nullptr;
    if (value == nullptr || mCrossfade == nullptr) {
        return nullptr;
    }
    // The first word tells the two forms apart: zero means one value for the block, anything else
    // means samples follow from the second word on.
    if (value[0] == 0) {
        mCrossfade->setConstant(ValueAtomNode::valueAt(value, 0));
    } else {
        std::copy_n(reinterpret_cast<const float*>(value + 1), frames, mCrossfade->getSamples());
        mCrossfade->setStride(1);
    }
    return mCrossfade;
}

// Closes the block, using the context that fillContext filled: the jump and loop flags have to
// come from there, as the node's own are already cleared.
void TransportNode::finishBlock(const engine::Context* context) noexcept
{
    runNode(mTempoNode, context);
    runNode(mCrossfadeNode, context);
    const std::uint32_t frames = std::min(context->blockFrames, MAX_BLOCK_FRAMES);
    void* slot = mSharedMemorySlot != nullptr ? mSharedMemorySlot->getSlotAddress() : nullptr;
    if (slot != nullptr) {
        // Looks back by the processing delay, so the published position is the one being heard and
        // not the one just computed.
        const double audible = static_cast<double>(mBeatTimeHistory.getAgo(std::max(context->processingDelay, 0))) / ONE_BEAT;
        const engine::TimeSignature& last = mTimeSignaturePerSample[frames != 0 ? frames - 1 : 0];
        const double quantum = static_cast<double>(launchQuantum(last)) / ONE_BEAT;
        double beats = static_cast<double>(mBeatTime) / ONE_BEAT;
        if (mSyncMode == SYNC_LINK) {
            const bool session = mLink != nullptr && mLink->isSessionEnabled();
            // Under Link the phase follows the session's beats, and is 0 without a session.
            beats = session ? static_cast<double>(mLink->getBeatPerSample()[frames != 0 ? frames - 1 : 0]) / ONE_BEAT : 0.0;
        }
        // Two doubles are published: the audible beat and the phase within the launch quantum from
        // 0 up to 1. Beat 10 with a quantum of 4 gives 2 / 4 = 0.5; a quantum of zero gives 0 and
        // avoids the division.
        const double values[2] = {audible, quantum > 0.0 ? std::fmod(beats, quantum) / quantum : 0.0};
        std::memcpy(slot, values, sizeof values);
    }
    if (mIsPlaying && context->sampleRate > 0.0) {
        const double secondsPerSample = 1.0 / context->sampleRate;
        // Tested before the jump, because a loop wrap sets both flags. Only the samples after the
        // wrap count: a wrap at sample 100 of 512 adds 412 samples to the loop start's time.
        if (context->mHasLooped) {
            mTimeInSeconds = mLoopStartTimeInSeconds + secondsPerSample * (frames - std::max(context->mJumpSample, 0));
        } else if (context->mHasJumped) {
            const double lastBeat = static_cast<double>(mBeatTimePerSample[frames != 0 ? frames - 1 : 0]) / ONE_BEAT;
            const double firstTempo = mTempoPerSample[0];
            // After a jump the time is derived from the beat with the block's first tempo, as if
            // it had held from beat 0: beat 8 at 120 BPM gives 4 seconds.
            mTimeInSeconds = firstTempo > 0.0 ? lastBeat * 60.0 / firstTempo : mTimeInSeconds;
        } else {
            mTimeInSeconds += secondsPerSample * frames;
        }
    }
    // Cleared last, so the fixed first-block tempo and the first fill of the stopped tables apply
    // until one block has been completed.
    mIsFirstBlock = false;
}

} // namespace kst::core
