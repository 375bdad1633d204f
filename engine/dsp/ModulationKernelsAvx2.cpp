// The AVX2 and FMA build of the modulation kernels, a unit of its own beside the rest of the kernel table's.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/ModulationKernels.h"

namespace engine::kernels {

constinit const ModulationKernelTable AVX2_MODULATION_KERNELS =
    makeModulationKernelTable<ipp::simd::avx2::Floats8>();

} // namespace engine::kernels
