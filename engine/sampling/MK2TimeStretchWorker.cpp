/*
 * Builds each output frame as the sum of frequency bands, each read by its own head. The heads
 * advance at the pitch ratio while mIdealPosition advances at the tempo's step; when a band's head
 * has drifted too far, or a transient is near, it jumps and the old head fades out beside it. The
 * band values come from the heads but the envelopes from the ideal position, so loudness follows
 * the tempo and pitch follows the heads. mReader must have analysed up to a frame before that
 * frame is read, hence the analyseUntil calls ahead of the reads.
 */
#include "engine/sampling/MK2TimeStretchWorker.h"

#include "engine/node/ProcessSettings.h"
#include "engine/sampling/internal/StretchTime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace kst::core {

namespace {

using internal::saturatingProduct;
using internal::saturatingSum;

constexpr double FIXED_ONE = 4294967296.0;

std::int64_t absoluteDifference(std::int64_t a, std::int64_t b) noexcept
{
    // INT64_MIN has no positive counterpart, so both the negation here and the absolute value
    // below replace it by INT64_MAX.
    const std::int64_t difference = saturatingSum(a, b == INT64_MIN ? INT64_MAX : -b);
    return difference == INT64_MIN ? INT64_MAX : std::abs(difference);
}

} // namespace

template <std::int32_t BANDS, std::int32_t CHANNELS>
std::int64_t MK2TimeStretchWorker<BANDS, CHANNELS>::driftThreshold(std::int32_t band, std::int32_t grainSize,
                                                                   std::int32_t sourceRate) noexcept
{
    // Low bands have long periods and may drift further before a jump is heard as one.
    const double milliseconds = band < 4 ? 50.0 - 10.0 * band : band == 4 ? 15.0 : band < 12 ? 10.0 : 5.0;
    // Grain size 1 gives band 0 2 × 50 = 100 ms, capped to 70 ms, or 3360 frames at 48000 Hz;
    // grain size 0 gives band 12 1.5 × 5 = 7.5 ms, or 360 frames.
    const double factor = grainSize == 0 ? 1.5 : grainSize == 1 ? 2.0 : grainSize == 2 ? 3.0 : 1.0;
    return internal::saturatingFixed(std::min(factor * milliseconds, 70.0) * sourceRate * 0.001 * FIXED_ONE);
}

template <std::int32_t BANDS, std::int32_t CHANNELS>
MK2TimeStretchWorker<BANDS, CHANNELS>::MK2TimeStretchWorker(std::int32_t channels, std::int32_t sourceRate,
                                                            std::int32_t engineRate, std::int32_t transientMode,
                                                            std::int32_t grainSize)
    : TimeStretchWorker(channels, sourceRate, engineRate), mReader(sourceRate, transientMode),
      mTransientMode(transientMode), mGrainSize(grainSize)
{
    const std::int32_t minimumFade = TimeStretchSettings::minimumFadeTime.load(std::memory_order_relaxed);
    for (std::int32_t band = 0; band < BANDS; ++band) {
        // A fade lasts at least one period of the band's centre, 480 frames for 100 Hz at 48000
        // Hz. The minimum is read once, so a later change of the setting does not reach this
        // worker.
        const double period = std::ceil(static_cast<double>(sourceRate) / Reader::bandCentre(band));
        mFadeFrames[band] = std::max(minimumFade, static_cast<std::int32_t>(std::clamp(period, 1.0, 65536.0)));
        mThresholds[band] = driftThreshold(band, grainSize, sourceRate);
    }
}

template <std::int32_t BANDS, std::int32_t CHANNELS>
void MK2TimeStretchWorker<BANDS, CHANNELS>::reset()
{
    std::fill(std::begin(mBandPositions), std::end(mBandPositions), 0);
    std::fill(std::begin(mBandFadePositions), std::end(mBandFadePositions), 0);
    std::fill(std::begin(mBandFadeRemaining), std::end(mBandFadeRemaining), 0);
    std::fill(std::begin(mBandFadeLength), std::end(mBandFadeLength), 0);
    // Zero also tells process to ask for the first transient again, which is why mNextTransient is
    // not touched here.
    mIdealPosition = 0;
    mReader.restart();
}

template <std::int32_t BANDS, std::int32_t CHANNELS>
void MK2TimeStretchWorker<BANDS, CHANNELS>::readNormalised(std::int64_t position, std::int32_t band,
                                                           float* values) const noexcept
{
    // The shift rounds down and the low 32 bits are the distance above it, so negative positions
    // work too: −0.25 reads frames −1 and 0 with fraction 0.75.
    const std::int64_t whole = position >> 32;
    const auto fraction = static_cast<float>(static_cast<std::uint32_t>(position) / FIXED_ONE);
    for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
        values[channel] = (1.0f - fraction) * mReader.normalised(channel, whole, band) +
                          fraction * mReader.normalised(channel, whole + 1, band);
    }
}

