// platform/ipp/IppFftCcs.h — the real FFT in IPP's CCS layout, with the plan placed in memory the
// caller owns, and the vector products and sums the short-time spectral atoms need. CCS holds the N/2 + 1 bins
// 0 .. N/2 of a length N = 2^order as interleaved (real, imaginary) float pairs: N + 2 floats, the imaginary
// parts of bins 0 and N/2 zero.
//
// Setup: ippsFFTGetSize_R_32f gives the three sizes; the caller allocates the plan (kept for the
// transform's life), an initialisation buffer (free it after ippsFFTInit_R_32f) and a work buffer, all with
// ippsMalloc_8u. The plan memory holds everything: it is released with ippsFree and never with
// ippsFFTFree_R_32f. The transforms neither allocate nor lock; use one plan from one thread at a time.
#pragma once

#include "platform/ipp/IppFft.h"

struct Ipp32fc {
    Ipp32f re;
    Ipp32f im;
};

/// Sizes in bytes for an order of 1 to 24 and a scaling flag of IppFft.h; the codes of ippsFFTInitAlloc_R_32f.
IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm hint, int* planSize, int* initBufferSize,
                               int* bufferSize);
/// Builds the plan inside planMemory (planSize bytes, 64-byte aligned) and points *result at it.
IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** result, int order, int flag, IppHintAlgorithm hint, Ipp8u* planMemory,
                            Ipp8u* initBuffer);
/// N real samples to N + 2 floats of CCS; source and destination are distinct arrays.
IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* plan,
                                Ipp8u* buffer);
/// N + 2 floats of CCS to N real samples (the imaginary parts of bins 0 and N/2 are not read); distinct arrays.
IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* plan,
                                Ipp8u* buffer);
/// Expands length/2 + 1 CCS bins in place to all length bins: bin k for k above length/2 becomes the conjugate
/// of bin length − k. length is 1 or more.
IppStatus ippsConjCcs_32fc_I(Ipp32fc* sourceDestination, int length);

/// 64-byte-aligned floats, null when length is below 1 or memory runs out; released with ippsFree.
Ipp32f* ippsMalloc_32f(int length);
/// destination[i] = source1[i] × source2[i].
IppStatus ippsMul_32f(const Ipp32f* source1, const Ipp32f* source2, Ipp32f* destination, int length);
/// sourceDestination[i] ×= source[i].
IppStatus ippsMul_32f_I(const Ipp32f* source, Ipp32f* sourceDestination, int length);
/// destination[i] = re² + im² of source[i], the power of each bin. source and destination must not overlap.
IppStatus ippsPowerSpectr_32fc(const Ipp32fc* source, Ipp32f* destination, int length);
/// sourceDestination[i] += source[i].
IppStatus ippsAdd_32f_I(const Ipp32f* source, Ipp32f* sourceDestination, int length);
