// engine/graph/TransportTick.h — one grid tick that the transport reached in a block: where it lies in beats and
// in the grid (bar, beat, tick), at which sample, and the groove accent there. The transport hands a block's
// ticks to the graph through the block context; the metronome and the sequencers test them, never make them.
#pragma once

#include "engine/graph/BeatTime.h"

#include <cstdint>

namespace engine {

struct TransportTick {
    BeatTime beatTime;
    /// Counted from the time signature's first bar.
    std::int32_t measure = 0;
    /// Within the bar, in denominator beats.
    std::int16_t beat = 0;
    /// Within the beat.
    std::int16_t tick = 0;
    /// 32.32 fixed point: the sample that reaches the tick plus the fraction, −1 … 0, at which it falls inside
    /// the step to that sample.
    std::int64_t sampleOffset = 0;
    float grooveAccent = 0.0f;
};

} // namespace engine
