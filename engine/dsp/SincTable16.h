// engine/dsp/SincTable16.h — the shared 16-tap table for band-limited interpolation at a 32-bit fraction, as the
// time-stretch workers read it: 257 rows of 32 floats, 32-byte aligned; row p holds the coefficients of taps 0 to
// 15 for the distances 7 − k + p / 256, then (rows 0 to 255) their differences to the next row × 2^−16. It is the
// shared interpolation table of SharedConstants, built during static initialisation and read-only afterwards.
#pragma once

#include "engine/dsp/SharedConstants.h"

#include <cstdint>

namespace engine {

class SincTable16 {
public:
    static constexpr std::int32_t ROWS = SharedConstants::INTERPOLATION_ROWS;
    static constexpr std::int32_t ROW_FLOATS = SharedConstants::INTERPOLATION_ROW_FLOATS;
    static constexpr std::int32_t TAPS = SharedConstants::INTERPOLATION_TAPS;

    /// Any thread; never builds on the audio thread, as the table is built before main.
    static const float* get() noexcept { return SharedConstants::interpolationTable(); }
    /// The row for the fraction's top 8 bits.
    static const float* row(std::uint32_t fraction) noexcept { return get() + (fraction >> 24) * ROW_FLOATS; }
};

} // namespace engine
