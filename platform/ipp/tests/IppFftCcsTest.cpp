/*
 * Tests the real FFT whose spectrum is in CCS layout, n / 2 + 1 complex bins in n + 2 floats, with
 * the vector helpers used around it. CcsTransform prepares a plan and a work buffer for one order
 * and scaling flag, and the tests pass both to the forward and inverse calls. The expansion to n
 * bins, the products and sums, and the power spectrum are checked on small arrays with exact
 * expected values. Refused arguments must give a status code and leave the outputs alone.
 */
#include "platform/ipp/IppFftCcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Blocks from ippsMalloc go back through ippsFree, so a unique_ptr to them needs this deleter
// instead of delete.
struct Release {
    void operator()(void* block) const { ippsFree(block); }
};

/// A CCS transform set up the way the atoms do it: the plan in caller memory, the init buffer freed.
struct CcsTransform {
    // The sizes come first, then the buffers, then the init that builds the plan inside memory.
    // The checks are EXPECT because the ASSERT macros return from the function, which GoogleTest
    // does not allow in a constructor.
    CcsTransform(int order, int flag)
    {
        int planSize = 0;
        int initSize = 0;
        int workSize = 0;
        EXPECT_EQ(ippsFFTGetSize_R_32f(order, flag, ippAlgHintNone, &planSize, &initSize, &workSize), ippStsNoErr);
        memory.reset(ippsMalloc_8u(planSize));
        std::unique_ptr<Ipp8u, Release> init(ippsMalloc_8u(initSize));
        work.reset(ippsMalloc_8u(workSize));
        EXPECT_EQ(ippsFFTInit_R_32f(&plan, order, flag, ippAlgHintNone, memory.get(), init.get()), ippStsNoErr);
    }
    std::unique_ptr<Ipp8u, Release> memory;
    std::unique_ptr<Ipp8u, Release> work;
    // Not owned: it is valid only while memory lives, and needs no release of its own.
    IppsFFTSpec_R_32f* plan = nullptr;
};

TEST(IppFftCcsTest, ConstantOneGivesUnitDcAndNothingElseWhenTheForwardDividesByN)
{
    constexpr int ORDER = 6;
    constexpr int N = 1 << ORDER;
    CcsTransform transform(ORDER, IPP_FFT_DIV_FWD_BY_N);
    std::vector<float> ones(N, 1.0f);
    // The forward transform fills N + 2 = 66 floats and the expansion the other 62. The start
    // value −7 exposes a float that neither of them writes.
    std::vector<float> bins(2 * N, -7.0f);
    ASSERT_EQ(ippsFFTFwd_RToCCS_32f(ones.data(), bins.data(), transform.plan, transform.work.get()), ippStsNoErr);
    ASSERT_EQ(ippsConjCcs_32fc_I(reinterpret_cast<Ipp32fc*>(bins.data()), N), ippStsNoErr);
    EXPECT_FLOAT_EQ(bins[0], 1.0f);
    for (int i = 1; i < 2 * N; ++i) {
        EXPECT_NEAR(bins[i], 0.0f, 1e-7f) << i;
    }
}

TEST(IppFftCcsTest, ForwardThenUnscaledInverseGivesNTimesTheInputAtEveryOrder)
{
    // Order 1, a transform of two samples, is the shortest accepted, as order 0 is refused.
    for (int order = 1; order <= 16; ++order) {
        const int n = 1 << order;
        CcsTransform transform(order, IPP_FFT_NODIV_BY_ANY);
        std::vector<float> signal(n);
        for (int i = 0; i < n; ++i) {
            // 1.9 * i * i is evaluated from the left in double, so it does not overflow at i =
            // 65535, where i * i as int would.
            signal[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(1.9 * i * i) + 0.1);
        }
        std::vector<float> bins(n + 2);
        std::vector<float> back(n);
        ASSERT_EQ(ippsFFTFwd_RToCCS_32f(signal.data(), bins.data(), transform.plan, transform.work.get()), ippStsNoErr);
        // A real signal has no imaginary part in bins 0 and n / 2, so both floats must be exactly
        // 0. For n = 2 they are bins[1] and bins[3].
        EXPECT_EQ(bins[1], 0.0f);
        EXPECT_EQ(bins[n + 1], 0.0f);
        ASSERT_EQ(ippsFFTInv_CCSToR_32f(bins.data(), back.data(), transform.plan, transform.work.get()), ippStsNoErr);
        // The error is measured against the largest expected sample, since single samples may lie
        // near 0, where a relative error says nothing.
        double largest = 0.0;
        double error = 0.0;
        for (int i = 0; i < n; ++i) {
            largest = std::max(largest, std::fabs(double(signal[i]) * n));
            error = std::max(error, std::fabs(double(back[i]) - double(signal[i]) * n));
        }
        EXPECT_LT(error, 1e-6 * largest) << "order " << order;
    }
}

