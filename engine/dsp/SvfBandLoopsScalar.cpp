// The scalar build of the state-variable filter's bandpass, notch and allpass loops, bit for bit the AVX2 build's
// twin.
#include "platform/ipp/simd/Scalar.h"

#include "engine/dsp/internal/SvfLoop.h"

namespace engine::kernels {

constinit const SvfLoopTable<1> SCALAR_SVF_BAND_LOOPS = makeSvfLoopTable<ipp::simd::scalar::Floats4, 1>();

} // namespace engine::kernels
