// The AVX2 and FMA build of the array math; the only unit of the layer compiled with -mavx2 -mfma.
#include "platform/ipp/simd/Avx2.h"

#include "platform/ipp/internal/MathUnitOf.h"

constinit const ipp::internal::MathUnit ipp::internal::AVX2_MATH = mathUnitOf<simd::avx2::Floats8>();
