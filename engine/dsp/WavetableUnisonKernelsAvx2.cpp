// The AVX2 and FMA build of the unison kernels.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/WavetableUnisonKernel.h"

namespace engine::kernels {

constinit const WavetableUnisonKernelTable AVX2_WAVETABLE_UNISON_KERNELS =
    makeWavetableUnisonTable<ipp::simd::avx2::Floats8>();

} // namespace engine::kernels
