// engine/graph/TimeSignature.h — the time signature in force from a beat on, as the transport hands it to the
// graph: where it starts, the packed word of its numerator and denominator, and the bar it starts with. A record
// is plain data that may be copied; the process-wide default (4/4 from beat 0, bar 0) stands in wherever no
// time signature is set.
#pragma once

#include <cstdint>

namespace engine {

struct TimeSignature {
    /// Bits of each of the four numerator fields, which add up to the numerator (so that 7/8 can be 2 + 2 + 3).
    static constexpr std::uint32_t NUMERATOR_FIELD_BITS = 6;
    static constexpr std::uint32_t NUMERATOR_FIELD_SHIFTS[4] = {26, 20, 14, 8};
    /// The base-2 logarithm of the denominator lies in bits 4 to 7.
    static constexpr std::uint32_t DENOMINATOR_SHIFT = 4;

    /// The word of a numerator of up to 63 in the first field and a denominator of 2^log2Denominator.
    static constexpr std::uint32_t pack(std::uint32_t numerator, std::uint32_t log2Denominator) noexcept
    {
        return (numerator & 63u) << NUMERATOR_FIELD_SHIFTS[0] | (log2Denominator & 15u) << DENOMINATOR_SHIFT;
    }

    /// The sum of the four numerator fields.
    constexpr std::uint32_t getNumerator() const noexcept
    {
        std::uint32_t numerator = 0;
        for (const std::uint32_t shift : NUMERATOR_FIELD_SHIFTS) {
            numerator += word >> shift & ((1u << NUMERATOR_FIELD_BITS) - 1);
        }
        return numerator;
    }
    constexpr std::uint32_t getDenominator() const noexcept { return 1u << (word >> DENOMINATOR_SHIFT & 15u); }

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
