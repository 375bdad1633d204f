// engine/processors/tests/BiquadDesign.h — biquad coefficient sets for tests (the audio EQ cookbook's
// low-pass and high-pass), normalised so that a0 = 1, as the coefficient stream carries them.
#pragma once

#include "engine/graph/EventRecords.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace engine::tests {

enum class BiquadShape { LOW_PASS, HIGH_PASS };

inline BiquadEvent designBiquad(BiquadShape shape, double frequency, double q, double sampleRate,
                                std::int32_t transitionFrames = 0)
{
    const double w0 = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cosW0 = std::cos(w0);
    const double a0 = 1.0 + alpha;
    const double side = shape == BiquadShape::LOW_PASS ? (1.0 - cosW0) / 2.0 : (1.0 + cosW0) / 2.0;
    const double middle = shape == BiquadShape::LOW_PASS ? 1.0 - cosW0 : -(1.0 + cosW0);
    return {0, transitionFrames, -2.0 * cosW0 / a0, (1.0 - alpha) / a0, side / a0, middle / a0, side / a0};
}

inline BiquadEvent identityBiquad(std::int32_t transitionFrames = 0)
{
    return {0, transitionFrames, 0.0, 0.0, 1.0, 0.0, 0.0};
}

} // namespace engine::tests
