// The modulation kernels ("linear" and "inv_cubic", mono and stereo, every input per-sample, 256 frames) next to
// a plain scalar loop of std::fmaf over the same samples, built like the rest of the engine (no AVX2 outside the
// kernel table), goal ≥ 2× on the AVX2 build; and a constant source onto a constant target at 1,024 frames next
// to 8 frames, goal within 1.2×: that path computes one frame whatever the count. Denormals are flushed, as on
// the audio thread.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/ModulationKernels.h"
#include "engine/dsp/VectorKernels.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <math.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

using engine::AudioBuffer;

// In the MXCSR register, 0x8000 turns denormal results into zero and 0x0040 reads denormal
// operands as zero.
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr std::uint32_t FRAMES = 256;
// The forms without a base add onto the same target in every iteration and nothing resets it, so
// in the scalar loop a sample moves by at most about 0.001 per pass.
constexpr float AMOUNT = 1.0e-3f;
constexpr std::int32_t LINEAR = 0;
constexpr std::int32_t INVERSE_CUBIC = 5;

// Releases the buffer with std::free, which runs no destructor.
struct FreeBuffer {
    void operator()(AudioBuffer* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<AudioBuffer, FreeBuffer>;

// Draws interleaved samples from the caller's generator, which advances with each call, so
// successive buffers differ.
BufferPtr randomBuffer(std::uint32_t frames, std::uint32_t channels, bool constant, std::mt19937& random)
{
    BufferPtr buffer(AudioBuffer::allocate(frames, channels));
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (std::size_t k = 0; k < std::size_t{frames} * channels; ++k) {
        buffer->getSamples()[k] = distribution(random);
    }
    if (constant) {
        // Repeats frame 0 over a whole vector: with two channels, sample 2 copies sample 0 and
        // sample 3 copies sample 1. This writes up to VECTOR_FLOATS samples however few frames
        // were asked for, so the buffer must have room for them.
        for (std::size_t k = channels; k < AudioBuffer::VECTOR_FLOATS; ++k) {
            buffer->getSamples()[k] = buffer->getSamples()[k % channels];
        }
    }
    // Stride 0 marks one frame that holds for the whole block; otherwise the stride is the
    // distance between frames in samples.
    buffer->setStride(constant ? 0 : static_cast<std::int32_t>(channels));
    return buffer;
}

// Serves both as the run-time argument of modulation and as the template argument of scalarLoop,
// which keeps each pair on the same formula.
enum class Kernel { ONE_SOURCE, TWO_SOURCES, FIRST_MAPPING, FIRST_MAPPING_TWO_SOURCES };

// All four buffers are filled for every kernel, even where base or second goes unused.
struct Operands {
    BufferPtr target;
    BufferPtr first;
    BufferPtr base;
    BufferPtr second;
};

Operands operands(std::uint32_t frames, std::uint32_t channels, bool constant)
{
    // The fixed seed gives a kernel and its scalar partner identical samples for the same channel
    // count.
    std::mt19937 random(7);
    // A braced list is evaluated left to right, so the draws always fall to target, first, base
    // and second in that order.
    return {randomBuffer(frames, channels, constant, random), randomBuffer(frames, channels, constant, random),
            randomBuffer(frames, channels, constant, random), randomBuffer(frames, channels, constant, random)};
}

void counters(benchmark::State& state, std::uint32_t frames)
{
    // kIsRate divides by the elapsed seconds: 256 frames over 1,000,000 iterations make 0.256, and
    // a run of 0.1 s then reports 2.56 frames/ns. Frames are counted, not samples, so a stereo row
    // does twice the work per frame.
    state.counters["frames/ns"] = benchmark::Counter(
        static_cast<double>(frames) * static_cast<double>(state.iterations()) * 1.0e-9, benchmark::Counter::kIsRate);
}

// Arguments: channels (1 or 2), transfer function (0 or 5).
void modulation(benchmark::State& state, Kernel kernel)
{
    // The OR keeps the rounding mode and exception masks already set in the register.
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const auto type = static_cast<std::int32_t>(state.range(1));
    Operands o = operands(FRAMES, channels, false);
    for (auto _ : state) {
        switch (kernel) {
        case Kernel::ONE_SOURCE: engine::modulationKernel(*o.target, type, *o.first, FRAMES, AMOUNT); break;
        case Kernel::TWO_SOURCES:
            engine::twoSourceModulationKernel(*o.target, type, *o.first, *o.second, FRAMES, AMOUNT);
            break;
        case Kernel::FIRST_MAPPING:
            engine::firstMappingModulationKernel(*o.target, type, *o.first, *o.base, FRAMES, AMOUNT);
            break;
        case Kernel::FIRST_MAPPING_TWO_SOURCES:
            engine::firstMappingTwoSourceModulationKernel(*o.target, type, *o.first, *o.base, *o.second, FRAMES,
                                                          AMOUNT);
            break;
        }
        benchmark::ClobberMemory();
    }
    counters(state, FRAMES);
}

// The yardstick: what the kernel computes, one sample at a time.
template <Kernel KERNEL, bool ROOT>
void scalarRun(float* target, const float* first, const float* base, const float* second, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        // cbrtf keeps the sign, so -0.125 becomes -0.5. ROOT is a compile-time constant, which
        // leaves no test per sample.
        const float shaped = ROOT ? cbrtf(first[k]) : first[k];
        if constexpr (KERNEL == Kernel::ONE_SOURCE) {
            target[k] = std::fmaf(AMOUNT, shaped, target[k]);
        } else if constexpr (KERNEL == Kernel::TWO_SOURCES) {
            // The product of the two sources is rounded before the fused step, which rounds once
            // more.
            target[k] = std::fmaf(AMOUNT, shaped * second[k], target[k]);
        } else if constexpr (KERNEL == Kernel::FIRST_MAPPING) {
            // With base as the addend the target is overwritten, so the result does not depend on
            // earlier iterations.
            target[k] = std::fmaf(AMOUNT, shaped, base[k]);
        } else {
            target[k] = std::fmaf(AMOUNT, shaped * second[k], base[k]);
        }
    }
}

template <Kernel KERNEL>
void scalarLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    // The instance is chosen before timing starts; any type other than INVERSE_CUBIC would run
    // unshaped.
    const auto run = state.range(1) == INVERSE_CUBIC ? scalarRun<KERNEL, true> : scalarRun<KERNEL, false>;
    Operands o = operands(FRAMES, channels, false);
    const std::size_t n = std::size_t{FRAMES} * channels;
    for (auto _ : state) {
        run(o.target->getSamples(), o.first->getSamples(), o.base->getSamples(), o.second->getSamples(), n);
        // Makes the compiler treat the written samples as observed, so the stores of one pass
        // cannot be dropped in favour of the next.
        benchmark::ClobberMemory();
    }
    counters(state, FRAMES);
}

