// engine/sampling/Slice2TimeStrechWorker.h — the worker of "slice": cuts the source at the reader's slice
// boundaries (onsets or a beat grid) and starts each slice at its tempo time with a 10 ms fade-in, played at the
// pitch ratio. A slice that ends before the next is due fades out into silence (tail mode 0) or into a ping-pong
// loop before its end (modes 1 and 2, 5 ms turns); a slice due before the current one ends fades in over it.
// Three heads (slice, tail, incoming) each read at twice the rate through a decimator for ratios of 1.2 and up.
// Built by the factory; used by the engine's tasks only; process allocates nothing.
#pragma once

#include "engine/sampling/BufferingTimeStretchReader.h"
#include "engine/sampling/OversampledHead.h"
#include "engine/sampling/TimeStretchWorker.h"

#include <cstdint>

namespace kst::core {

class Slice2TimeStrechWorker final : public TimeStretchWorker {
public:
    static constexpr std::int32_t MAX_FRAMES = 1024;
    static constexpr std::int32_t RING_FRAMES = 65536;

    /// tailMode 0 silence, 1 a 30 ms loop, 2 half the slice; other values a 5 ms loop.
    Slice2TimeStrechWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                           std::int32_t tailMode) noexcept
        : TimeStretchWorker(channels, sourceRate, engineRate), mTailMode(tailMode)
    {
    }

    void reset() override;
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;

    std::int64_t getLoopStart() const noexcept { return mLoopStart; }
    std::int64_t getLoopEnd() const noexcept { return mLoopEnd; }
    std::int64_t getNextBoundary() const noexcept { return mNextBoundary; }
    /// The oldest frame (whole) the source ring still holds.
    std::int64_t getOldestBufferedFrame() const noexcept { return mReader.mBufferedFrames - RING_FRAMES; }

private:
    /// The slice has reached its end: the tail's loop and the tail head are set up.
    void beginTail(std::int64_t pitchStep, std::int64_t fiveMs, std::int64_t tenMs, double formantFactor);

    BufferingTimeStretchReader<65536> mReader;
    OversampledHead mSlice;
    OversampledHead mTail;
    OversampledHead mIncomingRead;
    std::int64_t mIdealPosition = 0;
    std::int64_t mSliceHead = 0;
    std::int64_t mTailHead = 0;
    std::int64_t mIncomingHead = 0;
    std::int64_t mLoopStart = 0;
    std::int64_t mLoopEnd = 0;
    bool mSliceOversampling = false;
    bool mIncomingOversampling = false;
    bool mNoTail = false;
    float mSliceGain = 1.0f;
    float mIncomingFade = 0.0f;
    std::int64_t mNextBoundary = 0;
    std::int64_t mPreviousBoundary = 0;
    const std::int32_t mTailMode;
    bool mIncoming = false;
    bool mEnding = false;
    bool mTailBackward = false;
};

} // namespace kst::core
