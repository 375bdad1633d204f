// engine/processors/GridStep.h — a counter of grid ticks in bars and beats for quantised launching. The
// grid and the meter come packed in a TimeSignature word from the document: the tick length 1/2^t of a whole
// note (one and a half times that when dotted) and the meter numerator/2^d. A grid that the counter cannot
// step (no whole tick per quarter note or per beat, or no beat per bar) leaves it unchanged. Audio thread.
#pragma once

#include "engine/graph/BeatTime.h"
#include "engine/graph/TimeSignature.h"

#include <cstdint>

namespace engine {

class GridStep {
public:
    GridStep() noexcept = default;
    /// At a tick the transport reached: its position, bar, beat and tick.
    GridStep(BeatTime position, std::int32_t bar, std::int16_t beat, std::int16_t tick) noexcept
        : mPosition(position), mBar(bar), mBeat(beat), mTick(tick)
    {
    }

    /// Moves by span beats (a beat is a quarter note), counting the ticks it covers.
    void advance(BeatTime span, TimeSignatureWord signature) noexcept;
    /// Moves by one tick.
    void next(TimeSignatureWord signature) noexcept;

    BeatTime getPosition() const noexcept { return mPosition; }
    std::int32_t getBar() const noexcept { return mBar; }
    std::int16_t getBeat() const noexcept { return mBeat; }
    std::int16_t getTick() const noexcept { return mTick; }

private:
    /// Adds ticks and carries them into beats and bars.
    void addTicks(std::int64_t ticks, TimeSignatureWord signature) noexcept;

    BeatTime mPosition;
    std::int32_t mBar = 0;
    std::int16_t mBeat = 0;
    std::int16_t mTick = 0;
};

} // namespace engine
