// engine/dsp/internal/RingInterpolation.h — the 16-tap interpolated read of an interleaved stereo ring and the
// audio delay's frame loop built on it, for the AVX2 unit and its scalar twin. Each build supplies a lane policy:
// its Floats4 and the two moves that double a vector's low or high pair of lanes ({a, a, b, b}); everything else
// is the same code, so both builds give the same bits.
//
// Everything is in an unnamed namespace: the AVX2 unit's copies must stay its own.
#pragma once

#include "engine/dsp/SharedConstants.h"
#include "engine/dsp/VectorKernels.h"

#include <cmath>
#include <cstdint>

namespace engine::kernels {
namespace {

/// Where the 16 taps of a delay read: the ring's float index of tap 0 and the 32-bit position whose row and
/// weight give their coefficients (2^32 × (1 − the delay's fraction), about).
struct DelayTap {
    std::uint32_t start;
    std::uint32_t position;
};

/// The taps of an interleaved stereo ring written at float index write, for a delay of time seconds at
/// framesPerSecond1024 = float(rate × 1024): the delay in frames as unsigned 22.10 fixed point, the low 32 bits
/// of the 64-bit truncation of the single-precision product (so negative and overlong times wrap), at least 16
/// whole frames; a time that is not finite counts as 0, a product beyond ±2^62 as that bound.
[[gnu::always_inline]] inline DelayTap delayTapOf(float framesPerSecond1024, float time, std::uint32_t write) noexcept
{
    constexpr float LIMIT = 4.611686e18f;
    float product = time == time && time - time == 0.0f ? framesPerSecond1024 * time : 0.0f;
    product = product > LIMIT ? LIMIT : product < -LIMIT ? -LIMIT : product;
    const auto fixed = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(product)));
    const std::uint32_t frames = fixed >> 10 < 16 ? 16 : fixed >> 10;
    return {write - 2 * frames, ~(fixed << 22)};
}

/// The 16 taps of a 32-bit position: row position >> 24 of the shared table, weight (position >> 8) & 0xFFFF
/// between it and the next; tap j reads the frame at float start + 2j of the ring. Eight runs of four floats,
/// run q from (start + 4q) & mask, its first pair tap 2q's and its second tap 2q + 1's; answers the four lanes
/// {left of even taps, right of even taps, left of odd taps, right of odd taps}.
template <class L>
[[gnu::always_inline]] inline typename L::Floats4 ringTapsOf(const float* ring, std::uint32_t mask,
                                                             std::uint32_t start, std::uint32_t position,
                                                             const float* table) noexcept
{
    using F = typename L::Floats4;
    const float* row = table + (position >> 24) * SharedConstants::INTERPOLATION_ROW_FLOATS;
    const F weight = F::broadcast(static_cast<float>((position >> 8) & 0xFFFFu));
    F sum = F::broadcast(0.0f);
    for (std::uint32_t k = 0; k < 4; ++k) {
        const F coefficients = fmadd(weight, F::load(row + 16 + 4 * k), F::load(row + 4 * k));
        sum = fmadd(L::lowPairsDoubled(coefficients), F::loadUnaligned(ring + ((start + 8 * k) & mask)), sum);
        sum = fmadd(L::highPairsDoubled(coefficients), F::loadUnaligned(ring + ((start + 8 * k + 4) & mask)), sum);
    }
    return sum;
}

template <class L>
void readRingTapsOf(const float* ring, std::uint32_t mask, std::uint32_t start, std::uint32_t position,
                    float* wet) noexcept
{
    alignas(16) float lanes[4];
    store(lanes, ringTapsOf<L>(ring, mask, start, position, SharedConstants::interpolationTable()));
    wet[0] = lanes[0] + lanes[2];
    wet[1] = lanes[1] + lanes[3];
}

template <class L>
std::uint32_t runDelayLineOf(const DelayLineRun& run, std::uint32_t writePosition) noexcept
{
    const float* table = SharedConstants::interpolationTable();
    const std::uint32_t mask = run.length - 1;
    float* const ring = run.ring;
    std::uint32_t write = writePosition & mask & ~1u;
    for (std::uint32_t i = 0; i < run.frames; ++i) {
        const float* in = run.input + i * run.inputStride;
        const DelayTap tap = delayTapOf(run.framesPerSecond1024, run.time[i * run.timeStride], write);
        alignas(16) float lanes[4];
        store(lanes, ringTapsOf<L>(ring, mask, tap.start, tap.position, table));
        const float wetLeft = lanes[0] + lanes[2];
        const float wetRight = lanes[1] + lanes[3];
        const float feedback = run.feedback[i * run.feedbackStride];
        const float mix = run.mix[i * run.mixStride];
        ring[write] = std::fma(wetLeft, feedback, in[0]);
        ring[write + 1] = std::fma(wetRight, feedback, in[1]);
        // The copy past the end repeats the first four floats, so that a run may start at any even index.
        if (write < 4) {
            ring[run.length + write] = ring[write];
            ring[run.length + write + 1] = ring[write + 1];
        }
        const float dry = 1.0f - mix;
        run.output[2 * i] = std::fma(wetLeft, mix, in[0] * dry);
        run.output[2 * i + 1] = std::fma(wetRight, mix, in[1] * dry);
        write = (write + 2) & mask;
    }
    return write;
}

} // namespace
} // namespace engine::kernels
