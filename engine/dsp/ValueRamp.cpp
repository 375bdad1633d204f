#include "engine/dsp/ValueRamp.h"

#include <algorithm>
#include <cmath>

namespace engine {

void ValueRamp::jumpTo(double target) noexcept
{
    mValue = target;
    mIncrement = 0.0;
    mFramesLeft = 0;
}

void ValueRamp::rampTo(double target, std::int32_t frames) noexcept
{
    if (frames <= 0) {
        jumpTo(target);
        return;
    }
    mIncrement = (target - mValue) / frames;
    mFramesLeft = frames;
}

void ValueRamp::setSlew(bool slew, double coefficient, double maxStep) noexcept
{
    mSlew = slew;
    mSlewCoefficient = coefficient;
    mMaxStep = maxStep;
}

bool ValueRamp::render(float* out, std::uint32_t first, std::uint32_t end) noexcept
{
    if (mFramesLeft == 0 && mValue == mOutput) {
        std::fill(out + first, out + end, static_cast<float>(mValue));
        return false;
    }
    if (mSlew) {
        double output = mOutput;
        for (std::uint32_t frame = first; frame < end; ++frame) {
            if (mFramesLeft >= 1) {
                mValue += mIncrement;
                --mFramesLeft;
            }
            // Never past the target: a distance beyond the range the coefficient was made for (the range shrank,
            // or it is empty) would otherwise overshoot further every frame.
            const double gain = std::min(mSlewCoefficient * std::abs(mValue - output), 1.0);
            const double step = std::fma(mValue, gain, output * (1.0 - gain)) - output;
            output = std::abs(step) <= mMaxStep ? std::clamp(mValue, output - mMaxStep, output + mMaxStep)
                                                : output + step;
            out[frame] = static_cast<float>(output);
        }
        mOutput = output;
        return true;
    }
    const std::uint32_t frames = end > first ? end - first : 0;
    const std::uint32_t rampEnd = first + std::min(frames, static_cast<std::uint32_t>(mFramesLeft));
    std::uint32_t frame = first;
    for (; frame < rampEnd; ++frame) {
        mValue += mIncrement;
        out[frame] = static_cast<float>(mValue);
    }
    mFramesLeft -= static_cast<std::int32_t>(rampEnd - first);
    std::fill(out + frame, out + first + frames, static_cast<float>(mValue));
    mOutput = mValue;
    return true;
}

} // namespace engine
