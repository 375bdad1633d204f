// platform/ipp/IppCore.h — what the processor offers, by its IPP name: the engine reads it once at start-up to
// choose between its AVX2 kernels and their scalar twins. Only the feature bits the engine asks about are
// defined. Thread-safe.
#pragma once

#include "platform/ipp/IppTypes.h"

constexpr Ipp64u ippCPUID_SSE2 = 0x4;
constexpr Ipp64u ippCPUID_AVX = 0x100;
/// The operating system saves the 256-bit registers on a context switch (XCR0 has the SSE and AVX state bits).
constexpr Ipp64u ippAVX_ENABLEDBYOS = 0x200;
/// AVX2 together with FMA (every AVX2 processor has both; the kernels need both).
constexpr Ipp64u ippCPUID_AVX2 = 0x8000;

/// Sets *featuresMask to the ippCPUID_ bits of this processor and, when cpuidInfoRegs is not null, stores the
/// registers EAX, EBX, ECX and EDX of CPUID leaf 1 there. A null featuresMask gives ippStsNullPtrErr.
IppStatus ippGetCpuFeatures(Ipp64u* featuresMask, Ipp32u cpuidInfoRegs[4]);
