#include "engine/dsp/AllpassKernels.h"

#include "engine/dsp/internal/AllpassKernels.h"

#include "platform/ipp/IppCore.h"

namespace engine {

const AllpassKernelTable& allpassKernels() noexcept
{
    static const AllpassKernelTable& CHOSEN = []() -> const AllpassKernelTable& {
        Ipp64u features = 0;
        ippGetCpuFeatures(&features, nullptr);
        const Ipp64u needed = ippCPUID_AVX2 | ippAVX_ENABLEDBYOS;
        return (features & needed) == needed ? kernels::AVX2_ALLPASS_KERNELS : kernels::SCALAR_ALLPASS_KERNELS;
    }();
    return CHOSEN;
}

const AllpassKernelTable& scalarAllpassKernels() noexcept
{
    return kernels::SCALAR_ALLPASS_KERNELS;
}

} // namespace engine
