/*
 * Stretches a source by crossfading grains: process looks ahead for an onset that may move the
 * next grain start, then renders runs that end where a grain is due and moves the source position
 * by the tempo step after each. At a grain start the other voice takes over, and startGrain aligns
 * it with the old one through a search on decimated segments. The search uses mLeft and mRight as
 * scratch, so it has to finish before the run is rendered into them. Call reset before the first
 * process: it sets the crossfade length and forces the first grain.
 */
#include "engine/sampling/ZelsolaTimeStretchWorker.h"

#include "engine/node/ProcessSettings.h"
#include "engine/sampling/CrossfadeTable.h"
#include "engine/sampling/internal/StretchTime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kst::core {

namespace {

using internal::saturatingProduct;
using internal::saturatingSum;

constexpr double FIXED_ONE = 4294967296.0;
constexpr std::int32_t STRETCH_SUBBANDS = 3;
/// The voices' halving filter: three sections, lanes 0 and 1 then lanes 2 and 3.
constexpr float DECIMATOR_COEFFICIENTS[3][2] = {
    {0.0602973923f, 0.21597144f}, {0.412590712f, 0.604358613f}, {0.772715628f, 0.92388612f}};
// Search range of each band, band 0 first; at 44100 Hz, 30 ms is 1323 source frames.
constexpr double BAND_RANGE_MS[4] = {30.0, 30.0, 10.0, 5.0};

/// value truncated and held within the int32 range (0 for NaN).
std::int32_t saturatingInt32(double value) noexcept
{
    if (!(value == value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

} // namespace

ZELSOLA::ZELSOLA(std::int32_t warpMode, std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                 std::int32_t transientMode, bool onsetGrainsOnly, std::int32_t grainSize)
    : TimeStretchWorker(channels, sourceRate, engineRate),
      mDecimationShift(sourceRate > 160000 ? 4 : sourceRate > 80000 ? 3 : 2), mEngineRateD(engineRate),
      mSourceRateD(sourceRate), mSubbands(warpMode == STRETCH_SUBBANDS), mTransientMode(transientMode),
      mOnsetGrainsOnly(onsetGrainsOnly), mSearchNew(SEARCH_VALUES), mSearchOld(SEARCH_VALUES), mGrainSize(grainSize),
      mReader(sourceRate)
{
    // Workers built outside an engine process (tools, tests) find the fade table made too.
    buildCrossfadeTable();
    for (Voice& voice : mGrainVoices) {
        voice.mDecimator.setSections(3, DECIMATOR_COEFFICIENTS);
    }
    std::fill_n(mSearchNew.data(), SEARCH_VALUES, 0.0f);
    std::fill_n(mSearchOld.data(), SEARCH_VALUES, 0.0f);
    limitRanges();
}

// Caps the ranges so that a search segment, range plus SEARCH_SPAN, fits its buffers. At 96000 Hz
// the shift is 3 and the cap 8192 − 512 = 7680, above the 2880 frames of 30 ms.
void ZELSOLA::limitRanges() noexcept
{
    const std::int32_t longest = longestRange();
    const auto range = [this, longest](double milliseconds) {
        return std::clamp(saturatingInt32(mSourceRateD * milliseconds * 0.001), 0, longest);
    };
    for (std::int32_t band = 0; band < 4; ++band) {
        mBandRange[band] = range(BAND_RANGE_MS[band]);
    }
    mSingleBandRange = range(30.0);
}

void ZELSOLA::reset()
{
    mReader.reset();
    mSourcePosition = 0;
    for (Voice& voice : mGrainVoices) {
        voice.active = false;
        voice.remaining = 0;
        voice.mDecimator.reset();
        std::fill(std::begin(voice.mPreviousPair), std::end(voice.mPreviousPair), 0.0f);
    }
    mFirstGrain = true;
    // In double and clamped before conversion: any fade time gives a length the table has.
    const double fade =
        TimeStretchSettings::fadeLength.load(std::memory_order_relaxed) * 0.001 * mEngineRateD;
    // The negated test also sends NaN to 4. Lengths are rounded down to a multiple of 4: 10 ms at
    // 44100 Hz gives 441, then 440.
    mCrossfadeLength = !(fade >= 4.0) ? 4 : fade > 2044.0 ? 2044 : static_cast<std::int32_t>(fade) & ~3;
    limitRanges();
    // Makes the next process call start a grain at once, as an onset grain, whatever countdown is
    // left over.
    mForcedCountdown = 0;
}

// The floor of crossfade plus 8 frames lets a grain fade in before its fade-out begins. Size 0 at
// 48000 Hz without extension gives 960 frames, but 2052 with a fade of 2044.
std::int32_t ZELSOLA::grainLength(bool onset) const noexcept
{
    const double base = mGrainSize == 0 ? 20.0 : mGrainSize == 2 ? 45.0 : 30.0;
    const double extension = onset ? TimeStretchSettings::onsetExtension.load(std::memory_order_relaxed) : 0.0;
    return std::max(mCrossfadeLength + 8, saturatingInt32((base + extension) * mEngineRateD * 0.001));
}

void ZELSOLA::process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames,
                      std::int64_t sourceStep, std::int64_t, float pitchRatio, float)
{
    frames = std::clamp(frames, 0, MAX_FRAMES);
    mSource = &reader;
    const std::int32_t fade = mCrossfadeLength;
    const std::int64_t position = mSourcePosition;
    if (position == 0) {
        mNextOnset = reader.getNextSlicePosition(0, std::int64_t{3 * fade} << 32, 0);
    }
    // Looks four fades plus this block ahead in source time: with a fade of 440, 512 frames and a
    // step of one frame, that is 2272 source frames.
    if (mNextOnset != INT64_MAX &&
        saturatingSum(position, saturatingProduct(4 * fade + frames, sourceStep)) >= mNextOnset) {
        if (mTransientMode != 0 && !mOnsetPending) {
            // Output frames until the crossfade before the onset must begin.
            const double ahead = static_cast<double>(mNextOnset - position) / static_cast<double>(sourceStep) - fade;
            // A negative value means the crossfade should already have begun, and a step of 0
            // gives infinity; neither can be scheduled.
            if (ahead >= 0.0 && std::isfinite(ahead)) {
                const std::int32_t h = saturatingInt32(ahead);
                Voice& current = mGrainVoices[mCurrentVoice];
                // A grain is due right now: its start is put off to the onset and the playing
                // voice held for h more frames.
                if (mGrainCountdown == 0) {
                    for (Voice& voice : mGrainVoices) {
                        if (voice.active && voice.remaining >= 0) {
                            voice.remaining = h;
                        }
                    }
                    mGrainCountdown = h;
                    mOnsetPending = true;
                } else if (!(current.remaining > 0 && current.fadeCounter < fade && current.fadeCounter + h < fade)) {
                    // Not reached if the current grain would still be fading in after h frames, as
                    // with a fade of 440, a counter of 100 and h = 200. The next start reuses the
                    // other voice, which fades out during that time.
                    if (current.remaining > 0) {
                        current.remaining = h;
                    }
                    mOnsetPending = true;
                    mGrainCountdown = h;
                }
                // The new grain starts fade source frames before the onset and has faded in when it gets there.
                mOnsetLead = saturatingInt32(static_cast<double>(sourceStep) / FIXED_ONE * fade - fade);
                if (mTransientMode == 2) {
                    // renderFrames brings the old grain's gain to 0 by this source frame, so the
                    // old grain does not sound the attack.
                    current.endLimit = (mNextOnset >> 32) - fade;
                }
            }
        }
        mNextOnset = reader.getNextSlicePosition(position, mNextOnset, 0);
    }
    if (mForcedCountdown >= 0) {
        mGrainCountdown = mForcedCountdown;
        mOnsetPending = true;
        mForcedCountdown = -1;
    }
    for (std::int32_t done = 0; done < frames;) {
        if (mGrainCountdown == 0) {
            startGrain(pitchRatio);
        }
        // A run stops at the next grain start, so a grain begins on its exact output frame, even
        // inside a block.
        const std::int32_t n = std::min(frames - done, mGrainCountdown);
        // Read before rendering, as renderGrain may clear active: voice 1 must add to what voice 0
        // wrote even if voice 0 has just ended.
        const bool first = mGrainVoices[0].active;
        if (first) {
            renderGrain(mGrainVoices[0], reader, *this, mLeft, mRight, n, false);
        }
        if (mGrainVoices[1].active) {
            renderGrain(mGrainVoices[1], reader, *this, mLeft, mRight, n, first);
        } else if (!first) {
            std::memset(mLeft, 0, sizeof(float) * static_cast<std::size_t>(n));
            std::memset(mRight, 0, sizeof(float) * static_cast<std::size_t>(n));
        }
        output.writeFrames(n, mLeft, mRight);
        mGrainCountdown -= n;
        mSourcePosition = saturatingSum(mSourcePosition, saturatingProduct(n, sourceStep));
        done += n;
    }
    mSource = nullptr;
}

// Hands playback to the other voice. The old one needs no change: its remaining count runs out
// together with the countdown, so its fade-out begins on the frame where the new grain fades in.
void ZELSOLA::startGrain(float pitchRatio)
{
    const Voice& previous = mGrainVoices[mCurrentVoice];
    const std::int32_t next = 1 - mCurrentVoice;
    Voice& grain = mGrainVoices[next];
    const bool onset = mOnsetPending;
    const std::int32_t length = grainLength(onset);
    // The first grain after a reset has nothing to crossfade with and starts at full gain.
    grain.fadeCounter = mFirstGrain ? mCrossfadeLength : 0;
    mFirstGrain = false;
    // Dropping the fraction puts the grain on a whole source frame, which the direct read at pitch
    // 1 depends on.
    const std::int64_t start = saturatingSum(mSourcePosition, std::int64_t{mOnsetLead} * (std::int64_t{1} << 32)) >> 32;
    mOnsetLead = 0;
    grain.position = start * (std::int64_t{1} << 32);
    grain.step = internal::saturatingFixed(static_cast<double>(pitchRatio) * FIXED_ONE);
    grain.remaining = length;
    grain.endLimit = UNLIMITED;
    grain.active = true;
    grain.oversampling = static_cast<double>(pitchRatio) > 1.2;
    grain.bandCount = mSubbands ? 4 : 1;
    grain.channels = channels;
    grain.audible = onset || !mOnsetGrainsOnly;
    // The halving filter goes on where the other voice left it.
    grain.mDecimator = previous.mDecimator;
    std::copy(std::begin(previous.mPreviousPair), std::end(previous.mPreviousPair), std::begin(grain.mPreviousPair));
    if (onset) {
        // Bounds the search windows of the ordinary grains that follow, so they are not shifted
        // back past this onset.
        mLastOnsetStart = start;
    }
    for (std::int32_t band = 0; band < grain.bandCount; ++band) {
        grain.offset[band] = 0;
        searchAlignment(grain, previous, band, start, onset);
    }
    mOnsetPending = false;
    mCurrentVoice = next;
    mGrainCountdown = length;
    mForcedCountdown = -1;
}

// Each value is the mean of factor frames, and a remainder is dropped: a length of 1835 with shift
// 2 gives 458 values.
void ZELSOLA::decimatedSegment(TimeStretchReader& reader, std::int32_t band, std::int64_t first, std::int32_t length,
                               float* out)
{
    const std::int32_t factor = 1 << mDecimationShift;
    const bool stereo = channels == 2;
    mReader.readSegment(reader, mSubbands, band, first, length, 0, mLeft);
    if (stereo) {
        mReader.readSegment(reader, mSubbands, band, first, length, 1, mRight);
    }
    const std::int32_t values = length >> mDecimationShift;
    const float scale = 1.0f / static_cast<float>(factor);
    for (std::int32_t i = 0; i < values; ++i) {
        float sum = 0.0f;
        for (std::int32_t k = i * factor; k < (i + 1) * factor; ++k) {
            sum += stereo ? (mLeft[k] + mRight[k]) * 0.5f : mLeft[k];
        }
        out[i] = sum * scale;
    }
}

std::int32_t ZELSOLA::bestAlignmentLag(TimeStretchReader& reader, std::int32_t band, std::int64_t start,
                                       std::int64_t older, std::int64_t window)
{
    window = std::clamp<std::int64_t>(window, 0, longestRange());
    const auto length = static_cast<std::int32_t>(window) + SEARCH_SPAN;
    std::fill_n(mSearchNew.data(), SEARCH_VALUES, 0.0f);
    std::fill_n(mSearchOld.data(), SEARCH_VALUES, 0.0f);
    decimatedSegment(reader, band, start - window, length, mSearchNew.data());
    decimatedSegment(reader, band, older - window, length, mSearchOld.data());
    const float* a = mSearchNew.data();
    const float* b = mSearchOld.data();
    const std::int32_t span = SEARCH_SPAN >> mDecimationShift;
    const auto lags = static_cast<std::int32_t>(window >> mDecimationShift);
    float energy = 0.0f;
    for (std::int32_t i = 0; i < span; ++i) {
        energy += a[i] * a[i];
    }
    // The floor lets silence match: two silent segments differ by 0, below 0.000001, and the scan
    // stops at lag 0.
    const float threshold = std::max(0.0001f * energy, 0.000001f);
    float best = 0.0f;
    std::int32_t bestLag = 0;
    for (std::int32_t k = 0; k < lags; ++k) {
        float distance = 0.0f;
        for (std::int32_t i = 0; i < span; ++i) {
            const float difference = a[i] - b[i + k];
            distance += difference * difference;
        }
        // The strict comparison keeps the smallest of equal lags. A distance that ends the scan is
        // also the best, as those before it were not below the threshold.
        if (k == 0 || distance < best) {
            best = distance;
            bestLag = k;
        }
        if (distance < threshold) {
            break;
        }
    }
    return bestLag;
}

void ZELSOLA::searchAlignment(Voice& grain, const Voice& previous, std::int32_t band, std::int64_t start, bool onset)
{
    // The lowest band stays aligned across a soft onset; the upper bands start exactly at it.
    if (onset && !(mSubbands && band == 0 && previous.active && mTransientMode != 2)) {
        return;
    }
    const std::int64_t old = (previous.position >> 32) + previous.offset[mSubbands ? band : 0];
    const std::int64_t range = mSubbands ? mBandRange[band] : mSingleBandRange;
    // start and old keep both segments from beginning before frame 0; the last term stops an
    // ordinary grain from reaching back past the latest onset.
    const std::int64_t window = std::max<std::int64_t>(std::min({start, old, range, start - mLastOnsetStart}), 0);
    const std::int32_t factor = 1 << mDecimationShift;
    if (std::abs(start - old) < factor || mSource == nullptr || (window >> mDecimationShift) <= 0) {
        return;
    }
    const std::int32_t bestLag = bestAlignmentLag(*mSource, band, start, old, window);
    // A lag of 25 at factor 4 shifts the band back by 100 source frames.
    grain.offset[band] = static_cast<std::int32_t>(std::max<std::int64_t>(-std::int64_t{bestLag} * factor, -start));
}

} // namespace kst::core
