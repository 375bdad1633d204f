// engine/processors/ParameterRamp.h — a parameter that follows scheduled target points within the block:
// each point {frame, target, ramp frames} starts a linear ramp at its frame (a jump for 0 ramp frames). A ramp
// of n frames moves by (target − value) / (n + 1) per frame, so it ends one step short of the target and holds
// there until the next point. The note voice expander keeps one per note expression.
//
// Points wait in a ring of 64 entries, written by the producer (pushPoint) and taken by render or advance, all
// on the audio thread; every pending point is for the current block (its frame below the block's frames), and a
// point at or after the block's end stays queued. Never allocates.
#pragma once

#include <cstdint>

namespace engine {

class AudioBuffer;
struct Context;

class ParameterRamp {
public:
    static constexpr std::uint32_t RING_SIZE = 64;
    /// The time of a ring entry that holds no point; such an entry is never taken.
    static constexpr std::int32_t NO_POINT = -1;

    /// Clears every point's target and ramp length and empties the ring; value, increment and frames left
    /// stay for the owner to set.
    void reset() noexcept;
    /// Sets the value at once, with no ramp running.
    void setValue(float value) noexcept;
    /// Starts a ramp to the target over rampFrames frames from the current value at once, as a point due now
    /// would; 0 (or a negative length) jumps.
    void startRamp(float target, std::int32_t rampFrames) noexcept;
    /// Ends any ramp where it stands and drops the pending points.
    void hold() noexcept
    {
        reset();
        setValue(mValue);
    }
    /// No ramp running and no point pending: render gives a constant.
    bool isIdle() const noexcept { return mIncrement == 0.0f && isEmpty(); }
    /// Queues a point. A full ring (RING_SIZE − 1 pending) keeps its older points and replaces the newest one
    /// by this, so the latest target still lands; the replacement is counted.
    void pushPoint(std::int32_t frame, float target, std::int32_t rampFrames) noexcept;

    /// Writes the context's block frames into the one-channel buffer: constant (stride 0) while nothing moves,
    /// per-sample otherwise.
    void render(const Context& context, AudioBuffer& out) noexcept;
    /// Moves forward by frames without output, taking the points due within them.
    void advance(std::int32_t frames) noexcept;
    /// The block as one run, for an owner that writes it itself, when no point falls due within frames: the
    /// value to start from and the frames that still add the increment (the rest hold), as render would write
    /// them. False, with nothing set, when a point is due.
    bool steadyRun(std::int32_t frames, float& start, std::int32_t& rampFrames) const noexcept;
    /// Where such a run ended: the value after its rampFrames steps.
    void endSteadyRun(float value, std::int32_t rampFrames) noexcept;

    float getValue() const noexcept { return mValue; }
    float getIncrement() const noexcept { return mIncrement; }
    std::int32_t getFramesLeft() const noexcept { return mFramesLeft; }
    std::uint32_t getPendingCount() const noexcept { return (mWriteIndex - mReadIndex) % RING_SIZE; }
    /// Points that replaced a newer pending one because the ring was full.
    std::uint32_t getReplacedPointCount() const noexcept { return mReplacedPoints; }

private:
    struct Point {
        std::int32_t time = NO_POINT;
        float target = 0.0f;
        std::int32_t rampFrames = 0;
    };

    bool isEmpty() const noexcept { return mReadIndex == mWriteIndex; }
    /// The frame of the next point, or limit when there is none or it is not before limit.
    std::int32_t nextPointTime(std::int32_t limit) const noexcept;
    void takePoint() noexcept;
    /// Writes frames [first, end) by the per-frame rule.
    void produce(float* out, std::int32_t first, std::int32_t end) noexcept;

    float mValue = 0.0f;
    float mIncrement = 0.0f;
    std::int32_t mFramesLeft = 0;
    Point mPoints[RING_SIZE];
    std::uint32_t mWriteIndex = 0;
    std::uint32_t mReadIndex = 0;
    std::uint32_t mReplacedPoints = 0;
};

} // namespace engine
