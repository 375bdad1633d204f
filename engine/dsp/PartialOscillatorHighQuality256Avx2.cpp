// The AVX2 and FMA build of the spectral wavetable oscillator's high-quality-sine blocks of 256 and 512 partials.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

constinit const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_256 =
    makePartialBankRow<ipp::simd::avx2::Floats8, HighQualitySine, 256>();
constinit const PartialBankRow AVX2_HIGH_QUALITY_PARTIAL_BANKS_512 =
    makePartialBankRow<ipp::simd::avx2::Floats8, HighQualitySine, 512>();

} // namespace engine::kernels
