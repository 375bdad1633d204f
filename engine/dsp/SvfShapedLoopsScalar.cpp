// The scalar build of the state-variable filter's bell, shelf and two-stage loops, bit for bit the AVX2 build's
// twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/SvfLoop.h"

namespace engine::kernels {

constinit const SvfLoopTable<2> SCALAR_SVF_SHAPED_LOOPS = makeSvfLoopTable<ipp::simd::scalar::Floats4, 2>();

} // namespace engine::kernels
