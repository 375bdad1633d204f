// A worker's source for the tests of the multi-head workers: two channels of frames made up front (0 past their
// end), read in the blocks the workers pull, with the slice boundaries of the engine's own reader (its onsets or
// its beat grid) so that the workers meet the boundaries they get in the engine.
#pragma once

#include "engine/sampling/TimeStretchEngine.h"

#include <cstdint>
#include <vector>

namespace kst::core::testing {

class StretchSourceReader final : public TimeStretchReader {
public:
    StretchSourceReader(std::vector<float> left, std::vector<float> right)
        : mChannels{std::move(left), std::move(right)}
    {
    }
    explicit StretchSourceReader(const std::vector<float>& both) : StretchSourceReader(both, both) {}

    bool read(std::int32_t frames, const float*& left, const float*& right) override
    {
        for (std::int32_t c = 0; c < 2; ++c) {
            mBlocks[c].assign(static_cast<std::size_t>(frames), 0.0f);
            for (std::int32_t i = 0; i < frames; ++i) {
                const std::int64_t j = position + i;
                if (j < static_cast<std::int64_t>(mChannels[c].size())) {
                    mBlocks[c][static_cast<std::size_t>(i)] = mChannels[c][static_cast<std::size_t>(j)];
                }
            }
        }
        left = mBlocks[0].data();
        right = mBlocks[1].data();
        position += frames;
        return true;
    }
    std::int64_t getNextSlicePosition(std::int64_t origin, std::int64_t current, std::int32_t frameOffset) override
    {
        return slices.getNextSlicePosition(origin, current, frameOffset);
    }
    void skip(std::int64_t frames) override { position += frames; }

    /// Onsets (whole source frames), grid and steps as the engine's reader holds them.
    AbstractTimeStretchEngine::Reader slices;
    std::int64_t position = 0;

private:
    std::vector<float> mChannels[2];
    std::vector<float> mBlocks[2];
};

/// frames frames rising by slope a frame from 0, so that a value tells the frame it was read from.
inline std::vector<float> rampFrames(std::int32_t frames, float slope)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (std::size_t j = 0; j < out.size(); ++j) {
        out[j] = static_cast<float>(j) * slope;
    }
    return out;
}

/// Renders frames through worker in spans of span frames into a ring of its own; the stereo frames, in order.
template <typename Worker>
std::vector<float> renderStereo(Worker& worker, TimeStretchReader& reader, std::int32_t frames,
                                std::int64_t sourceStep, float pitchRatio, float formant = 0.0f,
                                std::int32_t span = 512)
{
    std::vector<float> ring(4096);
    std::vector<float> out;
    out.reserve(2 * static_cast<std::size_t>(frames));
    TimeStretchOutput output{4096, 0, ring.data()};
    for (std::int32_t done = 0; done < frames; done += span) {
        const std::int32_t n = std::min(span, frames - done);
        const std::int32_t first = output.writeIndex;
        worker.process(reader, output, n, sourceStep, 0, pitchRatio, formant);
        for (std::int32_t i = 0; i < 2 * n; ++i) {
            out.push_back(ring[static_cast<std::size_t>((first + i) & 4095)]);
        }
    }
    return out;
}

} // namespace kst::core::testing
