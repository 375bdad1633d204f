/*
 * Runs an allpass, a nested allpass and a moving average one sample at a time over ring buffers
 * owned by the caller. Each loop reads the delayed values before it overwrites the slot at the
 * write position, then advances that position with a mask, so the ring length must be a power of
 * two. The returned position goes into the next call with the same rings, and for the average the
 * same sum, so that consecutive blocks join up.
 */
#include "bench/FilterAtomsBenchReference.h"

#include <cmath>

namespace bench {

std::uint32_t referenceAllpass(const float* x, float g, float* y, float* ring, std::uint32_t length,
                               std::uint32_t delay, std::uint32_t frames, std::uint32_t write)
{
    const std::uint32_t mask = length - 1;
    for (std::uint32_t k = 0; k < frames; ++k) {
        // The unsigned subtraction may wrap, and the mask still gives the right slot: write 0 with
        // delay 1000 in a ring of 16384 reads slot 15384.
        const float m = ring[(write - delay) & mask];
        const float v = std::fma(-g, m, x[k]);
        y[k] = std::fma(g, v, m);
        ring[write] = v;
        write = (write + 1) & mask;
    }
    return write;
}

std::uint32_t referenceNestedAllpass(const float* x, float g1, float g2, float* y, float* a, float* u,
                                     std::uint32_t length, std::uint32_t d1, std::uint32_t d2, std::uint32_t frames,
                                     std::uint32_t write)
{
    const std::uint32_t mask = length - 1;
    for (std::uint32_t k = 0; k < frames; ++k) {
        const float mA = a[(write - d1) & mask];
        const float mB = u[(write - d2) & mask];
        const float v = std::fma(-g1, mA, x[k]);
        y[k] = std::fma(g1, v, mA);
        const float uk = std::fma(-g2, mB, v);
        // The inner allpass sits inside the outer delay: its output, not v itself, is what the
        // outer ring stores and later returns as mA.
        a[write] = std::fma(g2, uk, mB);
        u[write] = uk;
        write = (write + 1) & mask;
    }
    return write;
}

std::uint32_t referenceMovingAverage(const float* x, float* y, float* ring, std::uint32_t length, std::uint32_t l,
                                     float& sum, std::uint32_t frames, std::uint32_t write)
{
    const std::uint32_t mask = length - 1;
    const float inverse = 1.0f / static_cast<float>(l);
    float s = sum;
    for (std::uint32_t k = 0; k < frames; ++k) {
        // Adds the entering sample and takes off the one from l steps back, so the cost per sample
        // does not depend on the window length.
        s += x[k] - ring[(write - l) & mask];
        ring[write] = x[k];
        write = (write + 1) & mask;
        y[k] = s * inverse;
    }
    sum = s;
    return write;
}

} // namespace bench
