// engine/processors/LadderFilterProcessor.h — the base of the four-pole ladder filters: the step that turns
// a cutoff pitch and a resonance, both one-channel audio-rate signals, into the per-frame coefficients of the
// ladder recurrence. It has no ports or process function of its own; its subclasses run the filter.
#pragma once

#include "engine/graph/Processor.h"

namespace engine {

class AudioBuffer;
struct Context;

class LadderFilterProcessor : public Processor {
public:
    /// For context's block of N frames, from pitch (semitones, 69 = 440 Hz) and resonance (nominally 0 to 1):
    /// f = 8.1757989 Hz × 2^(min(pitch, 160) / 12); g = 1 − exp(−2π × min(f / rate, 0.187)), the one-pole
    /// coefficient; k = min(2.15 × clamp(resonance, 0, 1), 0.5 / g⁴), the feedback; a = 3 / (3 − k), the input
    /// gain. All five buffers have one channel and room for N frames; g, k and a are overwritten (constant
    /// where their inputs are) as a fixed sequence of buffer operations in single precision. Allocates nothing.
    /// Realtime-safe.
    static void computeCoefficients(const Context* context, AudioBuffer& g, AudioBuffer& k, AudioBuffer& a,
                                    const AudioBuffer& pitch, const AudioBuffer& resonance) noexcept;

protected:
    LadderFilterProcessor() noexcept = default;
};

} // namespace engine
