/*
 * Turns a position in 32.32 fixed-point beats into the bar, beat and tick fields of JACK's
 * position. The distance from the signature's origin is divided into whole bars, the rest of the
 * bar into beats, and the rest of the beat into ticks.
 */
#include "engine/audio_io/JackTransport.h"

#include <algorithm>
#include <cmath>

namespace kst::preferences {

namespace {

constexpr double FIXED_POINT_ONE = 4294967296.0; // 2^32
constexpr double BAR_LIMIT = 2147483647.0;

struct Meter {
    std::uint32_t numerator;
    std::uint32_t denominator;
};

// The numerator is the sum of four fields, so 7/8 grouped as 3+4 gives 7; an exponent of 3 gives
// the denominator 1 << 3 = 8.
Meter meterOf(std::uint32_t packed) noexcept
{
    const std::uint32_t numerator =
        ((packed >> 26) & 63u) + ((packed >> 20) & 63u) + ((packed >> 14) & 63u) + ((packed >> 8) & 63u);
    const std::uint32_t denominator = 1u << ((packed >> 4) & 15u);
    // Nothing divides by a bar of no beats; the default meter stands in for a signature that has none.
    if (numerator == 0) {
        return {4, 4};
    }
    return {numerator, denominator};
}

} // namespace

void fillBarBeatTick(const MusicalPosition& musical, jack_position_t& position) noexcept
{
    static constexpr TimeSignaturePosition DEFAULT_SIGNATURE;
    const TimeSignaturePosition& signature =
        musical.timeSignature != nullptr ? *musical.timeSignature : DEFAULT_SIGNATURE;
    const Meter meter = meterOf(signature.packed);
    // A position before the origin counts as the origin itself, so the indices below never go
    // negative.
    const std::int64_t sinceOrigin =
        musical.beatPosition > signature.origin ? musical.beatPosition - signature.origin : 0;
    const double beats = static_cast<double>(sinceOrigin) / FIXED_POINT_ONE;
    // Measured in quarter notes, as beatPosition is: 6/8 gives 4 / 8 * 6 = 3.
    const double barLength = 4.0 / meter.denominator * meter.numerator;
    double barIndex = 0.0;
    // In 4/4 from origin 0 and bar number 0, 9.5 beats give 2.375 bars: index 2, fraction 0.375.
    // Times 4 that is 1.5, so the result is bar 3, beat 2, tick 480, with the bar starting at tick
    // 7680.
    const double barFraction = std::modf(beats / barLength, &barIndex);
    double beatIndex = 0.0;
    const double beatFraction = std::modf(barFraction * meter.numerator, &beatIndex);

    position.valid = JackPositionBBT;
    // Far from the origin the bar number would leave JACK's int32: it stops at the largest one.
    position.bar = static_cast<std::int32_t>(std::min(signature.barNumber + barIndex + 1.0, BAR_LIMIT));
    position.beat = static_cast<std::int32_t>(beatIndex) + 1;
    position.tick = static_cast<std::int32_t>(beatFraction * JACK_TICKS_PER_BEAT);
    const double barStart =
        static_cast<double>(signature.origin) + std::trunc(barLength * barIndex * FIXED_POINT_ONE);
    position.bar_start_tick = barStart / FIXED_POINT_ONE * JACK_TICKS_PER_BEAT;
    position.beats_per_bar = static_cast<float>(meter.numerator);
    position.beat_type = static_cast<float>(meter.denominator);
    position.ticks_per_beat = JACK_TICKS_PER_BEAT;
    position.beats_per_minute = musical.beatsPerMinute;
}

} // namespace kst::preferences
