// The AVX2 and FMA build of the state-variable filter's lowpass and highpass loops.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/SvfLoop.h"

namespace engine::kernels {

constinit const SvfLoopTable<0> AVX2_SVF_LOOPS = makeSvfLoopTable<ipp::simd::avx2::Floats4, 0>();

} // namespace engine::kernels
