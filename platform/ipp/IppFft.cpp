/*
 * Real FFTs of power-of-two length over KISS FFT, with spectra in packed order: DC, Nyquist, then
 * real and imaginary pairs. A spec made once holds the plans for both directions and their scales.
 * The transforms only read it and unpack their bins into a work buffer from the caller, whose size
 * the spec determines. KISS FFT does not scale in either direction, so the factors are applied
 * here. Packed spectra can be multiplied directly, which is circular convolution in time.
 */
#include "platform/ipp/IppFft.h"

#include "platform/ipp/IppFftPlan.h"

#include <kiss_fftr.h>

#include <cmath>
#include <cstdlib>
#include <new>

// An unscaled round trip multiplies the signal by length. The three dividing flags each make the
// product of the two scales 1 / length; IPP_FFT_NODIV_BY_ANY leaves the gain in. An unknown flag
// leaves both outputs untouched.
bool ippFftScalesOfFlag(int flag, int length, float& forwardScale, float& inverseScale) noexcept
{
    const float byLength = 1.0f / static_cast<float>(length);
    switch (flag) {
    case IPP_FFT_DIV_FWD_BY_N: forwardScale = byLength, inverseScale = 1.0f; return true;
    case IPP_FFT_DIV_INV_BY_N: forwardScale = 1.0f, inverseScale = byLength; return true;
    // For length 16 both scales are 0.25, together 1 / 16.
    case IPP_FFT_DIV_BY_SQRTN: forwardScale = inverseScale = std::sqrt(byLength); return true;
    case IPP_FFT_NODIV_BY_ANY: forwardScale = inverseScale = 1.0f; return true;
    default: return false;
    }
}

IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, IppHintAlgorithm)
{
    if (spec == nullptr) {
        return ippStsNullPtrErr;
    }
    // Order 1 is the least because the real transform needs an even length.
    if (order < 1 || order > IPP_FFT_MAX_ORDER) {
        return ippStsFftOrderErr;
    }
    const int length = 1 << order;
    float forwardScale = 1.0f;
    float inverseScale = 1.0f;
    if (!ippFftScalesOfFlag(flag, length, forwardScale, inverseScale)) {
        return ippStsFftFlagErr;
    }
    // Both plans start null so that the failure path below can free a half-built spec. The
    // caller's pointer is set only once everything exists.
    auto* made = new (std::nothrow) IppsFFTSpec_R_32f{length, forwardScale, inverseScale, nullptr, nullptr};
    if (made == nullptr) {
        return ippStsMemAllocErr;
    }
    made->forward = kiss_fftr_alloc(length, 0, nullptr, nullptr);
    made->inverse = kiss_fftr_alloc(length, 1, nullptr, nullptr);
    if (made->forward == nullptr || made->inverse == nullptr) {
        ippsFFTFree_R_32f(made);
        return ippStsMemAllocErr;
    }
    *spec = made;
    return ippStsNoErr;
}

// Null is reported as an error here, not ignored. Either plan may be null when creation failed
// midway.
IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* spec)
{
    if (spec == nullptr) {
        return ippStsNullPtrErr;
    }
    kiss_fftr_free(spec->forward);
    kiss_fftr_free(spec->inverse);
    delete spec;
    return ippStsNoErr;
}

// A real signal needs length / 2 + 1 complex bins: order 10 gives 513 bins of 8 bytes, 4104 in
// all.
IppStatus ippsFFTGetBufSize_R_32f(const IppsFFTSpec_R_32f* spec, int* size)
{
    if (spec == nullptr || size == nullptr) {
        return ippStsNullPtrErr;
    }
    *size = static_cast<int>((spec->length / 2 + 1) * sizeof(kiss_fft_cpx));
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToPerm_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* spec,
                                 Ipp8u* buffer)
{
    if (source == nullptr || destination == nullptr || spec == nullptr || buffer == nullptr) {
        return ippStsNullPtrErr;
    }
    auto* bins = reinterpret_cast<kiss_fft_cpx*>(buffer);
    // The transform is written to the buffer first, so destination may be the same array as
    // source. The buffer must be aligned for kiss_fft_cpx.
    kiss_fftr(spec->forward, source, bins);
    const int half = spec->length / 2;
    const float scale = spec->forwardScale;
    destination[0] = bins[0].r * scale;
    // DC and Nyquist have no imaginary part for real input, so they share the first pair and the
    // result fits in length floats: 8 samples give 2 + 3 × 2.
    destination[1] = bins[half].r * scale;
    for (int bin = 1; bin < half; ++bin) {
        destination[2 * bin] = bins[bin].r * scale;
        destination[2 * bin + 1] = bins[bin].i * scale;
    }
    return ippStsNoErr;
}

IppStatus ippsFFTInv_PermToR_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* spec,
                                 Ipp8u* buffer)
{
    if (source == nullptr || destination == nullptr || spec == nullptr || buffer == nullptr) {
        return ippStsNullPtrErr;
    }
    auto* bins = reinterpret_cast<kiss_fft_cpx*>(buffer);
    const int half = spec->length / 2;
    // Undoes the packing of the forward transform, giving the two real bins their zero imaginary
    // parts back.
    bins[0] = {source[0], 0.0f};
    bins[half] = {source[1], 0.0f};
    for (int bin = 1; bin < half; ++bin) {
        bins[bin] = {source[2 * bin], source[2 * bin + 1]};
    }
    kiss_fftri(spec->inverse, bins, destination);
    // The extra pass over the samples is skipped when the flag asks for no inverse scaling.
    if (spec->inverseScale != 1.0f) {
        for (int i = 0; i < spec->length; ++i) {
            destination[i] *= spec->inverseScale;
        }
    }
    return ippStsNoErr;
}

IppStatus ippsMulPerm_32f(const Ipp32f* source1, const Ipp32f* source2, Ipp32f* destination, int length)
{
    if (source1 == nullptr || source2 == nullptr || destination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    destination[0] = source1[0] * source2[0];
    // An even length packs the real Nyquist bin second; an odd one has none.
    int first = 1;
    if (length % 2 == 0) {
        destination[1] = source1[1] * source2[1];
        first = 2;
    }
    // Length 5 multiplies the pairs at 1 and 3; length 8 those at 2, 4 and 6.
    for (int i = first; i + 1 < length; i += 2) {
        // Both parts are computed before either is stored, so destination may be one of the
        // sources.
        const float re = source1[i] * source2[i] - source1[i + 1] * source2[i + 1];
        const float im = source1[i] * source2[i + 1] + source1[i + 1] * source2[i];
        destination[i] = re;
        destination[i + 1] = im;
    }
    return ippStsNoErr;
}

// Gives uninitialised memory aligned to 64 bytes, or null for a length below 1 or a failed
// allocation. Release it with ippsFree.
Ipp8u* ippsMalloc_8u(int length)
{
    if (length < 1) {
        return nullptr;
    }
    void* block = nullptr;
    if (posix_memalign(&block, 64, static_cast<std::size_t>(length)) != 0) {
        return nullptr;
    }
    return static_cast<Ipp8u*>(block);
}

void ippsFree(void* block)
{
    // posix_memalign memory goes back through free, which ignores null.
    std::free(block);
}
