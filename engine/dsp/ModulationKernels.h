// engine/dsp/ModulationKernels.h — the arithmetic of a modulation mapping for one block: amount × T(source),
// times a second source when the mapping has one, added onto a target in place, or written over a base into an
// output. T is the mapping's transfer function, by its ordinal: 0 linear x, 2 |x|, 3 1 − |x|, 4 x·(x·x), 5 the cube
// root with the sign of x, 6 max(x, 0) and 7 |min(x, 0)| (both 0 for a NaN sample); |x| clears the sign bit. Any
// other ordinal, or channel counts outside the kernel's cases, leaves the target or output exactly as it was,
// stride included.
//
// Buffers are constant (stride 0) or per-sample, with 1, 2, 4 or 8 channels; a mono operand feeds every channel
// of its frame. When every input and (for the in-place kernels) the target is constant, one frame is computed
// and the result stays constant, whatever count is. Otherwise a per-sample loop writes ⌈count × channels / 8⌉
// whole vectors of 8 floats (exactly count frames for 8 channels), reading a constant target or base once as
// the base of every frame, and the target's or output's stride becomes its own channel count, also for a count
// of 0. The cube root of a per-sample loop is vectorCubeRoot8's; a constant mono frame takes cbrtf.
//
// The target or output must have the channel count of the case (the wider input); an engine assertion checks
// it, and with assertions off the kernel writes in the case's layout. Both kernel builds give the same bits.
// Realtime-safe: no allocation, lock or call but the cube roots. Not noexcept: the assertion may throw.
#pragma once

#include <cstdint>

namespace engine {

class AudioBuffer;

/// target := fma(amount, T(source), target); the target has the source's channel count.
void modulationKernel(AudioBuffer& target, std::int32_t transferFunction, const AudioBuffer& source,
                      std::uint32_t count, float amount);

/// target := fma(amount, T(first) × second, target), the product rounded first. The sources have 1 or N
/// channels each (N of 1, 2, 4 or 8); the target has N.
void twoSourceModulationKernel(AudioBuffer& target, std::int32_t transferFunction, const AudioBuffer& first,
                               const AudioBuffer& second, std::uint32_t count, float amount);

/// output := fma(amount, T(first), base); the output's earlier contents and stride are never read. first and
/// base have 1 or N channels each; the output has N.
void firstMappingModulationKernel(AudioBuffer& output, std::int32_t transferFunction, const AudioBuffer& first,
                                  const AudioBuffer& base, std::uint32_t count, float amount);

/// output := fma(amount, T(first) × second, base), the product rounded first; the cube root (5) is
/// AudioBuffer::cubeRootMultiplyAddTo's. first, base and second have 1 or N channels each; the output has N.
void firstMappingTwoSourceModulationKernel(AudioBuffer& output, std::int32_t transferFunction,
                                           const AudioBuffer& first, const AudioBuffer& base,
                                           const AudioBuffer& second, std::uint32_t count, float amount);

} // namespace engine
