/*
 * Plays two read heads that both advance by the pitch step, while an ideal position advances by
 * the source step, and mixes them into one stereo block. Whenever a fade runs out, process places
 * the silent head afresh and fades it in as the other fades out. Positions, fade counters and the
 * latched oversampling flags persist between process calls, so a fade can span several blocks.
 * Positions and steps are 32.32 source frames.
 */
#include "engine/sampling/OLATimeStretchWorker.h"

#include "engine/sampling/internal/StretchTime.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

void OLATimeStretchWorker::reset()
{
    mReader.reset();
    mHeadPositions[0] = mHeadPositions[1] = 0;
    mIdealPosition = 0;
}

std::int64_t OLATimeStretchWorker::periodOf(std::int32_t grainSize) noexcept
{
    switch (grainSize) {
    case 0: return 16416188;  // 261.63 Hz
    case 1: return 65662242;  // 65.41 Hz
    case 2: return 262689131; // 16.35 Hz
    default: return 19522578; // 220 Hz
    }
}

std::int32_t OLATimeStretchWorker::fadeLengthFor(std::int64_t period, std::int32_t sourceRate, double drift) noexcept
{
    // For the 220 Hz period at 44100 Hz and a drift of 0.5, a period is 200.45 frames, so the fade
    // lasts 400.
    const double quotient = static_cast<double>(period) * sourceRate / 4294967296.0 / drift;
    // Clamped before the conversion: no drift gives infinity, and no period with no drift not a number.
    if (!(quotient < LONGEST_FADE)) {
        return LONGEST_FADE;
    }
    // The lower limit also keeps process from dividing by zero, as its fade step is 1 / (length -
    // 1).
    return std::max(static_cast<std::int32_t>(std::max(quotient, 0.0)), SHORTEST_FADE);
}

void OLATimeStretchWorker::process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames,
                                   std::int64_t sourceStep, std::int64_t, float pitchRatio, float formant)
{
    frames = std::clamp(frames, 0, MAX_FRAMES);
    const bool oversampling = static_cast<double>(pitchRatio) >= 1.2;
    if (mIdealPosition == 0) {
        mHeadOversampling[0] = mHeadOversampling[1] = oversampling;
    }
    const std::int64_t step = internal::saturatingFixed(static_cast<double>(pitchRatio) * 4294967296.0);
    const double drift = std::abs(static_cast<double>(step) - static_cast<double>(sourceStep)) / 4294967296.0;
    // A formant of 12 gives a factor of 0.5, which halves the period and with it the fade length,
    // within its limits.
    const float formantFactor = std::exp2(-formant / 12.0f);
    const std::int64_t scale = internal::saturatingFixed(static_cast<double>(formantFactor) * 4294967296.0);
    // The period scaled by the formant factor, both 32.32, without overflowing the product.
    const auto scaledPeriod = static_cast<std::int64_t>(
        (static_cast<__int128>(periodOf(mGrainSize)) * static_cast<__int128>(scale)) >> 32);
    const std::int64_t halfStep = step >> 1;
    alignas(32) float left[MAX_FRAMES];
    alignas(32) float right[MAX_FRAMES];
    for (std::int32_t n = 0; n < frames; ++n) {
        // Both counters start at 0, so the first frame of a new worker already places a head.
        if (mFadeCount >= mFadeLength) {
            mFadeLength = fadeLengthFor(scaledPeriod, sourceRate, drift);
            mFadeCount = 0;
            mFadeStep = 1.0f / static_cast<float>(mFadeLength - 1);
            // The head placed now reaches the ideal position as its fade-in ends.
            const std::int32_t placed = mActiveHead == 0 ? 0 : 1;
            // With a source step of 1, a pitch step of 1.5 and 400 frames, the head starts 200
            // frames behind; it then covers 600 frames while the ideal position covers 400.
            mHeadPositions[placed] = mIdealPosition + mFadeLength * (sourceStep - step);
            mHeadOversampling[placed] = oversampling;
            if (oversampling) {
                mHeads[placed].clear();
            }
            // From here mActiveHead names the head that fades out; the one just placed starts at
            // weight 0, so its jump is not heard.
            mActiveHead ^= 1;
        }
        const float fade = static_cast<float>(mFadeCount) * mFadeStep;
        const float weightB = mActiveHead == 1 ? 1.0f - fade : fade;
        float values[2][2];
        for (std::int32_t head = 0; head < 2; ++head) {
            mHeads[head].read(mReader, reader, mHeadPositions[head], halfStep, mHeadOversampling[head],
                              values[head][0], values[head][1]);
        }
        left[n] = (1.0f - weightB) * values[0][0] + weightB * values[1][0];
        right[n] = (1.0f - weightB) * values[0][1] + weightB * values[1][1];
        mIdealPosition += sourceStep;
        mHeadPositions[0] += step;
        mHeadPositions[1] += step;
        ++mFadeCount;
    }
    output.writeFrames(frames, left, right);
}

} // namespace kst::core
