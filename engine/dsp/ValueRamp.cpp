#include "engine/dsp/ValueRamp.h"

#include "engine/dsp/VectorKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace engine {

namespace {

/// The slew's state while a block renders, held in registers.
struct SlewRun {
    double value;
    double output;
    double increment;
    std::int32_t framesLeft;
    double coefficient;
    double maxStep;
};

bool sameBits(double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

/// Each step is one chain of dependent operations, the multiply-add in its middle: one body built twice, with
/// the fused instruction where the engine's kernels use it, and without, where the C library's fma gives the
/// same bits through a call on that chain.
[[gnu::always_inline]] inline void slewFrames(SlewRun& run, float* out, std::uint32_t first,
                                              std::uint32_t end) noexcept
{
    double value = run.value;
    double output = run.output;
    std::int32_t framesLeft = run.framesLeft;
    for (std::uint32_t frame = first; frame < end; ++frame) {
        if (framesLeft >= 1) {
            value += run.increment;
            --framesLeft;
        }
        // Never past the target: a distance beyond the range the coefficient was made for (the range shrank,
        // or it is empty) would otherwise overshoot further every frame.
        const double gain = std::min(run.coefficient * std::abs(value - output), 1.0);
        const double blend = __builtin_fma(value, gain, output * (1.0 - gain));
        const double step = blend - output;
        if (std::abs(step) <= run.maxStep) {
            output = std::clamp(value, output - run.maxStep, output + run.maxStep);
        } else {
            // output + step is the blend itself whenever the subtraction was exact, as it is while the two lie
            // within a factor of two: the next frame starts from the blend, and the sum only confirms it, off the
            // chain from frame to frame. The barrier keeps the compiler from folding the choice into the sum.
            const double moved = output + step;
            double taken = blend;
            asm("" : "+x"(taken));
            output = sameBits(moved, blend) ? taken : moved;
        }
        out[frame] = static_cast<float>(output);
    }
    run.value = value;
    run.output = output;
    run.framesLeft = framesLeft;
}

[[gnu::target("fma")]] void slewFramesFused(SlewRun& run, float* out, std::uint32_t first, std::uint32_t end) noexcept
{
    slewFrames(run, out, first, end);
}

void slewFramesPortable(SlewRun& run, float* out, std::uint32_t first, std::uint32_t end) noexcept
{
    slewFrames(run, out, first, end);
}

} // namespace

ValueRamp::ValueRamp() noexcept : mFused(activeKernelPath() == KernelPath::AVX2) {}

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
        SlewRun run{mValue, mOutput, mIncrement, mFramesLeft, mSlewCoefficient, mMaxStep};
        if (mFused) {
            slewFramesFused(run, out, first, end);
        } else {
            slewFramesPortable(run, out, first, end);
        }
        mValue = run.value;
        mOutput = run.output;
        mFramesLeft = run.framesLeft;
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
