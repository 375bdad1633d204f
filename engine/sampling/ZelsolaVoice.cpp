/*
 * Renders one grain voice: renderGrain works out how many frames still sound, renderLayout picks a
 * variant by pitch, and renderFrames makes the frames. Each frame takes a gain from the crossfade
 * row and a sample from VoiceSource, which fills the worker's rings from the reader as far as
 * needed and sums the bands at their offsets. Position, fade counter, remaining count and filter
 * state stay in the voice, so successive calls continue one grain until it is marked inactive.
 */
#include "engine/sampling/CrossfadeTable.h"
#include "engine/sampling/ZelsolaTimeStretchWorker.h"

#include "engine/dsp/SincTable16.h"

#include <algorithm>
#include <cstring>

namespace kst::core {

namespace {

enum class ReadMode { DIRECT, INTERPOLATED, OVERSAMPLED };

/// The 16 weights of the band-limited read at a 32.32 position's fraction.
struct Taps {
    // The fraction picks a table row and then refines it: its bits 8 to 23, as 0 to 65535, scale
    // entries 16 to 31, which serve as slopes for the 16 weights.
    explicit Taps(std::int64_t position) noexcept
    {
        const auto fraction = static_cast<std::uint32_t>(position);
        const float* row = engine::SincTable16::row(fraction);
        const auto fine = static_cast<float>((fraction >> 8) & 0xFFFF);
        for (std::int32_t k = 0; k < 16; ++k) {
            weights[k] = row[k] + fine * row[16 + k];
        }
    }
    /// The read of a ring of RING frames around whole frame frame (frames before 0 are 0).
    float apply(const float* ring, std::int64_t frame) const noexcept
    {
        constexpr std::int32_t RING = SubbandTimeStretchReader::RING;
        // The taps cover frame − 7 to frame + 8.
        const std::int64_t first = frame - 7;
        float sum = 0.0f;
        // Contiguous unless the taps wrap around the ring or reach before the start.
        if (first >= 0 && (first & (RING - 1)) + 16 <= RING) {
            const float* window = ring + (first & (RING - 1));
            for (std::int32_t k = 0; k < 16; ++k) {
                sum += weights[k] * window[k];
            }
            return sum;
        }
        // Each index is masked on its own here. Negative ones must be caught first, as the mask
        // would turn −1 into the ring's last entry.
        for (std::int32_t k = 0; k < 16; ++k) {
            const std::int64_t j = first + k;
            sum += weights[k] * (j < 0 ? 0.0f : ring[j & (RING - 1)]);
        }
        return sum;
    }
    /// The reads of two rings at once: two independent sums, each in the single read's order.
    void applyBoth(const float* leftRing, const float* rightRing, std::int64_t frame, float& left,
                   float& right) const noexcept
    {
        constexpr std::int32_t RING = SubbandTimeStretchReader::RING;
        const std::int64_t first = frame - 7;
        if (first >= 0 && (first & (RING - 1)) + 16 <= RING) {
            const float* l = leftRing + (first & (RING - 1));
            const float* r = rightRing + (first & (RING - 1));
            float sumLeft = 0.0f;
            float sumRight = 0.0f;
            for (std::int32_t k = 0; k < 16; ++k) {
                sumLeft += weights[k] * l[k];
                sumRight += weights[k] * r[k];
            }
            left += sumLeft;
            right += sumRight;
            return;
        }
        left += apply(leftRing, frame);
        right += apply(rightRing, frame);
    }
    float weights[16];
};

/// Reads one voice's bands from the band rings or the plain source rings, filling them as the reads need.
template <std::int32_t BANDS, bool STEREO>
class VoiceSource {
public:
    VoiceSource(SubbandTimeStretchReader& rings, TimeStretchReader& source, const ZELSOLA::Voice& voice) noexcept
        : mRings(rings), mSource(source), mVoice(voice)
    {
    }

