// bench/AudioBufferBenchScalar.h — plain scalar loops over interleaved float arrays that compute what the audio
// buffer arithmetic computes for per-sample operands; the yardstick of AudioBufferBench. n counts floats, frames
// counts stereo frames. Compiled at -O3 in a translation unit of their own so the compiler does its best with them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench::scalar {

void multiply(float* data, std::size_t n, float factor);
void add(float* data, std::size_t n, float value);
void max(float* data, std::size_t n, float value);
void min(float* data, std::size_t n, float value);
void clamp(float* data, std::size_t n, float low, float high);
void multiplyAdd(float* data, std::size_t n, float scale, float offset);
void reciprocal(float* data, std::size_t n);
void reciprocalSqrt(float* data, std::size_t n);
void powerOf(float* data, std::size_t n, std::uint32_t power);
void amplitudeToDecibels(float* data, std::size_t n);

void addTo(float* result, const float* source, std::size_t n, float value);
void multiplyTo(float* result, const float* source, std::size_t n, float factor);
void subtractTo(float* result, const float* source, std::size_t n, float value);
void subtractFromTo(float* result, const float* source, std::size_t n, float value);
void reciprocalTo(float* result, const float* source, std::size_t n);
void maxWithTenthTo(float* result, const float* source, std::size_t n);
void powerOfTo(float* result, const float* source, std::size_t n, std::uint32_t power);

void add(float* data, const float* other, std::size_t n);
void multiply(float* data, const float* other, std::size_t n);
void min(float* data, const float* other, std::size_t n);

void addTo(float* result, const float* a, const float* b, std::size_t n);
void multiplyTo(float* result, const float* a, const float* b, std::size_t n);
void addTwiceTo(float* result, const float* a, const float* b, std::size_t n);
/// Mono a widened over stereo b.
void addToWidened(float* result, const float* mono, const float* stereo, std::size_t frames);
void multiplyToWidened(float* result, const float* mono, const float* stereo, std::size_t frames);
void addTwiceToWidened(float* result, const float* mono, const float* stereo, std::size_t frames);

/// Stereo data += stereo a × mono b.
void addProduct(float* data, const float* a, const float* b, std::size_t frames);

} // namespace bench::scalar
