// The scalar build of the spectral wavetable oscillator's high-quality sine, one phase at a time, and its blocks
// of 16 and 32 partials, bit for bit the AVX2 build's twins.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/PartialOscillatorKernel.h"

namespace engine::kernels {

namespace {

void highQualitySinesOf(const float* phases, float* sines, std::size_t count) noexcept
{
    using V = ipp::simd::scalar::Floats<1>;
    for (std::size_t k = 0; k < count; ++k) {
        sines[k] = HighQualitySine::of(V::broadcast(phases[k])).lane[0];
    }
}

} // namespace

constinit const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_16 =
    makePartialBankRow<ipp::simd::scalar::Floats<8>, HighQualitySine, 16>();
constinit const PartialBankRow SCALAR_HIGH_QUALITY_PARTIAL_BANKS_32 =
    makePartialBankRow<ipp::simd::scalar::Floats<8>, HighQualitySine, 32>();
constinit const PartialSines SCALAR_HIGH_QUALITY_SINES = &highQualitySinesOf;

} // namespace engine::kernels
