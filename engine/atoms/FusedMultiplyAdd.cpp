/*
 * Reads the CPU feature bits once, on the first call, and answers true just when AVX2 and the
 * system's AVX support are both reported.
 */
#include "engine/atoms/FusedMultiplyAdd.h"

#include "platform/ipp/IppCore.h"

namespace kst::common_atoms {

bool hasFusedMultiplyAdd() noexcept
{
    static const bool available = [] {
        Ipp64u features = 0;
        ippGetCpuFeatures(&features, nullptr);
        const Ipp64u needed = ippCPUID_AVX2 | ippAVX_ENABLEDBYOS;
        return (features & needed) == needed;
    }();
    return available;
}

} // namespace kst::common_atoms
