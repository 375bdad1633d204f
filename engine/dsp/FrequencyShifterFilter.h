// engine/dsp/FrequencyShifterFilter.h — the frequency shifter's half-band low-pass for stereo: the classic
// polyphase IIR form, half the sum of two chains of six allpass sections in z^−2, the second chain delayed by one
// frame. DC gain 1, flat to well under 1e−6 dB up to 0.2 × the rate, below −104 dB from 0.27 × the rate.
//
// All four chains (two per channel) run side by side in one vector, frame by frame through every section, so
// the filter needs no work buffer and takes blocks of any length; each section computes exactly
// y[n] = a × (x[n] − y[n − 2]) + x[n − 2] in single precision. The state persists across blocks. Audio thread;
// never allocates.
#pragma once

#include <cstdint>

namespace engine {

class AudioBuffer;

class FrequencyShifterFilter {
public:
    static constexpr std::uint32_t STAGES = 6;
    /// Section coefficients, first section first.
    static const float CHAIN_A[STAGES];
    static const float CHAIN_B[STAGES];

    FrequencyShifterFilter() noexcept;

    /// Filters a two-channel per-sample buffer in place; a constant buffer is left as it is (the filter passes
    /// DC unchanged), as is a buffer of another channel count (an assertion).
    void process(AudioBuffer& buffer, std::uint32_t frames) noexcept;

private:
    /// Per section, the coefficient of each lane: left chain A, left chain B, right chain A, right chain B.
    alignas(16) float mCoefficients[STAGES][4];
    /// The first section's last two inputs, per lane.
    alignas(16) float mInputs[2][4] = {};
    /// Each section's last two outputs, per lane.
    alignas(16) float mOutputs[STAGES][2][4] = {};
    /// The last section's outputs of the previous frame: chain B joins the sum one frame late.
    alignas(16) float mPreviousFrame[4] = {};
};

} // namespace engine
