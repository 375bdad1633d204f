// engine/dsp/SharedConstants.h — the tables that processing components share: the 16-tap interpolation table
// (also the band-limited impulse table), the 12-tap windowed-sinc table of the super oscillator, its pitch
// ratios, and the Kaiser windows of the resampling filters. Everything is built once, during static
// initialisation (or by an earlier first caller), never on the audio thread, and is read-only afterwards, so any
// thread may read it without locks and without computing a transcendental function; it is freed at exit. A
// failed allocation while they are built ends the process before main runs.
#pragma once

#include <cstdint>

namespace engine {

class SharedConstants {
public:
    static constexpr std::int32_t INTERPOLATION_ROWS = 257;
    static constexpr std::int32_t INTERPOLATION_ROW_FLOATS = 32;
    static constexpr std::int32_t INTERPOLATION_TAPS = 16;
    static constexpr std::int32_t WINDOW_POINTS_PER_TAP = 1024;

    /// The interpolation filter's cutoff as a fraction of the Nyquist frequency; used as a double in the formulas.
    static constexpr float interpolationCutoff = 0.85f;

    /// 257 rows of 32 floats, 32-byte aligned. Row i serves the fractional position i / 256: floats 0 to 15 are
    /// the coefficients of taps 0 to 15, tap j for the distance 7 − j + i / 256 (a Blackman-windowed sinc of
    /// the cutoff above); floats 16 to 31 of rows 0 to 255 are (row i + 1 − row i) × 2^−16 per tap, for readers
    /// that interpolate between rows by a 16-bit sub-position. The second half of row 256 is zero.
    static const float* interpolationTable() noexcept;
    /// Computes the interpolation table into table (257 × 32 floats, 32-byte aligned), as the shared one was
    /// built; for measuring the build.
    static void buildInterpolationTable(float* table) noexcept;

    static constexpr std::int32_t OSCILLATOR_SINC_ROWS = 257;
    static constexpr std::int32_t OSCILLATOR_SINC_TAPS = 12;
    static constexpr std::int32_t OSCILLATOR_SINC_ROW_FLOATS = 24;
    /// The oscillator's sinc cutoff as a fraction of the Nyquist frequency; used as a double in the formulas.
    static constexpr float oscillatorSincCutoff = 0.91f;

    /// 257 rows of 24 floats, 32-byte aligned, built as the interpolation table but with 12 taps, the cutoff
    /// above and the classic Blackman window (0.42, 0.5, 0.08): floats 0 to 11 of row p are the coefficients
    /// for the distance 5 − j + p / 256, floats 12 to 23 of rows 0 to 255 the differences to the next row
    /// × 2^−16. Row 256 is row 0 moved by one tap, so interpolation stays continuous across the last phase.
    static const float* oscillatorSincTable() noexcept;

    static constexpr std::int32_t PITCH_RATIOS = 512;
    /// Entry i is 2^((i − 256) / 12), a semitone step each, 1 at entry 256 (single precision).
    static const float* pitchRatios() noexcept;
    /// Entry i is 1 / pitchRatios()[i].
    static const float* inversePitchRatios() noexcept;

    /// The smallest linear level a conversion to decibels takes (−300 dB).
    static constexpr double LEVEL_FLOOR = 1.0e-15;
    /// The level below which device contents may sleep at the lowest threshold.
    static constexpr double SLEEP_LEVEL_FLOOR = 1.0e-8;

    /// The symmetric Kaiser window (β = 6) of taps × 1024 points for a tap count of 16, 32 or 64, in double
    /// precision. Any other count is a programming error that ends the process.
    static const double* kaiserWindow(std::int32_t taps);
};

} // namespace engine
