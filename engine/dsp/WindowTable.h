// engine/dsp/WindowTable.h — the analysis windows of the spectral atoms and analysers: computeWindowValue gives
// window w (a "kestrel_core.window_function" value) at sample i of a periodic frame of n samples, and
// WindowTable holds it, and its square root, as floats for every value 0 to 34 and every order 2 to 16
// (n = 4 to 65,536). The table is built once — by the engine at start-up, or by the first get() — and is
// read-only afterwards, so any thread may read it; the audio thread must never be the one that builds it.
#pragma once

#include "engine/dsp/AlignedArray.h"

#include <cstdint>

namespace engine {

/// The window's value in double precision: 1 for Rectangular (0), 0 for the unused value 1 and for values
/// above 34 (and below 0).
double computeWindowValue(std::int32_t window, std::int32_t i, std::int32_t n) noexcept;

class WindowTable {
public:
    static constexpr std::int32_t WINDOW_VALUES = 35;
    static constexpr std::int32_t MIN_ORDER = 2;
    static constexpr std::int32_t MAX_ORDER = 16;

    /// The process's table; the first call builds it (thread-safe, a few tens of megabytes).
    static const WindowTable& get();

    /// The 2^order floats of the window (or of their square roots; a negative value's root is 0), null for a
    /// value or an order outside the table. Aligned to 16 bytes (32 from order 3).
    const float* getWindow(bool squareRoot, std::int32_t window, std::int32_t order) const noexcept;

    static constexpr bool coversOrder(std::int32_t order) noexcept
    {
        return order >= MIN_ORDER && order <= MAX_ORDER;
    }

    WindowTable(const WindowTable&) = delete;
    WindowTable& operator=(const WindowTable&) = delete;

private:
    WindowTable();

    AlignedArray<float> mValues;
};

} // namespace engine
