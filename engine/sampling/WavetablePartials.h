// engine/sampling/WavetablePartials.h — the partials of a wavetable for the spectral oscillator: per table the
// amplitude and the phase (in cycles, a sine at 0, a cosine at 0.25) of harmonics 0 to P − 1, at t × P + j; a
// harmonic above N / 2 has amplitude 0 and the phase of an empty bin, 0.25. The arrays hold T × 2 × P floats;
// entries no table writes are 0. Built on the document thread, then immutable and shared by reference count.
#pragma once

#include "base/core/Object.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class EngineWavetable;
class WavetableData;

class SpectralWavetableData final : public base::core::RefCountable {
public:
    /// The most partials asked for: 1 << (oscillators + 4) stays far below it.
    static constexpr std::uint32_t MAX_PARTIALS = 65536;

    /// The wavetable's data for partialCount partials, from its cache or built into it; null when it has no
    /// data, for a count outside 1 to MAX_PARTIALS and when the arrays cannot be allocated (one error line).
    /// Document thread.
    static base::core::SmartPtr<SpectralWavetableData> create(EngineWavetable* wavetable, int partialCount);
    /// Builds without a cache; std::bad_alloc when memory runs out.
    static base::core::SmartPtr<SpectralWavetableData> build(const WavetableData& data, std::uint32_t partialCount);

    std::int32_t getTableCount() const noexcept { return mTables; }
    std::uint32_t getPartialCount() const noexcept { return mPartials; }
    const std::vector<float>& getMagnitudes() const noexcept { return mMagnitudes; }
    const std::vector<float>& getPhases() const noexcept { return mPhases; }

private:
    SpectralWavetableData(std::int32_t tables, std::uint32_t partials, std::vector<float> magnitudes,
                          std::vector<float> phases) noexcept;

    const std::int32_t mTables;
    const std::uint32_t mPartials;
    const std::vector<float> mMagnitudes;
    const std::vector<float> mPhases;
};

} // namespace kst::core
