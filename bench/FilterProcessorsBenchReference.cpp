/*
 * Scalar loops run a four-stage resonant ladder, a pair of all-pass chains that halves or doubles
 * a stereo stream's rate, and a sum of table-shaped impulses. Both ladder routines take their
 * coefficients from coefficientsAt, and both rate changers filter through passSections. Nothing is
 * remembered here between calls: callers own state and previous, and must pass them back untouched
 * for the next block to continue the signal.
 */
#include "bench/FilterProcessorsBenchReference.h"

#include "platform/ipp/simd/Avx2.h"

#include "platform/ipp/simd/Arrays.h"
#include "platform/ipp/simd/Exp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bench::reference {

namespace {

void coefficientsAt(float pitch, float resonance, float inverseRate, float& g, float& k, float& a)
{
    // Pitch 69 gives 440 Hz and 12 more doubles it; the cap at 160 bounds the exponential.
    const float frequency = 8.1757989f * std::exp(std::min(pitch, 160.0f) * 0.0577622652f);
    g = 1.0f - std::exp(-6.28318548f * std::min(frequency * inverseRate, 0.187f));
    const float g2 = g * g;
    k = std::min(2.15f * std::clamp(resonance, 0.0f, 1.0f), 0.5f / (g2 * g2));
    // k is at most 2.15, so the divisor stays at or above 0.85; a runs from 1 at k = 0 to about
    // 3.53.
    a = 3.0f / (3.0f - k);
}

} // namespace

void ladderCoefficients(const float* pitch, const float* resonance, float* g, float* k, float* a, std::size_t frames,
                        float inverseRate)
{
    for (std::size_t frame = 0; frame < frames; ++frame) {
        coefficientsAt(pitch[frame], resonance[frame], inverseRate, g[frame], k[frame], a[frame]);
    }
}

void multimode(const float* in, float* out, std::size_t frames, std::size_t channels, const float* pitch,
               float resonance, const float* mix, float inverseRate, float* state)
{
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float g;
        float k;
        float a;
        coefficientsAt(pitch[frame], resonance, inverseRate, g, k, a);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            float* s = state + 5 * channel;
            float x = a * in[frame * channels + channel] - k * (s[3] + s[4]);
            x = std::clamp(x, -12.0f, 12.0f);
            // Subtracts x³/3456, so the clamp's limit of 12 comes out as 11.5.
            x -= x * x * x * 0.00028935185f;
            // Saved before the fourth stage moves, so the next frame's feedback sums that stage's
            // two latest outputs.
            s[4] = s[3];
            s[0] += g * (x - s[0]);
            s[1] += g * (s[0] - s[1]);
            s[2] += g * (s[1] - s[2]);
            s[3] += g * (s[2] - s[3]);
            out[frame * channels + channel] =
                mix[0] * x + mix[1] * s[0] + mix[2] * s[1] + mix[3] * s[2] + mix[4] * s[3];
        }
    }
}

namespace {

void passSections(float* lanes, const float* coefficients, std::size_t sections, float* state)
{
    for (std::size_t j = 0; j < sections; ++j) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            float* y1 = state + j * 8 + lane;
            float* x1 = y1 + 4;
            // Both memories must be read before they are overwritten. With coefficient 0.5 and
            // zero state, inputs 1, 0 give 0.5, 0.75.
            const float y = coefficients[j * 4 + lane] * (lanes[lane] - *y1) + *x1;
            *x1 = lanes[lane];
            *y1 = y;
            lanes[lane] = y;
        }
    }
}

} // namespace

void decimateStereo(const float* in, float* out, std::size_t outFrames, const float* coefficients,
                    std::size_t sections, float* state, float* previous)
{
    for (std::size_t i = 0; i < outFrames; ++i) {
        // Chain B runs one input frame behind chain A: at i = 1 the lanes are in[4], in[5], in[2],
        // in[3].
        float lanes[4] = {in[4 * i], in[4 * i + 1], previous[0], previous[1]};
        previous[0] = in[4 * i + 2];
        previous[1] = in[4 * i + 3];
        passSections(lanes, coefficients, sections, state);
        out[2 * i] = 0.5f * (lanes[0] + lanes[2]);
        out[2 * i + 1] = 0.5f * (lanes[1] + lanes[3]);
    }
}

void interpolateStereo(const float* in, float* out, std::size_t inFrames, const float* coefficients,
                       std::size_t sections, float* state)
{
    for (std::size_t i = 0; i < inFrames; ++i) {
        float lanes[4] = {in[2 * i], in[2 * i + 1], in[2 * i], in[2 * i + 1]};
        passSections(lanes, coefficients, sections, state);
        // Chain A's stereo pair becomes the first output frame and chain B's the second, so out
        // needs 4 * inFrames floats.
        std::memcpy(out + 4 * i, lanes, sizeof(lanes));
    }
}

void impulses(float* out, std::size_t frames, const std::int32_t* times, const float* amplitudes,
              std::size_t count, const float* table)
{
    // The 16 extra floats take the taps of impulses near the block's end; out must have room for
    // them.
    std::fill_n(out, frames + 16, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        // Times carry 8 fractional bits and must not be negative: 1000 is frame 3, row 232.
        const float* taps = table + (times[i] & 255) * 32;
        float* target = out + (times[i] >> 8);
        for (std::size_t k = 0; k < 16; ++k) {
            target[k] += amplitudes[i] * taps[k];
        }
    }
}

void exponentialsAvx2(const float* in, float* out, std::size_t count)
{
    using Floats = ipp::simd::avx2::Floats8;
    ipp::simd::eachLane<Floats>(in, out, count, [](Floats x) { return ipp::simd::exp(x); });
}

} // namespace bench::reference
