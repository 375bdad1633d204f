// engine/dsp/SharedConstants.h — the windowed-sinc data that fractional readers share: the 16-tap interpolation
// table (also the band-limited impulse table) and the Kaiser windows of the resampling filters. Everything is
// built once, during static initialisation (or by an earlier first caller), never on the audio thread, and is
// read-only afterwards, so any thread may read it without locks; it is freed at exit.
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

    /// The symmetric Kaiser window (β = 6) of taps × 1024 points for a tap count of 16, 32 or 64, in double
    /// precision. Any other count is a programming error that ends the process.
    static const double* kaiserWindow(std::int32_t taps);
};

} // namespace engine
