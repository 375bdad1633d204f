#include "platform/elastique/CElastiqueProV3If.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace platform {

namespace {

using RubberBand::RubberBandStretcher;

// The stretcher is driven from one task thread at a time, so it must not start threads of its own.
constexpr RubberBandStretcher::Options COMMON = RubberBandStretcher::OptionProcessRealTime |
                                                RubberBandStretcher::OptionThreadingNever |
                                                RubberBandStretcher::OptionChannelsTogether;

// Type 0 pro and 3 solo use the finer engine, the only one that moves the spectral envelope on its own; the
// standard and eco types the faster one, eco with the shorter window and the cheaper pitch shifter.
constexpr RubberBandStretcher::Options TYPE_OPTIONS[] = {
    COMMON | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionPitchHighQuality,
    COMMON | RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionTransientsMixed |
        RubberBandStretcher::OptionPitchHighQuality,
    COMMON | RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionWindowShort |
        RubberBandStretcher::OptionPitchHighSpeed,
    COMMON | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort |
        RubberBandStretcher::OptionPitchHighConsistency,
};
constexpr std::int32_t TYPE_COUNT = 4;
constexpr std::int32_t PRO = 0;

// Beyond this the stretcher's buffers grow without bound; callers hold above it.
constexpr double MAX_STRETCH = 100.0;
constexpr double MAX_PITCH = 8.0;
// Room for the input that the finer engine takes before its first output, so that the first call has output.
constexpr std::size_t START_ROOM = 16384;

class RubberBandInstance final : public CElastiqueProV3If {
public:
    RubberBandInstance(std::int32_t maxFramesPerCall, std::int32_t channels, std::int32_t type, float sampleRate,
                       float minCombinedFactor)
        : mStretcher(static_cast<std::size_t>(std::lround(sampleRate)), static_cast<std::size_t>(channels),
                     TYPE_OPTIONS[type]),
          mChannels(channels),
          mType(type),
          mMaxFrames(maxFramesPerCall),
          mMinCombined(minCombinedFactor),
          // The most input one call can bring: the output of a call at the smallest stretch.
          mMaxInput(static_cast<std::int32_t>(std::ceil(maxFramesPerCall / minCombinedFactor))),
          mScratch(static_cast<std::size_t>(channels),
                   std::vector<float>(static_cast<std::size_t>(std::max(mMaxInput, maxFramesPerCall)), 0.0f)),
          mPending(static_cast<std::size_t>(channels),
                   std::vector<float>(2 * static_cast<std::size_t>(mMaxInput) + START_ROOM))
    {
        mStretcher.setMaxProcessSize(static_cast<std::size_t>(mMaxInput));
        startClean();
        mReserve = std::min(std::max(2 * static_cast<std::int32_t>(mStretcher.getSamplesRequired()), 2048), mMaxInput / 2);
    }

    std::int32_t process(const float* const* input, std::int32_t inputFrames, float* const* output) override
    {
        if (inputFrames != mNeeded || inputFrames < 0) {
            return -1;
        }
        for (std::int32_t c = 0; c < mChannels; ++c) {
            std::copy_n(input[c], inputFrames, mPending[c].data() + mPendingFrames);
        }
        mPendingFrames += inputFrames;
        mNeeded = 0;
        feedUntil(mRequested);
        if (mDropping > 0 || mStretcher.available() < mRequested) {
            return 1;
        }
        mStretcher.retrieve(output, static_cast<std::size_t>(mRequested));
        mConsumed += mRequested / mStretcher.getTimeRatio();
        return 0;
    }

    std::int32_t framesNeeded(std::int32_t outputFrames) override
    {
        mRequested = std::clamp(outputFrames, 0, mMaxFrames);
        // Output still to come from what is already here: what the stretcher holds and the waiting input at the
        // current ratio. The stretcher works in whole hops, so a reserve of waiting input beyond that keeps every
        // call's output ready while the demand stays smooth, one call's worth at the ratio.
        const double ratio = mStretcher.getTimeRatio();
        const double ahead = std::max(mStretcher.available(), 0) - mDropping + mPendingFrames * ratio;
        const double wanted = mRequested + mReserve * ratio - ahead;
        const auto room = static_cast<std::int32_t>(mPending[0].size()) - mPendingFrames;
        mNeeded = std::clamp(static_cast<std::int32_t>(std::ceil(wanted / ratio)), 0, room);
        return mNeeded;
    }

    void setStretchPitch(float stretch, float& pitch, bool fast) override
    {
        static_cast<void>(fast);
        const double ratio = std::clamp(std::isfinite(stretch) ? static_cast<double>(stretch) : MAX_STRETCH,
                                        static_cast<double>(mMinCombined), MAX_STRETCH);
        double scale = std::isfinite(pitch) && pitch > 0.0f ? static_cast<double>(pitch) : 1.0;
        scale = std::clamp(scale, mMinCombined / ratio, MAX_PITCH);
        pitch = static_cast<float>(scale);
        mStretcher.setTimeRatio(ratio);
        mStretcher.setPitchScale(scale);
    }

