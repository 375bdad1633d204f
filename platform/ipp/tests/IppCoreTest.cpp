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
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ((features & ippCPUID_AVX2) != 0, avx2);
    EXPECT_EQ((features & ippCPUID_AVX) != 0, static_cast<bool>(__builtin_cpu_supports("avx")));
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    EXPECT_EQ(registers[0], eax);
    EXPECT_EQ(registers[3], edx);

    Ipp64u again = 0;
    EXPECT_EQ(ippGetCpuFeatures(&again, nullptr), ippStsNoErr);
    EXPECT_EQ(again, features);
    EXPECT_EQ(ippGetCpuFeatures(nullptr, registers), ippStsNullPtrErr);
}

} // namespace
