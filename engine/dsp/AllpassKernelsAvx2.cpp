// The AVX2 and FMA build of the allpass group loops.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/AllpassKernels.h"

namespace engine::kernels {

constinit const AllpassKernelTable AVX2_ALLPASS_KERNELS = makeAllpassKernelTable<ipp::simd::avx2::Floats8>();

} // namespace engine::kernels
