// engine/sampling/MK2TimeStretchWorker.h — the envelope-following worker of "stretch_subbands_24": every one of
// the reader's 24 bands has its own read head that runs at the pitch ratio and, once it has drifted too far from
// the tempo's ideal position, jumps back towards it at a rising zero crossing of the band, landing on the
// best-matching nearby point under a raised-cosine crossfade. Each band's unit-level fine structure is scaled by
// the band's envelope at the ideal position, so the loudness contour keeps the tempo while the waveform keeps the
// pitch. At transients (onsets or a beat grid) the idle heads are re-placed to pass the transient on time. The
// one-channel form plays mono; the two-channel form moves both channels with shared heads. Built by the factory
// in the engine's restart task; used by the engine's tasks only; process allocates nothing and takes no lock.
#pragma once

#include "engine/sampling/SubbandEnvelopeFollowingTimeStretchReader.h"
#include "engine/sampling/TimeStretchWorker.h"

#include <cstdint>

namespace kst::core {

template <std::int32_t BANDS, std::int32_t CHANNELS>
class MK2TimeStretchWorker final : public TimeStretchWorker {
public:
    using Reader = SubbandEnvelopeFollowingTimeStretchReader<BANDS, CHANNELS>;
    static constexpr std::int32_t MAX_FRAMES = 1024;
    /// A head further than this from the ideal position is put back on it without waiting for a zero
    /// crossing: the rings would no longer hold both places.
    static constexpr std::int64_t MAX_DRIFT_FRAMES = 16384;

    /// Where a band's head last landed, for the worker's checks.
    struct Jump {
        std::int64_t count = 0;
        /// Whole frames: the old head and the matched frame (the new head plus half the fade).
        std::int64_t from = 0;
        std::int64_t landing = 0;
    };

    /// "uhd_filterlen" and "uhd_fade_time" are taken as they are now. Throws std::bad_alloc.
    MK2TimeStretchWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                         std::int32_t transientMode, std::int32_t grainSize);

    void reset() override;
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;

    /// The drift (32.32) beyond which a band's head looks for a place to jump.
    static std::int64_t driftThreshold(std::int32_t band, std::int32_t grainSize, std::int32_t sourceRate) noexcept;

    const Reader& getReader() const noexcept { return mReader; }
    std::int64_t getBandPosition(std::int32_t band) const noexcept { return mBandPositions[band]; }
    std::int64_t getIdealPosition() const noexcept { return mIdealPosition; }
    std::int32_t getFadeFrames(std::int32_t band) const noexcept { return mFadeFrames[band]; }
    std::int64_t getDriftThreshold(std::int32_t band) const noexcept { return mThresholds[band]; }
    std::int32_t getFadeRemaining(std::int32_t band) const noexcept { return mBandFadeRemaining[band]; }
    const Jump& getLastJump(std::int32_t band) const noexcept { return mJumps[band]; }
    std::int64_t getTransientCount() const noexcept { return mTransients; }

private:
    /// The band at unit level at a 32.32 position, linearly interpolated, per channel.
    void readNormalised(std::int64_t position, std::int32_t band, float* values) const noexcept;
    /// Puts band's head, which has drifted by drift (32.32), on the frame near the ideal position that best
    /// continues the band as it is at the head's zero crossing halfway into the fade.
    void searchJump(TimeStretchReader& reader, std::int32_t band, std::int64_t drift);

    Reader mReader;
    std::int64_t mBandPositions[BANDS] = {};
    std::int64_t mBandFadePositions[BANDS] = {};
    std::int32_t mBandFadeRemaining[BANDS] = {};
    std::int32_t mBandFadeLength[BANDS] = {};
    std::int64_t mIdealPosition = 0;
    const std::int32_t mTransientMode;
    const std::int32_t mGrainSize;
    std::int64_t mNextTransient = INT64_MAX;
    std::int32_t mFadeFrames[BANDS];
    std::int64_t mThresholds[BANDS];
    Jump mJumps[BANDS];
    std::int64_t mTransients = 0;
};

extern template class MK2TimeStretchWorker<24, 1>;
extern template class MK2TimeStretchWorker<24, 2>;

} // namespace kst::core
