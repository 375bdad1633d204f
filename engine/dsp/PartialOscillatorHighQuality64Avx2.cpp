// The AVX2 and FMA build of the spectral wavetable oscillator's high-quality-sine blocks of 64 and 128 partials.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

constinit const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_64 =
    makePartialBankRow<ipp::simd::avx2::Floats8, HighQualitySine, 64>();
constinit const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_128 =
    makePartialBankRow<ipp::simd::avx2::Floats8, HighQualitySine, 128>();

} // namespace engine::kernels
