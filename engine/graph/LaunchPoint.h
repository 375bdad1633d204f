// engine/graph/LaunchPoint.h — launch quantisation on the grid of the time signature: which grid ticks a launch
// (a clip, a queued arranger position) may happen at, and the launch quantum, the span in beats that the
// quantisation stands for. Values are the document's "launch_quantization" ordinals, as stored in clips and in
// the project; "default" (0) stands for the project's own value, which is never "default" itself. Audio thread;
// pure functions.
#pragma once

#include "engine/graph/TimeSignature.h"
#include "engine/graph/TransportTick.h"

#include <cstdint>

namespace engine {

struct LaunchQuantization {
    static constexpr std::int32_t DEFAULT = 0;
    static constexpr std::int32_t OFF = 1;
    static constexpr std::int32_t BARS_8 = 2;
    static constexpr std::int32_t BARS_4 = 3;
    static constexpr std::int32_t BARS_2 = 4;
    static constexpr std::int32_t BAR = 5;
    static constexpr std::int32_t HALF = 6;
    static constexpr std::int32_t QUARTER = 7;
    static constexpr std::int32_t EIGHT = 8;
    static constexpr std::int32_t SIXTEENTH = 9;
};

/// Whether a launch under quantization may happen at tick; DEFAULT reads documentQuantization, which must not be
/// DEFAULT (the process ends with "Illegal state: unreachable" when it is).
bool isLaunchPoint(const TransportTick& tick, std::int32_t quantization, std::int32_t documentQuantization) noexcept;

/// The launch quantum Q in beats (quarter notes): B of the word for "default" and "bar", 8, 4 or 2 bars for the
/// multi-bar values, 2 beats for "half", 1 beat for every other value.
double getLaunchQuantum(TimeSignatureWord word, std::int32_t quantization) noexcept;

} // namespace engine
