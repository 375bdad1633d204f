// bench/GainComputerBenchReference.h — the gain computer's yardstick: a plain scalar loop computing the same
// soft-knee curve per frame and std::exp of it.
#pragma once

#include <cstdint>

namespace bench {

/// Per frame, g = S_lo K(T_lo − x, W_lo) − S_hi K(x − T_hi, W_hi) and y = e^(g ln 10 / 20); the settings are
/// constants but for the knees, per frame where kneeStride is 1.
void referenceGainComputer(const float* x, float lowThreshold, float lowSlope, const float* lowKnee,
                           float highThreshold, float highSlope, const float* highKnee, std::uint32_t kneeStride,
                           float* y, std::uint32_t frames);

} // namespace bench
