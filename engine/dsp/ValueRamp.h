// engine/dsp/ValueRamp.h — a value that reaches each new target without a click: linearly over a number of
// frames, or, in slew mode, by a step that grows with the distance to the target (k × distance², never past the
// target, and at least maxStep per frame once the step is that small). Value and control atoms render their values with it.
// Used by one thread at a time; render never allocates.
#pragma once

#include <cstdint>

namespace engine {

class ValueRamp {
public:
    /// Takes the build of the slew loop that the engine's kernels chose (tests may force the portable one first).
    ValueRamp() noexcept;

    /// Jumps: the next render writes target from its first frame.
    void jumpTo(double target) noexcept;
    /// Moves linearly to target over frames frames (a jump for frames ≤ 0).
    void rampTo(double target, std::int32_t frames) noexcept;
    /// The output stands at the target at once: no glide from where it was.
    void settle() noexcept { mOutput = mValue; }
    /// Slew mode with coefficient k and step limit maxStep, or linear mode.
    void setSlew(bool slew, double coefficient, double maxStep) noexcept;

    /// Writes frames first to end − 1 of out; false when the output is settled, so the frames are constant.
    bool render(float* out, std::uint32_t first, std::uint32_t end) noexcept;

    double getValue() const noexcept { return mValue; }
    double getOutput() const noexcept { return mOutput; }
    std::int32_t getFramesLeft() const noexcept { return mFramesLeft; }

private:
    double mValue = 0.0;
    /// The value last written: the slewed one in slew mode.
    double mOutput = 0.0;
    double mIncrement = 0.0;
    std::int32_t mFramesLeft = 0;
    double mSlewCoefficient = 0.0;
    double mMaxStep = 0.0;
    bool mSlew = false;
    bool mFused;
};

} // namespace engine
