/*
 * Copies a worker's stereo frames into the interleaved ring, either untouched or scaled by the
 * volume, gain and pan ramps. The ramp values and the write index live in the output record, so
 * successive calls continue seamlessly.
 */
#include "engine/sampling/TimeStretchWorker.h"

#include "engine/sampling/internal/RingAccess.h"

#include <algorithm>

namespace kst::core {

void TimeStretchOutput::writeFrames(std::int32_t n, const float* left, const float* right) noexcept
{
    const std::int32_t mask = size - 1;
    // The slopes are tested too, because a ramp that starts at its neutral value still has to
    // advance.
    if (gain == 1.0f && volume == 1.0f && pan == 0.0f && gainSlope == 0.0f && volumeSlope == 0.0f &&
        panSlope == 0.0f) {
        for (std::int32_t i = 0; i < n; ++i) {
            internal::storeFrameToRing(buffer + (writeIndex & mask), left[i], right[i]);
            writeIndex += 2;
        }
        return;
    }
    const double beats = static_cast<double>(beatsPerFrame) / 4294967296.0;
    for (std::int32_t i = 0; i < n; ++i) {
        float g = std::clamp(gain, 0.0f, 1.0f);
        if (volume != 1.0f || volumeSlope != 0.0f) {
            // The cube turns a volume of 0.5 into a factor of 0.125.
            g *= volume * volume * volume;
        }
        float leftGain = g;
        float rightGain = g;
        if (pan != 0.0f || panSlope != 0.0f) {
            const float l = 1.0f - pan;
            const float r = 1.0f + pan;
            leftGain = g * (1.1805121f * l - 0.180356f * l * l);
            rightGain = g * (1.1805121f * r - 0.180356f * r * r);
        }
        internal::storeFrameToRing(buffer + (writeIndex & mask), leftGain * left[i], rightGain * right[i]);
        // Advanced after the store, so the first frame uses the values as they were on entry.
        volume = static_cast<float>(volume + volumeSlope * beats);
        gain = static_cast<float>(gain + gainSlope * beats);
        pan = static_cast<float>(pan + panSlope * beats);
        writeIndex += 2;
    }
}

} // namespace kst::core
