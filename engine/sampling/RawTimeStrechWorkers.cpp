/*
 * Renders source frames at a fixed or variable step and ramps them down at an end position. The
 * neutral worker copies whole frames and applies its EndFade to the block, while the interpolating
 * worker reads through a head and passes each frame to applyEndFade, which a derived class may
 * override. Both carry their position from call to call, the neutral one in whole frames, the
 * other in 32.32.
 */
#include "engine/sampling/RawTimeStrechWorkers.h"

#include "engine/sampling/internal/StretchTime.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kst::core {

EndFade::EndFade(float endPosition, float fadeLength) noexcept
    : end(internal::saturatingFixed(endPosition)), fadeStart(0), slope(1.0f)
{
    // An end of 1000 with a length of 100 starts the fade at 900 with a slope of 0.01, so frame
    // 950 is scaled by 0.5. A length below 1 leaves no ramp: the end frame is still at full level
    // and the next is silent.
    const std::int64_t length = internal::saturatingFixed(fadeLength);
    fadeStart = end - std::max<std::int64_t>(length, 0);
    slope = length < 1 ? 1.0f : 1.0f / static_cast<float>(length);
}

void EndFade::moveTo(std::int64_t target, std::int64_t current) noexcept
{
    if (fadeStart <= current) {
        return;
    }
    const std::int64_t length = end - fadeStart;
    // The length is kept so that slope stays valid, even if the end then lies past target: a fade
    // of 900 to 1000 moved to 500 at frame 450 runs from 450 to 550.
    fadeStart = std::max(target - length, current);
    end = fadeStart + length;
}

NeutralRawTimeStrechWorker::NeutralRawTimeStrechWorker(std::int32_t channels, std::int32_t sourceRate,
                                                       std::int32_t engineRate, float endPosition,
                                                       float fadeLength) noexcept
    : TimeStretchWorker(channels, sourceRate, engineRate), mFade(endPosition, fadeLength)
{
}

void NeutralRawTimeStrechWorker::reset()
{
    // The end fade is not restored, so an end moved earlier stays moved.
    mPosition = 0;
    mReader.reset();
}

void NeutralRawTimeStrechWorker::process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames,
                                         std::int64_t, std::int64_t, float, float)
{
    frames = std::clamp(frames, 0, InterpolatingTimeStrechWorker::MAX_FRAMES);
    alignas(32) float blocks[2][InterpolatingTimeStrechWorker::MAX_FRAMES];
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        // A failed pull silences this channel's block only; the other channel tries again.
        if (!mReader.fillUntil(reader, mPosition + frames)) {
            std::fill(blocks[channel], blocks[channel] + frames, 0.0f);
            continue;
        }
        mReader.copyFrames(channel, mPosition, frames, blocks[channel]);
    }
    // Skips the scaling while the whole block lies before the fade, where each factor would be 1.
    if (mFade.fadeStart < mPosition + frames) {
        for (std::int32_t n = 0; n < frames; ++n) {
            const float factor = mFade.factorAt(mPosition + n);
            blocks[0][n] *= factor;
            blocks[1][n] *= factor;
        }
    }
    // Advances after a failed pull too, so the silence takes up the time of the missing frames.
    mPosition += frames;
    output.writeFrames(frames, blocks[0], blocks[1]);
}

void InterpolatingTimeStrechWorker::reset()
{
    mPosition = 0;
    mReader.reset();
    mHead.clear();
}

void InterpolatingTimeStrechWorker::process(TimeStretchReader& reader, TimeStretchOutput& output,
                                            std::int32_t frames, std::int64_t sourceStep, std::int64_t, float pitchRatio,
                                            float)
{
    frames = std::clamp(frames, 0, MAX_FRAMES);
    const std::int64_t step =
        mUseSourceStep ? sourceStep : internal::saturatingFixed(static_cast<double>(pitchRatio) * 4294967296.0);
    // Chosen only at position 0, so a step that changes later does not switch the read path in
    // mid-sound; reset brings the choice back.
    if (mPosition == 0) {
        mOversampling = step > OVERSAMPLING_THRESHOLD;
    }
    alignas(32) float left[MAX_FRAMES];
    alignas(32) float right[MAX_FRAMES];
    // On the 2x path the second read is half a step on, and the end fade is taken there.
    const std::int64_t half = step >> 1;
    const std::int64_t fadeOffset = mOversampling ? half : 0;
    // Twice the halved step, not step itself, keeps the reads evenly spaced when step is odd: a
    // step of 5 reads at 0, 2, 4, 6.
    const std::int64_t advance = mOversampling ? 2 * half : step;
    for (std::int32_t n = 0; n < frames; ++n) {
        mHead.read(mReader, reader, mPosition, half, mOversampling, left[n], right[n]);
        applyEndFade(mPosition + fadeOffset, left[n], right[n]);
        mPosition += advance;
    }
    output.writeFrames(frames, left, right);
}

} // namespace kst::core
