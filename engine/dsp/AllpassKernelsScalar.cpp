// The scalar build of the allpass group loops, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/AllpassKernels.h"

namespace engine::kernels {

constinit const AllpassKernelTable SCALAR_ALLPASS_KERNELS = makeAllpassKernelTable<ipp::simd::scalar::Floats8>();

} // namespace engine::kernels
