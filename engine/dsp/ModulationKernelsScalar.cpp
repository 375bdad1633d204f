// The scalar build of the modulation kernels, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/ModulationKernels.h"

namespace engine::kernels {

constinit const ModulationKernelTable SCALAR_MODULATION_KERNELS =
    makeModulationKernelTable<ipp::simd::scalar::Floats8>();

} // namespace engine::kernels
