// The AVX2 and FMA build of the spectral wavetable oscillator's parabolic-sine blocks of 64 partials.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

constinit const PartialBankRow AVX2_PARABOLIC_PARTIAL_BANKS_64 =
    makePartialBankRow<ipp::simd::avx2::Floats8, ParabolicSine, 64>();

} // namespace engine::kernels
