/*
 * Evaluates a two-sided soft-knee gain curve in decibels for each frame and converts it to a
 * linear factor.
 */
#include "bench/GainComputerBenchReference.h"

#include <cmath>

namespace bench {

namespace {

float knee(float d, float w)
{
    const float m = d > 0.0f ? d : 0.0f;
    // A zero width never reaches the division, since m is not below 0. Inside the knee the
    // parabola meets both straight parts: 0 at d = -w, w at d = w.
    if (m < w) {
        const float shifted = d + w > 0.0f ? d + w : 0.0f;
        return shifted * shifted / (4.0f * w);
    }
    return m;
}

} // namespace

void referenceGainComputer(const float* x, float lowThreshold, float lowSlope, const float* lowKnee,
                           float highThreshold, float highSlope, const float* highKnee, std::uint32_t kneeStride,
                           float* y, std::uint32_t frames)
{
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float g = lowSlope * knee(lowThreshold - x[frame], lowKnee[frame * kneeStride]) -
                        highSlope * knee(x[frame] - highThreshold, highKnee[frame * kneeStride]);
        y[frame] = std::exp(g * 0.11512925f);
    }
}

} // namespace bench
