// The scalar build of the module's kernels, bit for bit the AVX2 build's twin, for processors without AVX2 and
// for the tests that compare the two.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/Kernels.h"

namespace engine::kernels {

constinit const KernelTable SCALAR_KERNELS =
    makeKernelTable<ipp::simd::scalar::Floats8, ipp::simd::scalar::Floats4>(readWavetableScalar,
                                                                            &SCALAR_MODULATION_KERNELS,
                                                                            &SCALAR_RING_KERNELS);

} // namespace engine::kernels
