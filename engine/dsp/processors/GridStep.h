// engine/dsp/processors/GridStep.h — a counter of grid ticks in bars and beats for quantised launching. The
// grid and the meter come packed in a TimeSignature word from the document: the tick length 1/2^t of a whole
// note (one and a half times that when dotted) and the meter numerator/2^d. A grid that the counter cannot
// step (no whole tick per quarter note or per beat, or no beat per bar) leaves it unchanged. Audio thread.
#pragma once

#include "engine/graph/BeatTime.h"

#include <cstdint>

namespace engine {

/// Bits 0-2 the tick exponent t, bit 3 dotted, bits 4-7 the denominator exponent d, and four 6-bit
/// sub-numerators at bits 8, 14, 20 and 26 whose sum is the numerator.
class TimeSignature {
public:
    constexpr explicit TimeSignature(std::uint32_t word) noexcept : mWord(word) {}

    static constexpr TimeSignature make(std::uint32_t tickExponent, bool dotted, std::uint32_t numerator,
                                        std::uint32_t denominatorExponent) noexcept
    {
        return TimeSignature((tickExponent & 7u) | (dotted ? 8u : 0u) | ((denominatorExponent & 15u) << 4) |
                             ((numerator & 63u) << 8));
    }

    constexpr std::uint32_t getWord() const noexcept { return mWord; }
    /// Ticks per whole note: 2^t, times 1.5 when dotted, truncated.
    constexpr std::int32_t getTicksPerWholeNote() const noexcept
    {
        const std::int32_t ticks = 1 << (mWord & 7u);
        return (mWord & 8u) != 0 ? ticks * 3 / 2 : ticks;
    }
    constexpr std::int32_t getTicksPerQuarterNote() const noexcept { return getTicksPerWholeNote() / 4; }
    constexpr std::int32_t getTicksPerBeat() const noexcept
    {
        return getTicksPerWholeNote() >> ((mWord >> 4) & 15u);
    }
    constexpr std::int32_t getNumerator() const noexcept
    {
        std::int32_t numerator = 0;
        for (std::uint32_t shift = 8; shift <= 26; shift += 6) {
            numerator += static_cast<std::int32_t>((mWord >> shift) & 63u);
        }
        return numerator;
    }
    /// Whether a grid step can count on it.
    constexpr bool isSteppable() const noexcept
    {
        return getTicksPerQuarterNote() > 0 && getTicksPerBeat() > 0 && getNumerator() > 0;
    }

private:
    std::uint32_t mWord;
};

class GridStep {
public:
    /// Moves by span beats (a beat is a quarter note), counting the ticks it covers.
    void advance(BeatTime span, TimeSignature signature) noexcept;
    /// Moves by one tick.
    void next(TimeSignature signature) noexcept;

    BeatTime getPosition() const noexcept { return mPosition; }
    std::int32_t getBar() const noexcept { return mBar; }
    std::int16_t getBeat() const noexcept { return mBeat; }
    std::int16_t getTick() const noexcept { return mTick; }

private:
    /// Adds ticks and carries them into beats and bars.
    void addTicks(std::int64_t ticks, TimeSignature signature) noexcept;

    BeatTime mPosition;
    std::int32_t mBar = 0;
    std::int16_t mBeat = 0;
    std::int16_t mTick = 0;
};

} // namespace engine
