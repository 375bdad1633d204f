// engine/graph/TimeSignature.h — the packed time-signature word of the document (meter and launch grid), and the
// time signature in force from a beat on, as the transport hands it to the graph: where it starts, its word, and
// the bar it starts with. A record is plain data that may be copied; the process-wide default (4/4 from beat 0,
// bar 0) stands in wherever no time signature is set.
#pragma once

#include <cstdint>

namespace engine {

/// Bits 0-2 the tick exponent t, bit 3 dotted, bits 4-7 the denominator exponent d, and four 6-bit
/// sub-numerators at bits 26, 20, 14 and 8 whose sum is the numerator.
class TimeSignatureWord {
public:
    constexpr explicit TimeSignatureWord(std::uint32_t word) noexcept : mWord(word) {}

    /// A simple signature: the whole numerator in the first sub-numerator, the one at bit 26.
    static constexpr TimeSignatureWord make(std::uint32_t tickExponent, bool dotted, std::uint32_t numerator,
                                            std::uint32_t denominatorExponent) noexcept
    {
        return TimeSignatureWord((tickExponent & 7u) | (dotted ? 8u : 0u) | ((denominatorExponent & 15u) << 4) |
                                 ((numerator & 63u) << 26));
    }

    constexpr std::uint32_t getWord() const noexcept { return mWord; }
    /// Ticks per whole note: 2^t, times 1.5 when dotted, truncated.
    constexpr std::int32_t getTicksPerWholeNote() const noexcept
    {
        const std::int32_t ticks = 1 << (mWord & 7u);
        return (mWord & 8u) != 0 ? ticks * 3 / 2 : ticks;
    }
    constexpr std::int32_t getTicksPerQuarterNote() const noexcept { return getTicksPerWholeNote() / 4; }
    constexpr std::uint32_t getDenominatorExponent() const noexcept { return (mWord >> 4) & 15u; }
    constexpr std::int32_t getTicksPerBeat() const noexcept { return getTicksPerWholeNote() >> getDenominatorExponent(); }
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

struct TimeSignature {
    constexpr std::uint32_t getNumerator() const noexcept
    {
        return static_cast<std::uint32_t>(TimeSignatureWord(word).getNumerator());
    }
    constexpr std::uint32_t getDenominator() const noexcept
    {
        return 1u << TimeSignatureWord(word).getDenominatorExponent();
    }

    /// The process-wide 4/4, ticking in sixteenths, from beat 0, bar 0.
    static const TimeSignature& getDefault() noexcept;

    /// Beats, 32.32 fixed point.
    std::int64_t origin = 0;
    std::uint32_t word = 0;
    std::int32_t barNumber = 0;
};

inline const TimeSignature& TimeSignature::getDefault() noexcept
{
    static constexpr TimeSignature DEFAULT{0, TimeSignatureWord::make(4, false, 4, 2).getWord(), 0};
    return DEFAULT;
}

// The front end's own 4/4 in sixteenth-note ticks: the word the document sends where it sets none.
static_assert(TimeSignatureWord::make(4, false, 4, 2).getWord() == 0x10000024u);
static_assert(TimeSignatureWord(0x10000024u).isSteppable());

} // namespace engine
