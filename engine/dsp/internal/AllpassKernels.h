// engine/dsp/internal/AllpassKernels.h — the body of the allpass group loops (AllpassKernels.h) over the 8-lane
// operations of Avx2.h or Scalar.h (included first by the unit that builds the table). Internal linkage, so the
// AVX2 unit's code never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/AllpassKernels.h"

#include <cstdint>
#include <cstring>

namespace engine::kernels {

namespace {

constexpr std::uint32_t GROUP = 8;

/// Keeps the eight floats past the line's end equal to its first eight after a group wrote at position.
[[gnu::always_inline]] inline void keepCopyZone(float* line, std::uint32_t length, std::uint32_t position) noexcept
{
    if (position + GROUP > length) {
        std::memcpy(line, line + length, GROUP * sizeof(float));
    } else if (position < GROUP) {
        std::memcpy(line + length, line, GROUP * sizeof(float));
    }
}

template <class Floats>
void allpassLoop(const AllpassRun& run) noexcept
{
    const std::uint32_t mask = run.lineLength - 1;
    const auto delay = static_cast<std::uint32_t>(static_cast<std::uint64_t>(run.delay) & mask);
    for (std::uint32_t i = 0; i < run.frames; i += GROUP) {
        const std::uint32_t read = (run.write + i - delay) & mask;
        const std::uint32_t position = (run.write + i) & mask;
        const Floats m = Floats::loadUnaligned(run.line + read);
        const Floats x = Floats::loadUnaligned(run.input + i);
        const Floats g = run.gStride == 0 ? Floats::broadcast(run.g[0]) : Floats::loadUnaligned(run.g + i);
        const Floats v = fnmadd(g, m, x);
        storeUnaligned(run.output + i, fmadd(g, v, m));
        storeUnaligned(run.line + position, v);
        keepCopyZone(run.line, run.lineLength, position);
    }
}

template <class Floats>
void nestedAllpassLoop(const NestedAllpassRun& run) noexcept
{
    const std::uint32_t mask = run.lineLength - 1;
    const auto outerDelay = static_cast<std::uint32_t>(static_cast<std::uint64_t>(run.outerDelay) & mask);
    const auto innerDelay = static_cast<std::uint32_t>(static_cast<std::uint64_t>(run.innerDelay) & mask);
    for (std::uint32_t i = 0; i < run.frames; i += GROUP) {
        const std::uint32_t position = (run.write + i) & mask;
        const Floats mA = Floats::loadUnaligned(run.outer + ((run.write + i - outerDelay) & mask));
        const Floats mB = Floats::loadUnaligned(run.inner + ((run.write + i - innerDelay) & mask));
        const Floats x = Floats::loadUnaligned(run.input + i);
        const Floats g1 = run.g1Stride == 0 ? Floats::broadcast(run.g1[0]) : Floats::loadUnaligned(run.g1 + i);
        const Floats g2 = run.g2Stride == 0 ? Floats::broadcast(run.g2[0]) : Floats::loadUnaligned(run.g2 + i);
        const Floats v = fnmadd(g1, mA, x);
        storeUnaligned(run.output + i, fmadd(g1, v, mA));
        const Floats u = fnmadd(g2, mB, v);
        storeUnaligned(run.outer + position, fmadd(g2, u, mB));
        storeUnaligned(run.inner + position, u);
        keepCopyZone(run.outer, run.lineLength, position);
        keepCopyZone(run.inner, run.lineLength, position);
    }
}

template <class Floats>
constexpr AllpassKernelTable makeAllpassKernelTable() noexcept
{
    return {&allpassLoop<Floats>, &nestedAllpassLoop<Floats>};
}

} // namespace

extern const AllpassKernelTable AVX2_ALLPASS_KERNELS;
extern const AllpassKernelTable SCALAR_ALLPASS_KERNELS;

} // namespace engine::kernels
