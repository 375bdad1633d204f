/*
 * Tests the real FFT whose spectrum is packed into n floats (Perm layout), from the plan to the
 * product of two spectra. Transform allocates a plan and then the work buffer sized for it, and
 * the tests hand both to every forward and inverse call that should succeed. Signals with known
 * spectra check the layout, the scaling flags and the circular wrap of a convolution. Refused
 * arguments must leave the plan pointer and the data as they were.
 */
#include "platform/ipp/IppFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// The plan was allocated by ippsFFTInitAlloc_R_32f, so it goes back through its matching free
// function and not through ippsFree.
struct SpecRelease {
    void operator()(IppsFFTSpec_R_32f* spec) const { ippsFFTFree_R_32f(spec); }
};
struct BufferRelease {
    void operator()(Ipp8u* buffer) const { ippsFree(buffer); }
};

/// An IppsFFTSpec_R_32f with its work buffer.
struct Transform {
    // The plan must exist before the buffer, because the buffer's size is read from it. spec takes
    // ownership at once, so the plan is released however the later steps end.
    Transform(int order, int flag)
    {
        IppsFFTSpec_R_32f* made = nullptr;
        EXPECT_EQ(ippsFFTInitAlloc_R_32f(&made, order, flag, ippAlgHintNone), ippStsNoErr);
        spec.reset(made);
        int bytes = 0;
        EXPECT_EQ(ippsFFTGetBufSize_R_32f(made, &bytes), ippStsNoErr);
        buffer.reset(ippsMalloc_8u(bytes));
    }
    std::unique_ptr<IppsFFTSpec_R_32f, SpecRelease> spec;
    std::unique_ptr<Ipp8u, BufferRelease> buffer;
};

TEST(IppFftTest, PackedSpectrumHoldsTheRealBinsFirstThenEachComplexBin)
{
    constexpr int ORDER = 3;
    constexpr int N = 1 << ORDER;
    Transform transform(ORDER, IPP_FFT_DIV_INV_BY_N);
    // DC 1, a cosine in bin 1 of amplitude 2, a sine in bin 2, the Nyquist bin −0.5.
    std::vector<float> signal(N);
    for (int n = 0; n < N; ++n) {
        // The last term alternates between −0.5 and +0.5, which is the Nyquist frequency, half the
        // sampling rate.
        signal[n] = 1.0f + 2.0f * static_cast<float>(std::cos(2.0 * std::numbers::pi * n / N)) +
                    static_cast<float>(std::sin(2.0 * std::numbers::pi * 2 * n / N)) - 0.5f * (n % 2 == 0 ? 1 : -1);
    }
    std::vector<float> spectrum(N);
    ASSERT_EQ(ippsFFTFwd_RToPerm_32f(signal.data(), spectrum.data(), transform.spec.get(), transform.buffer.get()),
              ippStsNoErr);
    // Unscaled forward: a real amplitude A in bin k (0 < k < N/2) gives A × N / 2.
    const float expected[N] = {N, -0.5f * N, N, 0, 0, -N / 2.0f, 0, 0};
    // With N = 8 the packed order is Re 0, Re 4, Re 1, Im 1, Re 2, Im 2, Re 3, Im 3. The cosine of
    // amplitude 2 gives Re 1 = 2 × 8 / 2 = 8, the sine gives Im 2 = −4, and the Nyquist term gives
    // Re 4 = −0.5 × 8 = −4.
    for (int i = 0; i < N; ++i) {
        EXPECT_NEAR(spectrum[i], expected[i], 1e-5f) << "packed index " << i;
    }
    std::vector<float> back(N);
    ASSERT_EQ(ippsFFTInv_PermToR_32f(spectrum.data(), back.data(), transform.spec.get(), transform.buffer.get()),
              ippStsNoErr);
    for (int n = 0; n < N; ++n) {
        EXPECT_NEAR(back[n], signal[n], 1e-5f);
    }
}

