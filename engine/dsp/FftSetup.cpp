/*
 * Builds a bank of windowed FIR bands and applies it to blocks of audio by multiplying spectra.
 * The constructor validates its arguments, computes each band's taps as the difference of two
 * low-passes, and stores their zero-padded transforms. forward then transforms the input once and,
 * for each band, multiplies, inverts and copies the usable frames into that band's ring. The
 * spectrum, band signal and work buffers are scratch space shared by all bands and overwritten on
 * every call.
 */
#include "engine/dsp/FftSetup.h"

#include "platform/ipp/IppFft.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <new>

namespace engine {

namespace {

/// Four times the taps, so that three quarters of every transform is valid output, unless the owner chose.
std::uint8_t orderForTaps(std::uint32_t taps, std::uint8_t order)
{
    if (order == FftSetup::AUTOMATIC_ORDER) {
        // bit_width(taps - 1) is the exponent of the next power of two, and 2 more multiplies by
        // four: 1000 taps give 10 + 2 = 12, or 4096 frames, and 1024 taps give the same. The
        // largest allowed count, 16384, gives 16, which is just MAX_ORDER.
        return static_cast<std::uint8_t>(std::bit_width(taps - 1) + 2);
    }
    // The limit is tested first so that the shift is never made with an order of 32 or more. An
    // order with exactly as many frames as taps is accepted and yields one valid frame per call.
    if (order > FftSetup::MAX_ORDER || (std::uint32_t{1} << order) < taps) {
        throw base::core::RuntimeException(base::core::String("An FFT of order ") +
                                           base::core::String::valueOf(static_cast<int>(order)) +
                                           " cannot filter " + base::core::String::valueOf(static_cast<int>(taps)) +
                                           " taps");
    }
    return order;
}

/// The band count, once the arguments are known to make a bank.
std::uint32_t checkArguments(std::uint32_t bandCount, std::uint32_t taps, const float* bandEdges, double sampleRate)
{
    // The negated comparison also turns away a rate that is NaN.
    if (bandCount == 0 || taps == 0 || taps > FftSetup::MAX_TAPS || !(sampleRate > 0.0)) {
        throw base::core::RuntimeException(
            base::core::String("A filter bank of ") + base::core::String::valueOf(static_cast<int>(bandCount)) +
            " bands and " + base::core::String::valueOf(static_cast<int>(taps)) + " taps is not possible");
    }
    // A bank has one edge fewer than bands, so a single band reads nothing from bandEdges. Writing
    // edge + 1 < bandCount avoids subtracting from an unsigned count.
    for (std::uint32_t edge = 0; edge + 1 < bandCount; ++edge) {
        if (!(bandEdges[edge] >= 0.0f && bandEdges[edge] <= sampleRate / 2)) {
            throw base::core::RuntimeException("A filter bank's band edge lies outside 0 to half the rate");
        }
    }
    // Handing the count back lets the constructor run these checks inside its first initialiser.
    return bandCount;
}

/// The low-pass at edge (a fraction of the rate), or 0 below the first band and the unit impulse above the
/// last: every band is the difference of the low-passes at its two edges.
double lowPassTap(std::int64_t index, std::uint32_t bandCount, std::uint32_t tap, double centre,
                  const float* bandEdges, double sampleRate)
{
    if (index < 0) {
        return 0.0;
    }
    if (index + 1 >= static_cast<std::int64_t>(bandCount)) {
        return tap == centre ? 1.0 : 0.0;
    }
    const double edge = bandEdges[index] / sampleRate;
    const double x = edge * (tap - centre);
    // At x = 0 the quotient would be 0 / 0, so its limit of 1 is used, leaving edge. An edge of 0
    // makes x zero at every tap and so gives all zeros.
    return x == 0.0 ? edge : edge * std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

} // namespace

std::vector<float> FftSetup::makeBandResponses(std::uint32_t bandCount, std::uint32_t taps, const float* bandEdges,
                                               double sampleRate)
{
    // Checked here as well, since this static method can be called without constructing a bank.
    checkArguments(bandCount, taps, bandEdges, sampleRate);
    // The point of symmetry, which lies between two taps for an even count: 5 taps give 2, 4 taps
    // give 1.5.
    const double centre = (taps - 1) / 2.0;
    std::vector<float> responses(std::size_t{bandCount} * taps);
    for (std::uint32_t band = 0; band < bandCount; ++band) {
        // The window rises from 0.08 at the first tap and falls back to 0.08 at the last. A single
        // tap is given weight 1, as taps - 1 would divide by zero.
        for (std::uint32_t tap = 0; tap < taps; ++tap) {
            const double window =
                taps == 1 ? 1.0 : 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * tap / (taps - 1));
            // The index is widened to a signed type so that band 0 asks for -1 and subtracts
            // nothing. With three bands, band 1 is the low-pass at edge 1 minus the one at edge 0.
            const double response = lowPassTap(band, bandCount, tap, centre, bandEdges, sampleRate) -
                                    lowPassTap(std::int64_t{band} - 1, bandCount, tap, centre, bandEdges, sampleRate);
            responses[std::size_t{band} * taps + tap] = static_cast<float>(response * window);
        }
    }
    return responses;
}

// Members initialise in declaration order: the checks in mBandCount run before orderForTaps uses
// taps, and mOrder is set before it sizes the two buffers.
FftSetup::FftSetup(std::uint32_t bandCount, std::int32_t firstParameter, std::uint32_t taps,
                   std::int32_t secondParameter, const float* bandEdges, double sampleRate, std::uint8_t order)
    : mBandCount(checkArguments(bandCount, taps, bandEdges, sampleRate)), mTaps(taps),
      mFirstParameter(firstParameter), mSecondParameter(secondParameter),
      mOrder(orderForTaps(taps, order)), mInputSpectrum(1u << mOrder), mBandSignal(1u << mOrder)
{
    const std::vector<float> responses = makeBandResponses(bandCount, taps, bandEdges, sampleRate);
    IppsFFTSpec_R_32f* spec = nullptr;
    int workBytes = 0;
    if (ippsFFTInitAlloc_R_32f(&spec, mOrder, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone) != ippStsNoErr) {
        throw std::bad_alloc();
    }
    // Owned from here on, so a later throw in this constructor still frees the spec.
    mSpec.reset(spec);
    ippsFFTGetBufSize_R_32f(spec, &workBytes);
    mWork.reset(ippsMalloc_8u(workBytes));
    if (!mWork) {
        throw std::bad_alloc();
    }
    const std::uint32_t frames = getFftFrames();
    for (std::uint32_t band = 0; band < bandCount; ++band) {
        auto spectrum = std::make_unique<AlignedArray<float>>(frames);
        // The zeros after the taps keep the circular convolution from wrapping anywhere but in the
        // first taps - 1 outputs.
        std::fill_n(spectrum->data(), frames, 0.0f);
        std::copy_n(responses.data() + std::size_t{band} * taps, taps, spectrum->data());
        ippsFFTFwd_RToPerm_32f(spectrum->data(), spectrum->data(), spec, mWork.get());
        mBandSpectra.push_back(std::move(spectrum));
    }
}

FftSetup::~FftSetup() = default;

void FftSetup::SpecRelease::operator()(IppsFFTSpec_R_32f* spec) const noexcept
{
    ippsFFTFree_R_32f(spec);
}

void FftSetup::WorkRelease::operator()(std::uint8_t* work) const noexcept
{
    ippsFree(work);
}

void FftSetup::forward(const float* input, float** bandRings, std::uint16_t ringPosition) noexcept
{
    const std::uint32_t frames = getFftFrames();
    ippsFFTFwd_RToPerm_32f(input, mInputSpectrum.data(), mSpec.get(), mWork.get());
    // The first taps - 1 outputs mix in frames wrapped from the block's end and are skipped. With
    // 1000 taps and 4096 frames, 999 are dropped and 3097 kept.
    const float* valid = mBandSignal.data() + (mTaps - 1);
    const std::uint32_t validFrames = getValidFrames();
    for (std::uint32_t band = 0; band < mBandCount; ++band) {
        ippsMulPerm_32f(mInputSpectrum.data(), mBandSpectra[band]->data(), mBandSignal.data(),
                        static_cast<int>(frames));
        ippsFFTInv_PermToR_32f(mBandSignal.data(), mBandSignal.data(), mSpec.get(), mWork.get());
        // At most two runs: up to the ring's end, then from its start.
        const std::uint32_t first = std::min(validFrames, RING_FRAMES - ringPosition);
        // With 3097 valid frames and ringPosition 65000, 536 frames go here and 2561 to the ring's
        // start. When the block fits, the second copy has length zero.
        std::memcpy(bandRings[band] + ringPosition, valid, first * sizeof(float));
        std::memcpy(bandRings[band], valid + first, (validFrames - first) * sizeof(float));
    }
}

} // namespace engine
