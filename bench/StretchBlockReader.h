// bench/StretchBlockReader.h — a time-stretch worker's source for the benchmarks: hands out blocks of frames
// straight from a table (the left channel at 0, the right at 65536, each 65536 + 2048 frames long), as the
// engine's reader hands out a stream block's frames, so that the workers' own work is what is measured.
#pragma once

#include "engine/sampling/TimeStretchWorker.h"

#include <cstdint>
#include <vector>

namespace bench {

class StretchBlockReader final : public kst::core::TimeStretchReader {
public:
    explicit StretchBlockReader(const std::vector<float>& frames) : mFrames(frames) {}

    /// frames at most 2048.
    bool read(std::int32_t frames, const float*& left, const float*& right) override
    {
        const std::size_t first = static_cast<std::size_t>(mPosition % 65536);
        left = mFrames.data() + first;
        right = mFrames.data() + 65536 + first;
        mPosition += frames;
        return true;
    }
    std::int64_t getNextSlicePosition(std::int64_t, std::int64_t, std::int32_t) override { return INT64_MAX; }
    void skip(std::int64_t frames) override { mPosition += frames; }

private:
    const std::vector<float>& mFrames;
    std::int64_t mPosition = 0;
};

} // namespace bench
