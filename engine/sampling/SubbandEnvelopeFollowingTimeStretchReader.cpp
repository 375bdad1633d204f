/*
 * Turns source audio into per-band envelopes and level-normalised bands, one hop at a time. Each
 * analysis step filters a frame into the band rings, runs the envelope follower over the new hop,
 * adds the two channels' normalised values in the two-channel form, and only then advances the
 * analysis position. The follower's sums, previous values and delay lines carry over from step to
 * step, so hops must be analysed in order. Ring indices are the low bits of the absolute frame
 * number.
 */
#include "engine/sampling/SubbandEnvelopeFollowingTimeStretchReader.h"

#include "engine/dsp/FloatControlWord.h"
#include "engine/sampling/internal/BandEdges.h"
#include "engine/dsp/SampleDelay.h"
#include "engine/node/ProcessSettings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kst::core {

namespace {

constexpr float ENVELOPE_FLOOR = 0.01f;

} // namespace

// At 48,000 Hz with factor 1, the lowest band has its centre at 60 Hz and gets 800 frames. The
// highest, at 10,010 Hz, has a period of 5 frames and so takes the minimum, 480, or 240 in
// transient mode 2.
template <std::int32_t BANDS, std::int32_t CHANNELS>
std::int32_t SubbandEnvelopeFollowingTimeStretchReader<BANDS, CHANNELS>::envelopeFrames(std::int32_t band,
                                                                                        std::int32_t sourceRate,
                                                                                        std::int32_t transientMode,
                                                                                        double lengthFactor) noexcept
{
    const std::int32_t shortest = sourceRate / (transientMode == 2 ? 200 : 100);
    // The comparison with the maximum is made in double before the cast, since converting a double
    // too large for int32 is undefined.
    const double periods =
        std::ceil(static_cast<double>(sourceRate) / static_cast<double>(std::max(50.0f, bandCentre(band)))) *
        lengthFactor;
    // The delay lines hold MAX_ENVELOPE_FRAMES: a longer envelope (a large factor at a high rate) is cut there.
    const std::int32_t length =
        periods < MAX_ENVELOPE_FRAMES ? std::max(shortest, static_cast<std::int32_t>(periods)) : MAX_ENVELOPE_FRAMES;
    // The lower bound matters for source rates under 100, where the shortest length would round to
    // 0 and the constructor would divide by it.
    return std::clamp(length, 1, MAX_ENVELOPE_FRAMES);
}

template <std::int32_t BANDS, std::int32_t CHANNELS>
SubbandEnvelopeFollowingTimeStretchReader<BANDS, CHANNELS>::SubbandEnvelopeFollowingTimeStretchReader(
    std::int32_t sourceRate, std::int32_t transientMode)
    : mFilterBank(BANDS, CHANNELS, TAPS, CENTRE, internal::BandEdges<BANDS>(EDGES, sourceRate).values,
                  static_cast<double>(std::max(sourceRate, 1)), ORDER)
{
    // Read once, so a later change of the process-wide factor affects only readers built
    // afterwards.
    const double lengthFactor = TimeStretchSettings::filterLengthFactor.load(std::memory_order_relaxed);
    for (std::int32_t band = 0; band < BANDS; ++band) {
        mLengths[band] = envelopeFrames(band, sourceRate, transientMode, lengthFactor);
        mMeanScales[band] = 1.0f / static_cast<float>(mLengths[band]);
        // The inverse of the phase step per frame at half the band's edge. At 48,000 Hz the lowest
        // band gets about 152.8; a 50 Hz sine of amplitude 1 changes by at most 0.00654 a frame,
        // which scales to 1. Value and scaled derivative then act as sine and cosine, and their
        // magnitude stays near the amplitude instead of swinging with the wave.
        mDerivativeScales[band] = static_cast<float>(static_cast<double>(sourceRate) / (EDGES[band] * 3.1415));
        mMaxLength = std::max(mMaxLength, mLengths[band]);
        for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
            for (RunningMean& mean : mMeans[channel][band]) {
                mean.delay = std::make_unique<engine::SampleDelay>(1, MAX_ENVELOPE_FRAMES);
                mean.delay->setDelayTime(static_cast<std::uint32_t>(mLengths[band]));
            }
        }
    }
}

template <std::int32_t BANDS, std::int32_t CHANNELS>
SubbandEnvelopeFollowingTimeStretchReader<BANDS, CHANNELS>::~SubbandEnvelopeFollowingTimeStretchReader() = default;

