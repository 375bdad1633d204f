// The AVX2 and FMA build of the module's kernels; the only unit of the module compiled with -mavx2 -mfma.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/Kernels.h"

namespace engine::kernels {

constinit const KernelTable AVX2_KERNELS = makeKernelTable<ipp::simd::avx2::Floats8, ipp::simd::avx2::Floats4>(
    readWavetableAvx2, &AVX2_MODULATION_KERNELS, &AVX2_RING_KERNELS);

} // namespace engine::kernels
