// platform/ipp/internal/CubeRootUnits.h — the two builds of the array cube root: the AVX2 unit and its scalar
// twin, which give the same bits.
#pragma once

#include <cstddef>

namespace ipp::internal {

void cubeRootsAvx2(const float* source, float* target, std::size_t count) noexcept;
void cubeRootsScalar(const float* source, float* target, std::size_t count) noexcept;

} // namespace ipp::internal
