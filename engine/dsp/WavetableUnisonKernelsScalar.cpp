// The scalar build of the unison kernels, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/WavetableUnisonKernel.h"

namespace engine::kernels {

constinit const WavetableUnisonKernelTable SCALAR_WAVETABLE_UNISON_KERNELS =
    makeWavetableUnisonTable<ipp::simd::scalar::Floats8>();

} // namespace engine::kernels
