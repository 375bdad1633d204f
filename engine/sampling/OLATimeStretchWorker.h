// engine/sampling/OLATimeStretchWorker.h — the worker of "cyclic" and "stretch_next": two read heads at the pitch
// ratio crossfade without pause around the tempo's ideal position. Each fade lasts as long as the heads take to
// drift one reference period (by grain size, scaled by the formant) from the ideal position, and the head placed
// for it meets the ideal position as its fade-in ends. Each head reads at twice the rate through its own
// decimator when the ratio is 1.2 or more as it is placed. Built by the factory; used by the engine's tasks only;
// process allocates nothing.
#pragma once

#include "engine/sampling/BufferingTimeStretchReader.h"
#include "engine/sampling/OversampledHead.h"
#include "engine/sampling/TimeStretchWorker.h"

#include <cstdint>

namespace kst::core {

class OLATimeStretchWorker final : public TimeStretchWorker {
public:
    static constexpr std::int32_t MAX_FRAMES = 1024;
    static constexpr std::int32_t SHORTEST_FADE = 8;
    static constexpr std::int32_t LONGEST_FADE = 8000;

    OLATimeStretchWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                         std::int32_t grainSize) noexcept
        : TimeStretchWorker(channels, sourceRate, engineRate), mGrainSize(grainSize)
    {
    }

    void reset() override;
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;

    /// The reference period of a grain size, 32.32 seconds.
    static std::int64_t periodOf(std::int32_t grainSize) noexcept;
    /// Frames of a fade over which heads drifting drift frames per frame move one period (32.32 seconds) at
    /// sourceRate: the quotient limited to 8..8000, a quotient that is not a number taken as the longest.
    static std::int32_t fadeLengthFor(std::int64_t period, std::int32_t sourceRate, double drift) noexcept;

    std::int32_t getFadeLength() const noexcept { return mFadeLength; }
    std::int64_t getHeadPosition(std::int32_t head) const noexcept { return mHeadPositions[head & 1]; }
    bool isHeadOversampling(std::int32_t head) const noexcept { return mHeadOversampling[head & 1]; }

private:
    BufferingTimeStretchReader<65536> mReader;
    std::int64_t mHeadPositions[2] = {};
    std::int64_t mIdealPosition = 0;
    bool mHeadOversampling[2] = {};
    OversampledHead mHeads[2];
    std::int32_t mFadeCount = 0;
    std::int32_t mFadeLength = 0;
    float mFadeStep = 0.0f;
    std::int32_t mActiveHead = 0;
    const std::int32_t mGrainSize;
};

} // namespace kst::core
