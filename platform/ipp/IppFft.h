// platform/ipp/IppFft.h — the real FFT that the engine calls by its IPP names, over KISS FFT. Spectra use IPP's
// packed ("Perm") layout for an even length N = 2^order: R0, R(N/2), then Re and Im of bins 1 to N/2 − 1, so a
// spectrum takes exactly N floats. The scaling flag decides which direction divides by N (or both by √N);
// with IPP_FFT_DIV_INV_BY_N the forward transform is unscaled and forward, product, inverse is a convolution.
//
// An IppsFFTSpec_R_32f holds the transform's tables and KISS FFT's scratch: use one from one thread at a time.
// The work buffer (ippsFFTGetBufSize_R_32f bytes, from ippsMalloc_8u) belongs to the caller; the transforms
// neither allocate nor lock, so they may run on the audio thread.
#pragma once

#include "platform/ipp/IppTypes.h"

#include <cstdint>

using Ipp8u = std::uint8_t;
using Ipp32f = float;

constexpr int IPP_FFT_DIV_FWD_BY_N = 1;
constexpr int IPP_FFT_DIV_INV_BY_N = 2;
constexpr int IPP_FFT_DIV_BY_SQRTN = 4;
constexpr int IPP_FFT_NODIV_BY_ANY = 8;

/// Accepted and ignored: there is one algorithm.
enum IppHintAlgorithm { ippAlgHintNone, ippAlgHintFast, ippAlgHintAccurate };

struct IppsFFTSpec_R_32f;

/// Orders 1 to 24 (N = 2 to 16,777,216); another order gives ippStsFftOrderErr, an unknown flag ippStsFftFlagErr.
IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, IppHintAlgorithm hint);
IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* spec);
IppStatus ippsFFTGetBufSize_R_32f(const IppsFFTSpec_R_32f* spec, int* size);
/// N real samples to the packed spectrum; source and destination may be the same array.
IppStatus ippsFFTFwd_RToPerm_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* spec,
                                 Ipp8u* buffer);
/// The packed spectrum to N real samples; source and destination may be the same array.
IppStatus ippsFFTInv_PermToR_32f(const Ipp32f* source, Ipp32f* destination, const IppsFFTSpec_R_32f* spec,
                                 Ipp8u* buffer);
/// Bin-by-bin complex product of two packed spectra of length floats (the real bins multiply as reals).
IppStatus ippsMulPerm_32f(const Ipp32f* source1, const Ipp32f* source2, Ipp32f* destination, int length);

/// 64-byte-aligned bytes, null when length is below 1 or memory runs out; released with ippsFree.
Ipp8u* ippsMalloc_8u(int length);
void ippsFree(void* block);
