// engine/dsp/internal/WavetableKernel.h — the body of the wavetable read, written once over the lane operations of
// platform/ipp/simd (Avx2.h or Scalar.h, included first by the unit that builds it). The lanes are voices: the
// positions are worked out lane-parallel, each voice's 8 floats (four sample pairs) are loaded as a row and the
// rows transposed, so the mixing and the weights run lane-parallel too. No fused multiply-add anywhere, so both
// builds round alike. Internal linkage, as in Kernels.h.
#pragma once

#include "engine/dsp/VectorKernels.h"

#include <cstdint>

namespace engine::kernels {
namespace {

template <class V>
void readWavetableOf(const WavetableRead& read, float* output) noexcept
{
    using I = typename V::Ints;
    constexpr std::int32_t LANE_INDEXES[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const V one = V::broadcast(1.0f);
    const I zero = I::broadcast(0);
    const I lastTable = I::broadcast(read.tables - 1);
    const I laneIndex = I::loadUnaligned(LANE_INDEXES);
    const I active = greaterThan(I::broadcast(read.lanes), laneIndex);

    const V tablePosition = V::loadUnaligned(read.tablePosition);
    I table;
    V tableFraction = V::broadcast(0.0f);
    if (read.interpolateTables) {
        const V position = mul(V::broadcast(static_cast<float>(read.tables - 1)), tablePosition);
        const V whole = floor(position);
        table = truncate(whole);
        tableFraction = sub(position, whole);
    } else {
        table = truncate(floor(mul(V::broadcast(static_cast<float>(read.tables)), tablePosition)));
    }
    // Positions outside their range (the oscillators never make them) still read inside the data.
    table = max(zero, min(lastTable, table));

    const V levelPosition = V::loadUnaligned(read.levelPosition);
    const V levelWhole = floor(levelPosition);
    const I level = max(zero, min(I::broadcast(read.levels - 2), truncate(levelWhole)));
    // The weight of the narrower band from the level read, so that the last level position (levels − 1) reads
    // the last level's band: the half band of the level before it.
    const V levelFraction = min(one, max(V::broadcast(0.0f), sub(levelPosition, convert(level))));

    const I size = shiftRight(I::broadcast(read.cycleSize), level);
    const V readPosition = mul(convert(size), V::loadUnaligned(read.phase));
    const V readWhole = floor(readPosition);
    const V f = sub(readPosition, readWhole);
    const I start = bitAnd(sub(truncate(readWhole), I::broadcast(1)), sub(size, I::broadcast(1)));

    // The levels before level l take Σ (2 (N >> k) + 8) = 4N − 4M + 8l floats.
    const I levelOffset = add(sub(I::broadcast(4 * read.cycleSize), shiftLeft<2>(size)), shiftLeft<3>(level));
    const I copy = add(I::broadcast(read.firstCopy), laneIndex);
    I base = add(add(mulLow(copy, I::broadcast(read.copyStride)), mulLow(table, I::broadcast(read.tableStride))),
                 add(levelOffset, add(start, start)));
    base = select(active, base, zero);

    // Every loop over the rows is unrolled, so the rows live in registers rather than on the stack.
    std::int32_t offsets[8];
    V rows[8];
    storeUnaligned(offsets, base);
#pragma GCC unroll 8
    for (int lane = 0; lane < 8; ++lane) {
        rows[lane] = V::loadUnaligned(read.samples + offsets[lane]);
    }
    transpose(rows);

    if (read.interpolateTables) {
        const I mixed = bitAnd(active, greaterThan(lastTable, table));
        storeUnaligned(offsets, select(mixed, add(base, I::broadcast(read.tableStride)), base));
        V next[8];
#pragma GCC unroll 8
        for (int lane = 0; lane < 8; ++lane) {
            next[lane] = V::loadUnaligned(read.samples + offsets[lane]);
        }
        transpose(next);
        const V keep = sub(one, tableFraction);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            rows[k] = select(mixed, add(mul(rows[k], keep), mul(next[k], tableFraction)), rows[k]);
        }
    }

    const V f2 = mul(f, f);
    const V f3 = mul(f2, f);
    const V half = V::broadcast(0.5f);
    const V weights[4] = {
        sub(add(mul(V::broadcast(-0.5f), f3), f2), mul(half, f)),
        add(sub(mul(V::broadcast(1.5f), f3), mul(V::broadcast(2.5f), f2)), one),
        add(add(mul(V::broadcast(-1.5f), f3), mul(V::broadcast(2.0f), f2)), mul(half, f)),
        sub(mul(half, f3), mul(half, f2)),
    };
    const V fullShare = sub(one, levelFraction);
    V sum = V::broadcast(0.0f);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const V sample = add(mul(fullShare, rows[2 * k]), mul(levelFraction, rows[2 * k + 1]));
        sum = k == 0 ? mul(weights[0], sample) : add(sum, mul(weights[k], sample));
    }

    float result[8];
    storeUnaligned(result, sum);
    for (std::int32_t lane = 0; lane < read.lanes && lane < 8; ++lane) {
        output[lane] = result[lane];
    }
}

} // namespace
} // namespace engine::kernels