template <std::int32_t BANDS, std::int32_t CHANNELS>
void MK2TimeStretchWorker<BANDS, CHANNELS>::process(TimeStretchReader& reader, TimeStretchOutput& output,
                                                    std::int32_t frames, std::int64_t sourceStep, std::int64_t,
                                                    float pitchRatio, float)
{
    frames = std::clamp(frames, 0, MAX_FRAMES);
    const std::int64_t step = internal::saturatingFixed(static_cast<double>(pitchRatio) * FIXED_ONE);
    // Ten milliseconds in output frames, 480 at 48000 Hz: the length of a transient fade.
    const std::int32_t tenth = engineRate / 100;
    const std::int64_t transientLead = saturatingProduct(tenth, step);
    if (mIdealPosition == 0) {
        mNextTransient = reader.getNextSlicePosition(0, 0, 0);
    }
    const bool transients = mTransientMode != 0 && mNextTransient != INT64_MAX;
    // The ideal position and a head cover different distances during that fade. At half tempo and
    // pitch ratio 1, with 480 frames, the jump starts when the ideal position is 240 frames before
    // the transient, but the head must land 480 before it.
    const std::int64_t lead = saturatingProduct(tenth, sourceStep);
    alignas(32) float out[CHANNELS][MAX_FRAMES];
    for (std::int32_t i = 0; i < frames; ++i) {
        const bool amplify = TimeStretchSettings::amplifierEnabled.load(std::memory_order_relaxed);
        const std::int32_t solo = TimeStretchSettings::soloSubband.load(std::memory_order_relaxed);
        // Decided once per frame, before the band loop, so that the bands act on the same
        // transient; it is replaced only after the loop.
        const bool due = transients && saturatingSum(mIdealPosition, lead) >= mNextTransient;
        const std::int64_t ideal = mIdealPosition >> 32;
        const auto fraction = static_cast<float>(static_cast<std::uint32_t>(mIdealPosition) / FIXED_ONE);
        mReader.analyseUntil(reader, ideal + 2 + mReader.getMaxEnvelopeFrames());
        float mix[CHANNELS] = {};
        for (std::int32_t band = 0; band < BANDS; ++band) {
            const std::int32_t length = mReader.getEnvelopeFrames(band);
            std::int64_t& head = mBandPositions[band];
            mReader.analyseUntil(reader, (head >> 32) + 2 + length);
            float value[CHANNELS];
            readNormalised(head, band, value);
            if (const std::int32_t remaining = mBandFadeRemaining[band]; remaining > 0) {
                std::int64_t& fading = mBandFadePositions[band];
                mReader.analyseUntil(reader, (fading >> 32) + 2 + length);
                float old[CHANNELS];
                readNormalised(fading, band, old);
                // The old head's weight falls from 1 at the first fade frame through 0.5 halfway
                // to almost 0 at the last, and the new head gets the rest.
                const auto weight = static_cast<float>(
                    0.5 - 0.5 * std::cos(std::numbers::pi * remaining / mBandFadeLength[band]));
                for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
                    value[channel] = (1.0f - weight) * value[channel] + weight * old[channel];
                }
                fading = saturatingSum(fading, step);
                mBandFadeRemaining[band] = remaining - 1;
            }
            if (amplify) {
                for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
                    const float envelope =
                        (1.0f - fraction) * mReader.envelope(channel, ideal + length, band) +
                        fraction * mReader.envelope(channel, ideal + 1 + length, band);
                    value[channel] *= 0.01f + envelope;
                }
            }
            head = saturatingSum(head, step);
            // Solo only selects what is mixed; the other bands still move and jump, so they are in
            // place when solo ends.
            if (solo == -1 || solo == band) {
                for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
                    mix[channel] += value[channel];
                }
            }
            // A band has room for one fading head, so no jump may start until the running fade is
            // over.
            if (mBandFadeRemaining[band] != 0) {
                continue;
            }
            if (due) {
                // The head passes the transient as the fade ends.
                mBandFadePositions[band] = head;
                mBandFadeLength[band] = mBandFadeRemaining[band] = tenth;
                head = saturatingSum(mNextTransient, -transientLead);
                continue;
            }
            const std::int32_t fade = mFadeFrames[band];
            const std::int64_t drift = absoluteDifference(head, mIdealPosition);
            // A fade started now would still be running when the transient falls due, and the band
            // would then miss that jump; ordinary jumps therefore stop once it is closer than the
            // fade plus ten milliseconds.
            if ((transients && saturatingSum(mIdealPosition, saturatingProduct(fade + tenth, sourceStep)) >
                                   mNextTransient) ||
                drift <= mThresholds[band]) {
                continue;
            }
            // Very large drifts go straight to the ideal position, which bounds the search, whose
            // range grows with the drift.
            if ((drift >> 32) > MAX_DRIFT_FRAMES) {
                mBandFadePositions[band] = head;
                mBandFadeLength[band] = mBandFadeRemaining[band] = fade;
                head = mIdealPosition;
                continue;
            }
            const std::int64_t crossing = (head >> 32) + fade / 2;
            mReader.analyseUntil(reader, crossing + 1 + length);
            // An ordinary jump waits until the band's sum rises through zero at the middle of the
            // coming fade. A silent band has no such crossing and keeps drifting, up to the limit
            // above.
            if (crossing >= 1 && mReader.normalisedSum(crossing - 1, band) < 0.0f &&
                mReader.normalisedSum(crossing, band) > 0.0f) {
                // head refers to mBandPositions[band], which searchJump overwrites, so the old
                // position has to be saved first.
                mBandFadePositions[band] = head;
                mBandFadeLength[band] = mBandFadeRemaining[band] = fade;
                searchJump(reader, band, drift);
            }
        }
        for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
            out[channel][i] = mix[channel];
        }
        const std::int64_t passed = mNextTransient;
        mIdealPosition = saturatingSum(mIdealPosition, sourceStep);
        if (due) {
            ++mTransients;
            mNextTransient = reader.getNextSlicePosition(mIdealPosition, passed, i);
        }
    }
    // With one channel both pointers are the same buffer.
    output.writeFrames(frames, out[0], out[CHANNELS - 1]);
}

