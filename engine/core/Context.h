// engine/core/Context.h — the processing context that every process function receives: the frame count of the
// chunk at the rate the function runs at, and the contexts of the oversampled rates. The engine owns the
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
    /// Frames of the current chunk at this context's rate.
    std::uint32_t blockFrames = 0;
};

} // namespace engine
