// engine/graph/Context.h — the processing context that every process function receives: the chunk being
// processed (frames, offset within the device callback, position since processing began), the device's timing
// (host, block and output times) and the rate, and the contexts of the oversampled rates. The engine owns the
// context of its own rate and fills it before each chunk; the oversampled copies are owned and filled by the
// code that runs oversampled parts of the graph. The transport fields are filled per block by the transport
// node. Written and read on the audio thread only.
#pragma once

#include "engine/graph/BeatTime.h"

#include <cstdint>

namespace engine {

class AudioBuffer;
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

    // The transport. What the two beat positions stand for belongs to the sequencers that compare them.
    /// Both positions at the block's start.
    BeatTime beatPositions[2];
    /// Per-frame beat positions at the engine's rate, beatTableFrames entries each; null when the transport
    /// gives none, and then the position moves with the tempo. Not owned.
    const BeatTime* beatTables[2] = {};
    std::uint32_t beatTableFrames = 0;
    /// Beats per minute; not owned, null before the transport sets it.
    const double* tempo = nullptr;
    /// The transport's position at the block's start, in frames at this context's rate.
    std::uint64_t transportPosition = 0;
    /// The time signature in force at the block's start, and the one in force at each frame (blockFrames
    /// entries); not owned, null when the transport gives none.
    const TimeSignature* timeSignature = nullptr;
    const TimeSignature* timeSignatures = nullptr;
    /// The grid ticks the transport reached in the block, in order; not owned.
    const TransportTick* ticks = nullptr;
    std::int32_t tickCount = 0;
    /// Frames of processing delay the project compensates, at this context's rate.
    std::int32_t processingDelay = 0;
    bool playing = false;
    double secondsPerBeat = 0.0;
    /// tempoSegmentCount segments in beat order; not owned. Used only while tempoMapActive is set.
    const TempoSegment* tempoSegments = nullptr;
    bool tempoMapActive = false;
    std::uint32_t tempoSegmentCount = 0;
    /// This context's rate is the engine's times 2^oversamplingShift.
    std::uint32_t oversamplingShift = 0;
    /// The crossfader position, −1 … +1, one channel, per frame or constant; not owned, may be null.
    const AudioBuffer* crossfader = nullptr;
    /// Raised by one before every block the engine processes, so that a processor sees whether it ran in the
    /// block before; 0 before the first.
    std::uint64_t blockCounter = 0;
    /// Set in the blocks that begin a 15 ms display tick, never while rendering offline: nodes that publish
    /// display values (meters, scopes, status) do so only then.
    bool displayTick = false;
};

} // namespace engine
