// The bar, beat and tick that the engine gives JACK as its timebase master, by table.
#include "engine/audio_io/JackTransport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::preferences {
namespace {

// Converts a count of quarter-note beats to fixed point with 32 fractional bits, so 6.5 becomes
// 6.5 * 2^32. The cast truncates, but the quarter and half fractions used in the table convert
// exactly.
constexpr std::int64_t beats(double value)
{
    return static_cast<std::int64_t>(value * 4294967296.0);
}

/// The packed word of a signature written as up to four added numerators over 2^exponent.
constexpr std::uint32_t signature(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                  std::uint32_t exponent)
{
    // Each numerator has six bits and the exponent four, with the lowest four bits left zero.
    // Nothing is masked, so a numerator above 63 or an exponent above 15 would spill into the
    // field above it.
    return (a << 26) | (b << 20) | (c << 14) | (d << 8) | (exponent << 4);
}

TEST(JackTimebaseTest, BarBeatAndTickFollowTheSignatureInForce)
{
    const TimeSignaturePosition commonTime{};
    const TimeSignaturePosition sevenEight{.packed = signature(2, 2, 3, 0, 3)};
    // The bar number counts from zero, so 4 here is reported as bar 5. At 17.5 beats, 7.5 have
    // passed since the origin: two bars of 3 and 1.5 beats more, giving bar 7, beat 2, tick 480,
    // with the bar starting at (10 + 6) * 960 = 15360.
    const TimeSignaturePosition fromBarFive{.origin = beats(10.0), .packed = signature(3, 0, 0, 0, 2), .barNumber = 4};
    const TimeSignaturePosition empty{.packed = signature(0, 0, 0, 0, 2)};
    const struct {
        const char* name;
        const TimeSignaturePosition* signature;
        double position;
        std::int32_t bar, beat, tick;
        double barStartTick;
        float beatsPerBar, beatType;
    } cases[] = {
        {"4/4 at 6.5 beats", &commonTime, 6.5, 2, 3, 480, 3840.0, 4.0f, 4.0f},
        {"no signature: 4/4", nullptr, 6.5, 2, 3, 480, 3840.0, 4.0f, 4.0f},
        {"the first beat", &commonTime, 0.0, 1, 1, 0, 0.0, 4.0f, 4.0f},
        // 2+2+3 eighths: a bar of 3.5 beats, so 5.25 beats is halfway through the second bar's fourth eighth.
        {"7/8 written 2+2+3", &sevenEight, 5.25, 2, 4, 480, 3360.0, 7.0f, 8.0f},
        {"before the origin", &fromBarFive, 4.0, 5, 1, 0, 9600.0, 3.0f, 4.0f},
        {"3/4 after an origin at bar 5", &fromBarFive, 17.5, 7, 2, 480, 15360.0, 3.0f, 4.0f},
        {"a signature of no beats: 4/4", &empty, 6.5, 2, 3, 480, 3840.0, 4.0f, 4.0f},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        jack_position_t position{};
        fillBarBeatTick({.beatPosition = beats(row.position), .timeSignature = row.signature, .beatsPerMinute = 120.0},
                        position);
        // Equality, not a bit test: any additional valid flag fails the row.
        EXPECT_EQ(position.valid, JackPositionBBT);
        EXPECT_EQ(position.bar, row.bar);
        EXPECT_EQ(position.beat, row.beat);
        EXPECT_EQ(position.tick, row.tick);
        EXPECT_DOUBLE_EQ(position.bar_start_tick, row.barStartTick);
        EXPECT_EQ(position.beats_per_bar, row.beatsPerBar);
        EXPECT_EQ(position.beat_type, row.beatType);
        EXPECT_EQ(position.ticks_per_beat, 960.0);
        EXPECT_EQ(position.beats_per_minute, 120.0);
    }
}

TEST(JackTimebaseTest, AFarPositionStopsAtTheLargestBar)
{
    jack_position_t position{};
    const TimeSignaturePosition sixteenth{.packed = signature(1, 0, 0, 0, 4)};
    // A 1/16 bar lasts a quarter of a beat, so about 2^31 beats make about 2^33 bars, more than
    // the 32-bit bar field can hold.
    fillBarBeatTick({.beatPosition = INT64_MAX, .timeSignature = &sixteenth}, position);
    EXPECT_EQ(position.bar, INT32_MAX);
}

} // namespace
} // namespace kst::preferences
