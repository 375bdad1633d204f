/*
 * Turns each table of a wavetable into band-limited levels and reads them back for up to eight
 * voices. create looks in the wavetable's cache and calls build on a miss; build transforms each
 * table once, then for every copy has Builder set the phases and write the pyramid of levels. The
 * strides computed here place the data in build and are handed to the read kernel by
 * readInterpolated, so writer and reader must keep the same layout.
 */
#include "engine/sampling/PlaybackWavetableData.h"

#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/WavetableData.h"
#include "engine/sampling/WavetablePhases.h"
#include "engine/sampling/internal/RealFft.h"

#include "engine/dsp/VectorKernels.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kst::core {

namespace {

/// What one table's copies are built with: its spectrum, the work spectrum and a plan per level.
struct Builder {
    // Held by reference, so the data must outlive the builder; build keeps both within one call.
    const WavetableData& data;
    const int phaseMode;
    const bool unison;
    const std::int32_t levels;
    const internal::RealFft forward;
    std::vector<internal::RealFft> inverses;
    std::vector<kiss_fft_cpx> spectrum;
    // Must stay declared after spectrum, because its size is taken from spectrum during
    // construction.
    std::vector<kiss_fft_cpx> work;
    std::vector<float> level;

    Builder(const WavetableData& data, int phaseMode, bool unison, std::int32_t levels)
        : data(data), phaseMode(phaseMode), unison(unison), levels(levels), forward(data.getCycleSize(), false),
          spectrum(static_cast<std::size_t>(data.getCycleSize() / 2 + 1)), work(spectrum.size()),
          level(static_cast<std::size_t>(data.getCycleSize()))
    {
        // Plan i has the length of level i, so writeLevels can use the level number as the index.
        for (std::int32_t index = 0; index < levels; ++index) {
            inverses.emplace_back(data.getCycleSize() >> index, true);
        }
    }

    /// The work spectrum of copy: rewritten phases where asked for, scaled by 1 / N.
    void fillWork(std::int32_t copy)
    {
        const std::size_t bins = spectrum.size();
        const WavetablePhases& phases = wavetablePhases();
        // Each copy has its own row of COUNT phases; bins beyond COUNT start again at the row's
        // beginning.
        const double* unisonPhases = phases.unison.data() + static_cast<std::size_t>(copy) * WavetablePhases::COUNT;
        const bool rewrite = unison || phaseMode != PlaybackWavetableData::PHASE_OWN;
        // Bin 0 is the constant offset and has no phase to rewrite, so it is taken over unchanged
        // in each mode.
        work[0] = spectrum[0];
        for (std::size_t bin = 1; bin < bins; ++bin) {
            if (!rewrite) {
                work[bin] = spectrum[bin];
                continue;
            }
            const double re = spectrum[bin].r;
            const double im = spectrum[bin].i;
            const double magnitude = std::sqrt(re * re + im * im);
            // The last case, a phase of pi / 2, makes each bin practically imaginary, so the
            // harmonics become sines that all cross zero at the start of the cycle. Only the
            // magnitude of the source survives, except with PHASE_OWN.
            double phase = phaseMode == PlaybackWavetableData::PHASE_RANDOM ? phases.random[bin % WavetablePhases::COUNT]
                           : phaseMode == PlaybackWavetableData::PHASE_OWN ? std::atan2(im, re)
                                                                           : std::numbers::pi / 2.0;
            if (unison) {
                phase += unisonPhases[bin % WavetablePhases::COUNT];
            }
            const double real = magnitude * std::cos(phase);
            const double imaginary = magnitude * std::sin(phase);
            // An infinite or invalid bin can yield a result that is not a number; it becomes 0
            // here, as the inverse transform would otherwise spread it over the whole cycle.
            work[bin] = {std::isnan(real) ? 0.0f : static_cast<float>(real),
                         std::isnan(imaginary) ? 0.0f : static_cast<float>(imaginary)};
        }
        // One factor serves the shorter levels too, because work is filled once for the whole
        // pyramid.
        const float scale = 1.0f / static_cast<float>(data.getCycleSize());
        for (kiss_fft_cpx& bin : work) {
            bin.r *= scale;
            bin.i *= scale;
        }
    }

    /// Writes every level of the work spectrum to target (one table of one copy), zeroing as it goes down.
    void writeLevels(float* target)
    {
        const std::size_t bins = work.size();
        for (std::int32_t index = 0; index < levels; ++index) {
            const std::size_t size = static_cast<std::size_t>(data.getCycleSize() >> index);
            for (int band = 0; band < 2; ++band) {
                for (std::size_t bin = size / (band == 0 ? 2 : 4); bin < bins; ++bin) {
                    work[bin] = {0.0f, 0.0f};
                }
                inverses[static_cast<std::size_t>(index)].inverse(work.data(), level.data());
                for (std::size_t sample = 0; sample < size; ++sample) {
                    target[2 * sample + static_cast<std::size_t>(band)] = level[sample];
                }
            }
            // Eight floats are four sample pairs; even the smallest cycle with a level, 5 samples,
            // has 10 floats to copy them from.
            for (std::size_t guard = 0; guard < 8; ++guard) {
                target[2 * size + guard] = target[guard];
            }
            target += 2 * size + 8;
        }
    }
};

void reportUnbuilt(const WavetableData& data, std::size_t floats)
{
    base::core::System::getErrorStream()->println(
        base::core::String(("Playback wavetable data not built: " + std::to_string(data.getTableCount()) +
                            " tables of " + std::to_string(data.getCycleSize()) + " samples need " +
                            std::to_string(floats * sizeof(float)) + " bytes")
                               .c_str()));
}

std::int32_t tableStrideOf(std::int32_t cycleSize, std::int32_t levels) noexcept
{
    // The levels' pairs take 2N + N + N/2 and so on, which stays below 4N, and each level adds 8
    // guard floats. For N = 2048 and 9 levels the stride is 8264 floats, of which the levels fill
    // 8248.
    return 4 * cycleSize + 8 * levels;
}

} // namespace

