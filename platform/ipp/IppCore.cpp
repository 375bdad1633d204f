/*
 * Asks the processor through CPUID which instruction sets it has and gathers the answers in one
 * feature mask. A separate step ranks such a mask as a level, and another names the level. Neither
 * of these touches the hardware, so they work on any mask a caller passes in.
 */
#include "platform/ipp/IppCore.h"

#include <cpuid.h>

namespace {

constexpr unsigned int LEAF1_ECX_SSE3 = 1u << 0;
constexpr unsigned int LEAF1_ECX_SSSE3 = 1u << 9;
constexpr unsigned int LEAF1_ECX_FMA = 1u << 12;
constexpr unsigned int LEAF1_ECX_SSE41 = 1u << 19;
constexpr unsigned int LEAF1_ECX_SSE42 = 1u << 20;
constexpr unsigned int LEAF1_ECX_OSXSAVE = 1u << 27;
constexpr unsigned int LEAF1_ECX_AVX = 1u << 28;
constexpr unsigned int LEAF1_EDX_SSE = 1u << 25;
constexpr unsigned int LEAF1_EDX_SSE2 = 1u << 26;
constexpr unsigned int LEAF7_EBX_AVX2 = 1u << 5;
// XCR0: the SSE (bit 1) and AVX (bit 2) register states.
constexpr unsigned int XCR0_SSE_AVX = 0x6;

// ECX = 0 selects XCR0. The instruction faults unless the system has enabled XSAVE, so the caller
// tests OSXSAVE first. The wanted bits are in the low half, so EDX is dropped.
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
    // If leaf 1 is not available the zeros above stand, and the mask comes out empty.
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    if (cpuidInfoRegs != nullptr) {
        cpuidInfoRegs[0] = eax;
        cpuidInfoRegs[1] = ebx;
        cpuidInfoRegs[2] = ecx;
        cpuidInfoRegs[3] = edx;
    }
    Ipp64u features = 0;
    const struct {
        unsigned int reg;
        unsigned int bit;
        Ipp64u feature;
    } leaf1[] = {
        {edx, LEAF1_EDX_SSE, ippCPUID_SSE},       {edx, LEAF1_EDX_SSE2, ippCPUID_SSE2},
        {ecx, LEAF1_ECX_SSE3, ippCPUID_SSE3},     {ecx, LEAF1_ECX_SSSE3, ippCPUID_SSSE3},
        {ecx, LEAF1_ECX_SSE41, ippCPUID_SSE41},   {ecx, LEAF1_ECX_SSE42, ippCPUID_SSE42},
    };
    for (const auto& entry : leaf1) {
        if ((entry.reg & entry.bit) != 0) {
            features |= entry.feature;
        }
    }
    // xgetbv exists only when the system has turned on XSAVE.
    const bool osSavesAvx =
        (ecx & LEAF1_ECX_OSXSAVE) != 0 && (extendedControlRegister0() & XCR0_SSE_AVX) == XCR0_SSE_AVX;
    // This bit speaks for the processor alone; whether the system saves the registers is reported
    // separately, and processorFeatureLevel wants both.
    if ((ecx & LEAF1_ECX_AVX) != 0) {
        features |= ippCPUID_AVX;
    }
    if (osSavesAvx) {
        features |= ippAVX_ENABLEDBYOS;
    }
    unsigned int leaf7Ebx = 0;
    unsigned int unused = 0;
    // The call returns 0 when the processor has no leaf 7. FMA is reported in leaf 1, hence the
    // test on ecx.
    if (__get_cpuid_count(7, 0, &unused, &leaf7Ebx, &unused, &unused) != 0 && (leaf7Ebx & LEAF7_EBX_AVX2) != 0 &&
        (ecx & LEAF1_ECX_FMA) != 0) {
        features |= ippCPUID_AVX2;
    }
    *featuresMask = features;
    return ippStsNoErr;
}

IppStatus ippInit()
{
    return ippStsNoErr;
}

namespace platform {

int processorFeatureLevel(Ipp64u featuresMask) noexcept
{
    // True only when all the given bits are set, not just one of them.
    const auto has = [featuresMask](Ipp64u features) { return (featuresMask & features) == features; };
    if (!has(ippCPUID_SSE | ippCPUID_SSE2 | ippCPUID_SSE3)) {
        return -1;
    }
    // Tested from the highest level down. A mask with everything up to AVX but without the
    // system's bit (0x1de) falls through to 4.
    if (has(ippCPUID_AVX | ippAVX_ENABLEDBYOS)) {
        return 5;
    }
    if (has(ippCPUID_SSE42)) {
        return 4;
    }
    if (has(ippCPUID_SSE41)) {
        return 3;
    }
    return has(ippCPUID_SSSE3) ? 2 : 1;
}

const char* processorFeatureLevelName(int level) noexcept
{
    // Shifted by one so that level -1 sits at index 0 and level 5 at index 6. Level 0 has a name
    // although processorFeatureLevel does not return it.
    static constexpr const char* NAMES[] = {"Insufficient", "SSE2 (Insufficient)", "SSE3", "SSSE3", "SSE4.1",
                                            "SSE4.2", "AVX"};
    if (level < -1 || level > 5) {
        return "Unknown (Insufficient)";
    }
    return NAMES[level + 1];
}

} // namespace platform
