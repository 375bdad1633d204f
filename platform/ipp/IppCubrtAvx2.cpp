/*
 * Runs the shared cubeRoots template with the AVX2 vector type, behind a plain function.
 */
#include "platform/ipp/internal/CubeRootUnits.h"

#include "platform/ipp/simd/Avx2.h"
#include "platform/ipp/simd/CubeRoot.h"

void ipp::internal::cubeRootsAvx2(const float* source, float* target, std::size_t count) noexcept
{
    simd::cubeRoots<simd::avx2::Floats8>(source, target, count);
}
