// engine/sampling/tests/ScriptedReader.h — a time-stretch reader over frames given by a function of the frame and
// the channel, for the workers' tests: reads can be made to fail from a position on or at one numbered read, and
// its slice positions are a list of whole frames. Reading allocates nothing.
#pragma once

#include "engine/sampling/TimeStretchWorker.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kst::core {

class ScriptedReader final : public TimeStretchReader {
public:
    using Source = std::function<float(std::int64_t, std::int32_t)>;
    static constexpr std::int32_t MAX_READ = 32768;

    explicit ScriptedReader(Source source) : mSource(std::move(source)), mLeft(MAX_READ), mRight(MAX_READ) {}

    bool read(std::int32_t frames, const float*& left, const float*& right) override
    {
        ++reads;
        if ((mFailFrom >= 0 && mPosition >= mFailFrom) || reads == failingRead) {
            return false;
        }
        frames = std::min(frames, MAX_READ);
        for (std::int32_t i = 0; i < frames; ++i) {
            mLeft[static_cast<std::size_t>(i)] = mSource(mPosition + i, 0);
            mRight[static_cast<std::size_t>(i)] = mSource(mPosition + i, 1);
        }
        left = mLeft.data();
        right = mRight.data();
        mPosition += frames;
        return true;
    }
    /// The first listed slice after current's whole frame.
    std::int64_t getNextSlicePosition(std::int64_t, std::int64_t current, std::int32_t) override
    {
        for (const std::int64_t slice : slices) {
            if (slice > (current >> 32)) {
                return slice << 32;
            }
        }
        return INT64_MAX;
    }
    void skip(std::int64_t frames) override { mPosition += frames; }

    /// Reads from this source frame on fail; −1: none.
    std::int64_t mFailFrom = -1;
    /// Reads so far, and the number of the read (from 1) that fails.
    std::int64_t reads = 0;
    std::int64_t failingRead = -1;
    std::vector<std::int64_t> slices;

private:
    Source mSource;
    std::int64_t mPosition = 0;
    std::vector<float> mLeft;
    std::vector<float> mRight;
};

} // namespace kst::core
