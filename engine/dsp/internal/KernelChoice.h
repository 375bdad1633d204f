// engine/dsp/internal/KernelChoice.h — the one test by which every kernel table of engine/dsp picks its AVX2
// build or its scalar twin: the processor has AVX2 and the system saves its registers.
#pragma once

namespace engine::kernels {

/// Whether the AVX2 builds of the kernels may run here. Any thread; asks the processor on every call.
bool mayRunAvx2Kernels() noexcept;

} // namespace engine::kernels
