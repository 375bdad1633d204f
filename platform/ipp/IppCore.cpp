#include "platform/ipp/IppCore.h"

#include <cpuid.h>

namespace {

constexpr unsigned int LEAF1_ECX_FMA = 1u << 12;
constexpr unsigned int LEAF1_ECX_OSXSAVE = 1u << 27;
constexpr unsigned int LEAF1_ECX_AVX = 1u << 28;
constexpr unsigned int LEAF1_EDX_SSE2 = 1u << 26;
constexpr unsigned int LEAF7_EBX_AVX2 = 1u << 5;
// XCR0: the SSE (bit 1) and AVX (bit 2) register states.
constexpr unsigned int XCR0_SSE_AVX = 0x6;

unsigned int extendedControlRegister0() noexcept
{
    unsigned int low = 0;
    unsigned int high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

} // namespace

IppStatus ippGetCpuFeatures(Ipp64u* featuresMask, Ipp32u cpuidInfoRegs[4])
{
    if (featuresMask == nullptr) {
        return ippStsNullPtrErr;
    }
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    if (cpuidInfoRegs != nullptr) {
        cpuidInfoRegs[0] = eax;
        cpuidInfoRegs[1] = ebx;
        cpuidInfoRegs[2] = ecx;
        cpuidInfoRegs[3] = edx;
    }
    Ipp64u features = 0;
    if ((edx & LEAF1_EDX_SSE2) != 0) {
        features |= ippCPUID_SSE2;
    }
    // xgetbv exists only when the system has turned on XSAVE.
    const bool osSavesAvx =
        (ecx & LEAF1_ECX_OSXSAVE) != 0 && (extendedControlRegister0() & XCR0_SSE_AVX) == XCR0_SSE_AVX;
    if ((ecx & LEAF1_ECX_AVX) != 0) {
        features |= ippCPUID_AVX;
    }
    if (osSavesAvx) {
        features |= ippAVX_ENABLEDBYOS;
    }
    unsigned int leaf7Ebx = 0;
    unsigned int unused = 0;
    if (__get_cpuid_count(7, 0, &unused, &leaf7Ebx, &unused, &unused) != 0 && (leaf7Ebx & LEAF7_EBX_AVX2) != 0 &&
        (ecx & LEAF1_ECX_FMA) != 0) {
        features |= ippCPUID_AVX2;
    }
    *featuresMask = features;
    return ippStsNoErr;
}
