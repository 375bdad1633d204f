// engine/sampling/SubbandTimeStretchReader.h — the source buffer of the grain workers that play a source in four
// frequency bands: on top of the plain source rings it keeps each channel split into bands below about 125 Hz,
// 125–460 Hz, 460–1575 Hz and above, in four more rings per channel. The split is a linear-phase FIR bank run by
// overlap-save FFT convolution, 7,168 frames a step, and lines up with the source: band frame n belongs to source
// frame n and the four bands of a frame sum to it. The split runs lazily, when a read needs band frames not yet
// split. Owned by value by its worker; used only by the engine's tasks; nothing here allocates after
// construction.
#pragma once

#include "engine/sampling/BufferingTimeStretchReader.h"

#include "engine/dsp/FftSetup.h"

#include <cstdint>

namespace kst::core {

class SubbandTimeStretchReader : public BufferingTimeStretchReader<65536>, public BandSplitShape<1025, 13> {
public:
    static constexpr std::int32_t BANDS = 4;
    /// Upper band edges in Hz; a band's crossover is half its edge, and the last edge is not used by the filters.
    static constexpr float EDGES[BANDS] = {250.0f, 920.0f, 3150.0f, 22000.0f};

    /// The bank for a source at sourceRate (edges above half the rate are taken at half the rate). Throws
    /// std::bad_alloc.
    explicit SubbandTimeStretchReader(std::int32_t sourceRate);

    /// Playback restarts: nothing buffered, nothing split (the rings are overwritten before they are read).
    void reset() noexcept
    {
        BufferingTimeStretchReader<65536>::reset();
        mSplitPosition = 0;
    }

    /// Splits the next HOP frames of both channels into the band rings. A channel whose source frames cannot
    /// be pulled gets HOP silent band frames; the split position advances anyway.
    void splitNextBlock(TimeStretchReader& source);
    /// length frames from source frame start on of band ring (channel, band) when bands is set, else of the
    /// plain source ring of channel, into out; frames before 0 are 0. A failed pull of the plain source makes
    /// the whole segment silent.
    void readSegment(TimeStretchReader& source, bool bands, std::int32_t band, std::int64_t start,
                     std::int32_t length, std::int32_t channel, float* out);

    /// Band frame j of a channel; 0 before frame 0. The frame must have been split.
    float bandFrame(std::int32_t channel, std::int32_t band, std::int64_t j) const noexcept
    {
        return j < 0 ? 0.0f : mBandRings[channel][band][j & (RING - 1)];
    }
    /// Band ring (channel, band), RING floats.
    const float* bandRing(std::int32_t channel, std::int32_t band) const noexcept { return mBandRings[channel][band]; }
    std::int64_t getSplitPosition() const noexcept { return mSplitPosition; }
    const engine::FftSetup& getFilterBank() const noexcept { return mFilterBank; }

private:
    /// First source frame not yet split; a multiple of HOP.
    std::int64_t mSplitPosition = 0;
    engine::FftSetup mFilterBank;
    alignas(32) float mBandRings[2][BANDS][RING] = {};
};

} // namespace kst::core
