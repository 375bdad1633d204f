// The exponential, logarithm and sine atoms on a block of 256 stereo frames, each beside a plain loop of expf,
// logf or sinf over the same samples, compiled as the engine is, timed in turns in one benchmark
// (bench/PairedRatio.h): goal ratio at most 0.5. And each atom on a constant input beside itself on the
// per-sample block: goal ratio at most 1/16. Denormals flushed as on the audio thread.
#include "engine/atoms/MathAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/BenchNoise.h"
#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t CHANNELS = 2;
constexpr double RATE = 48000.0;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr int BATCH = 64;

using kst::common_atoms::ExponentialProcessor;
using kst::common_atoms::LogarithmProcessor;
using kst::common_atoms::SineProcessor;

/// One stereo processor on a per-sample block of arguments in [low, high), or on a constant frame of two.
template <class P>
struct Rig {
    Rig(float low, float high, bool constant) : arguments(bench::noise(FRAMES * CHANNELS, 7, low, high))
    {
        engine::AudioBuffer& buffer = *input.getBuffer();
        std::copy(arguments.begin(), arguments.end(), buffer.getSamples());
        buffer.setStride(CHANNELS);
        if (constant) {
            std::fill(buffer.getSamples(), buffer.getSamples() + 8, arguments[0]);
            buffer.setStride(0);
        }
        processor.connectInport(0, &input);
        processor.refreshProcessFunc();
        process = processor.getProcessFunc();
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = FRAMES;
    }

    void run()
    {
        process(&context);
        benchmark::ClobberMemory();
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    std::vector<float> arguments;
    engine::AudioOutport input{FRAMES, CHANNELS};
    P processor{{0, {1}, {1}}};
    engine::Context context;
    engine::ProcessableAndProcessFunc process;
};

/// The plain loop of the function over the rig's samples.
template <float (*F)(float)>
struct PlainLoop {
    explicit PlainLoop(const std::vector<float>& from) : arguments(from), out(from.size()) {}

    void run()
    {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            out[i] = F(arguments[i]);
        }
        benchmark::ClobberMemory();
    }

    std::vector<float> arguments;
    std::vector<float> out;
};

float plainExp(float x)
{
    return std::exp(x);
}
float plainLog(float x)
{
    return std::log(x);
}
float plainSin(float x)
{
    return std::sin(x);
}

template <class P, float (*F)(float)>
void besidePlainLoop(benchmark::State& state, float low, float high)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Rig<P> atom(low, high, false);
    PlainLoop<F> plain(atom.arguments);
    bench::measurePaired(state, BATCH, [&] { atom.run(); }, [&] { plain.run(); });
}

template <class P>
void constantBesidePerSample(benchmark::State& state, float low, float high)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Rig<P> constant(low, high, true);
    Rig<P> perSample(low, high, false);
    bench::measurePaired(state, BATCH, [&] { constant.run(); }, [&] { perSample.run(); });
}

void expBesidePlainLoop(benchmark::State& state)
{
    besidePlainLoop<ExponentialProcessor, plainExp>(state, -80.0f, 80.0f);
}
BENCHMARK(expBesidePlainLoop);

void lnBesidePlainLoop(benchmark::State& state)
{
    besidePlainLoop<LogarithmProcessor, plainLog>(state, 1.0e-3f, 1.0e6f);
}
BENCHMARK(lnBesidePlainLoop);

void sinBesidePlainLoop(benchmark::State& state)
{
    besidePlainLoop<SineProcessor, plainSin>(state, -1.0e4f, 1.0e4f);
}
BENCHMARK(sinBesidePlainLoop);

void expConstantBesidePerSample(benchmark::State& state)
{
    constantBesidePerSample<ExponentialProcessor>(state, -80.0f, 80.0f);
}
BENCHMARK(expConstantBesidePerSample);

void lnConstantBesidePerSample(benchmark::State& state)
{
    constantBesidePerSample<LogarithmProcessor>(state, 1.0e-3f, 1.0e6f);
}
BENCHMARK(lnConstantBesidePerSample);

void sinConstantBesidePerSample(benchmark::State& state)
{
    constantBesidePerSample<SineProcessor>(state, -1.0e4f, 1.0e4f);
}
BENCHMARK(sinConstantBesidePerSample);

} // namespace
