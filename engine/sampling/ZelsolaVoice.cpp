#include "engine/sampling/CrossfadeTable.h"
#include "engine/sampling/ZelsolaTimeStretchWorker.h"

#include <algorithm>
#include <cstring>

namespace kst::core {

namespace {

enum class ReadMode { DIRECT, INTERPOLATED, OVERSAMPLED };

/// Reads one voice's bands from the band rings or the plain source rings, filling them as the reads need.
template <std::int32_t BANDS>
class VoiceSource {
public:
    VoiceSource(SubbandTimeStretchReader& rings, TimeStretchReader& source, const ZELSOLA::Voice& voice) noexcept
        : mRings(rings), mSource(source), mVoice(voice)
    {
    }

    /// The bands of channel summed at a 32.32 position, direct or interpolated.
    template <bool INTERPOLATED>
    float value(std::int32_t channel, std::int64_t position)
    {
        const std::int64_t whole = position >> 32;
        float sum = 0.0f;
        for (std::int32_t band = 0; band < BANDS; ++band) {
            const std::int64_t frame = whole + mVoice.offset[band];
            const std::int64_t read = (position & 0xFFFFFFFF) + frame * (std::int64_t{1} << 32);
            if constexpr (BANDS == 4) {
                const std::int64_t needed = INTERPOLATED ? frame + 9 : frame + 1;
                while (mRings.getSplitPosition() < needed) {
                    mRings.splitNextBlock(mSource);
                }
                sum += INTERPOLATED ? interpolateRing<65536>(mRings.bandRing(channel, band), read)
                                    : mRings.bandFrame(channel, band, frame);
            } else {
                // A failed pull silences this channel's frame; the next frame tries again.
                if (!mRings.fillUntil(mSource, INTERPOLATED ? frame + 9 : frame + 1)) {
                    continue;
                }
                sum += INTERPOLATED ? interpolateRing<65536>(mRings.ring(channel), read)
                                    : mRings.frame(channel, frame);
            }
        }
        return sum;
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
    VoiceSource<BANDS> source(worker.getReader(), reader, voice);
    for (std::int32_t i = 0; i < frames; ++i) {
        // Lowered before the gain is taken and raised after: a fade-in and the fade-out beside it sum to 1.
        if (voice.remaining < 1) {
            voice.fadeCounter = std::max(0, voice.fadeCounter - 1);
        }
        std::int32_t gainIndex = voice.fadeCounter;
        const std::int64_t whole = voice.position >> 32;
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
            const std::int64_t half = voice.position + (voice.step >> 1);
            const float aLeft = source.template value<true>(0, voice.position);
            const float aRight = STEREO ? source.template value<true>(1, voice.position) : aLeft;
            const float hLeft = source.template value<true>(0, half);
            const float hRight = STEREO ? source.template value<true>(1, half) : hLeft;
            float lanes[4] = {aLeft, aRight, voice.mPreviousPair[2], voice.mPreviousPair[3]};
            voice.mPreviousPair[0] = aLeft;
            voice.mPreviousPair[1] = aRight;
            voice.mPreviousPair[2] = hLeft;
            voice.mPreviousPair[3] = hRight;
            voice.mDecimator.process(lanes);
            l = 0.5f * (lanes[0] + lanes[2]);
            r = 0.5f * (lanes[1] + lanes[3]);
        } else {
            constexpr bool INTERPOLATED = MODE == ReadMode::INTERPOLATED;
            l = source.template value<INTERPOLATED>(0, voice.position);
            r = STEREO ? source.template value<INTERPOLATED>(1, voice.position) : l;
        }
        if (accumulate) {
            left[i] += l * gain;
            right[i] += r * gain;
        } else {
            left[i] = l * gain;
            right[i] = r * gain;
        }
        voice.position += voice.step;
        --voice.remaining;
    }
}

template <std::int32_t BANDS, bool STEREO>
void renderLayout(ZELSOLA::Voice& voice, TimeStretchReader& reader, ZELSOLA& worker, float* left, float* right,
                  std::int32_t frames, bool accumulate)
{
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
    if (voice.remaining <= -fade) {
        voice.active = false;
    }
}

} // namespace kst::core