    /// The bands summed per channel at a 32.32 position, direct or interpolated; right is left for one channel.
    template <bool INTERPOLATED>
    void read(std::int64_t position, float& left, float& right)
    {
        const std::int64_t whole = position >> 32;
        left = 0.0f;
        right = 0.0f;
        // Band offsets are whole frames, so one set of weights made from the position's fraction
        // serves all bands.
        const Taps taps = INTERPOLATED ? Taps(position) : Taps(0);
        for (std::int32_t band = 0; band < BANDS; ++band) {
            const std::int64_t frame = whole + mVoice.offset[band];
            // One past the last frame read: frame + 8 for the 16 taps, frame itself for a direct
            // read.
            const std::int64_t needed = INTERPOLATED ? frame + 9 : frame + 1;
            const float* leftRing = nullptr;
            const float* rightRing = nullptr;
            if constexpr (BANDS == 4) {
                // One block may not reach far enough, so blocks are split until the band rings
                // hold the last frame needed.
                while (mRings.getSplitPosition() < needed) {
                    mRings.splitNextBlock(mSource);
                }
                leftRing = mRings.bandRing(0, band);
                rightRing = mRings.bandRing(1, band);
            } else {
                // A failed pull silences this frame; the next frame tries again.
                if (mRings.mBufferedFrames < needed && !mRings.fillUntil(mSource, needed)) {
                    continue;
                }
                leftRing = mRings.ring(0);
                rightRing = mRings.ring(1);
            }
            if constexpr (INTERPOLATED) {
                if constexpr (STEREO) {
                    taps.applyBoth(leftRing, rightRing, frame, left, right);
                } else {
                    left += taps.apply(leftRing, frame);
                }
            } else if (frame >= 0) {
                left += leftRing[frame & (SubbandTimeStretchReader::RING - 1)];
                if constexpr (STEREO) {
                    right += rightRing[frame & (SubbandTimeStretchReader::RING - 1)];
                }
            }
        }
        if constexpr (!STEREO) {
            right = left;
        }
    }

private:
    SubbandTimeStretchReader& mRings;
    TimeStretchReader& mSource;
    const ZELSOLA::Voice& mVoice;
};

template <std::int32_t BANDS, bool STEREO, ReadMode MODE>
void renderFrames(ZELSOLA::Voice& voice, TimeStretchReader& reader, ZELSOLA& worker, float* left, float* right,
                  std::int32_t frames, bool accumulate)
{
    const std::int32_t fade = worker.getCrossfadeLength();
    const float* fadeRow = crossfadeRow(fade);
    VoiceSource<BANDS, STEREO> source(worker.getReader(), reader, voice);
    for (std::int32_t i = 0; i < frames; ++i) {
        // Lowered before the gain is taken and raised after: a fade-in and the fade-out beside it sum to 1.
        if (voice.remaining < 1) {
            // With a fade of 440 the outgoing voice uses index 439 on its first fade-out frame
            // while the incoming one uses 0; the next frame uses 438 and 1, so the indices keep
            // adding up to 439.
            voice.fadeCounter = std::max(0, voice.fadeCounter - 1);
        }
        std::int32_t gainIndex = voice.fadeCounter;
        const std::int64_t whole = voice.position >> 32;
        // Near endLimit the source frames left cap the index: with a fade of 440 and a limit 100
        // frames ahead, the index is 100 at most, and 0 from the limit on.
        if (voice.endLimit <= whole + fade) {
            gainIndex = static_cast<std::int32_t>(
                std::min<std::int64_t>(voice.fadeCounter, std::max<std::int64_t>(0, voice.endLimit - whole)));
        }
        const float gain = gainIndex < fade ? fadeRow[gainIndex] : 1.0f;
        if (voice.fadeCounter < fade && voice.remaining > 0) {
            ++voice.fadeCounter;
        }
        float l = 0.0f;
        float r = 0.0f;
        if constexpr (MODE == ReadMode::OVERSAMPLED) {
            float aLeft = 0.0f;
            float aRight = 0.0f;
            float hLeft = 0.0f;
            float hRight = 0.0f;
            // Two reads per output frame, half a step apart, double the rate ahead of the halving
            // filter: at pitch 1.5 they are 0.75 source frames apart.
            source.template read<true>(voice.position, aLeft, aRight);
            source.template read<true>(voice.position + (voice.step >> 1), hLeft, hRight);
            // Lanes 2 and 3 take the half-step read of the frame before, not of this one, so
            // mPreviousPair must go along with the filter state when a new grain takes over.
            float lanes[4] = {aLeft, aRight, voice.mPreviousPair[2], voice.mPreviousPair[3]};
            voice.mPreviousPair[0] = aLeft;
            voice.mPreviousPair[1] = aRight;
            voice.mPreviousPair[2] = hLeft;
            voice.mPreviousPair[3] = hRight;
            voice.mDecimator.process(lanes);
            l = 0.5f * (lanes[0] + lanes[2]);
            r = 0.5f * (lanes[1] + lanes[3]);
        } else {
            source.template read<MODE == ReadMode::INTERPOLATED>(voice.position, l, r);
        }
        if (accumulate) {
            left[i] += l * gain;
            right[i] += r * gain;
        } else {
            left[i] = l * gain;
            right[i] = r * gain;
        }
        voice.position += voice.step;
        // Runs on below 0 through the fade-out and stands at −fade when that is done, the value
        // renderGrain tests.
        --voice.remaining;
    }
}

template <std::int32_t BANDS, bool STEREO>
void renderLayout(ZELSOLA::Voice& voice, TimeStretchReader& reader, ZELSOLA& worker, float* left, float* right,
                  std::int32_t frames, bool accumulate)
{
    // Chosen once per call, so the frame loop carries no mode tests. The direct read needs a step
    // of exactly 2^32: the position then keeps the zero fraction it got at the grain start, and
    // there is nothing to interpolate.
    if (voice.oversampling) {
        renderFrames<BANDS, STEREO, ReadMode::OVERSAMPLED>(voice, reader, worker, left, right, frames, accumulate);
    } else if (voice.step == std::int64_t{1} << 32) {
        renderFrames<BANDS, STEREO, ReadMode::DIRECT>(voice, reader, worker, left, right, frames, accumulate);
    } else {
        renderFrames<BANDS, STEREO, ReadMode::INTERPOLATED>(voice, reader, worker, left, right, frames, accumulate);
    }
}

} // namespace

void renderGrain(ZELSOLA::Voice& voice, TimeStretchReader& reader, ZELSOLA& worker, float* left, float* right,
                 std::int32_t frames, bool accumulate)
{
    frames = std::max(frames, 0);
    const std::int32_t fade = worker.getCrossfadeLength();
    if (!voice.audible) {
        // A silent grain only counts down, and ends at 0 because it has no fade-out to play. The
        // 64-bit difference, held at INT32_MIN, cannot overflow.
        voice.remaining = static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{voice.remaining} - frames, INT32_MIN));
        if (!accumulate) {
            std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
            std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
        }
        if (voice.remaining <= 0) {
            voice.active = false;
        }
        return;
    }
    // The frames left to sound are those before the fade-out plus the fade itself: 100 remaining
    // with a fade of 440 gives 540 of 1024 frames, and 484 stay without sound from this voice.
    const auto n = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{voice.remaining} + fade, 0, frames));
    const bool stereo = voice.channels == 2;
    if (voice.bandCount == 4) {
        (stereo ? renderLayout<4, true> : renderLayout<4, false>)(voice, reader, worker, left, right, n, accumulate);
    } else {
        (stereo ? renderLayout<1, true> : renderLayout<1, false>)(voice, reader, worker, left, right, n, accumulate);
    }
    if (n < frames && !accumulate) {
        std::memset(left + n, 0, sizeof(float) * static_cast<std::size_t>(frames - n));
        std::memset(right + n, 0, sizeof(float) * static_cast<std::size_t>(frames - n));
    }
    // The fade-out has played in full, so process skips the voice until startGrain uses it again.
    if (voice.remaining <= -fade) {
        voice.active = false;
    }
}

} // namespace kst::core
