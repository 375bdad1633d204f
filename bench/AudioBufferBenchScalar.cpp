/*
 * Scalar loops that do the same arithmetic as the audio-buffer operations, one array element after
 * another, so a benchmark can time both on the same operands. Each function is a leaf: it keeps no
 * state, allocates nothing, checks no pointer, and does nothing for a count of zero. Lengths come
 * in two units: most loops take a count of floats, so a stereo caller passes twice its frames (64
 * frames, n = 128), while the two Widened additions, multiplyToWidened and addProduct take frames
 * and index the interleaved pair themselves.
 */
#include "bench/AudioBufferBenchScalar.h"

#include <algorithm>
#include <cmath>

namespace bench::scalar {

namespace {

// Lowest amplitude passed to the logarithm: 20 * log10(1e-15) is -300, so silence comes out near
// -300 dB instead of minus infinity.
const float DECIBEL_FLOOR = static_cast<float>(std::pow(10.0, -15.0));

} // namespace

void multiply(float* data, std::size_t n, float factor)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] *= factor;
    }
}

void add(float* data, std::size_t n, float value)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] += value;
    }
}

void max(float* data, std::size_t n, float value)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = std::max(data[i], value);
    }
}

void min(float* data, std::size_t n, float value)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = std::min(data[i], value);
    }
}

void clamp(float* data, std::size_t n, float low, float high)
{
    for (std::size_t i = 0; i < n; ++i) {
        // The upper bound is applied first and the lower one last, so low wins if the bounds are
        // crossed. With bounds 0.25 and 1.25, 3.0 becomes 1.25 and 0.1 becomes 0.25.
        data[i] = std::max(low, std::min(high, data[i]));
    }
}

void multiplyAdd(float* data, std::size_t n, float scale, float offset)
{
    for (std::size_t i = 0; i < n; ++i) {
        // fma rounds once, after the addition; a separate multiply and add could differ in the
        // last bit.
        data[i] = std::fma(data[i], scale, offset);
    }
}

void reciprocal(float* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = 1.0f / data[i];
    }
}

void reciprocalSqrt(float* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = 1.0f / std::sqrt(data[i]);
    }
}

void powerOf(float* data, std::size_t n, std::uint32_t power)
{
    // The power is chosen once, outside the loops, so no sample pays for the branch.
    switch (power) {
    case 2:
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = data[i] * data[i];
        }
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = data[i] * (data[i] * data[i]);
        }
        break;
    // Takes every power except 2 and 3 and computes the fourth, so 4 is the only other value that
    // gives its own power: 2 * (2 * (2 * 2)) = 16.
    default:
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = data[i] * (data[i] * (data[i] * data[i]));
        }
        break;
    }
}

void amplitudeToDecibels(float* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = 20.0f * std::log10(std::max(data[i], DECIBEL_FLOOR));
    }
}

void addTo(float* result, const float* source, std::size_t n, float value)
{
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = source[i] + value;
    }
}

void multiplyTo(float* result, const float* source, std::size_t n, float factor)
{
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = source[i] * factor;
    }
}

void subtractTo(float* result, const float* source, std::size_t n, float value)
{
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = source[i] - value;
    }
}

void subtractFromTo(float* result, const float* source, std::size_t n, float value)
{
    for (std::size_t i = 0; i < n; ++i) {
        // Operand order is the reverse of subtractTo: for value 0.5 and a source of 1.25 this
        // gives -0.75, subtractTo 0.75.
        result[i] = value - source[i];
    }
}

void reciprocalTo(float* result, const float* source, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = 1.0f / source[i];
    }
}

void maxWithTenthTo(float* result, const float* source, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = std::max(source[i], 0.1f);
    }
}

void powerOfTo(float* result, const float* source, std::size_t n, std::uint32_t power)
{
    switch (power) {
    case 2:
        for (std::size_t i = 0; i < n; ++i) {
            result[i] = source[i] * source[i];
        }
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i) {
            result[i] = source[i] * (source[i] * source[i]);
        }
        break;
    default:
        for (std::size_t i = 0; i < n; ++i) {
            // The nesting fixes the order of the roundings; it matches powerOf, so both give the
            // same result for the same input.
            result[i] = source[i] * (source[i] * (source[i] * source[i]));
        }
        break;
    }
}

void add(float* data, const float* other, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] += other[i];
    }
}

void multiply(float* data, const float* other, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] *= other[i];
    }
}

void min(float* data, const float* other, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = std::min(data[i], other[i]);
    }
}

void addTo(float* result, const float* a, const float* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = a[i] + b[i];
    }
}

void multiplyTo(float* result, const float* a, const float* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        result[i] = a[i] * b[i];
    }
}

void addTwiceTo(float* result, const float* a, const float* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const float sum = a[i] + b[i];
        // Doubling by addition reuses the sum: 0.5 and 1.25 give 1.75, then 3.5.
        result[i] = sum + sum;
    }
}

// Each mono sample feeds both channels of its frame: frame 3 reads mono[3], stereo[6] and
// stereo[7]. The result needs 2 * frames floats and must not overlap mono, since frame 0 already
// writes result[1], before mono[1] is read.
void addToWidened(float* result, const float* mono, const float* stereo, std::size_t frames)
{
    for (std::size_t f = 0; f < frames; ++f) {
        result[2 * f] = mono[f] + stereo[2 * f];
        result[2 * f + 1] = mono[f] + stereo[2 * f + 1];
    }
}

void multiplyToWidened(float* result, const float* mono, const float* stereo, std::size_t frames)
{
    for (std::size_t f = 0; f < frames; ++f) {
        result[2 * f] = mono[f] * stereo[2 * f];
        result[2 * f + 1] = mono[f] * stereo[2 * f + 1];
    }
}

void addTwiceToWidened(float* result, const float* mono, const float* stereo, std::size_t frames)
{
    for (std::size_t f = 0; f < frames; ++f) {
        const float left = mono[f] + stereo[2 * f];
        const float right = mono[f] + stereo[2 * f + 1];
        result[2 * f] = left + left;
        result[2 * f + 1] = right + right;
    }
}

// Here b is the mono operand, one gain per stereo frame of a. The product is added to what data
// already holds, so repeated calls accumulate.
void addProduct(float* data, const float* a, const float* b, std::size_t frames)
{
    for (std::size_t f = 0; f < frames; ++f) {
        data[2 * f] = std::fma(a[2 * f], b[f], data[2 * f]);
        data[2 * f + 1] = std::fma(a[2 * f + 1], b[f], data[2 * f + 1]);
    }
}

} // namespace bench::scalar
