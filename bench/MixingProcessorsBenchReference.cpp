/*
 * Runs each processor's math one interleaved frame at a time, giving a scalar result to time
 * others against. The ramp, delay and crossfade functions take their state by reference, work on a
 * local copy and store it back after the loop, so consecutive blocks continue seamlessly. The
 * other functions keep nothing between calls.
 */
#include "bench/MixingProcessorsBenchReference.h"

#include <algorithm>

namespace bench::reference {

namespace {

float panGain(float x)
{
    // The input runs from 0 to 2 for pan in [-1, 1]: 0 gives silence, 1 about 1.0002, 2 about
    // 1.64.
    return 1.1805121f * x - 0.180356f * x * x;
}

} // namespace

void mix(const float* in, std::size_t channels, const float* volume, const float* pan, const float* fader,
         float side, float* out, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        float left = in[i * channels] * volume[i] * panGain(1.0f - pan[i]);
        // With one channel this index equals the left one, so mono feeds both sides.
        float right = in[i * channels + channels - 1] * volume[i] * panGain(1.0f + pan[i]);
        if (side != 0.0f) {
            const float distance = 1.0f + side * fader[i];
            // For side 1, fader -1 gives 0, -0.5 gives 0.375 and 0 is capped at 1.
            const float factor = std::min(1.0f, 1.5f * distance * distance);
            left *= factor;
            right *= factor;
        }
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
}

void muteRamp(const float* in, float* out, std::size_t frames, float& gain, float step)
{
    float g = gain;
    for (std::size_t i = 0; i < frames; ++i) {
        g = std::clamp(g + step, 0.0f, 1.0f);
        const float shaped = 3.0f * g * g - 2.0f * g * g * g;
        out[2 * i] = in[2 * i] * shaped;
        out[2 * i + 1] = in[2 * i + 1] * shaped;
    }
    gain = g;
}

void delayLine(const float* in, float* out, std::size_t frames, float* ring, std::uint32_t mask,
               std::uint32_t& position, std::uint32_t delay)
{
    std::uint32_t write = position;
    for (std::size_t i = 0; i < frames; ++i) {
        // Unsigned wraparound needs mask + 1 to be a power of two: write 2, delay 5, mask 7 reads
        // slot 5.
        const std::uint32_t read = (write - delay) & mask;
        // Reading before writing lets a delay of mask + 1 fetch the oldest frame; out must not
        // overlap in.
        out[2 * i] = ring[2 * read];
        out[2 * i + 1] = ring[2 * read + 1];
        ring[2 * write] = in[2 * i];
        ring[2 * write + 1] = in[2 * i + 1];
        write = (write + 1) & mask;
    }
    position = write;
}

void crossfade(const float* a, const float* b, float* out, std::size_t frames, float& position, float increment)
{
    float p = position;
    for (std::size_t i = 0; i < frames; ++i) {
        p = std::clamp(p + increment, 0.0f, 1.0f);
        out[2 * i] = (1.0f - p) * a[2 * i] + p * b[2 * i];
        out[2 * i + 1] = (1.0f - p) * a[2 * i + 1] + p * b[2 * i + 1];
    }
    position = p;
}

void add(const float* a, const float* b, float* out, std::size_t frames)
{
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        out[i] = a[i] + b[i];
    }
}

void multiply(const float* a, const float* b, float* out, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = a[2 * i] * b[i];
        out[2 * i + 1] = a[2 * i + 1] * b[i];
    }
}

} // namespace bench::reference
