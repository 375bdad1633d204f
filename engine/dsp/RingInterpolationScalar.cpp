// The scalar build of the interpolated ring reads, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/KernelTable.h"
#include "engine/dsp/internal/RingInterpolation.h"

namespace engine::kernels {

namespace {

struct ScalarLanes {
    using Floats4 = ipp::simd::scalar::Floats4;
    static Floats4 lowPairsDoubled(Floats4 x) noexcept { return {{x.lane[0], x.lane[0], x.lane[1], x.lane[1]}}; }
    static Floats4 highPairsDoubled(Floats4 x) noexcept { return {{x.lane[2], x.lane[2], x.lane[3], x.lane[3]}}; }
};

} // namespace

constinit const RingKernelTable SCALAR_RING_KERNELS = {readRingTapsOf<ScalarLanes>, runDelayLineOf<ScalarLanes>};

} // namespace engine::kernels
