// The vector kernels' AVX2 build against their scalar twin (forced for the "scalar" runs), goal ≥ 3×; the
// vector cube root next to a loop of the math library's cbrtf; and the interpolation table's build. Operands
// are per-sample with the target's channel count. Denormals are flushed, as on the audio thread.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/dsp/VectorKernels.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using engine::AudioBuffer;

// Bits 15 and 6 of the SSE control register MXCSR: the first flushes denormal results to zero, the
// second reads denormal operands as zero.
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
// Must stay a multiple of 8: cubeRoot takes eight floats a call, so a remainder would run past the
// arrays' end.
constexpr std::size_t ROOTS = 1024;

// Makes unique_ptr release the buffer with std::free, where its default deleter would use delete.
struct FreeBuffer {
    void operator()(AudioBuffer* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<AudioBuffer, FreeBuffer>;

// The generator comes by reference, so successive calls continue one sequence and the operands
// differ, while the caller's fixed seed repeats them from run to run.
BufferPtr randomBuffer(std::uint32_t frames, std::uint32_t channels, float low, float high, std::mt19937& random)
{
    BufferPtr buffer(AudioBuffer::allocate(frames, channels));
    std::uniform_real_distribution<float> distribution(low, high);
    for (std::size_t k = 0; k < std::size_t{frames} * channels; ++k) {
        buffer->getSamples()[k] = distribution(random);
    }
    // A stride of channels moves one whole interleaved frame a step, which makes the operand
    // per-sample.
    buffer->setStride(static_cast<std::int32_t>(channels));
    return buffer;
}

// Selects the build for the run and the floats/ns counter.
class Build {
public:
    // Construct it before the timed loop. The or keeps the register's other bits, such as the
    // rounding mode; the destructor lifts the scalar forcing so that the next benchmark does not
    // inherit it.
    Build(benchmark::State& state, bool scalar) : mState(state)
    {
        _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
        engine::forceScalarKernels(scalar);
    }
    ~Build() { engine::forceScalarKernels(false); }
    // Call it after the loop, when iterations() holds the final count. kIsRate divides by the
    // measured seconds: 1,000,000 iterations of 1,024 floats give 1.024 after the factor 1e-9, and
    // over 0.5 s that reads 2.048 floats/ns.
    void count(std::size_t floatsPerIteration)
    {
        mState.counters["floats/ns"] = benchmark::Counter(
            static_cast<double>(floatsPerIteration) * static_cast<double>(mState.iterations()) * 1.0e-9,
            benchmark::Counter::kIsRate);
    }

private:
    benchmark::State& mState;
};

// The fixed seed gives the vector and library runs identical operands, of both signs.
std::vector<float> rootInputs()
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> distribution(-100.0f, 100.0f);
    std::vector<float> values(ROOTS);
    for (float& value : values) {
        value = distribution(random);
    }
    return values;
}

void cubeRoot(benchmark::State& state, bool scalar)
{
    Build build(state, scalar);
    const std::vector<float> values = rootInputs();
    std::vector<float> roots(ROOTS);
    for (auto _ : state) {
        for (std::size_t k = 0; k < ROOTS; k += 8) {
            engine::vectorCubeRoot8(values.data() + k, roots.data() + k);
        }
        // Makes the roots count as read, so the compiler cannot drop the stores.
        benchmark::DoNotOptimize(roots.data());
        benchmark::ClobberMemory();
    }
    build.count(ROOTS);
}

void libraryCubeRoot(benchmark::State& state)
{
    // Taken for the denormal flags and the counter; the loop below calls std::cbrt and no engine
    // kernel.
    Build build(state, false);
    const std::vector<float> values = rootInputs();
    std::vector<float> roots(ROOTS);
    for (auto _ : state) {
        for (std::size_t k = 0; k < ROOTS; ++k) {
            roots[k] = std::cbrt(values[k]);
        }
        benchmark::DoNotOptimize(roots.data());
        benchmark::ClobberMemory();
    }
    build.count(ROOTS);
}

// Times run(target, a, b, c, frames) over per-sample operands of the benchmark's channel count and frames.
template <class Run>
void signalKernel(benchmark::State& state, bool scalar, Run run)
{
    Build build(state, scalar);
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    // One seed for both builds, so they work on equal operands. The range of b, 0 to 1, suits its
    // use as a scale or a fade position.
    std::mt19937 random(5);
    BufferPtr a = randomBuffer(frames, channels, -8.0f, 8.0f, random);
    BufferPtr b = randomBuffer(frames, channels, 0.0f, 1.0f, random);
    BufferPtr c = randomBuffer(frames, channels, -1.0f, 1.0f, random);
    BufferPtr target = randomBuffer(frames, channels, -1.0f, 1.0f, random);
    for (auto _ : state) {
        run(*target, *a, *b, *c, frames);
        benchmark::ClobberMemory();
    }
    build.count(std::size_t{frames} * channels);
}

void cubeRootMultiplyAdd(benchmark::State& state, bool scalar)
{
    signalKernel(state, scalar, [](AudioBuffer& target, const AudioBuffer& input, const AudioBuffer& scale,
                                   const AudioBuffer& base, std::uint32_t frames) {
        // The lambda gets b as scale and c as base, but the kernel takes base first; swapped
        // arguments would still compile.
        target.cubeRootMultiplyAddTo(input, base, scale, 0.5f, frames);
    });
}

void crossfade(benchmark::State& state, bool scalar)
{
    // Repetitions may grow the target towards infinity; the vector arithmetic costs the same on any value once
    // denormals are flushed.
    signalKernel(state, scalar, [](AudioBuffer& target, const AudioBuffer&, const AudioBuffer& position,
                                   const AudioBuffer& other, std::uint32_t frames) {
        // The target is both faded and overwritten, so each iteration starts from the previous
        // one's result; operand a goes unused.
        target.crossfadeFrom(other, position, frames);
    });
}

void interpolationTableBuild(benchmark::State& state)
{
    alignas(32) static float table[engine::SharedConstants::INTERPOLATION_ROWS *
                                   engine::SharedConstants::INTERPOLATION_ROW_FLOATS];
    for (auto _ : state) {
        engine::SharedConstants::buildInterpolationTable(table);
        benchmark::ClobberMemory();
    }
}

// Arguments go in the order signalKernel reads them: channels as range(0), frames as range(1). The
// nine shapes run from 1 * 64 = 64 floats to 8 * 1024 = 8192.
void shapes(benchmark::internal::Benchmark* benchmark)
{
    for (const int channels : {1, 2, 8}) {
        for (const int frames : {64, 256, 1024}) {
            benchmark->Args({channels, frames});
        }
    }
}

BENCHMARK_CAPTURE(cubeRoot, avx2, false);
BENCHMARK_CAPTURE(cubeRoot, scalar, true);
BENCHMARK(libraryCubeRoot);
BENCHMARK_CAPTURE(cubeRootMultiplyAdd, avx2, false)->Apply(shapes);
BENCHMARK_CAPTURE(cubeRootMultiplyAdd, scalar, true)->Apply(shapes);
BENCHMARK_CAPTURE(crossfade, avx2, false)->Apply(shapes);
BENCHMARK_CAPTURE(crossfade, scalar, true)->Apply(shapes);
BENCHMARK(interpolationTableBuild)->Unit(benchmark::kMicrosecond);

} // namespace