// A constant source onto a constant target; the argument is the frame count.
void constantOntoConstant(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Operands o = operands(frames, 2, true);
    for (auto _ : state) {
        // The rows compare by time per iteration, since at equal times a rate per frame would
        // differ 128-fold between 8 and 1,024 frames.
        engine::modulationKernel(*o.target, LINEAR, *o.first, frames, AMOUNT);
        benchmark::ClobberMemory();
    }
}

void shapes(benchmark::internal::Benchmark* benchmark)
{
    for (const int type : {LINEAR, INVERSE_CUBIC}) {
        for (const int channels : {1, 2}) {
            // The order must match the readers: range(0) is channels, range(1) is type. The rows
            // run (1, 0), (2, 0), (1, 5), (2, 5).
            benchmark->Args({channels, type});
        }
    }
}

// Each kernel is registered just before its scalar loop with the same shapes, so matching rows can
// be divided to get the speed-up.
BENCHMARK_CAPTURE(modulation, oneSource, Kernel::ONE_SOURCE)->Apply(shapes);
BENCHMARK(scalarLoop<Kernel::ONE_SOURCE>)->Apply(shapes);
BENCHMARK_CAPTURE(modulation, twoSources, Kernel::TWO_SOURCES)->Apply(shapes);
BENCHMARK(scalarLoop<Kernel::TWO_SOURCES>)->Apply(shapes);
BENCHMARK_CAPTURE(modulation, firstMapping, Kernel::FIRST_MAPPING)->Apply(shapes);
BENCHMARK(scalarLoop<Kernel::FIRST_MAPPING>)->Apply(shapes);
BENCHMARK_CAPTURE(modulation, firstMappingTwoSources, Kernel::FIRST_MAPPING_TWO_SOURCES)->Apply(shapes);
BENCHMARK(scalarLoop<Kernel::FIRST_MAPPING_TWO_SOURCES>)->Apply(shapes);
BENCHMARK(constantOntoConstant)->Arg(8)->Arg(1024);

} // namespace