template <std::int32_t BANDS, std::int32_t CHANNELS>
void SubbandEnvelopeFollowingTimeStretchReader<BANDS, CHANNELS>::analyse(TimeStretchReader& source)
{
    // Decaying filter and envelope tails would otherwise reach denormal numbers, which are slow on
    // many processors. The mode covers the filter bank and the follower, until this step returns.
    const engine::RealtimeFloatScope floatMode(engine::FloatControlWord::FLUSH_TO_ZERO |
                                               engine::FloatControlWord::DENORMALS_ARE_ZERO);
    // The frame starts half the filter before the analysis position, so the bands are zero-phase.
    const std::int64_t first = mAnalysisPosition - CENTRE;
    alignas(32) float frame[FFT_FRAMES];
    for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
        if (fillUntil(source, first + FFT_FRAMES)) {
            copyFrames(channel, first, FFT_FRAMES, frame);
        } else {
            // The step still completes on silence and the position still advances, so analyseUntil
            // ends even when the source has run out.
            std::memset(frame, 0, sizeof(frame));
        }
        float* rings[BANDS];
        for (std::int32_t band = 0; band < BANDS; ++band) {
            rings[band] = mBandRings[channel][band];
        }
        // The cast keeps the low 16 bits, the write index in a ring of 65,536 frames: position
        // 69,632 becomes 4,096.
        mFilterBank.forward(frame, rings, static_cast<std::uint16_t>(mAnalysisPosition));
        followEnvelopes(channel);
    }
    // Runs after both channels, over exactly the frames whose normalised values this step wrote.
    // With a length of 800 at position 4,096 these are 3,296 to 7,391. While the length still
    // exceeds the frames analysed, the range is empty.
    if constexpr (CHANNELS == 2) {
        for (std::int32_t band = 0; band < BANDS; ++band) {
            const std::int64_t start = std::max<std::int64_t>(mAnalysisPosition - mLengths[band], 0);
            const std::int64_t end = mAnalysisPosition + HOP - mLengths[band];
            for (std::int64_t n = start; n < end; ++n) {
                const auto index = static_cast<std::size_t>(n & (RING - 1));
                mSum[index][band] = mNormalised[0][index][band] + mNormalised[1][index][band];
            }
        }
    }
    mAnalysisPosition += HOP;
}

// Must run after the filter bank has filled this hop of the band rings and before the analysis
// position moves on.
template <std::int32_t BANDS, std::int32_t CHANNELS>
void SubbandEnvelopeFollowingTimeStretchReader<BANDS, CHANNELS>::followEnvelopes(std::int32_t channel)
{
    // Works as a mask only because the maximum length is a power of two.
    constexpr std::uint32_t DELAY_MASK = MAX_ENVELOPE_FRAMES - 1;
    for (std::int32_t band = 0; band < BANDS; ++band) {
        const float* ring = mBandRings[channel][band];
        const std::int32_t length = mLengths[band];
        const float scale = mMeanScales[band];
        const float derivativeScale = mDerivativeScales[band];
        RunningMean& first = mMeans[channel][band][0];
        RunningMean& second = mMeans[channel][band][1];
        float* firstLine = first.delay->getSamples();
        float* secondLine = second.delay->getSamples();
        // Both lines advance together, so one write position serves them.
        std::uint32_t write = first.delay->getWritePosition();
        float firstSum = first.sum;
        float secondSum = second.sum;
        float previous = mPrevious[channel][band];
        for (std::int64_t n = mAnalysisPosition; n < mAnalysisPosition + HOP; ++n) {
            const float value = ring[n & (RING - 1)];
            const float derivative = (value - previous) * derivativeScale;
            previous = value;
            const float magnitude = std::sqrt(value * value + derivative * derivative);
            // Unsigned wrap-around makes this valid near the start of the line: write 100 with
            // length 800 gives slot 15,684.
            const std::uint32_t leaving = (write - static_cast<std::uint32_t>(length)) & DELAY_MASK;
            // The leaving value must be read before the new one is stored, because at the maximum
            // length both use the same slot. Adding one value and subtracting one keeps the cost
            // per frame independent of the length.
            firstSum += magnitude - firstLine[leaving];
            firstLine[write] = magnitude;
            const float smoothed = firstSum * scale;
            secondSum += smoothed - secondLine[leaving];
            secondLine[write] = smoothed;
            const float envelope = secondSum * scale;
            write = (write + 1) & DELAY_MASK;
            mEnvelope[channel][n & (RING - 1)][band] = envelope;
            // Each mean lags by half its window, so two of them lag by length − 1 frames together,
            // 799 for a length of 800. Dividing the frame one length back therefore lines the band
            // up with its own envelope.
            const std::int64_t late = n - length;
            if (late >= 0) {
                mNormalised[channel][late & (RING - 1)][band] =
                    ring[late & (RING - 1)] / (envelope + ENVELOPE_FLOOR);
            }
        }
        // The delay objects serve here as plain storage, so the position is written back for the
        // next hop to continue from.
        first.delay->setWritePosition(write);
        second.delay->setWritePosition(write);
        first.sum = firstSum;
        second.sum = secondSum;
        mPrevious[channel][band] = previous;
    }
}

// The member definitions above are visible only here, so another combination of bands and channels
// needs its own instantiation to link.
template class SubbandEnvelopeFollowingTimeStretchReader<24, 1>;
template class SubbandEnvelopeFollowingTimeStretchReader<24, 2>;

} // namespace kst::core
