// The scalar build of the spectral wavetable oscillator's parabolic-sine blocks of 128 partials, bit for bit the
// AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

constinit const PartialBankRow SCALAR_PARABOLIC_PARTIAL_BANKS_128 =
    makePartialBankRow<ipp::simd::scalar::Floats<8>, ParabolicSine, 128>();

} // namespace engine::kernels
