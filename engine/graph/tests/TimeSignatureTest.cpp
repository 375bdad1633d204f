// The packed time-signature word as every counter of bars, beats and ticks reads it, its validity for a launcher
// clip's signature, and the launch points and quanta of each launch quantisation in simple, compound and
// negative bars.
#include "engine/graph/LaunchPoint.h"
#include "engine/graph/TimeSignature.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace engine {
namespace {

/// Sub-numerators a+b+c+d over 2^d with tick exponent t, dotted when the tick rate is ×1.5.
constexpr std::uint32_t word(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t exponent,
                             std::uint32_t t, bool dotted = false)
{
    // The four sub-numerators take six bits each from bit 31 down to bit 8, the exponent takes
    // bits 4 to 7, the dotted flag is bit 3 and t is the low three bits. Nothing is masked, so a
    // sub-numerator above 63 or a t above 7 would spill into its neighbour; that is why numerator
    // 100 is written below as 63 + 37.
    return (a << 26) | (b << 20) | (c << 14) | (d << 8) | (exponent << 4) | (dotted ? 8u : 0u) | t;
}

TEST(TimeSignatureTest, TheWordGivesNumeratorBeatsPerBarAndTicks)
{
    // In the 3+2+2/8 row the numerator is 7, so a bar lasts 7 * 4 / 8 = 3.5 quarter notes, of
    // which 3 are whole. Exponent t = 4 gives 16 ticks a whole note, hence 16 / 4 = 4 a quarter
    // and 16 / 8 = 2 a beat. A dotted word multiplies by 1.5: t = 3 gives 8 * 1.5 = 12.
    const struct {
        const char* name;
        std::uint32_t value;
        std::int32_t n;
        double beatsPerBar;
        std::int32_t wholeBeats;
        std::int32_t ticksPerWhole;
        std::int32_t ticksPerQuarter;
        std::int32_t ticksPerBeat;
    } rows[] = {
        {"the default 4/4", TimeSignatureWord::DEFAULT, 4, 4.0, 4, 16, 4, 4},
        {"3+2+2/8", word(3, 2, 2, 0, 3, 4), 7, 3.5, 3, 16, 4, 2},
        {"dotted t=3: triplet eighths", word(4, 0, 0, 0, 2, 3, true), 4, 4.0, 4, 12, 3, 3},
        {"dotted t=4", word(4, 0, 0, 0, 2, 4, true), 4, 4.0, 4, 24, 6, 6},
        {"all four sub-numerators", word(5, 4, 3, 2, 4, 5), 14, 3.5, 3, 32, 8, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TimeSignatureWord signature(row.value);
        EXPECT_EQ(signature.getNumerator(), row.n);
        // Exact comparison of doubles works here because 4.0 and 3.5 have exact binary forms.
        EXPECT_EQ(signature.getBeatsPerBar(), row.beatsPerBar);
        EXPECT_EQ(signature.getWholeBeatsPerBar(), row.wholeBeats);
        EXPECT_EQ(signature.getTicksPerWholeNote(), row.ticksPerWhole);
        EXPECT_EQ(signature.getTicksPerQuarterNote(), row.ticksPerQuarter);
        EXPECT_EQ(signature.getTicksPerBeat(), row.ticksPerBeat);
    }
    const TimeSignature& fallback = TimeSignature::getDefault();
    EXPECT_EQ(fallback.value, TimeSignatureWord::DEFAULT);
    EXPECT_EQ(fallback.startTicks, 0);
    EXPECT_FALSE(fallback.wasPlayedByLauncherClip);
}

TEST(TimeSignatureTest, OnlyWordsALauncherClipMayApplyAreValid)
{
    // Most rejected rows break one limit at a time, so a failure points at the rule concerned.
    // Numerators 99 and 100 sit on either side of the upper bound, which applies to the sum of the
    // sub-numerators. The last row has an accepted tick count and an accepted denominator, but 12
    // ticks cannot be divided over 16 beats, whereas 48 over 16 gives 3 each.
    const struct {
        const char* name;
        std::uint32_t value;
        bool valid;
    } rows[] = {
        {"the default", TimeSignatureWord::DEFAULT, true},
        {"3+2+2/8", word(3, 2, 2, 0, 3, 4), true},
        {"12 ticks in 3/4", word(3, 0, 0, 0, 2, 3, true), true},
        {"48 ticks in 4/16", word(4, 0, 0, 0, 4, 5, true), true},
        {"the no-value marker", TimeSignatureWord::NONE, false},
        {"numerator 0", word(0, 0, 0, 0, 2, 4), false},
        {"numerator 100", word(63, 37, 0, 0, 2, 4), false},
        {"numerator 99", word(63, 36, 0, 0, 2, 4), true},
        {"a whole-note denominator", word(4, 0, 0, 0, 0, 4), false},
        {"a denominator of 32", word(4, 0, 0, 0, 5, 5), false},
        {"4 ticks a whole note", word(4, 0, 0, 0, 2, 2), false},
        {"64 ticks a whole note", word(4, 0, 0, 0, 2, 6), false},
        {"12 ticks over sixteenths", word(4, 0, 0, 0, 4, 3, true), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TimeSignatureWord(row.value).isValid(), row.valid) << row.name;
    }
}

TransportTick tick(std::int32_t measure, std::int16_t beat, std::int16_t tickInBeat)
{
    TransportTick result;
    result.measure = measure;
    result.beat = beat;
    result.tick = tickInBeat;
    return result;
}

TEST(LaunchPointTest, EachQuantisationAcceptsItsTicks)
{
    using Q = LaunchQuantization;
    // Measure, beat and tick count from zero, so tick(4, 0, 1) is the second tick of bar 4. The
    // negative bars check that multiples are found below zero too: -4 is a multiple of 4, -2 is
    // not. Half accepts even beats, and eight accepts even ticks within any beat, both only by
    // position, since the call receives no time signature.
    const struct {
        const char* name;
        std::int32_t quantization;
        TransportTick at;
        bool accepted;
    } rows[] = {
        {"bars_4 at bar 8", Q::BARS_4, tick(8, 0, 0), true},
        {"bars_4 at bar 6", Q::BARS_4, tick(6, 0, 0), false},
        {"bars_4 at bar 4's second sixteenth", Q::BARS_4, tick(4, 0, 1), false},
        {"bars_4 at bar -4", Q::BARS_4, tick(-4, 0, 0), true},
        {"bars_4 at bar -2", Q::BARS_4, tick(-2, 0, 0), false},
        {"bars_8 at bar -8", Q::BARS_8, tick(-8, 0, 0), true},
        {"bars_2 at bar 3", Q::BARS_2, tick(3, 0, 0), false},
        {"bar at beat 1", Q::BAR, tick(5, 1, 0), false},
        {"bar at bar -1", Q::BAR, tick(-1, 0, 0), true},
        {"half at 4/4's beat 2", Q::HALF, tick(0, 2, 0), true},
        {"half at 4/4's beat 3", Q::HALF, tick(0, 3, 0), false},
        {"half at 7/8's beat 6", Q::HALF, tick(0, 6, 0), true},
        {"half at beat 2's second tick", Q::HALF, tick(0, 2, 1), false},
        {"quarter at any beat's first tick", Q::QUARTER, tick(3, 3, 0), true},
        {"quarter off the beat", Q::QUARTER, tick(3, 3, 1), false},
        {"eight at 7/8's tick 0", Q::EIGHT, tick(0, 5, 0), true},
        {"eight at 4/4's third sixteenth", Q::EIGHT, tick(0, 1, 2), true},
        {"eight at an odd sixteenth", Q::EIGHT, tick(0, 1, 3), false},
        {"off everywhere", Q::OFF, tick(0, 1, 3), true},
        {"sixteenth everywhere", Q::SIXTEENTH, tick(0, 1, 3), true},
        {"beyond the values: everywhere", 42, tick(0, 1, 3), true},
        {"default: the document's half", Q::DEFAULT, tick(0, 1, 0), false},
    };
    for (const auto& row : rows) {
        // The third argument stands in for DEFAULT. In the last row it makes beat 1 fail as an odd
        // beat, which quarter would have accepted.
        EXPECT_EQ(isLaunchPoint(row.at, row.quantization, Q::HALF), row.accepted) << row.name;
    }
}

TEST(LaunchPointTest, TheQuantumCountsBarsOfTheWordOrWholeBeats)
{
    using Q = LaunchQuantization;
    const TimeSignatureWord fourFour(TimeSignatureWord::DEFAULT);
    const TimeSignatureWord sevenEight(word(3, 2, 2, 0, 3, 4));
    EXPECT_EQ(getLaunchQuantum(fourFour, Q::BAR), 4.0);
    EXPECT_EQ(getLaunchQuantum(fourFour, Q::DEFAULT), 4.0);
    // Quanta are in quarter notes: seven eighths make 3.5, and the multi-bar values scale that, as
    // in 8 * 3.5 = 28.
    EXPECT_EQ(getLaunchQuantum(sevenEight, Q::BAR), 3.5);
    EXPECT_EQ(getLaunchQuantum(sevenEight, Q::BARS_8), 28.0);
    EXPECT_EQ(getLaunchQuantum(sevenEight, Q::BARS_4), 14.0);
    EXPECT_EQ(getLaunchQuantum(sevenEight, Q::BARS_2), 7.0);
    // From here on the signature no longer matters: half stays at 2.0 even though the bar is 3.5
    // long.
    EXPECT_EQ(getLaunchQuantum(sevenEight, Q::HALF), 2.0);
    // Finer quantisations and unknown values such as 77 all fall back to one quarter note, not to
    // the shorter eighth-note beat of this signature.
    for (const std::int32_t quantization : {Q::OFF, Q::QUARTER, Q::EIGHT, Q::SIXTEENTH, 77}) {
        EXPECT_EQ(getLaunchQuantum(sevenEight, quantization), 1.0) << quantization;
    }
}

TEST(LaunchPointDeathTest, ADefaultThatResolvesToDefaultEndsTheProcess)
{
    // The statement runs in a child process, and its error output must match the text. Bar 0, beat
    // 0, tick 0 lies on every grid, so the position cannot be the cause; only the unresolved
    // default is.
    EXPECT_DEATH(static_cast<void>(isLaunchPoint(tick(0, 0, 0), LaunchQuantization::DEFAULT, LaunchQuantization::DEFAULT)),
                 "Illegal state: unreachable");
}

} // namespace
} // namespace engine
