#include "engine/dsp/SignalKernels.h"

#include "engine/dsp/internal/SignalKernels.h"

#include "platform/ipp/IppCore.h"

namespace engine {

const SignalKernelTable& signalKernels() noexcept
{
    static const SignalKernelTable& CHOSEN = []() -> const SignalKernelTable& {
        Ipp64u features = 0;
        ippGetCpuFeatures(&features, nullptr);
        const Ipp64u needed = ippCPUID_AVX2 | ippAVX_ENABLEDBYOS;
        return (features & needed) == needed ? kernels::AVX2_SIGNAL_KERNELS : kernels::SCALAR_SIGNAL_KERNELS;
    }();
    return CHOSEN;
}

const SignalKernelTable& scalarSignalKernels() noexcept
{
    return kernels::SCALAR_SIGNAL_KERNELS;
}

} // namespace engine
