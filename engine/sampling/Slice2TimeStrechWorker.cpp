#include "engine/sampling/Slice2TimeStrechWorker.h"

#include "engine/sampling/internal/StretchTime.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

constexpr std::int64_t ONE = std::int64_t{1} << 32;
constexpr std::int64_t NONE = INT64_MAX;

} // namespace

void Slice2TimeStrechWorker::reset()
{
    mIdealPosition = mSliceHead = mTailHead = mIncomingHead = 0;
    mSliceGain = 1.0f;
    mIncomingFade = 0.0f;
    mReader.reset();
    mSlice.clear();
    mIncomingRead.clear();
    // A restart begins with a whole first slice: a tail or an incoming slice of the playback before must not carry
    // over (a tail left running would fade the new first slice out), nor its last boundary into the first tail.
    mIncoming = mEnding = mTailBackward = mNoTail = false;
    mPreviousBoundary = 0;
}

void Slice2TimeStrechWorker::beginTail(std::int64_t pitchStep, std::int64_t fiveMs, std::int64_t tenMs,
                                       double formantFactor)
{
    mEnding = mTailBackward = true;
    mLoopEnd = mNextBoundary - tenMs;
    double loop = 0.0;
    switch (mTailMode) {
    case 0: mNoTail = true; break;
    case 1: loop = static_cast<double>(sourceRate * 30 / 1000) * formantFactor * static_cast<double>(ONE); break;
    case 2: loop = static_cast<double>((mLoopEnd - mPreviousBoundary) >> 1) * formantFactor; break;
    default: break;
    }
    if (mTailMode != 0) {
        mNoTail = false;
        // Limited so the sum below cannot overflow; the ring's limit further down is far tighter.
        const std::int64_t back = std::clamp(internal::saturatingFixed(loop), -(std::int64_t{1} << 61),
                                             std::int64_t{1} << 61);
        mLoopStart = mNextBoundary - fiveMs - tenMs - back;
        if (mLoopEnd - mLoopStart < fiveMs) {
            mLoopStart = mLoopEnd - fiveMs;
        }
        // The loop must stay in the ring until the next slice has taken over: by then the incoming head will
        // have pulled up to one more block past the boundary, and both ends are read with the taps and half a
        // step beyond. A longer loop would read frames the ring has overwritten.
        const std::int64_t oldest = mNextBoundary + pitchStep +
                                    (static_cast<std::int64_t>(BufferingTimeStretchReader<65536>::BLOCK + 32 -
                                                               RING_FRAMES)
                                     << 32);
        mLoopStart = std::max(mLoopStart, oldest);
    }
    mTailHead = mLoopEnd;
    mTail.clear();
}

void Slice2TimeStrechWorker::process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames,
                                     std::int64_t sourceStep, std::int64_t, float pitchRatio, float formant)
{
    frames = std::clamp(frames, 0, MAX_FRAMES);
    // 10 and 5 ms of output.
    const std::int64_t g = std::max(engineRate / 100, 1);
    const std::int64_t f = std::max(engineRate / 200, 1);
    const std::int64_t step = internal::saturatingFixed(static_cast<double>(pitchRatio) * 4294967296.0);
    const std::int64_t forward = step >> 1;
    const std::int64_t backward = (-step) >> 1;
    const std::int64_t travel10 = g * step;
    const std::int64_t travel5 = f * step;
    const std::int64_t tenMs = g * ONE;
    const std::int64_t fiveMs = f * ONE;
    const std::int64_t ideal10 = g * sourceStep;
    const double formantFactor = std::exp2(-static_cast<double>(formant) / 12.0);
    const float fadeStep = 1.0f / static_cast<float>(g);
    const float gainStep = 1.0f / static_cast<float>(f);
    const bool oversampling = static_cast<double>(pitchRatio) >= 1.2;
    if (mIdealPosition == 0) {
        // Boundaries within 20 ms of the start are skipped.
        mNextBoundary = reader.getNextSlicePosition(0, 2 * tenMs, 0);
        mSliceOversampling = oversampling;
    }
    alignas(32) float left[MAX_FRAMES];
    alignas(32) float right[MAX_FRAMES];
    for (std::int32_t i = 0; i < frames; ++i) {
        if (!mEnding) {
            if (mNextBoundary != NONE && mSliceHead + travel10 >= mNextBoundary) {
                beginTail(step, fiveMs, tenMs, formantFactor);
            }
        } else if (mTailBackward) {
            if (!mNoTail && mTailHead - travel5 <= mLoopStart) {
                mTailBackward = false;
                mSliceHead = mLoopStart;
                mSlice.clear();
            }
        } else if (!mNoTail && mSliceHead + travel5 >= mLoopEnd) {
            mTailBackward = true;
            mTailHead = mLoopEnd;
            mTail.clear();
        }

        float mixLeft = 0.0f;
        float mixRight = 0.0f;
        if (mIncoming) {
            mIncomingFade += fadeStep;
            if (mIncomingFade >= 1.0f) {
                // The incoming slice takes over where it is, with its decimator's state.
                mIncoming = false;
                mSliceGain = 1.0f;
                mIncomingFade = 0.0f;
                mSliceHead = mIncomingHead;
                mSliceOversampling = mIncomingOversampling;
                mSlice = mIncomingRead;
                mEnding = mTailBackward = mNoTail = false;
            }
            float l;
            float r;
            mIncomingRead.read(mReader, reader, mIncomingHead, forward, mIncomingOversampling, l, r);
            mixLeft = mIncomingFade * l;
            mixRight = mIncomingFade * r;
            mIncomingHead += step;
        }

        mSliceGain = mTailBackward || mNoTail ? std::max(mSliceGain - gainStep, 0.0f)
                                              : std::min(mSliceGain + gainStep, 1.0f);
        const float through = 1.0f - mIncomingFade;
        if (mSliceGain > 0.0f) {
            float l;
            float r;
            mSlice.read(mReader, reader, mSliceHead, forward, mSliceOversampling, l, r);
            mixLeft += through * mSliceGain * l;
            mixRight += through * mSliceGain * r;
            mSliceHead += step;
        }
        if (mSliceGain < 1.0f && !mNoTail) {
            float l;
            float r;
            mTail.read(mReader, reader, mTailHead, backward, mSliceOversampling, l, r);
            mixLeft += (1.0f - mSliceGain) * through * l;
            mixRight += (1.0f - mSliceGain) * through * r;
            mTailHead -= step;
        }

        mIdealPosition += sourceStep;
        if (mNextBoundary != NONE && mIdealPosition + ideal10 >= mNextBoundary) {
            // The next slice fades in so that it passes its boundary as the fade completes.
            mIncoming = true;
            mIncomingFade = 0.0f;
            mIncomingHead = mNextBoundary - travel10;
            mIncomingOversampling = oversampling;
            mIncomingRead.clear();
            mPreviousBoundary = mNextBoundary;
            mNextBoundary = reader.getNextSlicePosition(mIdealPosition, mPreviousBoundary, i);
        }
        left[i] = mixLeft;
        right[i] = mixRight;
    }
    output.writeFrames(frames, left, right);
}

} // namespace kst::core
