// The vector functions (exp, ln, log10, cube root) on 256 and 1,024 floats beside a plain libm loop over the same
// values in the same run (the vector calls take the AVX2 unit where the processor has it); and a decimal value
// buffer converted from decibels to linear as the value nodes do, 256 stereo frames per block.
#include "engine/dsp/AudioBuffer.h"
#include "engine/node/ValueConversion.h"
#include "platform/ipp/IppMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Function {
    IppStatus (*vector)(const Ipp32f*, Ipp32f*, int);
    float (*libm)(float);
    float low;
    float high;
};

const Function FUNCTIONS[] = {
    {ippsExp_32f_A21, [](float x) { return std::exp(x); }, -80.0f, 80.0f},
    {ippsLn_32f_A21, [](float x) { return std::log(x); }, 1.0e-30f, 1.0e30f},
    {ippsLog10_32f_A21, [](float x) { return std::log10(x); }, 1.0e-30f, 1.0e30f},
    {ippsCubrt_32f, [](float x) { return std::cbrt(x); }, -1.0e6f, 1.0e6f},
};
const char* const NAMES[] = {"exp", "ln", "log10", "cubeRoot"};

std::vector<float> valuesFor(const Function& function, std::size_t count)
{
    std::mt19937 random(7);
    std::vector<float> values(count);
    const bool logarithmic = function.low > 0.0f;
    std::uniform_real_distribution<float> spread(logarithmic ? std::log(function.low) : function.low,
                                                 logarithmic ? std::log(function.high) : function.high);
    for (float& value : values) {
        value = logarithmic ? std::exp(spread(random)) : spread(random);
    }
    return values;
}

// Arguments: function index, length, and 0 for the libm loop, 1 for the vector call.
void vectorFunction(benchmark::State& state)
{
    const Function& function = FUNCTIONS[state.range(0)];
    const auto length = static_cast<std::size_t>(state.range(1));
    const std::vector<float> source = valuesFor(function, length);
    std::vector<float> target(length);
    for (auto _ : state) {
        if (state.range(2) == 0) {
            for (std::size_t i = 0; i < length; ++i) {
                target[i] = function.libm(source[i]);
            }
        } else {
            function.vector(source.data(), target.data(), static_cast<int>(length));
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    const char* const runs[] = {" libm", " vector"};
    state.SetLabel(std::string(NAMES[state.range(0)]) + runs[state.range(2)]);
    const double floats = static_cast<double>(length) * static_cast<double>(state.iterations());
    state.counters["floats/ns"] = benchmark::Counter(floats / 1.0e9, benchmark::Counter::kIsRate);
}
BENCHMARK(vectorFunction)->ArgsProduct({{0, 1, 2, 3}, {256, 1024}, {0, 1}});

void decibelsToLinear(benchmark::State& state)
{
    constexpr std::uint32_t FRAMES = 256;
    engine::AudioBuffer* source = engine::AudioBuffer::allocate(FRAMES, 2);
    engine::AudioBuffer* target = engine::AudioBuffer::allocate(FRAMES, 2);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> decibels(-96.0f, 12.0f);
    for (std::uint32_t i = 0; i < FRAMES * 2; ++i) {
        source->getSamples()[i] = decibels(random);
    }
    source->setStride(2);
    for (auto _ : state) {
        kst::core::convertValueBuffer(1, 0, *target, *source, FRAMES, 48000.0f);
        benchmark::DoNotOptimize(target->getSamples());
        benchmark::ClobberMemory();
    }
    std::free(source);
    std::free(target);
}
BENCHMARK(decibelsToLinear);

} // namespace
