// engine/sampling/PlaybackWavetableData.h — the band-limited tables that wavetable oscillators play: per table a
// pyramid of levels of N, N/2, … 8 samples, each sample a pair (full band: harmonics below M/2; half band: below
// M/4), with optional phase rewriting and 16 detuned unison copies. Built on the document thread with the real
// FFT, then immutable and shared with the audio thread by reference count.
//
// Layout of one table of one copy (at copy × copy stride + table × table stride): level l (M = N >> l) takes
// 2M + 8 floats, the M pairs followed by its first 8 floats again, so a four-sample read never wraps.
#pragma once

#include "base/core/Object.h"

#include <cstdint>
#include <memory>

namespace kst::core {

class EngineWavetable;
class WavetableData;

class PlaybackWavetableData final : public base::core::RefCountable {
public:
    static constexpr int PHASE_RANDOM = 0;
    static constexpr int PHASE_OWN = 1;
    static constexpr int PHASE_QUARTER = 2;
    static constexpr int PHASE_MODES = 3;
    static constexpr std::int32_t UNISON_COPIES = 16;
    /// The largest sample array built (1 GiB); anything larger is refused rather than attempted.
    static constexpr std::size_t MAX_FLOATS = std::size_t{1} << 28;

    /// The wavetable's data for the phase mode (PHASE_…) and unison, from its cache or built into it; null
    /// when it has no data, for a phase mode it does not know and when the data cannot be built (one error
    /// line). Document thread.
    static base::core::SmartPtr<PlaybackWavetableData> create(EngineWavetable* wavetable, int phaseMode,
                                                              bool unison);
    /// Builds without a cache; null and one error line when the data cannot be allocated.
    static base::core::SmartPtr<PlaybackWavetableData> build(const WavetableData& data, int phaseMode,
                                                             bool unison);

    /// 0 below 5 samples, else 1 plus the halvings of cycleSize while it is above 9.
    static std::int32_t levelCountOf(std::int32_t cycleSize) noexcept;

    /// One sample time of lanes (1 to 8) voices: lane i reads copy firstCopy + i at its level position (from 0),
    /// table position (0 to 1) and phase (0 to below 1) with Catmull-Rom, into output[i]; output[lanes] to
    /// output[7] are left alone. AVX2 where the processor has it, with the same bits as the scalar build.
    /// Realtime-safe.
    static void readInterpolated(const PlaybackWavetableData& data, std::int32_t firstCopy, std::int32_t lanes,
                                 bool interpolateTables, const float* levelPosition, const float* tablePosition,
                                 const float* phase, float* output) noexcept;

    std::int32_t getTableCount() const noexcept { return mTables; }
    std::int32_t getCycleSize() const noexcept { return mCycleSize; }
    std::int32_t getCopyCount() const noexcept { return mCopies; }
    std::int32_t getTableStride() const noexcept { return mTableStride; }
    std::int32_t getCopyStride() const noexcept { return mCopyStride; }
    std::int32_t getLevelCount() const noexcept { return mLevels; }
    /// Floats before level inside a table.
    std::int32_t getLevelOffset(std::int32_t level) const noexcept;
    const float* getSamples() const noexcept { return mSamples.get(); }

private:
    PlaybackWavetableData(std::int32_t tables, std::int32_t cycleSize, std::int32_t copies,
                          std::unique_ptr<float[]> samples) noexcept;

    const std::int32_t mTables;
    const std::int32_t mCycleSize;
    const std::int32_t mCopies;
    const std::int32_t mLevels;
    const std::int32_t mTableStride;
    const std::int32_t mCopyStride;
    const std::unique_ptr<float[]> mSamples;
};

} // namespace kst::core
