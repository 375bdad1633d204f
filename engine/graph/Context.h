// engine/graph/Context.h — the processing context that every process function receives: the chunk being
// processed (frames, offset within the device callback, position since processing began), the device's timing
// (host, block and output times) and the rate, and the contexts of the oversampled rates. The engine owns the
// context of its own rate and fills it before each chunk; the oversampled copies are owned and filled by the
// code that runs oversampled parts of the graph. The transport fields are filled per block by the transport
// node (the transport section below). Written and read on the audio thread only.
#pragma once

#include "engine/graph/BeatTime.h"

#include <climits>
#include <cstdint>

namespace engine {

class AudioBuffer;
template <typename T>
class HistoryRing;
struct TimeSignature;
struct TransportTick;

/// One segment of the tempo map, from its start beat on: a constant tempo, or a tempo ramp when
/// logCoefficient is not 0, whose seconds at beat x are startSeconds + logCoefficient × ln(x × a + b) − m.
struct TempoSegment {
    double startBeat;
    double startSeconds;
    double beatsPerMinute;
    double a;
    double logCoefficient;
    double b;
    double reserved;
    double m;
};

struct Context {
    /// Oversampling shifts run from 0 (the engine's rate) to this (16 times that rate).
    static constexpr std::uint32_t MAX_OVERSAMPLING_SHIFT = 4;

    /// The context of the rate 2^shift times this one, for shift 1 to MAX_OVERSAMPLING_SHIFT; this context
    /// for shift 0. Null when nobody linked the rate.
    const Context* atShift(std::uint32_t shift) const noexcept
    {
        return shift == 0 ? this : oversampled[shift - 1];
    }

    /// The frame of the current chunk at which an event stamped hostTime (ns, host clock) falls: frames since the
    /// callback began, less the chunk's offset, plus the time-stamp offset. In 64-bit and double arithmetic, so
    /// that a stale or far-future stamp gives a far frame instead of overflowing.
    std::int64_t frameOfHostTime(std::int64_t hostTime) const noexcept
    {
        const double frames = static_cast<double>(hostTime - blockTimeNs) * sampleRate / 1e9 - blockOffset;
        constexpr double LIMIT = 9.0e15;   // well inside int64 and exact in a double
        return static_cast<std::int64_t>(frames < -LIMIT ? -LIMIT : frames > LIMIT ? LIMIT : frames) +
               timestampFrameOffset;
    }

    /// Makes this context the one of base's rate times 2^k (k 1 … MAX_OVERSAMPLING_SHIFT): base with its frame
    /// counts, rate and delay scaled and its shift raised by k. It links no oversampled contexts of its own.
    void oversample(const Context& base, std::uint32_t k) noexcept
    {
        *this = base;
        const std::uint32_t factor = 1u << k;
        for (Context*& context : oversampled) {
            context = nullptr;
        }
        blockFrames = base.blockFrames * factor;
        inverseBlockFrames = blockFrames != 0 ? 1.0f / static_cast<float>(blockFrames) : 0.0f;
        sampleRate = base.sampleRate * factor;
        inverseSampleRate = sampleRate != 0.0 ? 1.0 / sampleRate : 0.0;
        transportPosition = base.transportPosition * factor;
        processingDelay = base.processingDelay * static_cast<std::int32_t>(factor);
        oversamplingShift = base.oversamplingShift + k;
    }

    /// Not owned; index shift − 1.
    Context* oversampled[MAX_OVERSAMPLING_SHIFT] = {};
    /// Host time in ns when the current chunk began.
    std::int64_t hostTimeNs = 0;
    /// The device callback's smoothed host time in ns.
    std::int64_t blockTimeNs = 0;
    /// Host time in ns at which the callback's first frame will be heard.
    std::int64_t outputTimeNs = 0;
    /// Whether outputTimeNs came from the device rather than from a prediction: the device-timestamp flag.
    bool outputTimeValid = false;
    /// Frames added to every host-time stamp's frame (frameOfHostTime); the device's offset between its time
    /// stamps and the frames it renders.
    std::int32_t timestampFrameOffset = 0;
    /// Whether the device calls back in real time.
    bool realtime = false;
    /// Frames processed since processing began, up to the current chunk.
    std::int64_t samplePosition = 0;
    double sampleRate = 0.0;
    double inverseSampleRate = 0.0;
    /// Frames of the current chunk at this context's rate.
    std::uint32_t blockFrames = 0;
    /// Frames of the current device callback.
    std::uint32_t callbackFrames = 0;
    /// Frames of the callback before the current chunk.
    std::uint32_t blockOffset = 0;
    float inverseBlockFrames = 0.0f;
    /// The device's output latency in frames.
    std::int32_t outputLatency = 0;

