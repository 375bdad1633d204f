// The AVX2 build of the wavetable read, reached only through the kernel table chosen at start-up.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/KernelTable.h"
#include "engine/dsp/internal/WavetableKernel.h"

namespace engine::kernels {

void readWavetableAvx2(const WavetableRead& read, float* output) noexcept
{
    readWavetableOf<ipp::simd::avx2::Floats8>(read, output);
}

} // namespace engine::kernels
