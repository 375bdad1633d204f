// engine/dsp/internal/WavetableUnisonTables.h — the two builds of the unison kernels, each in a unit of its own.
#pragma once

#include "engine/dsp/WavetableUnisonKernels.h"

namespace engine::kernels {

extern const WavetableUnisonKernelTable AVX2_WAVETABLE_UNISON_KERNELS;
extern const WavetableUnisonKernelTable SCALAR_WAVETABLE_UNISON_KERNELS;

} // namespace engine::kernels
