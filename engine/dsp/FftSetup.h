// engine/dsp/FftSetup.h — the FFT filter bank of the band-splitting time-stretch: a set of linear-phase FIR
// bands (Hamming-windowed sinc low-passes and their differences; the last band a high-pass) applied by fast
// convolution. The bands sum to the input delayed by (taps − 1) / 2 frames. Each forward call transforms
// 2^order input frames and writes, per band, the 2^order − taps + 1 frames of the linear convolution that the
// block fully covers into a 65,536-frame ring (the overlap-save form: the caller advances its input by that
// many frames per call). Unless its owner names the order, the FFT size is the smallest power of two at least
// four times the taps, so three quarters of each transform are output.
//
// Built off the audio thread (it allocates); forward neither allocates nor locks and runs on one thread at a
// time.
#pragma once

#include "engine/dsp/AlignedArray.h"

#include <cstdint>
#include <memory>
#include <vector>

struct IppsFFTSpec_R_32f;

namespace engine {

class FftSetup {
public:
    /// Frames of each band ring; ring positions wrap here.
    static constexpr std::uint32_t RING_FRAMES = 65536;
    static constexpr std::uint32_t MAX_TAPS = 16384;
    /// A transform never outgrows the rings.
    static constexpr std::uint8_t MAX_ORDER = 16;
    /// The order that gives four times the taps.
    static constexpr std::uint8_t AUTOMATIC_ORDER = 0;

    /// bandEdges holds bandCount − 1 rising edge frequencies in Hz; the two parameters belong to the
    /// time-stretch and are only kept. order: log2 of the FFT size, or AUTOMATIC_ORDER. Throws
    /// base::core::Exception for no band, taps outside 1 to MAX_TAPS, an edge outside 0 to half the rate or an
    /// order above MAX_ORDER or too small for the taps; std::bad_alloc when memory runs out.
    FftSetup(std::uint32_t bandCount, std::int32_t firstParameter, std::uint32_t taps, std::int32_t secondParameter,
             const float* bandEdges, double sampleRate, std::uint8_t order = AUTOMATIC_ORDER);
    ~FftSetup();
    FftSetup(const FftSetup&) = delete;
    FftSetup& operator=(const FftSetup&) = delete;

    /// Filters getFftFrames() input frames into every band's ring (RING_FRAMES floats each) from ringPosition on.
    void forward(const float* input, float** bandRings, std::uint16_t ringPosition) noexcept;

    std::uint32_t getBandCount() const noexcept { return mBandCount; }
    std::uint32_t getTaps() const noexcept { return mTaps; }
    std::uint8_t getOrder() const noexcept { return mOrder; }
    std::uint32_t getFftFrames() const noexcept { return 1u << mOrder; }
    /// Output frames per forward call.
    std::uint32_t getValidFrames() const noexcept { return getFftFrames() - mTaps + 1; }
    std::int32_t getFirstParameter() const noexcept { return mFirstParameter; }
    std::int32_t getSecondParameter() const noexcept { return mSecondParameter; }

    /// The windowed impulse response of every band, taps each, band after band (as the spectra were made).
    static std::vector<float> makeBandResponses(std::uint32_t bandCount, std::uint32_t taps, const float* bandEdges,
                                                double sampleRate);

private:
    struct SpecRelease {
        void operator()(IppsFFTSpec_R_32f* spec) const noexcept;
    };
    struct WorkRelease {
        void operator()(std::uint8_t* work) const noexcept;
    };

    std::vector<std::unique_ptr<AlignedArray<float>>> mBandSpectra;
    std::uint32_t mBandCount;
    std::uint32_t mTaps;
    std::int32_t mFirstParameter;
    std::int32_t mSecondParameter;
    std::unique_ptr<IppsFFTSpec_R_32f, SpecRelease> mSpec;
    std::unique_ptr<std::uint8_t, WorkRelease> mWork;
    std::uint8_t mOrder;
    /// The input's spectrum, then each band's product and its inverse.
    AlignedArray<float> mInputSpectrum;
    AlignedArray<float> mBandSignal;
};

} // namespace engine
