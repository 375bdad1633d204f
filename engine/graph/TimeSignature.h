// engine/graph/TimeSignature.h — the packed time-signature word of the document (meter and launch grid), and the
// time signature in force from a beat on, as the transport hands it to the graph: where it starts, its word, the
// bar and the tick count it starts with, and whether a launcher clip set it. A record is plain data that may be
// copied; the process-wide default (4/4 from beat 0, bar 0) stands in wherever no time signature is set.
//
// Every part of the engine that counts bars, beats or grid ticks derives them from the word the same way:
// n (numerator), d (denominator exponent), B (beats per bar, in quarter notes), T (ticks per whole note),
// Tq (ticks per quarter note) and Tb (ticks per denominator beat).
#pragma once

#include <cstdint>

namespace engine {

/// Bits 0-2 the tick exponent t, bit 3 dotted (ticks × 1.5), bits 4-7 the denominator exponent d, and four 6-bit
/// sub-numerators at bits 26, 20, 14 and 8 whose sum is the numerator (3+2+2/8 uses three of them). The front end
/// composes words; the engine only decodes them.
class TimeSignatureWord {
public:
    /// The front end's own 4/4 in sixteenth-note ticks, the word wherever the document has set none yet.
    static constexpr std::uint32_t DEFAULT = 0x10000024u;
    /// Never a time signature: marks that no value has been passed on yet.
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    constexpr explicit TimeSignatureWord(std::uint32_t word) noexcept : mWord(word) {}

    /// A simple signature: the whole numerator in the first sub-numerator, the one at bit 26.
    static constexpr TimeSignatureWord make(std::uint32_t tickExponent, bool dotted, std::uint32_t numerator,
                                            std::uint32_t denominatorExponent) noexcept
    {
        return TimeSignatureWord((tickExponent & 7u) | (dotted ? 8u : 0u) | ((denominatorExponent & 15u) << 4) |
                                 ((numerator & 63u) << 26));
    }

    constexpr std::uint32_t getWord() const noexcept { return mWord; }
    /// T: 2^t, times 1.5 when dotted, truncated.
    constexpr std::int32_t getTicksPerWholeNote() const noexcept
    {
        const std::int32_t ticks = 1 << (mWord & 7u);
        return (mWord & 8u) != 0 ? ticks * 3 / 2 : ticks;
    }
    /// Tq = int(T × 0.25).
    constexpr std::int32_t getTicksPerQuarterNote() const noexcept { return getTicksPerWholeNote() / 4; }
    /// d: the denominator is 2^d.
    constexpr std::uint32_t getDenominatorExponent() const noexcept { return (mWord >> 4) & 15u; }
    /// Tb = T / 2^d, truncated.
    constexpr std::int32_t getTicksPerBeat() const noexcept { return getTicksPerWholeNote() >> getDenominatorExponent(); }
    /// n: the sum of the four sub-numerators.
    constexpr std::int32_t getNumerator() const noexcept
    {
        std::int32_t numerator = 0;
        for (std::uint32_t shift = 8; shift <= 26; shift += 6) {
            numerator += static_cast<std::int32_t>((mWord >> shift) & 63u);
        }
        return numerator;
    }
    /// B = n × 4 / 2^d quarter notes (3.5 for 7/8).
    constexpr double getBeatsPerBar() const noexcept
    {
        return static_cast<double>(getNumerator()) * 4.0 / static_cast<double>(std::uint64_t{1} << getDenominatorExponent());
    }
    /// (n × 4) >> d: the bar in whole quarter notes (3 for 7/8), as the pre-roll counts it.
    constexpr std::int32_t getWholeBeatsPerBar() const noexcept
    {
        return (getNumerator() * 4) >> getDenominatorExponent();
    }
    /// Whether a grid step can count on it.
    constexpr bool isSteppable() const noexcept
    {
        return getTicksPerQuarterNote() > 0 && getTicksPerBeat() > 0 && getNumerator() > 0;
    }
    /// Whether a launcher clip's word may be applied: not NONE; n 1 to 99; the denominator 2, 4, 8 or 16;
    /// T 8, 12, 16, 24, 32 or 48 and a multiple of the denominator.
    constexpr bool isValid() const noexcept
    {
        if (mWord == NONE) {
            return false;
        }
        const std::int32_t n = getNumerator();
        const std::uint32_t d = getDenominatorExponent();
        const std::int32_t t = getTicksPerWholeNote();
        const bool tickRate = t == 8 || t == 12 || t == 16 || t == 24 || t == 32 || t == 48;
        return n >= 1 && n <= 99 && d >= 1 && d <= 4 && tickRate && t % (1 << d) == 0;
    }

private:
    std::uint32_t mWord;
};

struct TimeSignature {
    constexpr std::uint32_t getNumerator() const noexcept
    {
        return static_cast<std::uint32_t>(TimeSignatureWord(value).getNumerator());
    }
    constexpr std::uint32_t getDenominator() const noexcept
    {
        return 1u << TimeSignatureWord(value).getDenominatorExponent();
    }
    constexpr TimeSignatureWord getWord() const noexcept { return TimeSignatureWord(value); }

    /// The process-wide 4/4, ticking in sixteenths, from beat 0, bar 0.
    static const TimeSignature& getDefault() noexcept;

    /// Where bars and ticks are counted from: beats, 32.32 fixed point.
    std::int64_t startTime = 0;
    /// The packed word.
    std::uint32_t value = 0;
    /// The bar number at startTime.
    std::int32_t startMeasure = 0;
    /// The tick count at startTime.
    std::int32_t startTicks = 0;
    /// Set by a launcher clip's time signature; false for the document's and automation's.
    bool wasPlayedByLauncherClip = false;

    friend constexpr bool operator==(const TimeSignature&, const TimeSignature&) noexcept = default;
};

inline const TimeSignature& TimeSignature::getDefault() noexcept
{
    static constexpr TimeSignature DEFAULT{0, TimeSignatureWord::DEFAULT, 0, 0, false};
    return DEFAULT;
}

static_assert(TimeSignatureWord::make(4, false, 4, 2).getWord() == TimeSignatureWord::DEFAULT);
static_assert(TimeSignatureWord(TimeSignatureWord::DEFAULT).isSteppable());

} // namespace engine
