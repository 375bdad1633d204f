// engine/sampling/WavetableData.h — the single cycles of one wavetable file in memory: T tables of N samples,
// immutable once read and shared by reference count between the document thread, which builds playback and
// spectral data from it, and whoever keeps it.
//
// File layout (little-endian): 4 bytes not read, int32 N, int16 T, int16 flags, then T × N samples table by
// table: floats (each finite, clamped to ±1), or with flag bit 2 signed 16-bit integers scaled by 1/32,768
// (flag bit 3) or 1/16,384.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class WavetableData final : public base::core::RefCountable {
public:
    /// N must be a power of two in this range: the playback levels halve it down to 8 samples, and the real
    /// FFT takes even sizes only.
    static constexpr std::int32_t MIN_CYCLE_SIZE = 16;
    static constexpr std::int32_t MAX_CYCLE_SIZE = 4096;
    static constexpr std::int32_t MAX_TABLES = 4096;
    static constexpr std::int32_t FLAG_INT16 = 4;
    static constexpr std::int32_t FLAG_INT16_FULL_SCALE = 8;

    /// Reads the file. base::core::IOException with "Invalid cycle size N", "Invalid table size T", "Wavetable
    /// data must be finite" or the file system's text; EOSException when the file is shorter than its header
    /// says (found before anything is allocated).
    static base::core::SmartPtr<WavetableData> read(const base::core::String& path);

    /// samples holds tables × cycleSize values; the sizes are the caller's to check.
    WavetableData(std::int32_t tables, std::int32_t cycleSize, std::vector<float> samples);

    std::int32_t getTableCount() const noexcept { return mTables; }
    std::int32_t getCycleSize() const noexcept { return mCycleSize; }
    /// The cycleSize samples of table (below getTableCount()).
    const float* getTable(std::int32_t table) const noexcept
    {
        return mSamples.data() + static_cast<std::size_t>(table) * static_cast<std::size_t>(mCycleSize);
    }
    const std::vector<float>& getSamples() const noexcept { return mSamples; }

private:
    const std::int32_t mTables;
    const std::int32_t mCycleSize;
    const std::vector<float> mSamples;
};

} // namespace kst::core
