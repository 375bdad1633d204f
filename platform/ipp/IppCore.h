// platform/ipp/IppCore.h — what the processor offers, by its IPP name: the engine reads it once at start-up to
// choose between its AVX2 kernels and their scalar twins. Only the feature bits the engine asks about are
// defined. Thread-safe.
#pragma once

#include "platform/ipp/IppTypes.h"

constexpr Ipp64u ippCPUID_SSE = 0x2;
constexpr Ipp64u ippCPUID_SSE2 = 0x4;
constexpr Ipp64u ippCPUID_SSE3 = 0x8;
constexpr Ipp64u ippCPUID_SSSE3 = 0x10;
constexpr Ipp64u ippCPUID_SSE41 = 0x40;
constexpr Ipp64u ippCPUID_SSE42 = 0x80;
constexpr Ipp64u ippCPUID_AVX = 0x100;
/// The operating system saves the 256-bit registers on a context switch (XCR0 has the SSE and AVX state bits).
constexpr Ipp64u ippAVX_ENABLEDBYOS = 0x200;
/// AVX2 together with FMA (every AVX2 processor has both; the kernels need both).
constexpr Ipp64u ippCPUID_AVX2 = 0x8000;

/// Sets *featuresMask to the ippCPUID_ bits of this processor and, when cpuidInfoRegs is not null, stores the
/// registers EAX, EBX, ECX and EDX of CPUID leaf 1 there. A null featuresMask gives ippStsNullPtrErr.
IppStatus ippGetCpuFeatures(Ipp64u* featuresMask, Ipp32u cpuidInfoRegs[4]);

/// Prepares the library for this processor. Our calls choose their builds themselves, so nothing is left to
/// prepare; it always succeeds.
IppStatus ippInit();

namespace platform {

/// The processor's SIMD level from an ippCPUID_ mask: -1 without all of SSE, SSE2 and SSE3; otherwise 5 with AVX
/// that the system saves, else 4 with SSE4.2, 3 with SSE4.1, 2 with SSSE3, else 1.
int processorFeatureLevel(Ipp64u featuresMask) noexcept;

/// The level's name as the engine logs it; a level outside -1..5 is "Unknown (Insufficient)".
const char* processorFeatureLevelName(int level) noexcept;

} // namespace platform
