// The AVX2 and FMA build of the state-variable filter's bell, shelf and two-stage loops.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/SvfLoop.h"

namespace engine::kernels {

constinit const SvfLoopTable<2> AVX2_SVF_SHAPED_LOOPS = makeSvfLoopTable<ipp::simd::avx2::Floats4, 2>();

} // namespace engine::kernels
