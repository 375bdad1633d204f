// engine/graph/TimeSignature.h — the packed time-signature word of the document (meter and launch grid), and the
// time signature in force from a beat on, as the transport hands it to the graph: where it starts, its word, and
// the bar it starts with. A record is plain data that may be copied; the process-wide default (4/4 from beat 0,
// bar 0) stands in wherever no time signature is set.
#pragma once

#include <cstdint>

namespace engine {

/// Bits 0-2 the tick exponent t, bit 3 dotted, bits 4-7 the denominator exponent d, and four 6-bit
/// sub-numerators at bits 8, 14, 20 and 26 whose sum is the numerator.
class TimeSignatureWord {
public:
    constexpr explicit TimeSignatureWord(std::uint32_t word) noexcept : mWord(word) {}

    static constexpr TimeSignatureWord make(std::uint32_t tickExponent, bool dotted, std::uint32_t numerator,
                                            std::uint32_t denominatorExponent) noexcept
    {
        return TimeSignatureWord((tickExponent & 7u) | (dotted ? 8u : 0u) | ((denominatorExponent & 15u) << 4) |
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
    /// The word of a numerator of up to 63 and a denominator of 2^log2Denominator.
    static constexpr std::uint32_t pack(std::uint32_t numerator, std::uint32_t log2Denominator) noexcept
    {
        return TimeSignatureWord::make(0, false, numerator, log2Denominator).getWord();
    }

    constexpr std::uint32_t getNumerator() const noexcept
    {
        return static_cast<std::uint32_t>(TimeSignatureWord(word).getNumerator());
    }
    constexpr std::uint32_t getDenominator() const noexcept
    {
        return 1u << TimeSignatureWord(word).getDenominatorExponent();
    }

    /// The process-wide 4/4 from beat 0, bar 0.
    static const TimeSignature& getDefault() noexcept;

    /// Beats, 32.32 fixed point.
    std::int64_t origin = 0;
    std::uint32_t word = 0;
    std::int32_t barNumber = 0;
};

inline const TimeSignature& TimeSignature::getDefault() noexcept
{
    static constexpr TimeSignature DEFAULT{0, pack(4, 2), 0};
    return DEFAULT;
}

static_assert(TimeSignature{0, TimeSignature::pack(4, 2), 0}.getNumerator() == 4);
static_assert(TimeSignature{0, TimeSignature::pack(4, 2), 0}.getDenominator() == 4);

} // namespace engine
