#include "engine/sampling/AudioPlayerProcessor.h"

#include "engine/graph/Context.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/SampleStream.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kst::core {

void BackgroundProcessingTimeStretchEngine::start() noexcept
{
    if (!hold) {
        // Reversed, the start frame is the end played back from: the frame before it comes first.
        readPosition[0] = readPosition[1] = reverse ? startFrame - 1.0 : startFrame;
    }
    mRunning = true;
    mHeldOutput = 0;
    mStartLag = mDelaySamples;
}

void BackgroundProcessingTimeStretchEngine::stop(const engine::Context&) noexcept
{
    if (mRunning) {
        // What went in during the last delay's frames is still to come out, less what the start still holds back.
        mHeldOutput = std::max(mDelaySamples - mStartLag, 0);
    }
    mRunning = false;
    mStartLag = 0;
}

void BackgroundProcessingTimeStretchEngine::setDelay(std::int32_t samples) noexcept
{
    mDelaySamples = std::max(samples, 0);
    mDelayBlocks = static_cast<std::int32_t>(static_cast<std::uint32_t>(mDelaySamples) / BLOCK_FRAMES);
}

void BackgroundProcessingTimeStretchEngine::setSample(engine::SampleMediaItem* sample, double framesPerUnit,
                                                      std::int64_t length) noexcept
{
    mSample = sample;
    mFramesPerUnit = framesPerUnit;
    mSampleLength = length;
}

void BackgroundProcessingTimeStretchEngine::setReadPosition(double frame) noexcept
{
    if (!hold) {
        readPosition[0] = readPosition[1] = frame;
    }
}

bool BackgroundProcessingTimeStretchEngine::advanceFrame() noexcept
{
    if (mStartLag > 0) {
        --mStartLag;
        return false;
    }
    if (mRunning) {
        return true;
    }
    if (mHeldOutput > 0) {
        --mHeldOutput;
        return true;
    }
    return false;
}

void AudioPlayerProcessor::process(const engine::Context& context, std::uint32_t from, std::uint32_t to,
                                   float* frames) noexcept
{
    engine::SampleStream* stream = mEngine.getSample() != nullptr ? mEngine.getSample()->getStream() : nullptr;
    const std::int32_t channels = stream != nullptr ? stream->getChannelCount() : 0;
    const double step = context.sampleRate > 0.0 ? mEngine.speed / context.sampleRate : 0.0;
    const double direction = mEngine.reverse ? -1.0 : 1.0;
    const auto fixedStep = static_cast<std::uint64_t>(std::fabs(step) * 4294967296.0);
    for (std::uint32_t i = from; i < to; ++i) {
        if (!mEngine.advanceFrame()) {
            continue;
        }
        const double frame = mEngine.readPosition[1];
        mEngine.readPosition[0] = mEngine.readPosition[1] = frame + direction * step;
        // Outside the file there is nothing to read; the window's reads give zeros there, but a position this far
        // off would not fit the fixed-point form.
        if (channels < 1 || channels > 2 || !(std::fabs(frame) < 2.0e9)) {
            continue;
        }
        const auto fixed = static_cast<std::int64_t>(std::floor(frame * 4294967296.0));
        if (channels == 2) {
            const std::array<float, 2> pair = engine::readInterpolatedStereo(*stream, fixed, fixedStep, mStereoWindow);
            frames[2 * i] += pair[0];
            frames[2 * i + 1] += pair[1];
        } else {
            const float value = engine::readInterpolatedMono(*stream, fixed, fixedStep, mMonoWindow);
            frames[2 * i] += value;
            frames[2 * i + 1] += value;
        }
    }
}

} // namespace kst::core
