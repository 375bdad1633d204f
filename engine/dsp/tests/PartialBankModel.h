// engine/dsp/tests/PartialBankModel.h — a scalar model of the spectral wavetable oscillator's block, written from
// its steps one partial at a time, for the tests and the benchmark to hold the kernels against. Partial k adds to
// the share of lane k mod 8 of its channel's sum, the shares added as ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7));
// the stretch's power of partial k is g^(k mod 8) times (g^8)^(k / 8), each step one multiplication; the
// interpolations of magnitudes and stored phases are fmaf(lower, 1 − w, w × upper). Either sine.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace engine::tests {

// The tests fill this by position, count first and stride fourth, so a new field belongs at the
// end.
struct PartialBankSwitches {
    std::uint32_t partials = 256;
    bool phaseInterpolation = false;
    bool pmScaling = false;
    /// Frames per evaluation: 4 Normal, 2 Medium, 1 Ultra.
    std::uint32_t stride = 4;
    bool highQualitySine = false;
};

// Frames beyond the input's end hold its last value. With a shift of 2, output frames 4 to 7 all
// read input frame 1.
inline float modelInputAt(const PartialInput& input, std::uint32_t frame, std::uint32_t channel)
{
    const std::uint32_t index = std::min(frame >> input.shift, input.last);
    return input.samples[std::size_t{index} * input.stride + (channel != 0 ? input.second : 0)];
}

// Rounds half away from zero by hand. The triangle t then runs from -0.5 to 0.5: x = 0.25 gives t
// = 0.5 and a result of 1, x = 0.75 gives t = -0.5 and -1.
inline float modelParabolicSine(float x)
{
    const float v = x - 0.25f;
    const float size = std::fabs(v);
    const float whole = std::floor(size);
    const float rounded = size - whole >= 0.5f ? whole + 1.0f : whole;
    const float r = std::copysign(rounded, v);
    const float t = 0.5f - std::fabs(2.0f * (v - r));
    return 4.0f * t * (1.0f - std::fabs(t));
}

/// Rounded half away from zero, then the triangle t and t (c0 + u (c1 + u (c2 + u c3))), u = t², fused.
inline float modelHighQualitySine(float x)
{
    const float y = x + -0.25f;
    const float r = std::ceil(std::fabs(y));
    const float n = std::copysign(std::fabs(y) < r - 0.5f ? r - 1.0f : r, y);
    const float d = y - n;
    const float t = 0.5f - std::fabs(d + d);
    const float u = t * t;
    float p = std::fmaf(std::bit_cast<float>(0xBF0C63C1u), u, std::bit_cast<float>(0x4022829Cu));
    p = std::fmaf(p, u, std::bit_cast<float>(0xC0A55650u));
    p = std::fmaf(p, u, std::bit_cast<float>(0x40490FDBu));
    return t * p;
}

// Wraps negative phases upward too, so -0.25 becomes 0.75. A tiny negative x can round to exactly
// 1, which both sines treat like 0.
inline float modelFraction(float x)
{
    return x - std::floor(x);
}

