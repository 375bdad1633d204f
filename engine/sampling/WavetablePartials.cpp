/*
 * Turns each table of a wavetable into the magnitudes and phases of its partials by a forward FFT.
 * Results are cached on the wavetable by partial count, so create runs build only for a count it
 * has not met before. Both arrays are laid out table after table, with one slot per partial.
 */
#include "engine/sampling/WavetablePartials.h"

#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/WavetableData.h"
#include "engine/sampling/internal/RealFft.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <cmath>
#include <string>

namespace kst::core {

SpectralWavetableData::SpectralWavetableData(std::int32_t tables, std::uint32_t partials,
                                             std::vector<float> magnitudes, std::vector<float> phases) noexcept
    : mTables(tables), mPartials(partials), mMagnitudes(std::move(magnitudes)), mPhases(std::move(phases))
{
}

base::core::SmartPtr<SpectralWavetableData> SpectralWavetableData::create(EngineWavetable* wavetable,
                                                                          int partialCount)
{
    // The sign is tested before the cast, as a negative count would become a huge unsigned one.
    if (wavetable == nullptr || !wavetable->getData() || partialCount < 1 ||
        static_cast<std::uint32_t>(partialCount) > MAX_PARTIALS) {
        return nullptr;
    }
    const auto partials = static_cast<std::uint32_t>(partialCount);
    auto& cache = wavetable->spectralCache();
    const auto found = cache.find(partials);
    if (found != cache.end()) {
        return found->second;
    }
    // Storing in the cache is inside the try as well, so running out of memory there also returns
    // null. A failed build leaves no entry, and the next call tries again.
    try {
        base::core::SmartPtr<SpectralWavetableData> made = build(*wavetable->getData(), partials);
        cache.emplace(partials, made);
        return made;
    } catch (const std::bad_alloc&) {
        base::core::System::getErrorStream()->println(
            base::core::String(("Spectral wavetable data not built for " + std::to_string(partials) +
                                " partials: out of memory")
                                   .c_str()));
        return nullptr;
    }
}

base::core::SmartPtr<SpectralWavetableData> SpectralWavetableData::build(const WavetableData& data,
                                                                         std::uint32_t partialCount)
{
    const std::int32_t tables = data.getTableCount();
    const std::int32_t cycleSize = data.getCycleSize();
    const std::size_t partials = partialCount;
    // The doubled room also holds the one extra partial written after the last table: a single
    // table with 64 partials writes indices 0 to 64.
    const std::size_t entries = static_cast<std::size_t>(tables) * 2 * partials;
    std::vector<float> magnitudes(entries, 0.0f);
    std::vector<float> phases(entries, 0.0f);
    const internal::RealFft forward(cycleSize, false);
    std::vector<kiss_fft_cpx> bins(static_cast<std::size_t>(cycleSize / 2 + 1));
    // Exact, since cycle sizes are powers of two from 16 up. For 2,048 samples the divisor is 256,
    // so a bin of magnitude 1,024 is stored as 4.
    const float scale = static_cast<float>(cycleSize / 8);
    for (std::int32_t table = 0; table < tables; ++table) {
        forward.forward(data.getTable(table), bins.data());
        // Partial P lands on the next table's partial 0, which that table overwrites; the last one stays.
        for (std::size_t partial = 0; partial <= partials; ++partial) {
            // A cycle of 16 samples has bins 0 to 8 only; partials from 9 up are taken as zero.
            const kiss_fft_cpx bin = partial < bins.size() ? bins[partial] : kiss_fft_cpx{0.0f, 0.0f};
            const float x = bin.r / scale;
            const float y = bin.i / scale;
            const std::size_t index = static_cast<std::size_t>(table) * partials + partial;
            magnitudes[index] = std::sqrt(x * x + y * y);
            // Phases are in turns, from -0.25 to 0.75. The added quarter turn moves the reference
            // from cosine to sine: a bin on the negative imaginary axis gives -0.25 + 0.25 = 0,
            // and an empty bin gives 0.25 with magnitude 0.
            phases[index] = std::atan2(y, x) / 6.2831855f + 0.25f;
        }
    }
    return base::core::SmartPtr<SpectralWavetableData>(
        new SpectralWavetableData(tables, partialCount, std::move(magnitudes), std::move(phases)));
}

} // namespace kst::core
