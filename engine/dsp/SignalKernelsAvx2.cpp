// The AVX2 and FMA build of the signal atoms' loops.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/SignalKernels.h"

namespace engine::kernels {

constinit const SignalKernelTable AVX2_SIGNAL_KERNELS = makeSignalKernelTable<ipp::simd::avx2::Floats8>();

} // namespace engine::kernels