TEST(IppFftTest, ScalingFlagsDecideWhichDirectionDivides)
{
    struct Case {
        int flag;
        float forwardDc;
        float roundTrip;
    };
    constexpr int N = 16;
    // Sixteen ones sum to 16. Dividing by √16 gives 4 forward; the inverse spreads that 4 to every
    // sample and divides it by 4 again, which gives 1. With no division the round trip returns 16.
    for (const Case& c : {Case{IPP_FFT_DIV_INV_BY_N, N, 1.0f}, Case{IPP_FFT_DIV_FWD_BY_N, 1.0f, 1.0f},
                          Case{IPP_FFT_DIV_BY_SQRTN, 4.0f, 1.0f}, Case{IPP_FFT_NODIV_BY_ANY, N, N}}) {
        SCOPED_TRACE(c.flag);
        Transform transform(4, c.flag);
        std::vector<float> ones(N, 1.0f);
        std::vector<float> spectrum(N);
        std::vector<float> back(N);
        ippsFFTFwd_RToPerm_32f(ones.data(), spectrum.data(), transform.spec.get(), transform.buffer.get());
        ippsFFTInv_PermToR_32f(spectrum.data(), back.data(), transform.spec.get(), transform.buffer.get());
        EXPECT_NEAR(spectrum[0], c.forwardDc, 1e-5f);
        // A constant signal has only its DC bin, so each output sample is the same and one of them
        // is enough.
        EXPECT_NEAR(back[5], c.roundTrip, 1e-4f);
    }
}

TEST(IppFftTest, ProductOfSpectraIsACircularConvolution)
{
    constexpr int N = 32;
    Transform transform(5, IPP_FFT_DIV_INV_BY_N);
    std::vector<float> a(N, 0.0f);
    std::vector<float> b(N, 0.0f);
    a[3] = 1.0f;
    a[4] = -2.0f;
    // The shifts add modulo 32: 3 + 30 = 33 wraps to index 1 with 1 × 0.5, and 4 + 30 = 34 wraps
    // to index 2 with −2 × 0.5 = −1.
    b[30] = 0.5f;
    std::vector<float> spectrumA(N);
    std::vector<float> spectrumB(N);
    ippsFFTFwd_RToPerm_32f(a.data(), spectrumA.data(), transform.spec.get(), transform.buffer.get());
    ippsFFTFwd_RToPerm_32f(b.data(), spectrumB.data(), transform.spec.get(), transform.buffer.get());
    // The first two packed floats are separate real bins and are multiplied one by one, the rest
    // as complex pairs. A complex product over the first pair would mix DC with Nyquist. The
    // result replaces the first operand, and the inverse below runs in place too.
    ASSERT_EQ(ippsMulPerm_32f(spectrumA.data(), spectrumB.data(), spectrumA.data(), N), ippStsNoErr);
    ippsFFTInv_PermToR_32f(spectrumA.data(), spectrumA.data(), transform.spec.get(), transform.buffer.get());
    for (int n = 0; n < N; ++n) {
        const float expected = n == 1 ? 0.5f : n == 2 ? -1.0f : 0.0f;
        EXPECT_NEAR(spectrumA[n], expected, 1e-6f) << n;
    }
}

TEST(IppFftTest, RefusedArgumentsWriteNothing)
{
    IppsFFTSpec_R_32f* spec = nullptr;
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&spec, 0, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone), ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&spec, 25, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone), ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&spec, 4, 3, ippAlgHintNone), ippStsFftFlagErr);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(nullptr, 4, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone), ippStsNullPtrErr);
    EXPECT_EQ(spec, nullptr);
    Transform transform(2, IPP_FFT_DIV_INV_BY_N);
    float data[4] = {1, 2, 3, 4};
    EXPECT_EQ(ippsFFTFwd_RToPerm_32f(data, data, transform.spec.get(), nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsMulPerm_32f(data, data, data, 0), ippStsSizeErr);
    // A forward transform that ran in spite of the missing buffer would have left the sum 1 + 2 +
    // 3 + 4 = 10 here.
    EXPECT_EQ(data[0], 1.0f);
    EXPECT_EQ(ippsMalloc_8u(0), nullptr);
}

} // namespace
