/*
 * Computes two recursive filters, a rotating oscillator, a ramp and a convolution with scalar
 * loops over arrays that the caller owns and sizes. The functions are independent of each other
 * and allocate nothing. Where a signal runs on from block to block, its state is loaded into
 * locals before the frame loop and stored back after it, so successive calls act as one long
 * stream. The convolution keeps no state, so its input must bring its own history.
 */
#include "bench/DspProcessorsBenchReference.h"

#include <cmath>

namespace bench::reference {

void biquad(const float* in, float* out, std::size_t frames, std::size_t channels, const double* c, double* state1,
            double* state2)
{
    for (std::size_t channel = 0; channel < channels; ++channel) {
        double s1 = state1[channel];
        double s2 = state2[channel];
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const double x = in[frame * channels + channel];
            const double y = std::fma(c[2], x, s1);
            out[frame * channels + channel] = static_cast<float>(y);
            // s1 needs the old s2, so it is updated first. The recursion uses y in double
            // precision; only the stored output is rounded to float.
            s1 = s2 + (c[3] * x - c[0] * y);
            s2 = c[4] * x - c[1] * y;
        }
        state1[channel] = s1;
        state2[channel] = s2;
    }
}

void quadrature(const float* in, float* cosOut, float* sinOut, std::size_t frames, std::size_t channels,
                double* cosState, double* sinState, double rotationCos, double rotationSin)
{
    for (std::size_t channel = 0; channel < channels; ++channel) {
        double c = cosState[channel];
        double s = sinState[channel];
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // The new cosine waits in next because the sine still needs the old one. The step
            // comes before the output, so a state of (1, 0) first yields the cosine and sine of
            // one rotation step.
            const double next = std::fma(c, rotationCos, -(s * rotationSin));
            s = std::fma(s, rotationCos, c * rotationSin);
            c = next;
            const float x = in[frame * channels + channel];
            cosOut[frame * channels + channel] = static_cast<float>(c) * x;
            sinOut[frame * channels + channel] = static_cast<float>(s) * x;
        }
        cosState[channel] = c;
        sinState[channel] = s;
    }
}

void halfBand(float* stereo, std::size_t frames, float* work, const float* coefficients, float* state,
              float* previous)
{
    for (std::size_t frame = 0; frame < frames; ++frame) {
        work[4 * frame] = work[4 * frame + 1] = stereo[2 * frame];
        work[4 * frame + 2] = work[4 * frame + 3] = stereo[2 * frame + 1];
    }
    for (std::size_t stage = 0; stage < 6; ++stage) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const float a = coefficients[stage * 4 + lane];
            float* s = state + (stage * 4 + lane) * 4;   // x1, x2, y1, y2
            float x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
            for (std::size_t frame = 0; frame < frames; ++frame) {
                const float x = work[4 * frame + lane];
                // An all-pass section with a delay of two frames. With a = 0.5, an impulse of 1
                // gives 0.5, 0, 0.75, 0, -0.375. The histories then shift oldest first, or a value
                // would be lost.
                const float y = a * (x - y2) + x2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                work[4 * frame + lane] = y;
            }
            s[0] = x1, s[1] = x2, s[2] = y1, s[3] = y2;
        }
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // Adds chain A's sample to chain B's from one frame earlier. For frame 0 that is the last
        // frame of the previous call, which is why previous outlives the call.
        stereo[2 * frame] = 0.5f * (work[4 * frame] + previous[1]);
        stereo[2 * frame + 1] = 0.5f * (work[4 * frame + 2] + previous[3]);
        for (std::size_t lane = 0; lane < 4; ++lane) {
            previous[lane] = work[4 * frame + lane];
        }
    }
}

void ramp(float* out, std::size_t frames, float& value, float increment)
{
    float v = value;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // Adds before writing, so the first output is already one increment past the incoming
        // value.
        v += increment;
        out[frame] = v;
    }
    value = v;
}

void directConvolution(const float* input, std::size_t frames, const float* responses, std::size_t taps,
                       std::size_t bands, float* const* outputs)
{
    for (std::size_t band = 0; band < bands; ++band) {
        const float* h = responses + band * taps;
        // Starting at taps - 1 keeps n - k from going below zero. With 255 taps and 1024 frames, n
        // runs from 254 to 1023 and fills outputs 0 to 769; fewer frames than taps write nothing.
        for (std::size_t n = taps - 1; n < frames; ++n) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < taps; ++k) {
                sum += h[k] * input[n - k];
            }
            outputs[band][n - (taps - 1)] = sum;
        }
    }
}

} // namespace bench::reference
