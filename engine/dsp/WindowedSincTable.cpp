/*
 * Fills a table of windowed sinc taps once, a row for each filter and phase, with the cutoff
 * falling as the filter index rises. The constructor clears the array, then fillFilter writes each
 * row through the getTaps addressing that readers use.
 */
#include "engine/dsp/WindowedSincTable.h"

#include "engine/dsp/SharedConstants.h"
#include "engine/dsp/internal/WindowedSinc.h"

#include <cstring>

namespace engine {

const WindowedSincTable& WindowedSincTable::get()
{
    static const WindowedSincTable table;
    return table;
}

double WindowedSincTable::cutoff(std::int32_t filter) noexcept
{
    // Filter 16 × octave + step: the playback steps from 2^octave × (16 + step) / 16 on.
    if (filter == 0) {
        return 1.0;
    }
    if (filter >= 64) {
        return 0.0625;
    }
    const std::int32_t octave = filter / 16;
    // Filter 17 is octave 1, step 1: 16 / (17 × 2), about 0.47.
    return 16.0 / ((filter % 16 + 16) * (1 << octave));
}

WindowedSincTable::WindowedSincTable() : mCoefficients(FILTERS * PHASES * MAX_TAPS)
{
    // Filters 0 to 2 write only 16 or 32 of a row's 64 floats; the rest stay zero from here.
    std::memset(mCoefficients.data(), 0, AlignedArray<float>::byteSize(mCoefficients.size()));
    for (std::int32_t filter = 0; filter < FILTERS; ++filter) {
        fillFilter(filter, SharedConstants::kaiserWindow(tapCount(filter)));
    }
}

void WindowedSincTable::fillFilter(std::int32_t filter, const double* window)
{
    const std::int32_t taps = tapCount(filter);
    const double c = cutoff(filter);
    for (std::int32_t phase = 0; phase < PHASES; ++phase) {
        auto* row = const_cast<float*>(getTaps(filter, phase));
        const double fraction = phase / static_cast<double>(PHASES);
        for (std::int32_t k = 0; k < taps; ++k) {
            // At k = taps / 2 − 1 the distance is just the fraction. The window index below equals
            // (distance + taps / 2) × 1024, which keeps the window centred on the sinc's peak.
            const double distance = fraction + (taps / 2 - 1 - k);
            const double gain = c * window[static_cast<std::size_t>(taps - 1 - k) * PHASES + phase];
            row[k] = static_cast<float>(gain * internal::sinc(c * distance));
        }
    }
}

} // namespace engine
