// The scalar build of the spectral wavetable oscillator's high-quality-sine blocks of 64 and 128 partials, bit for
// bit the AVX2 build's twins.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

constinit const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_64 =
    makePartialBankRow<ipp::simd::scalar::Floats<8>, HighQualitySine, 64>();
constinit const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_128 =
    makePartialBankRow<ipp::simd::scalar::Floats<8>, HighQualitySine, 128>();

} // namespace engine::kernels
