/*
 * Runs KISS FFT's real transforms in the CCS layout and supplies the element-wise vector helpers
 * used around them. The plan struct and its two KISS FFT states sit in one caller-owned block. The
 * size query and the build both take their offsets from the same layout calculation, so both calls
 * need the same order. A transform then runs its state, multiplies by the scale stored at build
 * time and returns a status. The calls that return a status check their arguments before they
 * write to an output.
 */
#include "platform/ipp/IppFftCcs.h"

#include "platform/ipp/IppFftPlan.h"

#include <kiss_fftr.h>

#include <cstddef>
#include <cstdint>
#include <new>

// The transforms cast float arrays to kiss_fft_cpx arrays, so a pair must be exactly two floats. A
// KISS FFT configured with double scalars would stop the build here.
static_assert(sizeof(Ipp32fc) == sizeof(kiss_fft_cpx), "CCS pairs are KISS FFT's complex values");

namespace {

constexpr std::size_t ALIGNMENT = 64;

// Rounds up to the next multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128.
constexpr std::size_t alignUp(std::size_t bytes) noexcept
{
    return (bytes + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
}

/// The plan's layout: the struct, then the forward and the inverse KISS FFT state.
struct Layout {
    // Offsets count from the start of the plan block and are multiples of 64. The byte counts are
    // the unrounded sizes KISS FFT asks for.
    std::size_t forwardOffset = 0;
    std::size_t forwardBytes = 0;
    std::size_t inverseOffset = 0;
    std::size_t inverseBytes = 0;
    std::size_t total = 0;
};

Layout layoutOf(int length) noexcept
{
    Layout layout;
    // Given a size pointer but no memory, kiss_fftr_alloc builds nothing and only stores the bytes
    // it needs. The sizes start at 0, so the null block is never taken as large enough.
    kiss_fftr_alloc(length, 0, nullptr, &layout.forwardBytes);
    kiss_fftr_alloc(length, 1, nullptr, &layout.inverseBytes);
    layout.forwardOffset = alignUp(sizeof(IppsFFTSpec_R_32f));
    layout.inverseOffset = layout.forwardOffset + alignUp(layout.forwardBytes);
    layout.total = layout.inverseOffset + alignUp(layout.inverseBytes);
    return layout;
}

// Validates the pair for both setup calls and fills in the two scales. The order is tested first,
// which keeps the shift within int: order 24 gives 16,777,216. The lower bound of 1 makes the
// length at least 2, and so even, as KISS FFT's real transform requires.
IppStatus checkOrderAndFlag(int order, int flag, float& forwardScale, float& inverseScale) noexcept
{
    if (order < 1 || order > IPP_FFT_MAX_ORDER) {
        return ippStsFftOrderErr;
    }
    return ippFftScalesOfFlag(flag, 1 << order, forwardScale, inverseScale) ? ippStsNoErr : ippStsFftFlagErr;
}

} // namespace

IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm, int* planSize, int* initBufferSize,
                               int* bufferSize)
{
    if (planSize == nullptr || initBufferSize == nullptr || bufferSize == nullptr) {
        return ippStsNullPtrErr;
    }
    // The scales are computed only because that is how the flag is validated; the sizes do not
    // depend on them.
    float forwardScale = 1.0f;
    float inverseScale = 1.0f;
    if (const IppStatus status = checkOrderAndFlag(order, flag, forwardScale, inverseScale); status != ippStsNoErr) {
        return status;
    }
    *planSize = static_cast<int>(layoutOf(1 << order).total);
    // Nothing is built outside the plan, and KISS FFT works in its own state; the callers still
    // allocate both buffers, so they get one aligned block each.
    *initBufferSize = static_cast<int>(ALIGNMENT);
    *bufferSize = static_cast<int>(ALIGNMENT);
    return ippStsNoErr;
}

IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** result, int order, int flag, IppHintAlgorithm, Ipp8u* plan, Ipp8u*)
{
    if (result == nullptr || plan == nullptr) {
        return ippStsNullPtrErr;
    }
    float forwardScale = 1.0f;
    float inverseScale = 1.0f;
    if (const IppStatus status = checkOrderAndFlag(order, flag, forwardScale, inverseScale); status != ippStsNoErr) {
        return status;
    }
    // The layout is worked out again from the order, so the block must have been sized for this
    // same order. A larger order here would place the states past its end.
    const int length = 1 << order;
    const Layout layout = layoutOf(length);
    // Constructs the struct at the start of the caller's block. It owns nothing outside that block
    // and has no destructor to run, so freeing the block is enough.
    auto* made = new (plan) IppsFFTSpec_R_32f{length, forwardScale, inverseScale, nullptr, nullptr};
    // kiss_fftr_alloc reads the capacity through this pointer and then overwrites it with the size
    // needed, hence the copies of the constant layout.
    std::size_t forwardBytes = layout.forwardBytes;
    std::size_t inverseBytes = layout.inverseBytes;
    made->forward = kiss_fftr_alloc(length, 0, plan + layout.forwardOffset, &forwardBytes);
    made->inverse = kiss_fftr_alloc(length, 1, plan + layout.inverseOffset, &inverseBytes);
    // KISS FFT returns null when the capacity is too small for the state. *result is left
    // untouched in that case.
    if (made->forward == nullptr || made->inverse == nullptr) {
        return ippStsMemAllocErr;
    }
    *result = made;
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* plan, Ipp8u*)
{
    if (source == nullptr || destination == nullptr || plan == nullptr) {
        return ippStsNullPtrErr;
    }
    // Writes N/2 + 1 complex values, so N = 8 fills 10 floats. The plan is const, but KISS FFT
    // still writes to the scratch inside the state it points to, which is why two threads cannot
    // share a plan.
    kiss_fftr(plan->forward, source, reinterpret_cast<kiss_fft_cpx*>(destination));
    const int floats = plan->length + 2;
    if (plan->forwardScale != 1.0f) {
        for (int i = 0; i < floats; ++i) {
            destination[i] *= plan->forwardScale;
        }
    }
    // KISS FFT leaves the imaginary parts of the real bins as rounding gives them; CCS has them zero.
    destination[1] = 0.0f;
    // The last float is the imaginary part of bin N/2: index 9 for N = 8.
    destination[floats - 1] = 0.0f;
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* plan, Ipp8u*)
{
    if (source == nullptr || destination == nullptr || plan == nullptr) {
        return ippStsNullPtrErr;
    }
    // KISS FFT's inverse is unnormalised: forward then inverse returns N times the input unless
    // the two scales together divide by N.
    kiss_fftri(plan->inverse, reinterpret_cast<const kiss_fft_cpx*>(source), destination);
    if (plan->inverseScale != 1.0f) {
        for (int i = 0; i < plan->length; ++i) {
            destination[i] *= plan->inverseScale;
        }
    }
    return ippStsNoErr;
}

IppStatus ippsConjCcs_32fc_I(Ipp32fc* sourceDestination, int length)
{
    if (sourceDestination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    // For length 8, bins 5, 6 and 7 are filled from 3, 2 and 1, while bins 0 and 4 stay as they
    // are. The mirror index never exceeds length/2, so the loop never reads a bin it has already
    // written. Lengths 1 and 2 have nothing to fill.
    for (int bin = length / 2 + 1; bin < length; ++bin) {
        const Ipp32fc mirror = sourceDestination[length - bin];
        sourceDestination[bin] = {mirror.re, -mirror.im};
    }
    return ippStsNoErr;
}

Ipp32f* ippsMalloc_32f(int length)
{
    // The sign test comes first, because a negative length cast to size_t would be huge. The upper
    // limit of 536,870,911 floats keeps the byte count within the int that ippsMalloc_8u takes.
    if (length < 1 || static_cast<std::size_t>(length) > static_cast<std::size_t>(INT32_MAX) / sizeof(Ipp32f)) {
        return nullptr;
    }
    return reinterpret_cast<Ipp32f*>(ippsMalloc_8u(static_cast<int>(static_cast<std::size_t>(length) * sizeof(Ipp32f))));
}

IppStatus ippsMul_32f(const Ipp32f* source1, const Ipp32f* source2, Ipp32f* destination, int length)
{
    if (source1 == nullptr || source2 == nullptr || destination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    // Each element is read before its own slot is written, so destination may be the same array as
    // either source. ippsMul_32f_I relies on this.
    for (int i = 0; i < length; ++i) {
        destination[i] = source1[i] * source2[i];
    }
    return ippStsNoErr;
}

IppStatus ippsMul_32f_I(const Ipp32f* source, Ipp32f* sourceDestination, int length)
{
    return ippsMul_32f(source, sourceDestination, sourceDestination, length);
}

IppStatus ippsPowerSpectr_32fc(const Ipp32fc* source, Ipp32f* destination, int length)
{
    if (source == nullptr || destination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    for (int i = 0; i < length; ++i) {
        // The power is not square-rooted: the pair (3, 4) gives 25.
        destination[i] = source[i].re * source[i].re + source[i].im * source[i].im;
    }
    return ippStsNoErr;
}

IppStatus ippsAdd_32f_I(const Ipp32f* source, Ipp32f* sourceDestination, int length)
{
    if (source == nullptr || sourceDestination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    for (int i = 0; i < length; ++i) {
        // Accumulates onto what is already there, so the caller must set the array before the
        // first of a series of sums.
        sourceDestination[i] += source[i];
    }
    return ippStsNoErr;
}
