/*
 * Picks the AVX2 or the scalar loop table on the first call and returns that same choice from then
 * on; the scalar table can also be had directly.
 */
#include "engine/dsp/SignalKernels.h"

#include "engine/dsp/internal/KernelChoice.h"
#include "engine/dsp/internal/SignalKernels.h"

namespace engine {

const SignalKernelTable& signalKernels() noexcept
{
    static const SignalKernelTable& CHOSEN = []() -> const SignalKernelTable& {
        return kernels::mayRunAvx2Kernels() ? kernels::AVX2_SIGNAL_KERNELS : kernels::SCALAR_SIGNAL_KERNELS;
    }();
    return CHOSEN;
}

const SignalKernelTable& scalarSignalKernels() noexcept
{
    return kernels::SCALAR_SIGNAL_KERNELS;
}

} // namespace engine
