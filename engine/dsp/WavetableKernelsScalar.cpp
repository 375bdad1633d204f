// The scalar build of the wavetable read, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/KernelTable.h"
#include "engine/dsp/internal/WavetableKernel.h"

namespace engine::kernels {

void readWavetableScalar(const WavetableRead& read, float* output) noexcept
{
    readWavetableOf<ipp::simd::scalar::Floats8>(read, output);
}

} // namespace engine::kernels
