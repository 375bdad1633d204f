// engine/notes/HostTimeFrames.h — the frame of a host-time stamp within a block, exactly as the block's context
// finds it (Context::frameOfHostTime), for loops that place many stamps per block: a multiplication by the
// reciprocal of 10^9 stands in for the division wherever the two cannot truncate to different frames, and the
// context's own division decides the stamps that fall too close to a frame's edge.
#pragma once

#include "engine/graph/Context.h"

#include <cstdint>
#include <limits>

namespace kst::core {

class HostTimeFrames {
public:
    /// The context must outlive this and stay as it is.
    explicit HostTimeFrames(const engine::Context& context) noexcept
        : mContext(context),
          mBlockTime(context.blockTimeNs),
          mSampleRate(context.sampleRate),
          mBlockOffset(context.blockOffset),
          mFrameOffset(context.timestampFrameOffset)
    {
    }

    /// Context::frameOfHostTime(hostTime), to the frame.
    std::int64_t frameOf(std::int64_t hostTime) const noexcept
    {
        const double scaled = static_cast<double>(hostTime - mBlockTime) * mSampleRate;
        const double seconds = scaled * NANOSECOND;
        // Both quotients differ by a few units in their last place; below 10^8 frames that stays far inside
        // EDGE, so a value farther than EDGE from every whole number truncates as the context's does.
        if (seconds > -LIMIT && seconds < LIMIT) {
            const double frames = seconds - mBlockOffset;
            const auto whole = static_cast<std::int64_t>(frames);
            const double fraction = frames - static_cast<double>(whole);
            const double distance = fraction < 0.0 ? -fraction : fraction;
            if (distance > EDGE && distance < 1.0 - EDGE) {
                return whole + mFrameOffset;
            }
        }
        return mContext.frameOfHostTime(hostTime);
    }

    /// A host time at and before which every stamp falls before frame (frameOf below frame); the lowest int64
    /// when the block's timing gives none cheaply. As frameOf never falls when the stamp rises, one exact frame
    /// decides.
    std::int64_t timeBefore(std::int64_t frame) const noexcept
    {
        const std::int64_t time = approximateTime(frame, -1);
        return time != NO_TIME && mContext.frameOfHostTime(time) < frame ? time : NO_TIME;
    }
    /// A host time at and after which every stamp falls at frame or later; the highest int64 when the block's
    /// timing gives none cheaply.
    std::int64_t timeFrom(std::int64_t frame) const noexcept
    {
        const std::int64_t time = approximateTime(frame, 1);
        return time != NO_TIME && mContext.frameOfHostTime(time) >= frame ? time
                                                                            : std::numeric_limits<std::int64_t>::max();
    }

private:
    static constexpr std::int64_t NO_TIME = std::numeric_limits<std::int64_t>::min();
    /// Host times this far from the block's time are left to frameOf, far inside the int64 range.
    static constexpr double TIME_SPAN = 1e17;

    /// The host time at which frame begins, moved by two frames and a microsecond towards side (−1 or 1), as
    /// the truncation toward zero and the rounding of the quotient leave it within a frame; NO_TIME for a rate
    /// that is not positive or a time too far off.
    std::int64_t approximateTime(std::int64_t frame, double side) const noexcept
    {
        if (!(mSampleRate > 0.0)) {
            return NO_TIME;
        }
        const double frameTime = 1e9 / mSampleRate;
        const double offset = (static_cast<double>(frame - mFrameOffset) + mBlockOffset) * frameTime +
                              side * (2.0 * frameTime + 1000.0);
        if (!(offset > -TIME_SPAN && offset < TIME_SPAN)) {
            return NO_TIME;
        }
        return mBlockTime + static_cast<std::int64_t>(offset);
    }

    static constexpr double NANOSECOND = 1e-9;
    static constexpr double LIMIT = 1e8;
    static constexpr double EDGE = 1e-5;

    const engine::Context& mContext;
    // Copies, so that a loop's stores into note buffers, which could be taken for stores to the context, do not
    // make every stamp read the context again.
    const std::int64_t mBlockTime;
    const double mSampleRate;
    const double mBlockOffset;
    const std::int32_t mFrameOffset;
};

} // namespace kst::core
