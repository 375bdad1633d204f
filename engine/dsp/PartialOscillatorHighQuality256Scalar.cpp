// The scalar build of the spectral wavetable oscillator's high-quality-sine blocks of 256 and 512 partials, bit for
// bit the AVX2 build's twins.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

constinit const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_256 =
    makePartialBankRow<ipp::simd::scalar::Floats<8>, HighQualitySine, 256>();
constinit const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_512 =
    makePartialBankRow<ipp::simd::scalar::Floats<8>, HighQualitySine, 512>();

} // namespace engine::kernels
