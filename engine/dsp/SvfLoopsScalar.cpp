// The scalar build of the state-variable filter's lowpass and highpass loops, bit for bit the AVX2 build's twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/SvfLoop.h"

namespace engine::kernels {

constinit const SvfLoopTable<0> SCALAR_SVF_LOOPS = makeSvfLoopTable<ipp::simd::scalar::Floats4, 0>();

} // namespace engine::kernels
