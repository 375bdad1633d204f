// engine/dsp/SvfLoops.h — the per-frame loop of the trapezoidal state-variable filter, for one block: up to four
// channels side by side in the four lanes of one vector, N sub-steps per frame on one input sum S = xPrev + x, the
// soft-limit hook after the first sub-step where asked, and the lowpass or highpass tap. The coefficients are
// per-frame mono buffers made before the loop; the state (xPrev, s1, s2, limitGain: four vectors of four lanes)
// is loaded once and stored back once, also for a block of no frames.
//
// Chosen once at start-up from the processor's features: an AVX2 and FMA build and a scalar twin, with the same
// bits. Realtime-safe: no allocation, lock or call; no branch on a setting inside the loop.
#pragma once

#include <cstdint>

namespace engine {

/// One block: the input read at its stride (0: one frame for all) with inputChannels channels, the output
/// written per-sample with outputChannels channels (the lanes the loop fills first, 0 in the rest), each
/// coefficient at its own stride (0: one value for the block).
struct SvfRun {
    const float* input = nullptr;
    std::uint32_t inputStride = 0;
    std::uint32_t inputChannels = 1;
    float* output = nullptr;
    std::uint32_t outputChannels = 1;
    const float* g = nullptr;
    std::uint32_t gStride = 0;
    const float* k = nullptr;
    std::uint32_t kStride = 0;
    const float* a = nullptr;
    std::uint32_t aStride = 0;
    /// The soft-limit coefficient; read by the limited loops only.
    const float* limit = nullptr;
    std::uint32_t limitStride = 0;
    /// 16 floats, 16-byte aligned: xPrev, s1, s2, limitGain.
    float* state = nullptr;
    std::uint32_t frames = 0;
};

enum class SvfTap : std::uint8_t { LOWPASS, HIGHPASS };

using SvfLoop = void (*)(const SvfRun& run) noexcept;

/// The loop of lanes 1, 2 or 4 (channels filtered; an output of more channels gets 0 beyond them), subSteps 1 to
/// 4, with or without the soft-limit hook, for an input of inputChannels: one narrower than the lanes fills the
/// lanes it has (a mono input every lane) and 0 the others; no load reads past an input frame. Null for other
/// arguments.
SvfLoop svfLoop(SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps, bool limited,
                std::uint32_t inputChannels) noexcept;

/// The same from the scalar build, for tests that compare the two.
SvfLoop scalarSvfLoop(SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps, bool limited,
                      std::uint32_t inputChannels) noexcept;

} // namespace engine
