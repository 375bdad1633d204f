// engine/dsp/SvfLoops.h — the per-frame loops of the trapezoidal state-variable filter, for one block: up to four
// channels side by side in the four lanes of one vector, N sub-steps per frame on one input sum S = xPrev + x, the
// soft-limit hook after the first sub-step where asked, and the tap of the filter type. The coefficients are
// per-frame mono buffers made before the loop; the state (xPrev, s1, s2, limitGain and, for the two-stage slopes,
// yPrev: vectors of four lanes) is loaded once and stored back once, also for a block of no frames.
//
// The two-stage slopes run both stages of channels 0 and 1 in one vector: lanes 0 and 1 the first stage, lanes 2
// and 3 the second, fed with the first stage's output of the frame before (yPrev), damped by √k.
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
    /// The bell's band mix m, which scales the input the filter sees; read by the bell only.
    const float* mix = nullptr;
    std::uint32_t mixStride = 0;
    /// The shelves' linear gain G, frame n at gain[n × gainStride] for every lane; read by the shelves only,
    /// which take no k (their damping is 1).
    const float* gain = nullptr;
    std::uint32_t gainStride = 0;
    /// 16-byte aligned: xPrev, s1, s2, limitGain (16 floats), then yPrev for the two-stage slopes (20). The
    /// shelves leave limitGain alone, the bell keeps m·x as xPrev.
    float* state = nullptr;
    std::uint32_t frames = 0;
};

/// The filter type's loop: the 12 dB taps s2, x − (k·s1 + s2), s1, x − k·s1 and x − 2k·s1; the bell x + s1 on
/// the input m·x; the shelves x + (G − 1)(s1 + s2) and x + (G − 1)(s1 + h); the two-stage slopes' s2, h and s1.
enum class SvfTap : std::uint8_t {
    LOWPASS,
    HIGHPASS,
    BANDPASS,
    NOTCH,
    ALLPASS,
    BELL,
    LOW_SHELF,
    HIGH_SHELF,
    LOWPASS_TWO_STAGE,
    HIGHPASS_TWO_STAGE,
    BANDPASS_TWO_STAGE,
};

using SvfLoop = void (*)(const SvfRun& run) noexcept;

/// The loop of lanes 1, 2 or 4 (channels filtered; an output of more channels gets 0 beyond them), subSteps 1 to
/// 4, with or without the soft-limit hook, for an input of inputChannels: one narrower than the lanes fills the
/// lanes it has (a mono input every lane) and 0 the others; no load reads past an input frame. The bell runs one
/// sub-step, the shelves no hook, the two-stage slopes two to four sub-steps with the hook; the two-stage lanes
/// 2 and 3 (lanes 2, 3, 2, 3 in four) reach the output, and input channels past 1 are never read. Null for other
/// arguments.
SvfLoop svfLoop(SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps, bool limited,
                std::uint32_t inputChannels) noexcept;

/// The same from the scalar build, for tests that compare the two.
SvfLoop scalarSvfLoop(SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps, bool limited,
                      std::uint32_t inputChannels) noexcept;

} // namespace engine
