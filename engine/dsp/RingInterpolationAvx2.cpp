// The AVX2 and FMA build of the interpolated ring reads, reached only through the kernel table chosen at start-up.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/KernelTable.h"
#include "engine/dsp/internal/RingInterpolation.h"

namespace engine::kernels {

namespace {

struct Avx2Lanes {
    using Floats4 = ipp::simd::avx2::Floats4;
    static Floats4 lowPairsDoubled(Floats4 x) noexcept { return {_mm_unpacklo_ps(x.v, x.v)}; }
    static Floats4 highPairsDoubled(Floats4 x) noexcept { return {_mm_unpackhi_ps(x.v, x.v)}; }
};

} // namespace

constinit const RingKernelTable AVX2_RING_KERNELS = {readRingTapsOf<Avx2Lanes>, runDelayLineOf<Avx2Lanes>};

} // namespace engine::kernels
