// engine/dsp/internal/GainComputerKernels.h — the body of the gain computer's loops (GainComputerKernels.h) over
// the 8-lane operations of Avx2.h or Scalar.h (included first by the unit that builds the table), and the table
// of them. Internal linkage, so the AVX2 unit's code never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/GainComputerKernels.h"

#include <cstdint>
#include <utility>

namespace engine::kernels {

namespace {

/// One side's knee: its widths and 0.25 / width, either broadcast once for the block or loaded per vector.
template <class Floats, bool CONSTANT>
struct KneeInput {
    explicit KneeInput(const GainComputerRun::Input& input) noexcept : input(input)
    {
        if constexpr (CONSTANT) {
            width = Floats::broadcast(input.samples[0]);
            quarterOverWidth = div(Floats::broadcast(0.25f), width);
        }
    }
    void load(std::uint32_t frame) noexcept
    {
        if constexpr (!CONSTANT) {
            width = Floats::loadUnaligned(input.samples + frame * input.stride);
            quarterOverWidth = div(Floats::broadcast(0.25f), width);
        }
    }

    const GainComputerRun::Input& input;
    Floats width = Floats::broadcast(0.0f);
    Floats quarterOverWidth = Floats::broadcast(0.0f);
};

/// K(d, w): with m = max(d, 0), (max(d + w, 0))² / (4 w) where m < w, else m; a width of 0 or below never takes
/// the quadratic branch, so its division by zero is never selected.
template <class Floats, bool CONSTANT>
Floats softKnee(Floats excess, const KneeInput<Floats, CONSTANT>& knee) noexcept
{
    const Floats zero = Floats::broadcast(0.0f);
    const Floats m = max(excess, zero);
    const Floats shifted = max(add(excess, knee.width), zero);
    const Floats quadratic = mul(shifted, mul(knee.quarterOverWidth, shifted));
    return select(greaterThan(knee.width, m), quadratic, m);
}

template <class Floats>
Floats loadAt(const GainComputerRun::Input& input, std::uint32_t frame) noexcept
{
    return Floats::loadUnaligned(input.samples + frame * input.stride);
}

template <class Floats, bool LOW_KNEE_CONSTANT, bool HIGH_KNEE_CONSTANT, bool LOW_ZERO, bool HIGH_ZERO>
void gainComputerLoop(const GainComputerRun& run) noexcept
{
    using Ints = typename Floats::Ints;
    static_assert(Floats::LANES == 8);
    KneeInput<Floats, LOW_KNEE_CONSTANT> lowKnee(run.lowKnee);
    KneeInput<Floats, HIGH_KNEE_CONSTANT> highKnee(run.highKnee);
    const Floats zero = Floats::broadcast(0.0f);
    const Floats toExponent = Floats::broadcast(DECIBELS_TO_EXPONENT);
    const bool folds = run.range != nullptr;
    Floats low = Floats::broadcast(folds ? run.range[0] : 0.0f);
    Floats high = Floats::broadcast(folds ? run.range[1] : 0.0f);
    alignas(32) static constexpr std::int32_t LANE_INDEX[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const Ints lanes = Ints::loadUnaligned(LANE_INDEX);

    for (std::uint32_t frame = 0; frame < run.frames; frame += 8) {
        const Floats x = loadAt<Floats>(run.level, frame);
        Floats gain = zero;
        if constexpr (!LOW_ZERO) {
            lowKnee.load(frame);
            const Floats excess = sub(loadAt<Floats>(run.lowThreshold, frame), x);
            gain = mul(loadAt<Floats>(run.lowSlope, frame), softKnee(excess, lowKnee));
        }
        if constexpr (!HIGH_ZERO) {
            highKnee.load(frame);
            const Floats excess = sub(x, loadAt<Floats>(run.highThreshold, frame));
            gain = fnmadd(loadAt<Floats>(run.highSlope, frame), softKnee(excess, highKnee), gain);
        }
        storeUnaligned(run.output + frame, mul(gain, toExponent));
        if (folds) {
            // Only the block's own frames: the spare floats of a last partial vector are no level.
            const Ints inBlock = greaterThan(Ints::broadcast(static_cast<std::int32_t>(run.frames - frame)), lanes);
            low = min(select(inBlock, x, low), low);
            high = max(select(inBlock, x, high), high);
        }
    }
    if (folds) {
        alignas(32) float lows[8];
        alignas(32) float highs[8];
        storeUnaligned(lows, low);
        storeUnaligned(highs, high);
        for (std::uint32_t lane = 0; lane < 8; ++lane) {
            run.range[0] = lows[lane] < run.range[0] ? lows[lane] : run.range[0];
            run.range[1] = highs[lane] > run.range[1] ? highs[lane] : run.range[1];
        }
    }
}

template <class Floats, std::uint32_t SLOT>
constexpr GainComputerLoop loopOfSlot() noexcept
{
    return &gainComputerLoop<Floats, (SLOT & 1u) != 0, (SLOT & 2u) != 0, (SLOT & 4u) != 0, (SLOT & 8u) != 0>;
}

template <class Floats, std::uint32_t... SLOTS>
constexpr GainComputerKernelTable makeTable(std::integer_sequence<std::uint32_t, SLOTS...>) noexcept
{
    return {{loopOfSlot<Floats, SLOTS>()...}};
}

template <class Floats>
constexpr GainComputerKernelTable makeGainComputerKernelTable() noexcept
{
    return makeTable<Floats>(std::make_integer_sequence<std::uint32_t, 16>());
}

} // namespace

extern const GainComputerKernelTable AVX2_GAIN_COMPUTER_KERNELS;
extern const GainComputerKernelTable SCALAR_GAIN_COMPUTER_KERNELS;

} // namespace engine::kernels