    // The transport section: filled once per block by the transport node (fillContext) and read by every
    // sequencer, lane, metronome and clip player of the block. Positions are 32.32 beats (BeatTime). The fields
    // named m… carry the transport's own names; the older fields without the prefix are the transport's too, as
    // each says. Every pointer is the transport node's, valid for the block, not owned.
    /// The positions of the block's first sample: [0] the play position, [1] the song position (which ignores
    /// loop wraps and jumps inside the block).
    BeatTime beatPositions[2];
    /// The position that the block's displays show in place of the play position; null for none.
    const BeatTime* positionOverride = nullptr;
    /// Per sample: [0] the play position (the transport's beat time per sample), [1] the song position, which
    /// has beatTableFrames + 1 entries, the last one the value after the block. Null when the transport gives
    /// none; then the position moves with the tempo.
    const BeatTime* beatTables[2] = {};
    std::uint32_t beatTableFrames = 0;
    /// The tempo per sample in beats per minute (blockFrames entries; the first is the block's first sample's);
    /// null before the transport sets it.
    const double* tempo = nullptr;
    /// The transport's time at the block's start in samples at this context's rate: its time in seconds × rate.
    std::uint64_t transportPosition = 0;
    /// The time signature in force at the block's start, and the one in force at each sample (blockFrames
    /// entries); null when the transport gives none.
    const TimeSignature* timeSignature = nullptr;
    const TimeSignature* timeSignatures = nullptr;
    /// The grid ticks the transport reached in the block, in order.
    const TransportTick* ticks = nullptr;
    std::int32_t tickCount = 0;
    /// Frames of processing delay the project compensates, at this context's rate (the transport's latency
    /// argument).
    std::int32_t processingDelay = 0;
    /// The transport plays.
    bool playing = false;
    /// 60 / the tempo of the block's first sample.
    double secondsPerBeat = 0.0;
    /// The front end's tempo map, tempoSegmentCount whole segments in beat order. Used only while
    /// tempoMapActive is set: following the document's own tempo while its tempo atom plays automation.
    const TempoSegment* tempoSegments = nullptr;
    bool tempoMapActive = false;
    std::uint32_t tempoSegmentCount = 0;

    /// The play position after the block: the position of the sample after its last.
    std::int64_t mEndBeatTime = 0;
    /// The continuous beat clock (which never jumps, loops or restarts) after the block.
    std::int64_t mEndContinuousBeatTime = 0;
    /// The transport's time in seconds at the block's start.
    double mTimeInSeconds = 0.0;
    /// "playback_start_time" (32.32) and "playback_start_time_in_seconds".
    std::int64_t mPlaybackStartBeatTime = 0;
    double mPlaybackStartTimeInSeconds = 0.0;
    /// A render began in this block.
    bool mIsRenderStarting = false;
    bool mIsRecording = false;
    bool mOverdubWhenRecording = false;
    bool mOverdubPlayingLauncherClips = false;
    /// The automation-write flags, only while playing and no pre-roll runs.
    bool mWriteArrangerAutomation = false;
    bool mWriteClipLauncherAutomation = false;
    /// What happened in the block: a jump or loop wrap (mHasJumped also for a wrap), a start, a stop.
    bool mHasJumped = false;
    bool mHasLooped = false;
    bool mHasStarted = false;
    bool mHasStopped = false;
    bool mIsInPreRoll = false;
    /// The sample at which the last pre-roll ended, counted back block by block (negative once past) for
    /// two seconds, then INT32_MIN.
    std::int32_t mPreRollEndSample = INT32_MIN;
    /// Per sample: the increment to the next sample, and the continuous beat clock.
    const std::int64_t* mBeatIncrementPerSample = nullptr;
    const std::int64_t* mContinuousBeatTimePerSample = nullptr;
    /// Per sample: the groove accent (0 while the groove is off).
    const float* mGrooveAccentPerSample = nullptr;
    /// The sum of the block's increments.
    std::int64_t mBeatIncrementSum = 0;
    /// The samples of the block at which recording started, stopped and the position jumped; −1 when none.
    std::int32_t mRecordStartSample = -1;
    std::int32_t mRecordStopSample = -1;
    std::int32_t mJumpSample = -1;
    /// The block's jump or loop wrap, from and to; 0 when none.
    std::int64_t mJumpFromBeatTime = 0;
    std::int64_t mJumpToBeatTime = 0;
    /// The loop region and whether the loop is on; 0 and false without the arrangement's cue-marker timeline.
    std::int64_t mLoopStart = 0;
    std::int64_t mLoopEnd = 0;
    bool mIsLoopEnabled = false;
    /// The groove's shuffle: rate 1.0 or 2.0 (0 for other rates), and amount; both 0 while the groove is off.
    double mGrooveShuffleRate = 0.0;
    double mGrooveShuffleAmount = 0.0;
    /// "automation_write_mode": 0 latch, 1 touch, 2 write.
    std::int32_t mAutomationWriteMode = 0;
    /// The last two seconds of samples, the newest the block's last.
    const HistoryRing<std::int64_t>* mBeatTimeHistory = nullptr;
    const HistoryRing<std::int64_t>* mBeatIncrementHistory = nullptr;
    const HistoryRing<std::int64_t>* mContinuousBeatTimeHistory = nullptr;
    /// Bit 0 playing, bit 1 started and bit 2 stopped (on a block's first sample only).
    const HistoryRing<std::uint8_t>* mTransportFlagsHistory = nullptr;
    const HistoryRing<double>* mTempoHistory = nullptr;
    /// The increment of one sample at the first sample's tempo: (1 / rate) × tempo / 60, 32.32.
    std::int64_t mBeatIncrementAtTempo = 0;
    /// Frames by which the device's input lags: what the track recorder's takes and clip extents look back by.
    /// Nothing fills it yet, so it stays 0 (no look-back) outside tests.
    std::int32_t mInputLatency = 0;

    /// This context's rate is the engine's times 2^oversamplingShift.
    std::uint32_t oversamplingShift = 0;
    /// The crossfader position, −1 … +1, one channel, per frame or constant; not owned, may be null.
    const AudioBuffer* crossfader = nullptr;
    /// Raised by one before every block the engine processes, so that a processor sees whether it ran in the
    /// block before; 0 before the first.
    std::uint64_t blockCounter = 0;
    /// For the transport to raise for one block (it raises none yet): device contents then end their voices and
    /// restart their components with cleared buffers.
    bool reset = false;
    /// Set in the blocks that begin a 15 ms display tick, never while rendering offline: nodes that publish
    /// display values (meters, scopes, status) do so only then.
    bool displayTick = false;
};

} // namespace engine
