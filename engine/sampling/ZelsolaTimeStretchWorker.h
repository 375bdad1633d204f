// engine/sampling/ZelsolaTimeStretchWorker.h — the grain worker of "stretch" and "stretch_subbands": a synchronised
// overlap-add stretcher. It plays the source in grains read at the pitch ratio, starts a new grain every grain
// length at the source position the tempo has reached, shifts each new grain back by up to 30 ms where it best
// continues the grain before (per band, over four bands, in "stretch_subbands") and crossfades the two with a
// raised cosine. Onsets, from the onset list or a beat grid, restart a grain just before the attack so it plays
// once and unsmeared. Two voices alternate grains. Built by the factory in the engine's restart task; used by the
// engine's tasks only; process allocates nothing and takes no lock.
#pragma once

#include "engine/sampling/HalfbandDecimator.h"
#include "engine/sampling/SubbandTimeStretchReader.h"
#include "engine/sampling/TimeStretchWorker.h"

#include "engine/dsp/AlignedArray.h"

#include <cstdint>

namespace kst::core {

class ZELSOLA final : public TimeStretchWorker {
public:
    static constexpr std::int32_t MAX_FRAMES = 16384;
    static constexpr std::int32_t SEARCH_VALUES = 1024;
    /// The frames a search compares per lag.
    static constexpr std::int32_t SEARCH_SPAN = 512;
    static constexpr std::int64_t UNLIMITED = (std::int64_t{1} << 62) - 1;

    /// One grain player.
    struct Voice {
        /// Crossfade progress 0..F: up per frame while fading in, down per frame while fading out.
        std::int32_t fadeCounter = 0;
        /// Output frames until the fade-out starts; 0 on its first frame, negative after.
        std::int32_t remaining = 0;
        std::int32_t bandCount = 1;
        std::int32_t channels = 1;
        /// false: the grain renders silence.
        bool audible = true;
        /// Per band, source frames added to the read position (0 or negative).
        std::int32_t offset[4] = {};
        /// 32.32 source frames from the playback start.
        std::int64_t position = 0;
        std::int64_t step = 0;
        bool active = false;
        /// Whole source frame by which the voice must have faded out.
        std::int64_t endLimit = UNLIMITED;
        bool oversampling = false;
        float mPreviousPair[4] = {};
        HalfbandDecimator mDecimator;
    };

    /// warpMode 3 is "stretch_subbands"; any other plays one band. Throws std::bad_alloc.
    ZELSOLA(std::int32_t warpMode, std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
            std::int32_t transientMode, bool onsetGrainsOnly, std::int32_t grainSize);

    void reset() override;
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;

    const Voice& getVoice(std::int32_t index) const noexcept { return mGrainVoices[index]; }
    Voice& getVoice(std::int32_t index) noexcept { return mGrainVoices[index]; }
    std::int32_t getCrossfadeLength() const noexcept { return mCrossfadeLength; }
    std::int32_t getCurrentVoice() const noexcept { return mCurrentVoice; }
    std::int32_t getGrainCountdown() const noexcept { return mGrainCountdown; }
    std::int32_t getBandRange(std::int32_t band) const noexcept { return mBandRange[band]; }
    std::int32_t getSingleBandRange() const noexcept { return mSingleBandRange; }
    std::int32_t getDecimationShift() const noexcept { return mDecimationShift; }
    std::int64_t getSourcePosition() const noexcept { return mSourcePosition; }
    std::int64_t getLastOnsetStart() const noexcept { return mLastOnsetStart; }
    /// The alignment search's measure: of the segments of window + SEARCH_SPAN source frames from start − window
    /// and from older − window (band band's rings in sub-band mode, else the plain rings), decimated, the lag in
    /// decimated frames at which the older one best continues, scanning until a lag matches within a
    /// ten-thousandth of the newer one's energy.
    std::int32_t bestAlignmentLag(TimeStretchReader& reader, std::int32_t band, std::int64_t start,
                                  std::int64_t older, std::int64_t window);
    /// The grain length of the next grain start at the current settings.
    std::int32_t grainLength(bool onset) const noexcept;
    SubbandTimeStretchReader& getReader() noexcept { return mReader; }
    /// Sets a voice's fade length for rendering it outside process (a grain start does this itself).
    void setCrossfadeLength(std::int32_t frames) noexcept { mCrossfadeLength = frames; }

private:
    void startGrain(float pitchRatio);
    void searchAlignment(Voice& grain, const Voice& previous, std::int32_t band, std::int64_t start, bool onset);
    /// The segment of length frames from first on, decimated by 2^shift into out (the mid signal for stereo).
    void decimatedSegment(TimeStretchReader& reader, std::int32_t band, std::int64_t first, std::int32_t length,
                          float* out);
    void limitRanges() noexcept;
    /// The longest search window whose segment fits the local arrays and, decimated, the search arrays.
    std::int32_t longestRange() const noexcept
    {
        return (MAX_FRAMES < (SEARCH_VALUES << mDecimationShift) ? MAX_FRAMES : SEARCH_VALUES << mDecimationShift) -
               SEARCH_SPAN;
    }

    Voice mGrainVoices[2];
    std::int32_t mSingleBandRange = 0;
    std::int64_t mSourcePosition = 0;
    std::int64_t mLastOnsetStart = 0;
    std::int32_t mGrainCountdown = 0;
    bool mOnsetPending = true;
    std::int32_t mOnsetLead = 0;
    bool mFirstGrain = false;
    std::int32_t mDecimationShift = 2;
    double mEngineRateD = 0.0;
    double mSourceRateD = 0.0;
    std::int32_t mCrossfadeLength = 0;
    std::int32_t mBandRange[4] = {};
    std::int32_t mCurrentVoice = 0;
    const bool mSubbands;
    const std::int32_t mTransientMode;
    const bool mOnsetGrainsOnly;
    std::int32_t mForcedCountdown = -1;
    engine::AlignedArray<float> mSearchNew;
    engine::AlignedArray<float> mSearchOld;
    const std::int32_t mGrainSize;
    std::int64_t mNextOnset = INT64_MAX;
    SubbandTimeStretchReader mReader;
    /// The reader of the current process call, for the search's segments.
    TimeStretchReader* mSource = nullptr;
    alignas(32) float mLeft[MAX_FRAMES] = {};
    alignas(32) float mRight[MAX_FRAMES] = {};
};

/// Renders up to frames output frames of voice into left and right, writing or (accumulate) adding; frames after
/// the voice's fade-out are zeroed when writing and left alone when adding.
void renderGrain(ZELSOLA::Voice& voice, TimeStretchReader& reader, ZELSOLA& worker, float* left, float* right,
                 std::int32_t frames, bool accumulate);

} // namespace kst::core
