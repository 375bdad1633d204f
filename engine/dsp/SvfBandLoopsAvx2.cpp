// The AVX2 and FMA build of the state-variable filter's bandpass, notch and allpass loops.
#include "platform/ipp/simd/Avx2.h"

#include "engine/dsp/internal/SvfLoop.h"

namespace engine::kernels {

constinit const SvfLoopTable<1> AVX2_SVF_BAND_LOOPS = makeSvfLoopTable<ipp::simd::avx2::Floats4, 1>();

} // namespace engine::kernels