// Looks near the ideal position for the place where the band's waveform best matches the old
// head's at mid-fade, and moves the head there.
template <std::int32_t BANDS, std::int32_t CHANNELS>
void MK2TimeStretchWorker<BANDS, CHANNELS>::searchJump(TimeStretchReader& reader, std::int32_t band,
                                                       std::int64_t drift)
{
    const std::int32_t half = mFadeFrames[band] / 2;
    const std::int64_t old = mBandPositions[band] >> 32;
    const std::int64_t centre = (mIdealPosition >> 32) + half;
    // Searching half the drift either way leaves the head nearer to the ideal position than
    // before: a drift of 1000 frames tries about 500 frames on each side.
    const std::int64_t reach = (drift >> 32) / 2;
    mReader.analyseUntil(reader, std::max(centre + reach + 1, old + half) + 1 + mReader.getEnvelopeFrames(band));
    float before[CHANNELS];
    float at[CHANNELS];
    for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
        before[channel] = mReader.normalised(channel, old + half - 1, band);
        at[channel] = mReader.normalised(channel, old + half, band);
    }
    const double target = static_cast<double>(mIdealPosition) / FIXED_ONE + half;
    const float slopeWeight = mReader.getDerivativeScale(band);
    // A NaN error or one of 10000 or more never wins; if no candidate does, the head falls back to
    // the ideal position. On equal errors the earliest candidate stays.
    float best = 10000.0f;
    std::int64_t winner = INT64_MIN;
    for (std::int64_t candidate = centre - reach; candidate <= centre + reach + 1; ++candidate) {
        float error = 0.0f;
        for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
            const float previous = mReader.normalised(channel, candidate - 1, band);
            const float current = mReader.normalised(channel, candidate, band);
            // Matching the value and the slope keeps the waveform from landing on the same level
            // while moving the other way.
            error += slopeWeight * std::abs((current - previous) - (at[channel] - before[channel])) +
                     std::abs(previous - before[channel]);
        }
        // A small price for distance, 0.01 per 100 frames, settles near ties in favour of the
        // tempo.
        error += static_cast<float>(0.0001 * std::abs(static_cast<double>(candidate) - target));
        if (error < best) {
            best = error;
            winner = candidate;
        }
    }
    Jump& jump = mJumps[band];
    ++jump.count;
    jump.from = old;
    if (winner == INT64_MIN) {
        mBandPositions[band] = mIdealPosition;
        jump.landing = (mIdealPosition >> 32) + half;
        return;
    }
    // The match lies half a fade after the landing, so the head starts that much earlier: winner
    // 10240 with a fade of 480 puts it at frame 10000.
    mBandPositions[band] = (winner - half) * static_cast<std::int64_t>(FIXED_ONE);
    jump.landing = winner;
}

// The member templates are defined in this source file, so other files can link only against the
// variants instantiated here.
template class MK2TimeStretchWorker<24, 1>;
template class MK2TimeStretchWorker<24, 2>;

} // namespace kst::core
