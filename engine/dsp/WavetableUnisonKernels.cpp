/*
 * Hands out the wavetable unison kernels as a whole table, from the build the processor can run or
 * from the scalar one.
 */
#include "engine/dsp/WavetableUnisonKernels.h"

#include "engine/dsp/internal/KernelChoice.h"
#include "engine/dsp/internal/WavetableUnisonTables.h"

namespace engine {

const WavetableUnisonKernelTable& wavetableUnisonKernels() noexcept
{
    // Decided on the first call and kept, so later calls return the same table.
    static const WavetableUnisonKernelTable& CHOSEN = []() -> const WavetableUnisonKernelTable& {
        return kernels::mayRunAvx2Kernels() ? kernels::AVX2_WAVETABLE_UNISON_KERNELS
                                            : kernels::SCALAR_WAVETABLE_UNISON_KERNELS;
    }();
    return CHOSEN;
}

const WavetableUnisonKernelTable& scalarWavetableUnisonKernels() noexcept
{
    return kernels::SCALAR_WAVETABLE_UNISON_KERNELS;
}

} // namespace engine
