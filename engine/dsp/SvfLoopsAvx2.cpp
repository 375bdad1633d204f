// The AVX2 and FMA build of the state-variable filter's loops.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/SvfLoop.h"

namespace engine::kernels {

constinit const SvfLoopTable AVX2_SVF_LOOPS = makeSvfLoopTable<ipp::simd::avx2::Floats4>();

} // namespace engine::kernels
