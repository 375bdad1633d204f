// The allpass kernel of the running processor (D 1000, 256 frames) against a plain per-sample recursion producing
// the same samples (FilterAtomsBenchReference.cpp, compiled as the engine is), paired in one run: goal "ratio"
// ≤ 1 / 3; the nested allpass ≤ 1 / 2.5. The moving-average processor's block against a plain sliding-sum loop:
// goal "ratio" ≤ 1.2.
#include "engine/atoms/FilterAtomProcessors.h"

#include "engine/dsp/AllpassKernels.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/FilterAtomsBenchReference.h"
#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
// A power of two (2 to the 14th), because positions in the line are wrapped with the mask LINE -
// 1.
constexpr std::uint32_t LINE = 16384;
constexpr std::uint32_t DELAY = 1000;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

// A linear congruential generator with a fixed seed, so each call with the same count returns the
// same samples. The unsigned product wraps modulo 2 to the 32nd. The top 24 bits fit a float
// exactly and are mapped to the range from -1 up to but not including 1: 0 gives -1, 8388608 gives
// 0.
std::vector<float> noise(std::size_t count)
{
    std::vector<float> values(count);
    std::uint32_t state = 12345;
    for (float& value : values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

void BM_AllpassBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const std::vector<float> x = noise(FRAMES);
    const float g = 0.6f;
    // The kernel's line has 8 floats beyond lineLength, while positions still wrap at 16384; the
    // plain loop's ring has exactly LINE floats.
    std::vector<float> line(LINE + 8, 0.0f);
    std::vector<float> output(FRAMES);
    std::vector<float> ring(LINE, 0.0f);
    std::vector<float> reference(FRAMES);
    // The run holds plain pointers to the vectors and to g, so these locals must stay alive and
    // must not be resized while the loop runs.
    engine::AllpassRun run;
    run.input = x.data();
    run.g = &g;
    run.output = output.data();
    run.line = line.data();
    run.lineLength = LINE;
    run.delay = DELAY;
    run.frames = FRAMES;
    std::uint32_t write = 0;
    const engine::AllpassLoop loop = engine::allpassKernels().allpass;
    bench::measurePaired(
        state, 8,
        [&] {
            loop(run);
            // The caller moves the write position on after each block. From 16128, adding 256
            // gives 16384, which the mask turns into 0, so the line is gone round once in 64
            // blocks.
            run.write = (run.write + FRAMES) & (LINE - 1);
            benchmark::DoNotOptimize(output.data());
        },
        [&] {
            // The plain loop returns its own new write position, which has to be kept for the next
            // call; the ring carries the delayed samples between calls.
            write = bench::referenceAllpass(x.data(), g, reference.data(), ring.data(), LINE, DELAY, FRAMES, write);
            benchmark::DoNotOptimize(reference.data());
        });
}
BENCHMARK(BM_AllpassBlock)->UseRealTime();

void BM_NestedAllpassBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const std::vector<float> x = noise(FRAMES);
    const float g1 = 0.6f;
    const float g2 = -0.4f;
    // The outer and inner stages each have a line of their own, but share one length and one write
    // position. The plain loop mirrors this with rings a and u.
    std::vector<float> outer(LINE + 8, 0.0f);
    std::vector<float> inner(LINE + 8, 0.0f);
    std::vector<float> output(FRAMES);
    std::vector<float> a(LINE, 0.0f);
    std::vector<float> u(LINE, 0.0f);
    std::vector<float> reference(FRAMES);
    engine::NestedAllpassRun run;
    run.input = x.data();
    run.g1 = &g1;
    run.g2 = &g2;
    run.output = output.data();
    run.outer = outer.data();
    run.inner = inner.data();
    run.lineLength = LINE;
    run.outerDelay = DELAY;
    // The inner delay must match the 347 passed to the plain loop below, or the two sides would no
    // longer compute the same samples. Both it and the outer 1000 lie well above the minimum of 8
    // that the comparison needs.
    run.innerDelay = 347;
    run.frames = FRAMES;
    std::uint32_t write = 0;
    const engine::NestedAllpassLoop loop = engine::allpassKernels().nested;
    bench::measurePaired(
        state, 8,
        [&] {
            loop(run);
            // One step moves both lines on, since they share this position.
            run.write = (run.write + FRAMES) & (LINE - 1);
            benchmark::DoNotOptimize(output.data());
        },
        [&] {
            write = bench::referenceNestedAllpass(x.data(), g1, g2, reference.data(), a.data(), u.data(), LINE, DELAY,
                                                  347, FRAMES, write);
            benchmark::DoNotOptimize(reference.data());
        });
}
BENCHMARK(BM_NestedAllpassBlock)->UseRealTime();

void BM_MovingAverageBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    kst::common_atoms::MovingAverageFilterAtomProcessor processor({0, {0}, {0}});
    // The window of 32 samples matches the 32 given to the plain loop.
    processor.setLength(32);
    engine::AudioOutport source(FRAMES, 1);
    const std::vector<float> x = noise(FRAMES);
    std::copy(x.begin(), x.end(), source.getBuffer()->getSamples());
    source.getBuffer()->setStride(1);
    processor.connectInport(0, &source);
    // The inport is connected before the process function is refreshed and fetched, so the
    // function timed below is the one chosen with its input in place.
    processor.refreshProcessFunc();
    engine::Context context;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    context.blockFrames = FRAMES;
    const engine::ProcessableAndProcessFunc process = processor.getProcessFunc();
    // The ring only has to be a power of two longer than the window: with 64 slots, the sample
    // from 32 steps back is still there when it leaves the sum.
    std::vector<float> ring(64, 0.0f);
    std::vector<float> reference(FRAMES);
    // Passed by reference and carried from block to block together with ring and write; resetting
    // one alone would make the sum disagree with the samples in the window.
    float sum = 0.0f;
    std::uint32_t write = 0;
    bench::measurePaired(
        state, 8, [&] { process(&context); },
        [&] {
            write = bench::referenceMovingAverage(x.data(), reference.data(), ring.data(), 64, 32, sum, FRAMES, write);
            benchmark::DoNotOptimize(reference.data());
        });
}
BENCHMARK(BM_MovingAverageBlock)->UseRealTime();

} // namespace
