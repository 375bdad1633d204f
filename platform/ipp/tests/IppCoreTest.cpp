/*
 * Checks the processor feature query against the compiler's own CPUID helpers, and the mapping
 * from a feature mask to a level and its name. The first test depends on the machine that runs it,
 * so it compares two readings instead of fixed values. The second feeds hand-made masks, so its
 * expectations hold on every machine.
 */
#include "platform/ipp/IppCore.h"

#include <gtest/gtest.h>

#include <cpuid.h>

namespace {

TEST(IppCoreTest, reportsTheProcessorsFeaturesAndItsIdentity)
{
    Ipp64u features = 0;
    Ipp32u registers[4] = {};
    ASSERT_EQ(ippGetCpuFeatures(&features, registers), ippStsNoErr);
    EXPECT_NE(features & ippCPUID_SSE2, 0u) << "every x86-64 processor has SSE2";
    // The AVX2 bit is expected only together with FMA; a processor with AVX2 alone must report it
    // clear.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ((features & ippCPUID_AVX2) != 0, avx2);
    EXPECT_EQ((features & ippCPUID_AVX) != 0, static_cast<bool>(__builtin_cpu_supports("avx")));
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    // EBX of leaf 1 carries the APIC ID of the executing core, which may change between two reads,
    // so it is not compared.
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    EXPECT_EQ(registers[0], eax);
    EXPECT_EQ(registers[3], edx);

    // The registers are optional, the feature mask is not.
    Ipp64u again = 0;
    EXPECT_EQ(ippGetCpuFeatures(&again, nullptr), ippStsNoErr);
    EXPECT_EQ(again, features);
    EXPECT_EQ(ippGetCpuFeatures(nullptr, registers), ippStsNullPtrErr);
    EXPECT_NE(features & ippCPUID_SSE, 0u);
    EXPECT_EQ((features & ippCPUID_SSE3) != 0, static_cast<bool>(__builtin_cpu_supports("sse3")));
    EXPECT_EQ((features & ippCPUID_SSE42) != 0, static_cast<bool>(__builtin_cpu_supports("sse4.2")));
    EXPECT_EQ(ippInit(), ippStsNoErr);
}

TEST(IppCoreTest, theFeatureLevelIsTheHighestWhoseFeaturesAreAllThere)
{
    constexpr Ipp64u BASE = ippCPUID_SSE | ippCPUID_SSE2 | ippCPUID_SSE3;
    // Higher levels do not need SSSE3, but without SSE, SSE2 and SSE3 even AVX gives −1. AVX
    // without the operating system's bit falls back to level 4.
    const struct {
        Ipp64u mask;
        int level;
        const char* name;
    } cases[] = {
        {0, -1, "Insufficient"},
        {ippCPUID_SSE | ippCPUID_SSE2, -1, "Insufficient"},
        {ippCPUID_SSE2 | ippCPUID_SSE3 | ippCPUID_AVX | ippAVX_ENABLEDBYOS, -1, "Insufficient"},
        {BASE, 1, "SSE3"},
        {BASE | ippCPUID_SSSE3, 2, "SSSE3"},
        {BASE | ippCPUID_SSSE3 | ippCPUID_SSE41, 3, "SSE4.1"},
        {BASE | ippCPUID_SSE41 | ippCPUID_SSE42, 4, "SSE4.2"},
        {BASE | ippCPUID_SSE42 | ippCPUID_AVX, 4, "SSE4.2"},
        {BASE | ippCPUID_AVX | ippAVX_ENABLEDBYOS, 5, "AVX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(platform::processorFeatureLevel(c.mask), c.level);
        EXPECT_STREQ(platform::processorFeatureLevelName(platform::processorFeatureLevel(c.mask)), c.name);
    }
    EXPECT_STREQ(platform::processorFeatureLevelName(0), "SSE2 (Insufficient)");
    EXPECT_STREQ(platform::processorFeatureLevelName(6), "Unknown (Insufficient)");
    EXPECT_STREQ(platform::processorFeatureLevelName(-2), "Unknown (Insufficient)");
}

} // namespace