// The strides are derived from members declared before them, so the declaration order matters. A
// single copy gets a copy stride of 0, which makes all lanes read the same data. The int32 product
// is in range because build has already refused anything above MAX_FLOATS.
PlaybackWavetableData::PlaybackWavetableData(std::int32_t tables, std::int32_t cycleSize, std::int32_t copies,
                                             std::unique_ptr<float[]> samples) noexcept
    : mTables(tables), mCycleSize(cycleSize), mCopies(copies), mLevels(levelCountOf(cycleSize)),
      mTableStride(tableStrideOf(cycleSize, mLevels)), mCopyStride(copies > 1 ? tables * mTableStride : 0),
      mSamples(std::move(samples))
{
}

std::int32_t PlaybackWavetableData::levelCountOf(std::int32_t cycleSize) noexcept
{
    if (cycleSize < 5) {
        return 0;
    }
    std::int32_t levels = 1;
    // A cycle of 2048 is halved eight times down to 8, giving 9 levels; a cycle of 5 to 9 samples
    // has just one.
    for (std::int32_t size = cycleSize; size > 9; size /= 2) {
        ++levels;
    }
    return levels;
}

std::int32_t PlaybackWavetableData::getLevelOffset(std::int32_t level) const noexcept
{
    // For N = 2048, level 2 begins after 4104 + 2056 = 6160 floats. The level is not checked
    // against the level count.
    std::int32_t offset = 0;
    for (std::int32_t index = 0; index < level; ++index) {
        offset += 2 * (mCycleSize >> index) + 8;
    }
    return offset;
}

base::core::SmartPtr<PlaybackWavetableData> PlaybackWavetableData::create(EngineWavetable* wavetable,
                                                                          int phaseMode, bool unison)
{
    if (wavetable == nullptr || !wavetable->getData() || phaseMode < 0 || phaseMode >= PHASE_MODES) {
        return nullptr;
    }
    // Slots 0 to 2 hold the phase modes without unison, 3 to 5 those with it. The slot is a
    // reference, so the assignment below fills the cache; a failed build leaves it null, and the
    // next call tries again.
    base::core::SmartPtr<PlaybackWavetableData>& slot = wavetable->playbackSlot((unison ? 1 : 0) * PHASE_MODES +
                                                                                phaseMode);
    if (!slot) {
        slot = build(*wavetable->getData(), phaseMode, unison);
    }
    return slot;
}

base::core::SmartPtr<PlaybackWavetableData> PlaybackWavetableData::build(const WavetableData& data, int phaseMode,
                                                                         bool unison)
{
    const std::int32_t tables = data.getTableCount();
    const std::int32_t levels = levelCountOf(data.getCycleSize());
    const std::int32_t copies = unison ? UNISON_COPIES : 1;
    const std::size_t tableStride = static_cast<std::size_t>(tableStrideOf(data.getCycleSize(), levels));
    const std::size_t floats = static_cast<std::size_t>(tables) * static_cast<std::size_t>(copies) * tableStride;
    // Checked before allocating. With unison and 2048 samples a table needs 16 * 8264 = 132224
    // floats, so up to 2030 tables fit.
    if (floats > MAX_FLOATS) {
        reportUnbuilt(data, floats);
        return nullptr;
    }
    // Covers the builder's buffers as well as the sample array, which its unique_ptr frees if a
    // later allocation throws.
    try {
        std::unique_ptr<float[]> samples(new float[floats]);
        wavetablePhases();
        Builder builder(data, phaseMode, unison, levels);
        const std::size_t copyStride = static_cast<std::size_t>(tables) * tableStride;
        for (std::int32_t table = 0; table < tables; ++table) {
            builder.forward.forward(data.getTable(table), builder.spectrum.data());
            for (std::int32_t copy = 0; copy < copies; ++copy) {
                // The spectrum is shared by the copies of a table, but the work spectrum must be
                // refilled for each, as writing the levels zeroes it.
                builder.fillWork(copy);
                builder.writeLevels(samples.get() + static_cast<std::size_t>(copy) * copyStride +
                                    static_cast<std::size_t>(table) * tableStride);
            }
        }
        return base::core::SmartPtr<PlaybackWavetableData>(
            new PlaybackWavetableData(tables, data.getCycleSize(), copies, std::move(samples)));
    } catch (const std::bad_alloc&) {
        reportUnbuilt(data, floats);
        return nullptr;
    }
}

void PlaybackWavetableData::readInterpolated(const PlaybackWavetableData& data, std::int32_t firstCopy,
                                             std::int32_t lanes, bool interpolateTables, const float* levelPosition,
                                             const float* tablePosition, const float* phase, float* output) noexcept
{
    // Copies outside the data are never read, whatever a caller passes.
    lanes = lanes < 1 ? 1 : (lanes > 8 ? 8 : lanes);
    // With 16 copies and 8 lanes the last permitted first copy is 8, so the lanes end at copy 15.
    const std::int32_t lastFirstCopy = data.mCopyStride > 0 ? data.mCopies - lanes : 0;
    firstCopy = firstCopy < 0 ? 0 : (firstCopy > lastFirstCopy ? lastFirstCopy : firstCopy);
    const engine::WavetableRead read{data.mSamples.get(), data.mTables,    data.mCycleSize,  data.mLevels,
                                     data.mTableStride,   data.mCopyStride, firstCopy,       lanes,
                                     interpolateTables,   levelPosition,   tablePosition,    phase};
    engine::readWavetable(read, output);
}

} // namespace kst::core
