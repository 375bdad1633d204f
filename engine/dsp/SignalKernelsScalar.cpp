// The scalar build of the signal atoms' loops, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/SignalKernels.h"

namespace engine::kernels {

constinit const SignalKernelTable SCALAR_SIGNAL_KERNELS = makeSignalKernelTable<ipp::simd::scalar::Floats8>();

} // namespace engine::kernels
