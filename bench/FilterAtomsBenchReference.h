// bench/FilterAtomsBenchReference.h — the yardsticks of the filter atoms: plain per-sample loops producing the
// same samples as the allpass and nested allpass kernels (for delays of at least 8) and the moving average.
#pragma once

#include <cstdint>

namespace bench {

/// v[k] = x[k] − g v[k−D], y[k] = g v[k] + v[k−D] over a ring of length floats (a power of two); answers the
/// write position after the block.
std::uint32_t referenceAllpass(const float* x, float g, float* y, float* ring, std::uint32_t length,
                               std::uint32_t delay, std::uint32_t frames, std::uint32_t write);

/// The nested form: outer (g1, D1) on ring a, inner (g2, D2) on ring u.
std::uint32_t referenceNestedAllpass(const float* x, float g1, float g2, float* y, float* a, float* u,
                                     std::uint32_t length, std::uint32_t d1, std::uint32_t d2, std::uint32_t frames,
                                     std::uint32_t write);

/// A sliding sum over a ring of length floats, window l; answers the write position.
std::uint32_t referenceMovingAverage(const float* x, float* y, float* ring, std::uint32_t length, std::uint32_t l,
                                     float& sum, std::uint32_t frames, std::uint32_t write);

} // namespace bench
