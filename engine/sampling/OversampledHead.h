// engine/sampling/OversampledHead.h — a read head of the workers that read the source at a rate of their own (the
// interpolating, cyclic and slice workers): its halfband decimator and the last pair it was fed, and the stereo
// value at a 32.32 position, read directly or, on the 2x path, as two reads half a step apart halved by the
// decimator. Used by one task at a time.
#pragma once

#include "engine/sampling/BufferingTimeStretchReader.h"
#include "engine/sampling/HalfbandDecimator.h"

#include <cstdint>

namespace kst::core {

struct OversampledHead {
    /// Zeroes the decimator and the previous pair, as when the head is placed afresh.
    void clear() noexcept
    {
        decimator.reset();
        for (float& value : previousPair) {
            value = 0.0f;
        }
    }

    /// The head's value at position; halfStep (toward where the head moves) is the second read's offset on the
    /// 2x path. A negative position reads silence.
    template <std::int32_t N>
    void read(BufferingTimeStretchReader<N>& buffer, TimeStretchReader& source, std::int64_t position,
              std::int64_t halfStep, bool oversampling, float& left, float& right)
    {
        const auto at = [&](std::int64_t p, float& l, float& r) {
            if (p < 0) {
                l = r = 0.0f;
                return;
            }
            l = buffer.readInterpolated(source, p, 0);
            r = buffer.readInterpolated(source, p, 1);
        };
        if (!oversampling) {
            at(position, left, right);
            return;
        }
        float aLeft;
        float aRight;
        float bLeft;
        float bRight;
        at(position, aLeft, aRight);
        at(position + halfStep, bLeft, bRight);
        float lanes[4] = {aLeft, aRight, previousPair[2], previousPair[3]};
        previousPair[0] = aLeft;
        previousPair[1] = aRight;
        previousPair[2] = bLeft;
        previousPair[3] = bRight;
        decimator.process(lanes);
        left = (lanes[0] + lanes[2]) * 0.5f;
        right = (lanes[1] + lanes[3]) * 0.5f;
    }

    HalfbandDecimator decimator;
    float previousPair[4] = {};
};

} // namespace kst::core
