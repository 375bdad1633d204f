#include "platform/ipp/IppMath.h"

#include "platform/ipp/IppCore.h"
#include "platform/ipp/internal/CubeRootUnits.h"
#include "platform/ipp/simd/CubeRoot.h"
#include "platform/ipp/simd/Scalar.h"

void ipp::internal::cubeRootsScalar(const float* source, float* target, std::size_t count) noexcept
{
    simd::cubeRoots<simd::scalar::Floats8>(source, target, count);
}

namespace {

using CubeRoots = void (*)(const float*, float*, std::size_t) noexcept;

CubeRoots chooseCubeRoots() noexcept
{
    Ipp64u features = 0;
    ippGetCpuFeatures(&features, nullptr);
    const Ipp64u needed = ippCPUID_AVX2 | ippAVX_ENABLEDBYOS;
    return (features & needed) == needed ? ipp::internal::cubeRootsAvx2 : ipp::internal::cubeRootsScalar;
}

} // namespace

IppStatus ippsCubrt_32f(const Ipp32f* source, Ipp32f* destination, int length)
{
    if (source == nullptr || destination == nullptr) {
        return ippStsNullPtrErr;
    }
    if (length < 1) {
        return ippStsSizeErr;
    }
    static const CubeRoots CUBE_ROOTS = chooseCubeRoots();
    CUBE_ROOTS(source, destination, static_cast<std::size_t>(length));
    return ippStsNoErr;
}
