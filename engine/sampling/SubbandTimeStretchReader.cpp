/*
 * Buffers a source's frames and, on demand, splits them into frequency bands block by block.
 * readSegment is the way in: a plain read goes through fillUntil and copyFrames, while a band read
 * first calls splitNextBlock until the split position passes the end of the segment, then copies
 * from the band ring. Both channels share one split position, so they move on together.
 */
#include "engine/sampling/SubbandTimeStretchReader.h"

#include "engine/dsp/FloatControlWord.h"
#include "engine/sampling/internal/BandEdges.h"

#include <algorithm>
#include <cstring>

namespace kst::core {

SubbandTimeStretchReader::SubbandTimeStretchReader(std::int32_t sourceRate)
    : mFilterBank(BANDS, 2, TAPS, CENTRE, internal::BandEdges<BANDS>(EDGES, sourceRate).values,
                  static_cast<double>(std::max(sourceRate, 1)), ORDER)
{
}

void SubbandTimeStretchReader::splitNextBlock(TimeStretchReader& source)
{
    // Denormal values count as zero during the whole step, since arithmetic on them can be far
    // slower on common processors.
    const engine::RealtimeFloatScope floatMode(engine::FloatControlWord::FLUSH_TO_ZERO |
                                               engine::FloatControlWord::DENORMALS_ARE_ZERO);
    // The frame starts half the filter before the split position, which removes the filters' delay.
    const std::int64_t first = mSplitPosition - CENTRE;
    alignas(32) float frame[FFT_FRAMES];
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        // A failed pull silences this channel's step only; the other channel tries again.
        if (fillUntil(source, first + FFT_FRAMES)) {
            copyFrames(channel, first, FFT_FRAMES, frame);
        } else {
            std::memset(frame, 0, sizeof(frame));
        }
        float* rings[BANDS] = {mBandRings[channel][0], mBandRings[channel][1], mBandRings[channel][2],
                               mBandRings[channel][3]};
        // The cast keeps the position modulo 65,536: split position 71,680 writes from ring index
        // 6,144.
        mFilterBank.forward(frame, rings, static_cast<std::uint16_t>(mSplitPosition));
    }
    mSplitPosition += HOP;
}

void SubbandTimeStretchReader::readSegment(TimeStretchReader& source, bool bands, std::int32_t band,
                                           std::int64_t start, std::int32_t length, std::int32_t channel, float* out)
{
    length = std::max(length, 0);
    channel = std::clamp(channel, 0, 1);
    if (!bands) {
        if (!fillUntil(source, start + length)) {
            std::fill_n(out, length, 0.0f);
            return;
        }
        copyFrames(channel, start, length, out);
        return;
    }
    // Each step adds HOP even when the pull failed, so this loop ends. From split position 0, a
    // segment ending at 7,500 takes two steps, to 14,336.
    while (mSplitPosition < start + length) {
        splitNextBlock(source);
    }
    copyRingFrames<RING>(mBandRings[channel][std::clamp(band, 0, BANDS - 1)], start, length, out);
}

} // namespace kst::core
