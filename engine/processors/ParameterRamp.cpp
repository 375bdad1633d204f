/*
 * Turns a queue of timed targets into values, block by block. render and advance share one
 * pattern: run the current ramp up to the next due point, take that point, whose ramp replaces the
 * current one, and repeat until the block ends. Value, increment and frames left carry over
 * between calls, so a ramp may span blocks. For a block with no due point, an owner may instead
 * call steadyRun, write the frames itself and pass the result to endSteadyRun.
 */
#include "engine/processors/ParameterRamp.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"

#include <algorithm>
#include <cmath>

namespace engine {

void ParameterRamp::reset() noexcept
{
    for (Point& point : mPoints) {
        point.target = 0.0f;
        point.rampFrames = 0;
    }
    // Equal indices alone make the ring empty, so the times left in the entries are not read
    // before pushPoint overwrites them.
    mWriteIndex = 0;
    mReadIndex = 0;
}

void ParameterRamp::setValue(float value) noexcept
{
    mValue = value;
    mIncrement = 0.0f;
    mFramesLeft = 0;
}

void ParameterRamp::pushPoint(std::int32_t frame, float target, std::int32_t rampFrames) noexcept
{
    std::uint32_t index = mWriteIndex;
    // With the write index at 5 and the read index at 6, 63 points wait and entry 4, the newest,
    // is rewritten. Using the last entry too would make the indices equal, which means empty.
    if (getPendingCount() == RING_SIZE - 1) {
        // Overwriting the oldest point would lose a target nobody has read; the newest is superseded anyway.
        index = (mWriteIndex + RING_SIZE - 1) % RING_SIZE;
        ++mReplacedPoints;
    } else {
        mWriteIndex = (mWriteIndex + 1) % RING_SIZE;
    }
    mPoints[index] = {frame, target, rampFrames};
}

std::int32_t ParameterRamp::nextPointTime(std::int32_t limit) const noexcept
{
    if (isEmpty()) {
        return limit;
    }
    const std::int32_t time = mPoints[mReadIndex].time;
    return time == NO_POINT ? limit : std::min(time, limit);
}

void ParameterRamp::takePoint() noexcept
{
    const Point& point = mPoints[mReadIndex];
    mReadIndex = (mReadIndex + 1) % RING_SIZE;
    startRamp(point.target, point.rampFrames);
}

void ParameterRamp::startRamp(float target, std::int32_t rampFrames) noexcept
{
    // A negative length would divide by zero or run backwards: it jumps as 0 does.
    mFramesLeft = std::max(rampFrames, 0);
    if (mFramesLeft != 0) {
        // From 0 to 1 over 3 frames the step is 0.25, giving 0.25, 0.5 and 0.75.
        mIncrement = (target - mValue) / static_cast<float>(mFramesLeft + 1);
    } else {
        mValue = target;
        mIncrement = 0.0f;
    }
}

void ParameterRamp::produce(float* out, std::int32_t first, std::int32_t end) noexcept
{
    float value = mValue;
    const float increment = mIncrement;
    // With first 10, end 20 and 4 frames left, frames 10 to 13 step and 14 to 19 hold.
    const std::int32_t rampEnd = first + std::clamp(mFramesLeft, 0, std::max(end - first, 0));
    std::int32_t frame = first;
    for (; frame < rampEnd; ++frame) {
        value += increment;
        out[frame] = value;
    }
    std::fill(out + frame, out + std::max(end, frame), value);
    mFramesLeft -= rampEnd - first;
    mValue = value;
}

void ParameterRamp::render(const Context& context, AudioBuffer& out) noexcept
{
    float* samples = out.getSamples();
    if (isIdle()) {
        // Adding 0.0f turns a negative zero into a positive one.
        out.setConstant(0.0f + mValue);
        return;
    }
    out.setStride(out.getChannelCount());
    const auto frames = static_cast<std::int32_t>(context.blockFrames);
    std::int32_t frame = 0;
    while (true) {
        const std::int32_t due = nextPointTime(frames);
        // A point whose time is already past is taken at the current frame, so output is never
        // rewritten.
        const std::int32_t end = std::max(due, frame);
        produce(samples, frame, end);
        frame = end;
        if (due >= frames) {
            return;
        }
        takePoint();
    }
}

bool ParameterRamp::steadyRun(std::int32_t frames, float& start, std::int32_t& rampFrames) const noexcept
{
    if (nextPointTime(frames) < frames) {
        return false;
    }
    // An idle ramp renders a constant and keeps its frames left, as render does.
    const bool idle = isIdle();
    start = idle ? 0.0f + mValue : mValue;
    rampFrames = idle ? 0 : std::clamp(mFramesLeft, 0, std::max(frames, 0));
    return true;
}

void ParameterRamp::endSteadyRun(float value, std::int32_t rampFrames) noexcept
{
    if (!isIdle()) {
        mValue = value;
        mFramesLeft -= rampFrames;
    }
}

void ParameterRamp::advance(std::int32_t frames) noexcept
{
    if ((mFramesLeft == 0 && isEmpty()) || frames <= 0) {
        return;
    }
    std::int32_t frame = 0;
    while (frame < frames) {
        const std::int32_t due = std::max(nextPointTime(frames), frame);
        const std::int32_t span = due - frame;
        // One multiply-add replaces the per-frame steps, counting just the frames the ramp still
        // has.
        mValue = std::fma(mIncrement, static_cast<float>(std::min(span, mFramesLeft)), mValue);
        mFramesLeft = std::max(0, mFramesLeft - span);
        frame = due;
        if (due < frames) {
            takePoint();
        }
    }
}

} // namespace engine
