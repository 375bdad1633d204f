// engine/dsp/WindowedSincTable.h — the coefficients of the band-limited interpolated sample reads: 65 filters
// whose cutoffs follow the playback step from below 17/16 up to 16 and above, each with 1024 phases of 64 float
// taps (filter 0 uses the first 16 taps, filters 1 and 2 the first 32, the others all 64). Kaiser-windowed
// (beta 6) sinc. Built once, on first use, and read-only afterwards; any thread may read it. Call get() before
// the audio thread starts so that it never builds the table itself.
#pragma once

#include "engine/dsp/AlignedArray.h"

#include <cstdint>

namespace engine {

class WindowedSincTable {
public:
    static constexpr std::int32_t FILTERS = 65;
    static constexpr std::int32_t PHASES = 1024;
    static constexpr std::int32_t MAX_TAPS = 64;

    /// The process's table; the first call builds it (thread-safe).
    static const WindowedSincTable& get();

    /// 16 for filter 0, 32 for filters 1 and 2, 64 for the others.
    static constexpr std::int32_t tapCount(std::int32_t filter) noexcept
    {
        return filter == 0 ? 16 : filter <= 2 ? 32 : 64;
    }
    /// The cutoff as a fraction of the source's Nyquist frequency.
    static double cutoff(std::int32_t filter) noexcept;

    /// The taps of one phase: tap k weighs the source frame floor(position) - taps / 2 + 1 + k for the
    /// fractional position phase / 1024. Aligned to 32 bytes.
    const float* getTaps(std::int32_t filter, std::int32_t phase) const noexcept
    {
        return mCoefficients.data() + (std::size_t{static_cast<std::uint32_t>(filter)} * PHASES +
                                       static_cast<std::uint32_t>(phase)) *
                                          MAX_TAPS;
    }

    WindowedSincTable(const WindowedSincTable&) = delete;
    WindowedSincTable& operator=(const WindowedSincTable&) = delete;

private:
    WindowedSincTable();
    void fillFilter(std::int32_t filter, const double* window);

    AlignedArray<float> mCoefficients;
};

} // namespace engine
