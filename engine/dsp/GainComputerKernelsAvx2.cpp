// The AVX2 and FMA build of the gain computer's loops.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/GainComputerKernels.h"

namespace engine::kernels {

constinit const GainComputerKernelTable AVX2_GAIN_COMPUTER_KERNELS =
    makeGainComputerKernelTable<ipp::simd::avx2::Floats8>();

} // namespace engine::kernels
