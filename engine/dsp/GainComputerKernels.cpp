/*
 * Hands out the gain computer's loop tables: one accessor picks by processor, the other returns
 * the scalar table regardless.
 */
#include "engine/dsp/GainComputerKernels.h"

#include "engine/dsp/internal/GainComputerKernels.h"
#include "engine/dsp/internal/KernelChoice.h"

namespace engine {

const GainComputerKernelTable& gainComputerKernels() noexcept
{
    // The function-local static runs the processor check on the first call only; later calls
    // return the same table.
    static const GainComputerKernelTable& CHOSEN = []() -> const GainComputerKernelTable& {
        return kernels::mayRunAvx2Kernels() ? kernels::AVX2_GAIN_COMPUTER_KERNELS
                                            : kernels::SCALAR_GAIN_COMPUTER_KERNELS;
    }();
    return CHOSEN;
}

const GainComputerKernelTable& scalarGainComputerKernels() noexcept
{
    return kernels::SCALAR_GAIN_COMPUTER_KERNELS;
}

} // namespace engine
