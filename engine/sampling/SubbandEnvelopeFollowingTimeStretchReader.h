// engine/sampling/SubbandEnvelopeFollowingTimeStretchReader.h — the source buffer of the envelope-following
// worker: it splits each channel into BANDS zero-phase bands (a linear-phase FFT filter bank, 4,096 frames a
// step), follows each band's amplitude envelope (the magnitude of the band and its scaled derivative, smoothed by
// two running means of a band-dependent length L) and keeps the band divided by its envelope, its fine structure
// at unit level. The envelope is late by about L frames, so the normalised frame n − L is written with the
// envelope of frame n, and a reader of the envelope at frame j looks at j + L. All rings hold 65,536 frames and
// are part of the object (tens of megabytes); owned by value by its worker, used only by the engine's tasks;
// nothing here allocates after construction.
#pragma once

#include "engine/sampling/BufferingTimeStretchReader.h"

#include "engine/dsp/FftSetup.h"

#include <cstdint>
#include <memory>

namespace engine {
class SampleDelay;
}

namespace kst::core {

template <std::int32_t BANDS, std::int32_t CHANNELS>
class SubbandEnvelopeFollowingTimeStretchReader : public BufferingTimeStretchReader<65536>,
                                                  public BandSplitShape<4097, 13> {
    static_assert(BANDS == 24 && (CHANNELS == 1 || CHANNELS == 2), "the band table has 24 bands");

public:
    /// The running means' delay lines; the longest envelope.
    static constexpr std::int32_t MAX_ENVELOPE_FRAMES = 16384;
    /// Upper band edges in Hz; a band's crossover is half its edge.
    static constexpr float EDGES[BANDS] = {100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270, 1480, 1720,
                                           2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 20000};

    /// Band centre c_t = (e_t + 20) / 2 in Hz.
    static float bandCentre(std::int32_t band) noexcept { return (EDGES[band] + 20.0f) * 0.5f; }
    /// The envelope length of a band: at least sourceRate / 100 frames (/ 200 for hard transients), else about
    /// one period of the band's centre times lengthFactor; at most MAX_ENVELOPE_FRAMES.
    static std::int32_t envelopeFrames(std::int32_t band, std::int32_t sourceRate, std::int32_t transientMode,
                                       double lengthFactor) noexcept;

    /// For a source at sourceRate; the envelope lengths take the process-wide length factor as it is now. Throws
    /// std::bad_alloc.
    SubbandEnvelopeFollowingTimeStretchReader(std::int32_t sourceRate, std::int32_t transientMode);
    ~SubbandEnvelopeFollowingTimeStretchReader() override;

    /// Playback restarts: nothing buffered or analysed. The envelope followers keep their state.
    void restart() noexcept
    {
        mBufferedFrames = 0;
        mAnalysisPosition = 0;
    }

    /// One analysis step: HOP more frames of every band, envelope and normalised value. Frames the source
    /// cannot deliver are analysed as silence.
    void analyse(TimeStretchReader& source);
    /// Analyses until every frame below frame has been analysed.
    void analyseUntil(TimeStretchReader& source, std::int64_t frame)
    {
        while (mAnalysisPosition < frame) {
            analyse(source);
        }
    }

    /// The band at unit level at whole frame j (0 before frame 0).
    float normalised(std::int32_t channel, std::int64_t j, std::int32_t band) const noexcept
    {
        return j < 0 ? 0.0f : mNormalised[channel][j & (RING - 1)][band];
    }
    /// The envelope as it was followed at frame j (0 before frame 0); it describes about frame j − L.
    float envelope(std::int32_t channel, std::int64_t j, std::int32_t band) const noexcept
    {
        return j < 0 ? 0.0f : mEnvelope[channel][j & (RING - 1)][band];
    }
    /// The two channels' normalised values added (two-channel form; the normalised value otherwise).
    float normalisedSum(std::int64_t j, std::int32_t band) const noexcept
    {
        if constexpr (CHANNELS == 2) {
            return j < 0 ? 0.0f : mSum[j & (RING - 1)][band];
        } else {
            return normalised(0, j, band);
        }
    }
    /// The band signal at frame j (0 before frame 0).
    float bandFrame(std::int32_t channel, std::int32_t band, std::int64_t j) const noexcept
    {
        return j < 0 ? 0.0f : mBandRings[channel][band][j & (RING - 1)];
    }

    std::int32_t getEnvelopeFrames(std::int32_t band) const noexcept { return mLengths[band]; }
    std::int32_t getMaxEnvelopeFrames() const noexcept { return mMaxLength; }
    float getDerivativeScale(std::int32_t band) const noexcept { return mDerivativeScales[band]; }
    std::int64_t getAnalysisPosition() const noexcept { return mAnalysisPosition; }
    const engine::FftSetup& getFilterBank() const noexcept { return mFilterBank; }

private:
    /// A moving average of a band's length: the delay line gives the value that leaves the window.
    struct RunningMean {
        std::unique_ptr<engine::SampleDelay> delay;
        float sum = 0.0f;
    };

    void followEnvelopes(std::int32_t channel);

    /// First source frame not yet analysed; a multiple of HOP.
    std::int64_t mAnalysisPosition = 0;
    engine::FftSetup mFilterBank;
    std::int32_t mLengths[BANDS];
    float mMeanScales[BANDS];
    float mDerivativeScales[BANDS];
    std::int32_t mMaxLength = 0;
    float mPrevious[CHANNELS][BANDS] = {};
    RunningMean mMeans[CHANNELS][BANDS][2];
    alignas(32) float mBandRings[CHANNELS][BANDS][RING] = {};
    alignas(32) float mEnvelope[CHANNELS][RING][BANDS] = {};
    alignas(32) float mNormalised[CHANNELS][RING][BANDS] = {};
    alignas(32) float mSum[CHANNELS == 2 ? RING : 1][BANDS] = {};
};

extern template class SubbandEnvelopeFollowingTimeStretchReader<24, 1>;
extern template class SubbandEnvelopeFollowingTimeStretchReader<24, 2>;

} // namespace kst::core