TEST(IppFftCcsTest, ExpansionFillsTheUpperBinsWithConjugatesAndKeepsTheRest)
{
    constexpr int N = 8;
    std::vector<Ipp32fc> bins(N, Ipp32fc{99.0f, 99.0f});
    for (int k = 0; k <= N / 2; ++k) {
        // Bin 4 gets the imaginary part 40, so the test also shows that the expansion leaves the
        // middle bin as it is. Bin 5 becomes the conjugate of bin 3, (4, −30).
        bins[k] = {float(k + 1), float(10 * k)};
    }
    ASSERT_EQ(ippsConjCcs_32fc_I(bins.data(), N), ippStsNoErr);
    for (int k = 0; k <= N / 2; ++k) {
        EXPECT_EQ(bins[k].re, float(k + 1));
        EXPECT_EQ(bins[k].im, float(10 * k));
    }
    for (int k = N / 2 + 1; k < N; ++k) {
        EXPECT_EQ(bins[k].re, bins[N - k].re) << k;
        EXPECT_EQ(bins[k].im, -bins[N - k].im) << k;
    }
}

TEST(IppFftCcsTest, RefusedArgumentsGiveTheStatusCodesAndWriteNothing)
{
    int plan = -1;
    int init = -1;
    int work = -1;
    EXPECT_EQ(ippsFFTGetSize_R_32f(0, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, &plan, &init, &work), ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(25, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, &plan, &init, &work), ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(4, 3, ippAlgHintNone, &plan, &init, &work), ippStsFftFlagErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(4, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, nullptr, &init, &work), ippStsNullPtrErr);
    EXPECT_EQ(plan, -1);
    IppsFFTSpec_R_32f* made = nullptr;
    // Both init calls must be refused before they touch the buffer, so its size does not have to
    // match a plan.
    Ipp8u memory[64];
    EXPECT_EQ(ippsFFTInit_R_32f(&made, -1, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, memory, memory), ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTInit_R_32f(&made, 4, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone, nullptr, memory), ippStsNullPtrErr);
    EXPECT_EQ(made, nullptr);

    CcsTransform transform(4, IPP_FFT_DIV_FWD_BY_N);
    float samples[18] = {};
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f(nullptr, samples, transform.plan, nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f(samples, samples, nullptr, nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTInv_CCSToR_32f(samples, nullptr, transform.plan, nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsConjCcs_32fc_I(nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsConjCcs_32fc_I(reinterpret_cast<Ipp32fc*>(samples), 0), ippStsSizeErr);
    EXPECT_EQ(ippsMul_32f(samples, nullptr, samples, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsMul_32f_I(samples, samples, 0), ippStsSizeErr);
    EXPECT_EQ(ippsAdd_32f_I(nullptr, samples, 4), ippStsNullPtrErr);
    // A call of length 0 that still wrote one element would replace this −1.
    samples[0] = -1.0f;
    EXPECT_EQ(ippsPowerSpectr_32fc(nullptr, samples, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsPowerSpectr_32fc(reinterpret_cast<const Ipp32fc*>(samples + 8), samples, 0), ippStsSizeErr);
    EXPECT_EQ(samples[0], -1.0f);
    EXPECT_EQ(ippsMalloc_32f(0), nullptr);
}

TEST(IppFftCcsTest, VectorProductsAndSumsWorkElementByElement)
{
    // Five elements are fewer than the eight floats of an AVX2 register, so the helpers have to
    // handle a short length.
    std::unique_ptr<Ipp32f, Release> a(ippsMalloc_32f(5));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % 64, 0u);
    float b[5] = {1, 2, 3, 4, 5};
    float c[5] = {2, 2, 2, 2, -1};
    // The products are {2, 4, 6, 8, −5}, adding b gives {3, 6, 9, 12, 0}, and multiplying by c
    // gives the expected values. All are small integers, so the comparison can be exact.
    ASSERT_EQ(ippsMul_32f(b, c, a.get(), 5), ippStsNoErr);
    ASSERT_EQ(ippsAdd_32f_I(b, a.get(), 5), ippStsNoErr);
    ASSERT_EQ(ippsMul_32f_I(c, a.get(), 5), ippStsNoErr);
    const float expected[5] = {6, 12, 18, 24, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a.get()[i], expected[i]) << i;
    }
}

TEST(IppFftCcsTest, PowerSpectrumIsTheSquaredMagnitudeOfEveryBinAndStopsAtTheLength)
{
    // For example 3² + 4² = 25 and 0.5² + 0.5² = 0.5, both exact in float. The fifth slot lies
    // past the length and must keep −1.
    const Ipp32fc bins[4] = {{3, 4}, {-1, 0}, {0, -2}, {0.5f, 0.5f}};
    float power[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(ippsPowerSpectr_32fc(bins, power, 4), ippStsNoErr);
    const float expected[5] = {25, 1, 4, 0.5f, -1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(power[i], expected[i]) << i;
    }
}

} // namespace
