// The scalar build of the gain computer's loops, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/GainComputerKernels.h"

namespace engine::kernels {

constinit const GainComputerKernelTable SCALAR_GAIN_COMPUTER_KERNELS =
    makeGainComputerKernelTable<ipp::simd::scalar::Floats8>();

} // namespace engine::kernels