    void setEnvelopeFactor(float factor) override
    {
        if (std::isfinite(factor) && factor > 0.0f) {
            mStretcher.setFormantScale(factor);
        }
    }

    void setEnvelopeOrder(std::int32_t order) override
    {
        if (mType == PRO) {
            mEnvelopeOrder = order;
        }
    }

    void reset() override
    {
        mStretcher.reset();
        startClean();
    }

    void initialMode(std::int32_t mode) override { mMode = mode; }

    std::int64_t inputConsumed() const override { return static_cast<std::int64_t>(std::llround(mConsumed)); }

    void hold(bool hold, bool fade) override
    {
        static_cast<void>(hold);
        static_cast<void>(fade);
    }

private:
    // The stretcher's own start: padded with silence so that the first input frame is treated as a whole
    // window's, and its delay dropped from the output so that output frame 0 is input frame 0.
    void startClean()
    {
        mConsumed = 0.0;
        mPendingFrames = 0;
        mNeeded = 0;
        mRequested = 0;
        const float* silence[2] = {mScratch[0].data(), mChannels > 1 ? mScratch[1].data() : nullptr};
        std::fill(mScratch[0].begin(), mScratch[0].end(), 0.0f);
        if (mChannels > 1) {
            std::fill(mScratch[1].begin(), mScratch[1].end(), 0.0f);
        }
        for (std::size_t pad = mStretcher.getPreferredStartPad(); pad > 0;) {
            const std::size_t piece = std::min(pad, static_cast<std::size_t>(mMaxInput));
            mStretcher.process(silence, piece, false);
            pad -= piece;
        }
        mDropping = static_cast<std::int32_t>(mStretcher.getStartDelay());
        dropStartDelay();
    }

    // Hands waiting input to the stretcher, as much as it asks for at a time, until it has frames of output
    // past the start delay or the input runs out.
    void feedUntil(std::int32_t frames)
    {
        std::int32_t fed = 0;
        dropStartDelay();
        while (fed < mPendingFrames && (mDropping > 0 || mStretcher.available() < frames)) {
            const auto asked = static_cast<std::int32_t>(
                std::min<std::size_t>(std::max<std::size_t>(mStretcher.getSamplesRequired(), 1),
                                      static_cast<std::size_t>(mMaxInput)));
            const std::int32_t piece = std::min(asked, mPendingFrames - fed);
            const float* channels[2] = {mPending[0].data() + fed, mChannels > 1 ? mPending[1].data() + fed : nullptr};
            mStretcher.process(channels, static_cast<std::size_t>(piece), false);
            fed += piece;
            dropStartDelay();
        }
        for (std::int32_t c = 0; c < mChannels; ++c) {
            std::copy(mPending[c].begin() + fed, mPending[c].begin() + mPendingFrames, mPending[c].begin());
        }
        mPendingFrames -= fed;
    }

    void dropStartDelay()
    {
        float* sink[2] = {mScratch[0].data(), mChannels > 1 ? mScratch[1].data() : nullptr};
        while (mDropping > 0) {
            const int available = mStretcher.available();
            if (available <= 0) {
                return;
            }
            const auto piece = static_cast<std::size_t>(
                std::min({mDropping, available, static_cast<std::int32_t>(mScratch[0].size())}));
            mStretcher.retrieve(sink, piece);
            mDropping -= static_cast<std::int32_t>(piece);
        }
    }

    RubberBandStretcher mStretcher;
    const std::int32_t mChannels;
    const std::int32_t mType;
    const std::int32_t mMaxFrames;
    const double mMinCombined;
    const std::int32_t mMaxInput;
    std::vector<std::vector<float>> mScratch;
    // Input taken but not yet handed to the stretcher: at most two calls' worth, and the first call's fill.
    std::vector<std::vector<float>> mPending;
    std::int32_t mPendingFrames = 0;
    std::int32_t mReserve = 0;
    // The source frame the output has reached: output frames over the stretch they were made at. The input
    // taken ahead of it (the window, the reserve) is not counted, so that a caller steering by it follows the
    // sound it hears.
    double mConsumed = 0.0;
    std::int32_t mNeeded = 0;
    std::int32_t mRequested = 0;
    std::int32_t mDropping = 0;
    std::int32_t mEnvelopeOrder = 0;
    std::int32_t mMode = 0;
};

} // namespace

CElastiqueProV3If* CElastiqueProV3If::create(std::int32_t maxFramesPerCall, std::int32_t channels,
                                             std::int32_t type, float sampleRate, float minCombinedFactor)
{
    if (maxFramesPerCall <= 0 || maxFramesPerCall > 8192 || channels < 1 || channels > 2 || type < 0 ||
        type >= TYPE_COUNT || !(sampleRate >= 8000.0f && sampleRate <= 384000.0f) ||
        !(minCombinedFactor >= 0.01f && minCombinedFactor <= 1.0f)) {
        return nullptr;
    }
    try {
        return new RubberBandInstance(maxFramesPerCall, channels, type, sampleRate, minCombinedFactor);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void CElastiqueProV3If::destroy(CElastiqueProV3If* instance) noexcept
{
    delete instance;
}

} // namespace platform
