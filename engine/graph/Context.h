// engine/graph/Context.h — the processing context that every process function receives: the chunk being
// processed (frames, offset within the device callback, position since processing began), the device's timing
// (host, block and output times) and the rate, and the contexts of the oversampled rates. The engine owns the
// context of its own rate and fills it before each chunk; the oversampled copies are owned and filled by the
// code that runs oversampled parts of the graph. Written and read on the audio thread only.
#pragma once

#include <cstdint>

namespace engine {

struct Context {
    /// Oversampling shifts run from 0 (the engine's rate) to this (16 times that rate).
    static constexpr std::uint32_t MAX_OVERSAMPLING_SHIFT = 4;

    /// The context of the rate 2^shift times this one, for shift 1 to MAX_OVERSAMPLING_SHIFT; this context
    /// for shift 0. Null when nobody linked the rate.
    const Context* atShift(std::uint32_t shift) const noexcept
    {
        return shift == 0 ? this : oversampled[shift - 1];
    }

    /// Not owned; index shift − 1.
    Context* oversampled[MAX_OVERSAMPLING_SHIFT] = {};
    /// Host time in ns when the current chunk began.
    std::int64_t hostTimeNs = 0;
    /// The device callback's smoothed host time in ns.
    std::int64_t blockTimeNs = 0;
    /// Host time in ns at which the callback's first frame will be heard.
    std::int64_t outputTimeNs = 0;
    /// Whether outputTimeNs came from the device rather than from a prediction.
    bool outputTimeValid = false;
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
};

} // namespace engine
