#include "engine/dsp/Dither.h"

#include "platform/ipp/IppRandom.h"

#include <algorithm>

namespace engine {

namespace {

unsigned int ditherState = 0x2545F491u;

/// Half of one least significant bit of the format, in sample units.
float ditherAmplitude(std::int32_t sampleFormat) noexcept
{
    switch (sampleFormat) {
    case 0:
        return 0x1.0p-8f;
    case 1:
        return 0x1.0p-16f;
    case 2:
        return 0x1.0p-24f;
    case 3:
        return 0x1.0p-32f;
    default:
        return 0.0f;
    }
}

} // namespace

void applyTpdfDither(float* samples, std::int32_t sampleFormat, uint count)
{
    const float amplitude = ditherAmplitude(sampleFormat);
    if (amplitude == 0.0f) {
        return;
    }
    // Drawn in batches on the stack, so a long render needs no buffer of its own size.
    constexpr uint BATCH = 256;
    float first[BATCH];
    float second[BATCH];
    for (uint done = 0; done < count;) {
        const uint length = std::min(count - done, BATCH);
        ippsRandUniform_Direct_32f(first, static_cast<int>(length), -amplitude, amplitude, &ditherState);
        ippsRandUniform_Direct_32f(second, static_cast<int>(length), -amplitude, amplitude, &ditherState);
        for (uint i = 0; i < length; ++i) {
            samples[done + i] += first[i] + second[i];
        }
        done += length;
    }
}

} // namespace engine
