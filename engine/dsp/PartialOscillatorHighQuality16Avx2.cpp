// The AVX2 and FMA build of the spectral wavetable oscillator's high-quality sine, eight phases a step, and its
// blocks of 16 and 32 partials.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

namespace {

void highQualitySinesOf(const float* phases, float* sines, std::size_t count) noexcept
{
    using V = ipp::simd::avx2::Floats8;
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        storeUnaligned(sines + k, HighQualitySine::of(V::loadUnaligned(phases + k)));
    }
    if (k < count) {
        float last[8] = {};
        for (std::size_t j = k; j < count; ++j) {
            last[j - k] = phases[j];
        }
        storeUnaligned(last, HighQualitySine::of(V::loadUnaligned(last)));
        for (std::size_t j = k; j < count; ++j) {
            sines[j] = last[j - k];
        }
    }
}

} // namespace

constinit const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_16 =
    makePartialBankRow<ipp::simd::avx2::Floats8, HighQualitySine, 16>();
constinit const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_32 =
    makePartialBankRow<ipp::simd::avx2::Floats8, HighQualitySine, 32>();
constinit const PartialSines AVX2_HIGH_QUALITY_SINES = &highQualitySinesOf;

} // namespace engine::kernels