inline void partialBankModel(const PartialBankBlock& block, PartialBankState& state, const PartialBankSwitches& is)
{
    AudioBuffer& output = *block.output;
    float* out = output.getSamples();
    // Without usable rows the block is one vector of zeros at stride 0, and neither the phases nor
    // the reset memory moves.
    if (state.magnitudes == nullptr || state.frames < 1 || state.rowStride < is.partials) {
        output.setStride(0);
        std::fill_n(out, AudioBuffer::VECTOR_FLOATS, 0.0f);
        return;
    }
    output.setStride(2);
    const std::uint32_t frames = std::min<std::uint32_t>(block.contextFrames * (state.moduleOversampling ? 4 : 1),
                                                         static_cast<std::uint32_t>(output.getCapacity()));
    static const float RATIOS[15] = {1 / 8.0f, 1 / 7.0f, 1 / 6.0f, 1 / 5.0f, 1 / 4.0f, 1 / 3.0f, 1 / 2.0f, 1,
                                     2, 3, 4, 5, 6, 7, 8};
    const double ratio = double(block.numerator) / double(block.denominator);
    const float shift = block.transpose / 12.0f;
    const float a = block.bankAScale * RATIOS[std::clamp(block.bankARatio, 0, 14)];
    const float b = block.bankBScale * RATIOS[std::clamp(block.bankBRatio, 0, 14)];
    const double offset[2] = {double(block.frequencyOffset), double(block.frequencyOffset) * (block.offsetMirror ? -1 : 1)};
    // Holds g^0 to g^7. They are built by repeated multiplication, not a power function, so that
    // the rounding can match bit for bit.
    float lanePowers[8] = {1.0f};
    for (int j = 1; j < 8; ++j) {
        lanePowers[j] = lanePowers[j - 1] * block.stretch;
    }
    const float g8 = block.stretch * lanePowers[7];
    // Time covered by one evaluation. Oversampled, four output frames span one sample period, so a
    // stride of 2 advances half a period; otherwise each frame is a whole period and the factor of
    // 4 below makes up for it.
    float period = float(block.samplePeriod) * (is.stride == 4 ? 1.0f : is.stride == 2 ? 0.5f : 0.25f);
    if (!state.moduleOversampling) {
        period *= 4.0f;
    }
    // Each evaluation fills one frame and leaves the rest zero, so this keeps the sum over four
    // frames equal: one frame at 1, two at 0.5 or four at 0.25.
    const float scale = is.stride == 4 ? 1.0f : is.stride == 2 ? 0.5f : 0.25f;
    // Indexed by the number of frames averaged; the third is needed when a block's last group is
    // cut to three.
    const float means[5] = {0.0f, 1.0f, 0.5f, 1.0f / 3.0f, 0.25f};

    for (std::uint32_t i = 0; i < frames; i += is.stride) {
        const std::uint32_t n = std::min(is.stride, frames - i);
        float f[2], u[2], w[2];
        std::size_t r0[2], r1[2];
        for (std::uint32_t c = 0; c < 2; ++c) {
            float sums[3] = {};
            const PartialInput* inputs[3] = {&block.position, &block.pitch, &block.modulation};
            for (int input = 0; input < 3; ++input) {
                sums[input] = modelInputAt(*inputs[input], i, c);
                for (std::uint32_t j = 1; j < n; ++j) {
                    sums[input] += modelInputAt(*inputs[input], i + j, c);
                }
                sums[input] *= means[n];
            }
            // The comparison is false for NaN, so a NaN position reads the first row.
            float p = sums[0] > 0.0f ? sums[0] : 0.0f;
            if (p >= 1.0f) {
                p = 1.0f;
            }
            float q = sums[1] * 10.0f;
            // NaN is tested first because std::clamp would let it through.
            q = std::isnan(q) ? -12.0f : std::clamp(q, -12.0f, 12.0f);
            u[c] = sums[2];
            f[c] = float(std::fma(std::exp2(double(q + shift)) * 261.6255653, ratio, offset[c]));
            const std::int32_t last = state.frames - 1;
            // With 3 rows, p = 0.75 gives x = 1.5: rows 1 and 2 at weight 0.5. At p = 1 the upper
            // row clamps onto the last one.
            const float x = p * float(last);
            const auto j = std::int32_t(std::floor(x));
            w[c] = x - float(j);
            r0[c] = std::size_t(std::clamp(j, 0, last)) * state.rowStride;
            r1[c] = std::size_t(std::clamp(j + 1, 0, last)) * state.rowStride;
        }
        float shares[2][8] = {};
        float powers[8];
        // Every evaluation restarts from the same powers, so rounding never builds up across
        // frames.
        std::copy_n(lanePowers, 8, powers);
        for (std::uint32_t k = 0; k < is.partials; ++k) {
            // Partial 10 sits in lane 2 and has been through this once: g^2 times g^8.
            if (k % 8 == 0 && k > 0) {
                for (float& power : powers) {
                    power *= g8;
                }
            }
            const float s = state.bankTable[k];
            float m[2];
            for (std::uint32_t c = 0; c < 2; ++c) {
                m[c] = std::fma(state.magnitudes[r0[c] + k], 1.0f - w[c], w[c] * state.magnitudes[r1[c] + k]);
            }
            // The left position picks bank A's magnitudes and the right position bank B's. A
            // spread of 0 sends both banks to both sides; 1 gives twice A on the left and twice B
            // on the right.
            const float inA = s * m[0];
            const float inB = (1.0f - s) * m[1];
            const float mid = inA + inB;
            const float side = block.bankSpread * (inA - inB);
            const float amplitude[2] = {mid + side, mid - side};
            // Partials 0 and 1 are neither stretched nor scaled. Only a full table entry takes A's
            // factor; any blend takes B's.
            const float h = k <= 1 ? 1.0f : powers[k % 8] * (s >= 1.0f ? a : b);
            const auto kf = float(k);
            for (std::uint32_t c = 0; c < 2; ++c) {
                float theta = is.pmScaling ? kf * u[c] : u[c];
                if (is.phaseInterpolation) {
                    const float stored =
                        std::fma(state.phaseRows[r0[c] + k], 1.0f - w[c], w[c] * state.phaseRows[r1[c] + k]);
                    theta = is.pmScaling ? std::fma(kf, u[c], stored) : stored + u[c];
                }
                float& accumulated = state.phases[c][k];
                // The sine uses the phase before this evaluation's step, and theta is never
                // stored, so modulation does not accumulate.
                const float x = modelFraction(accumulated + theta);
                const float y = is.highQualitySine ? modelHighQualitySine(x) : modelParabolicSine(x);
                float increment = kf * f[c] * h * period;
                // Written so that NaN and negative steps, such as those from odd powers of a
                // negative stretch, become 0 and the phase stands still.
                increment = increment > 0.0f ? increment : 0.0f;
                increment = increment < 2.0f ? increment : 2.0f;
                // Silences partials at or above half a cycle per evaluation while their phases
                // keep running. At 261.63 Hz and a period of 1/48000, partial 91 steps 0.496 and
                // sounds; 92 steps 0.501 and does not.
                const float gated = increment < 0.5f ? amplitude[c] : 0.0f;
                shares[c][k % 8] = std::fma(gated, y, shares[c][k % 8]);
                accumulated = modelFraction(accumulated + increment);
            }
        }
        float* frame = out + 2 * std::size_t{i};
        std::fill_n(frame, 2 * n, 0.0f);
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float* sh = shares[c];
            frame[c] = (((sh[0] + sh[4]) + (sh[1] + sh[5])) + ((sh[2] + sh[6]) + (sh[3] + sh[7]))) * scale;
        }
        // Sampled only at the group's first frame and after its output is written, so a reset is
        // heard from the next evaluation. A rise on either channel clears both; a held level
        // clears once, even across blocks.
        const bool high[2] = {modelInputAt(block.reset, i, 0) > 0.5f, modelInputAt(block.reset, i, 1) > 0.5f};
        if ((high[0] && !state.lastReset[0]) || (high[1] && !state.lastReset[1])) {
            std::fill_n(state.phases[0], std::min(state.resetPartials, 512u), 0.0f);
            std::fill_n(state.phases[1], std::min(state.resetPartials, 512u), 0.0f);
        }
        state.lastReset[0] = high[0];
        state.lastReset[1] = high[1];
    }
}

} // namespace engine::tests
