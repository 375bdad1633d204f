// engine/dsp/SignalKernels.h — the per-lane loops of three small signal atoms, for one block: the envelope
// follower's smoothed mean square with separate attack and release coefficients, the slew-rate limiter's bounded
// step, and the phase-accumulator sine (a parabola of a 32-bit phase, optionally refined once). Each loop reads
// its inputs at their own strides (0: one value for the block) and writes per-sample output.
//
// Chosen once at start-up from the processor's features: an AVX2 and FMA build and a scalar twin, with the same
// bits (no fused forms: every product and sum rounds on its own). Realtime-safe: no allocation, lock or call.
#pragma once

#include <cstdint>
#include <limits>

namespace engine {

/// One block of the envelope follower over LANES channels: per frame and lane, with x² the squared input and s
/// the lane's state, g = attack when x² > s, else release; s = g × s + (1 − g) × x²; output √max(s, 0).
struct EnvelopeFollowerRun {
    const float* input = nullptr;
    std::uint32_t inputStride = 0;
    const float* attack = nullptr;
    std::uint32_t attackStride = 0;
    const float* release = nullptr;
    std::uint32_t releaseStride = 0;
    /// Written at LANES floats per frame.
    float* output = nullptr;
    /// LANES floats, loaded once and stored back once.
    float* state = nullptr;
    std::uint32_t frames = 0;
};

/// One block of the slew-rate limiter over LANES channels: per frame, d = rate × step, and per lane
/// y = max(min(x, y + d), y − d).
struct SlewRateRun {
    const float* input = nullptr;
    std::uint32_t inputStride = 0;
    const float* rate = nullptr;
    std::uint32_t rateStride = 0;
    float step = 0.0f;
    float* output = nullptr;
    float* state = nullptr;
    std::uint32_t frames = 0;
};

/// One block of the sine: frame i outputs the parabola 4 × (x − |x| × x) of x = phase × 2^−31 before its own
/// increment (refined to y + 0.225 × (|y| × y − y) in the high-quality loops). The increment of a frame is the
/// truncation of phaseScale × frequency, −2^31 when that is outside the int32 range or not a number. A constant
/// frequency (stride 0) writes whole vectors of 8, up to 7 values past frames into the buffer's slack.
struct SineRun {
    const float* frequency = nullptr;
    std::uint32_t frequencyStride = 0;
    /// 2^32 / sample rate.
    double phaseScale = 0.0;
    /// One float per frame.
    float* output = nullptr;
    std::uint32_t phase = 0;
    std::uint32_t frames = 0;
};

using EnvelopeFollowerLoop = void (*)(const EnvelopeFollowerRun& run) noexcept;
using SlewRateLoop = void (*)(const SlewRateRun& run) noexcept;
/// Answers the phase after the block.
using SineLoop = std::uint32_t (*)(const SineRun& run) noexcept;

struct SignalKernelTable {
    /// By lanes 1, 2, 4, 8.
    EnvelopeFollowerLoop envelopeFollower[4];
    SlewRateLoop slewRate[4];
    /// By [high quality][constant frequency].
    SineLoop sine[2][2];
};

/// The table of the running processor: AVX2 where it has AVX2 and FMA, else the scalar build.
const SignalKernelTable& signalKernels() noexcept;
/// The scalar build, for tests that compare the two.
const SignalKernelTable& scalarSignalKernels() noexcept;

/// The slot of lanes 1, 2, 4 or 8 in the lane tables; 4 (none) for another count.
constexpr std::uint32_t signalLaneSlot(std::uint32_t lanes) noexcept
{
    return lanes == 1 ? 0 : lanes == 2 ? 1 : lanes == 4 ? 2 : lanes == 8 ? 3 : 4;
}

/// The increment of a frequency: the truncation of phaseScale × frequency, −2^31 outside the int32 range.
inline std::int32_t sineIncrement(double phaseScale, float frequency) noexcept
{
    const double increment = phaseScale * static_cast<double>(frequency);
    return increment > -2147483649.0 && increment < 2147483648.0 ? static_cast<std::int32_t>(increment)
                                                                 : std::numeric_limits<std::int32_t>::min();
}

} // namespace engine
