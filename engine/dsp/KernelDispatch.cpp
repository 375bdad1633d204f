/*
 * Every public kernel function passes its arguments unchanged to an entry of the table that
 * kernels::table() returns, so callers never name a build. The shared state is the atomic pointer
 * activeTable: it is the scalar table from constant initialisation, is set from the processor's
 * features during this unit's dynamic initialisation, and can be switched afterwards by
 * forceScalarKernels. activeKernelPath reports which table is in use. The ring kernels sit one
 * pointer further away, in a table of their own that the main one points to.
 */
#include "engine/dsp/VectorKernels.h"

#include "engine/dsp/internal/KernelChoice.h"
#include "engine/dsp/internal/KernelTable.h"

#include "platform/ipp/IppCore.h"

#include <atomic>

namespace engine {

// True only when the processor has AVX2 and the operating system has enabled the AVX register
// state. chooseTable relies on it here, and highQualitySines asks it directly.
bool kernels::mayRunAvx2Kernels() noexcept
{
    // Starting from 0 means that a query which writes nothing ends in the scalar choice.
    Ipp64u features = 0;
    ippGetCpuFeatures(&features, nullptr);
    const Ipp64u needed = ippCPUID_AVX2 | ippAVX_ENABLEDBYOS;
    // Comparing with the whole mask demands both bits; a plain non-zero test would accept AVX2 on
    // a system that has not enabled the wide registers, where the first such instruction faults.
    return (features & needed) == needed;
}

namespace {

const kernels::KernelTable* chooseTable() noexcept
{
    return kernels::mayRunAvx2Kernels() ? &kernels::AVX2_KERNELS : &kernels::SCALAR_KERNELS;
}

} // namespace

// Starts as the scalar table, which runs everywhere, so a kernel called by another unit's static initialisation
// before the choice below is made gets the same bits.
constinit std::atomic<const kernels::KernelTable*> kernels::activeTable{&kernels::SCALAR_KERNELS};

namespace {

// Runs once, during dynamic initialisation. activeTable is constant-initialised, so it already
// holds its scalar value by then and this store is not overwritten by its own initialiser. Keeping
// the result lets forceScalarKernels(false) restore the choice without asking the processor again.
const kernels::KernelTable* const CHOSEN_TABLE = [] {
    const kernels::KernelTable* chosen = chooseTable();
    // Relaxed order is enough: both tables are constant-initialised, so the pointer publishes no
    // data written at run time.
    kernels::activeTable.store(chosen, std::memory_order_relaxed);
    return chosen;
}();

} // namespace

void vectorCubeRoot8(const float* input, float* output) noexcept
{
    kernels::table().cubeRoot8(input, output);
}

void vectorCubeRoot4(const float* input, float* output) noexcept
{
    kernels::table().cubeRoot4(input, output);
}

float dotProduct(const float* frames, const float* coefficients, std::int32_t taps) noexcept
{
    return kernels::table().dotProduct(frames, coefficients, taps);
}

std::uint32_t mixToStereo(const StereoMixInputs& inputs, float* out, std::uint32_t frames) noexcept
{
    return kernels::table().mixToStereo(inputs, out, frames);
}

void duplicateToStereo(const float* in, float* out, std::uint32_t frames) noexcept
{
    kernels::table().duplicateToStereo(in, out, frames);
}

void splitStereo(const float* in, float* left, float* right, std::uint32_t frames) noexcept
{
    kernels::table().splitStereo(in, left, right, frames);
}

void interleaveStereo(const float* left, const float* right, float* out, std::uint32_t frames) noexcept
{
    kernels::table().interleaveStereo(left, right, out, frames);
}

void averageNeighbours(const float* in, float* out, std::uint32_t count) noexcept
{
    kernels::table().averageNeighbours(in, out, count);
}

void averageStereoFramePairs(const float* in, float* out, std::uint32_t pairs) noexcept
{
    kernels::table().averageStereoFramePairs(in, out, pairs);
}

void runEnvelopeSteps(const EnvelopeRun& run, EnvelopeState& state) noexcept
{
    kernels::table().runEnvelopeSteps(run, state);
}

void renderVoicePitch(const VoicePitchRun& run, VoicePitchState& state) noexcept
{
    kernels::table().renderVoicePitch(run, state);
}

void rotatePhasor(const PhasorRun& run, double& cos, double& sin, double rotationCos, double rotationSin,
                  std::uint32_t frames) noexcept
{
    kernels::table().rotatePhasor(run, cos, sin, rotationCos, rotationSin, frames);
}

void filterBiquad(const float* source, std::size_t stride, float* target, std::uint32_t channels,
                  std::uint32_t frames, const double* coefficients, double* state1, double* state2) noexcept
{
    kernels::table().filterBiquad(source, stride, target, channels, frames, coefficients, state1, state2);
}

void filterLadder(const LadderRun& run, float* state, std::uint32_t channels, std::uint32_t frames) noexcept
{
    kernels::table().filterLadder(run, state, channels, frames);
}

void decimateHalfrate(const HalfrateRun& run, float* sections, std::uint32_t sectionCount, float* previous) noexcept
{
    kernels::table().decimateHalfrate(run, sections, sectionCount, previous);
}

void interpolateHalfrate(const HalfrateRun& run, float* sections, std::uint32_t sectionCount) noexcept
{
    kernels::table().interpolateHalfrate(run, sections, sectionCount);
}

void readRingTaps(const float* ring, std::uint32_t mask, std::uint32_t start, std::uint32_t position,
                  float* wet) noexcept
{
    kernels::table().ring->readRingTaps(ring, mask, start, position, wet);
}

std::uint32_t runDelayLine(const DelayLineRun& run, std::uint32_t writePosition) noexcept
{
    return kernels::table().ring->runDelayLine(run, writePosition);
}

void addImpulse(float* target, const float* taps, float amplitude, std::uint32_t channels) noexcept
{
    kernels::table().addImpulse(target, taps, amplitude, channels);
}

void readWavetable(const WavetableRead& read, float* output) noexcept
{
    kernels::table().readWavetable(read, output);
}

KernelPath activeKernelPath() noexcept
{
    // Identifies the build by the table's address, so it follows forceScalarKernels at once.
    return &kernels::table() == &kernels::AVX2_KERNELS ? KernelPath::AVX2 : KernelPath::SCALAR;
}

// Passing false restores the start-up choice, which is still the scalar table on a processor
// without AVX2. Call it after this unit's static initialisation, since CHOSEN_TABLE has no value
// before that and the initialiser would replace an earlier store. A kernel already running
// finishes in the build it started in.
void forceScalarKernels(bool force) noexcept
{
    kernels::activeTable.store(force ? &kernels::SCALAR_KERNELS : CHOSEN_TABLE, std::memory_order_relaxed);
}

} // namespace engine
