/*
 * Picks the AVX2 or scalar kernel table on the first call to allpassKernels and returns that same
 * table from then on, while scalarAllpassKernels bypasses the choice.
 */
#include "engine/dsp/AllpassKernels.h"

#include "engine/dsp/internal/KernelChoice.h"
#include "engine/dsp/internal/AllpassKernels.h"

namespace engine {

const AllpassKernelTable& allpassKernels() noexcept
{
    static const AllpassKernelTable& CHOSEN = []() -> const AllpassKernelTable& {
        return kernels::mayRunAvx2Kernels() ? kernels::AVX2_ALLPASS_KERNELS : kernels::SCALAR_ALLPASS_KERNELS;
    }();
    return CHOSEN;
}

const AllpassKernelTable& scalarAllpassKernels() noexcept
{
    return kernels::SCALAR_ALLPASS_KERNELS;
}

} // namespace engine
