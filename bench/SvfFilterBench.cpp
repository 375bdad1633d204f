// The state-variable filter passing a stereo block of 256 frames through ("bypass"), as the engine runs it through
// its chosen process function, beside a plain memcpy of the same 2 KiB in the same run: the goal is within 1.5×
// of the copy. Its four-channel 12 dB lowpass at factor 1 with a constant cutoff and resonance, the block's
// coefficients included, beside a plain scalar loop running the same recurrence channel after channel on the
// same coefficients and samples: the goal is at most 0.5× of the loop. "ns/frame" is the time per frame of the
// block.
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Filter = kst::common_atoms::SvfFilterAtomProcessor;

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t CHANNELS = 2;

void countPerFrame(benchmark::State& state)
{
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr double RATE = 48000.0;
constexpr std::uint32_t QUAD = 4;

/// A filter of channels channels reading a per-sample block of noise-like samples, its type given, factor 1 and
/// no nonlinearity, cutoff 1 kHz and Q 0.707.
class FilterBlock {
public:
    FilterBlock(std::uint32_t channels, std::int32_t type) : mInput(FRAMES, channels)
    {
        const std::int32_t code = channels == 4 ? 2 : channels == 2 ? 1 : 0;
        mFilter.reset(static_cast<Filter*>(
            engine::ProcessorCreatorSingleton<Filter>::instance().create({0, {code, 25, 0, 0, 0, 26}, {code}})));
        float* samples = mInput.getBuffer()->getSamples();
        for (std::uint32_t k = 0; k < FRAMES * channels; ++k) {
            samples[k] = static_cast<float>(k % 97) * 0.01f - 0.5f;
        }
        mInput.getBuffer()->setStride(static_cast<std::int32_t>(channels));
        mCutoff.getBuffer()->setConstant(1000.0f);
        mResonance.getBuffer()->setConstant(0.707f);
        mType.getEvents<engine::IntEvent>()->add({engine::CARRIED_VALUE_TIME, type});
        mFilter->connectInport(Filter::INPUT_INPORT, &mInput);
        mFilter->connectInport(Filter::FILTER_TYPE_INPORT, &mType);
        mFilter->connectInport(Filter::CUTOFF_INPORT, &mCutoff);
        mFilter->connectInport(Filter::GAIN_INPORT, &mCutoff);
        mFilter->connectInport(Filter::RESONANCE_INPORT, &mResonance);
        engine::Arguments none;
        none.addInt32(0);
        mFilter->handleMessage(Filter::NONLINEARITY_MESSAGE, &none);
        mFilter->refreshProcessFunc();
        mContext.blockFrames = FRAMES;
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
    }
    void run() { mFilter->runIfChosen(&mContext); }
    const float* input() const { return mInput.getBuffer()->getSamples(); }

private:
    engine::tests::TestEngine mEngine{FRAMES, RATE};
    engine::AudioOutport mInput;
    engine::AudioOutport mCutoff{FRAMES, 1};
    engine::AudioOutport mResonance{FRAMES, 1};
    engine::DiscreteParameterOutport mType{std::make_unique<engine::EventBuffer<engine::IntEvent>>(4)};
    std::unique_ptr<Filter> mFilter;
    engine::Context mContext;
};

void svfBypassStereoBlock(benchmark::State& state)
{
    FilterBlock block(CHANNELS, Filter::BYPASS);
    for (auto _ : state) {
        block.run();
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(svfBypassStereoBlock);

void svfLowpassFourChannelBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    FilterBlock block(QUAD, 0);
    for (auto _ : state) {
        block.run();
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(svfLowpassFourChannelBlock);

/// The same recurrence, one channel after another, on the coefficients of a constant 1 kHz cutoff and Q 0.707.
void svfLowpassScalarLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    FilterBlock block(QUAD, Filter::BYPASS);
    const float g = std::tan(static_cast<float>(M_PI * 1000.0 / RATE));
    const float k = 1.0f / 0.707f;
    const float a = g / (1.0f + g * (g + k));
    std::vector<float> output(FRAMES * QUAD);
    float states[QUAD][3] = {};
    for (auto _ : state) {
        const float* input = block.input();
        benchmark::DoNotOptimize(input);
        for (std::uint32_t channel = 0; channel < QUAD; ++channel) {
            float xPrev = states[channel][0], s1 = states[channel][1], s2 = states[channel][2];
            const float twoA = a + a, feedback = (g + k) * twoA, ga = g * a;
            for (std::uint32_t n = 0; n < FRAMES; ++n) {
                const float x = input[n * QUAD + channel];
                const float u = xPrev + x - (s2 + s2);
                const float band = s1 + (a * u - feedback * s1);
                s2 = s2 + (ga * u + twoA * s1);
                s1 = band;
                output[n * QUAD + channel] = s2;
                xPrev = x;
            }
            states[channel][0] = xPrev, states[channel][1] = s1, states[channel][2] = s2;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(svfLowpassScalarLoop);

void memcpyStereoBlock(benchmark::State& state)
{
    // Buffers as the engine's are: on the heap, 32-byte aligned, out of the compiler's sight.
    engine::AudioOutport source(FRAMES, CHANNELS);
    engine::AudioOutport target(FRAMES, CHANNELS);
    float* from = source.getBuffer()->getSamples();
    float* to = target.getBuffer()->getSamples();
    for (std::uint32_t k = 0; k < FRAMES * CHANNELS; ++k) {
        from[k] = static_cast<float>(k % 97) * 0.01f - 0.5f;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(from);
        benchmark::DoNotOptimize(to);
        std::memcpy(to, from, sizeof(float) * FRAMES * CHANNELS);
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(memcpyStereoBlock);

} // namespace
