// The state-variable filter passing a stereo block of 256 frames through ("bypass"), as the engine runs it through
// its chosen process function, beside a plain memcpy of the same 2 KiB in the same run: the goal is within 1.5×
// of the copy. Its four-channel 12 dB lowpass at factor 1 with a constant cutoff and resonance, the block's
// coefficients included, beside a plain scalar loop running the same recurrence channel after channel on the
// same coefficients and samples: the goal is at most 0.5× of the loop. "ns/frame" is the time per frame of the
// block.
// Eight voices of a stereo 12 dB lowpass (factor 1, the soft limit, cutoff 1 kHz and resonance 0.707 unconnected)
// in a device's root module, as a project runs them: each voice's filter wired through its settings to its own
// voice of a source atom holding noise, the voices playing, one block of 256 frames the module's process
// function; beside the same eight processors' lowpass kernels called directly on the same buffers, paired in one
// run: the goal is "ratio" within 1.15. The same with the demo instrument's sawtooth oscillator per voice as the
// source, the reference running the oscillators' blocks before the kernels.
// A stereo bell block at a constant unity gain, which copies, beside a plain memcpy of the same bytes, paired: the
// goal is "ratio" within 1.5. The stereo lowpass 24 at factor 2 (both stages, soft limit, coefficients included)
// beside a plain scalar loop running the same two-stage recurrence on the same samples, paired: at most 0.6.
#include "engine/atoms/SurgeClassicOscillatorAtomProcessor.h"
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/node/AtomNode.h"
#include "engine/node/ComponentSettingsNode.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/BenchNoise.h"
#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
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
    FilterBlock(std::uint32_t channels, std::int32_t type, std::int32_t factor = 1) : mInput(FRAMES, channels)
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
        mGain.getBuffer()->setConstant(1.0f);
        mFilter->connectInport(Filter::GAIN_INPORT, &mGain);
        mFilter->connectInport(Filter::RESONANCE_INPORT, &mResonance);
        engine::Arguments none;
        none.addInt32(0);
        mFilter->handleMessage(Filter::NONLINEARITY_MESSAGE, &none);
        engine::Arguments oversampling;
        oversampling.addInt32(factor);
        mFilter->handleMessage(Filter::OVERSAMPLING_MESSAGE, &oversampling);
        mFilter->refreshProcessFunc();
        mContext.blockFrames = FRAMES;
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
    }
    void run() { mFilter->runIfChosen(&mContext); }
    const float* input() const { return mInput.getBuffer()->getSamples(); }
    const float* output() const
    {
        return static_cast<const engine::AudioBuffer*>(mFilter->getOutport(0)->getOwnBuffer())->getSamples();
    }

private:
    engine::tests::TestEngine mEngine{FRAMES, RATE};
    engine::AudioOutport mInput;
    engine::AudioOutport mCutoff{FRAMES, 1};
    engine::AudioOutport mResonance{FRAMES, 1};
    engine::AudioOutport mGain{FRAMES, 1};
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

void svfBellUnityStereoBlock(benchmark::State& state)
{
    FilterBlock block(CHANNELS, 3);
    engine::AudioOutport target(FRAMES, CHANNELS);
    float* to = target.getBuffer()->getSamples();
    const float* from = block.input();
    bench::measurePaired(
        state, 16, [&] { block.run(); },
        [&] {
            benchmark::DoNotOptimize(from);
            benchmark::DoNotOptimize(to);
            std::memcpy(to, from, sizeof(float) * FRAMES * CHANNELS);
            benchmark::ClobberMemory();
        },
        [] {});
    if (std::memcmp(block.output(), from, sizeof(float) * FRAMES * CHANNELS) != 0) {
        state.SkipWithError("the bell did not copy its input");
    }
}
BENCHMARK(svfBellUnityStereoBlock);

/// Two stages per channel, the second fed with the first's output of the frame before, two sub-steps a frame
/// damped by √k, the soft limit after the first: the two-stage lowpass's recurrence, stage after stage, channel
/// after channel.
struct TwoStageLoop {
    float g, kStage, a, limit;
    float xPrev[CHANNELS][2] = {}, s1[CHANNELS][2] = {}, s2[CHANNELS][2] = {}, gain[CHANNELS][2] = {},
                          yPrev[CHANNELS][2] = {};

    void run(const float* input, float* output)
    {
        const float twoA = a + a, feedback = (g + kStage) * twoA, ga = g * a;
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            float (&xp)[2] = xPrev[channel];
            float (&b)[2] = s1[channel];
            float (&l)[2] = s2[channel];
            float (&v)[2] = gain[channel];
            float (&y)[2] = yPrev[channel];
            for (std::uint32_t n = 0; n < FRAMES; ++n) {
                const float in[2] = {input[n * CHANNELS + channel], y[0]};
                for (int stage = 0; stage < 2; ++stage) {
                    const float total = xp[stage] + in[stage];
                    for (int step = 0; step < 2; ++step) {
                        const float u = total - (l[stage] + l[stage]);
                        const float band = b[stage] + (a * u - feedback * b[stage]);
                        l[stage] = l[stage] + (ga * u + twoA * b[stage]);
                        b[stage] = band;
                        if (step == 0) {
                            b[stage] *= v[stage];
                            l[stage] *= v[stage];
                            v[stage] = std::max(0.1f, 1.0f - limit * b[stage] * b[stage]);
                        }
                    }
                    xp[stage] = in[stage];
                    y[stage] = l[stage];
                }
                output[n * CHANNELS + channel] = y[1];
            }
        }
    }
};

void svfLowpass24StereoFactorTwo(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    FilterBlock block(CHANNELS, 8, 2);
    const float k = 1.0f / 0.707f;
    TwoStageLoop loop;
    loop.g = std::tan(static_cast<float>(M_PI * 1000.0 / RATE / 2.0));
    loop.kStage = std::sqrt(k);
    loop.a = loop.g / (1.0f + loop.g * (loop.g + k));
    loop.limit = loop.g * 0.1f * 0.1f;
    std::vector<float> output(FRAMES * CHANNELS);
    bench::measurePaired(
        state, 8, [&] { block.run(); },
        [&] {
            const float* input = block.input();
            benchmark::DoNotOptimize(input);
            loop.run(input, output.data());
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        },
        [] {});
}
BENCHMARK(svfLowpass24StereoFactorTwo);

/// One voice of the device's source: a stereo block of noise, written once; its block does nothing.
class HeldNoiseProcessor final : public engine::FixedPortsProcessor<HeldNoiseProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    explicit HeldNoiseProcessor(const engine::ProcessorPortLayout&) : mOutput(FRAMES, CHANNELS)
    {
        // Each voice its own noise.
        static std::uint32_t seed = 1;
        const std::vector<float> samples = bench::noise(FRAMES * CHANNELS, seed++);
        std::copy(samples.begin(), samples.end(), mOutput.getBuffer()->getSamples());
        mOutput.getBuffer()->setStride(static_cast<std::int32_t>(CHANNELS));
    }
    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &HeldNoiseProcessor::process);
    }

private:
    void process(const engine::Context*) { benchmark::ClobberMemory(); }

    engine::AudioOutport mOutput;
};

constexpr std::uint32_t VOICES = 8;
constexpr std::int32_t STEREO_CODE = 1;

/// An atom node of VOICES voices of the creator's processors for the port kinds; made holds them.
std::unique_ptr<kst::core::AtomNode> voicesNode(const engine::ProcessorCreatorSingletonBase& creator,
                                                std::vector<std::int32_t> inports, std::vector<std::int32_t> outports,
                                                std::vector<engine::Processor*>& made)
{
    auto node = std::make_unique<kst::core::AtomNode>();
    auto* description = new kst::core::ProcessorDescription();
    description->inportKinds = kst::core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = kst::core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = &creator;
    auto* processors = new kst::core::ProcessorList();
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        processors->push_back(creator.create(description->portLayout()));
        made.push_back(processors->back());
    }
    kst::core::ProcessorsArguments arguments(description, processors);
    node->setVoiceCount(VOICES);
    node->handleMessage(kst::core::AtomNode::PROCESSORS_MESSAGE, &arguments);
    return node;
}

/// The wiring of a node's inports: each the first outport of the source given or unconnected at its value.
void wire(kst::core::AtomNode& node, const std::vector<std::pair<kst::core::EngineObjectNode*, double>>& inports)
{
    auto* settings = new kst::core::ComponentSettingsNode(nullptr, true, inports.size());
    for (const auto& [source, value] : inports) {
        settings->appendEntry({source, 0, 0, value});
    }
    engine::Arguments wiring;
    wiring.addEngineObject(settings);
    node.handleMessage(kst::core::ComponentNode::SETTINGS_NODE_MESSAGE, &wiring);
}

/// sawtooth: the source is the demo instrument's oscillator, a sawtooth at A2 per voice, whose blocks the
/// reference runs too; else the held noise.
void eightVoicesInADevice(benchmark::State& state, bool sawtooth)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    {
        engine::tests::TestEngine engine(FRAMES, RATE);
        std::vector<engine::Processor*> sources;
        std::vector<engine::Processor*> filters;
        using Oscillator = kst::common_atoms::SurgeClassicOscillatorAtomProcessor;
        auto source = sawtooth ? voicesNode(engine::ProcessorCreatorSingleton<Oscillator>::instance(),
                                            {0, 0, 0, 0, 0, 0, 0, engine::INT_VALUE_PORT_CODE}, {STEREO_CODE}, sources)
                               : voicesNode(engine::ProcessorCreatorSingleton<HeldNoiseProcessor>::instance(), {},
                                            {STEREO_CODE}, sources);
        if (sawtooth) {
            // Pitch, shape 0, widths 0.5, no sub-oscillator, sync or detune, one unison voice.
            wire(*source, {{nullptr, 45.0}, {nullptr, 0.0}, {nullptr, 0.5}, {nullptr, 0.5}, {nullptr, 0.0},
                           {nullptr, 0.0}, {nullptr, 0.0}, {nullptr, 1.0}});
        }
        auto filter = voicesNode(engine::ProcessorCreatorSingleton<Filter>::instance(),
                                 {STEREO_CODE, 25, 0, 0, 0, 26}, {STEREO_CODE}, filters);
        // The input from the source's voices, the lowpass, 1 kHz, gain 1, Q 0.707; the switch unconnected.
        wire(*filter, {{source.get(), 0.0}, {nullptr, 0.0}, {nullptr, 1000.0}, {nullptr, 1.0}, {nullptr, 0.707}});

        kst::core::PluginRootGenericModuleNode module(nullptr);
        module.setVoiceCount(VOICES);
        module.setProcessingStrategy(kst::core::RootGenericModuleNode::STRAIGHT);
        for (kst::core::ComponentNode* node : {static_cast<kst::core::ComponentNode*>(source.get()),
                                               static_cast<kst::core::ComponentNode*>(filter.get())}) {
            module.addChildNode(kst::core::RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, node,
                                module.getComponentsToExecute().size());
        }
        module.initialize();
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            module.setVoiceState(voice, 3);
        }
        engine::Context context;
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        // The first block relinks: from then on every filter reads its voice's noise and the constants.
        module.getProcessFunc()(&context);
        const auto* output = static_cast<engine::AudioOutport*>(filters[VOICES - 1]->getOutport(0))->getBuffer();
        if (output->isConstant() || output->getSamples()[FRAMES * CHANNELS - 1] == 0.0f) {
            state.SkipWithError("the module's first block left the filters unwired");
            return;
        }
        bench::measurePaired(
            state, 8, [&] { module.getProcessFunc()(&context); },
            [&] {
                if (sawtooth) {
                    for (engine::Processor* voice : sources) {
                        voice->runIfChosen(&context);
                    }
                }
                for (engine::Processor* voice : filters) {
                    Filter::twelveDbKernel<engine::SvfTap::LOWPASS, kst::common_atoms::SvfChannelLayout::TWO_CHANNELS,
                                           1, true>(*static_cast<Filter*>(voice), &context);
                }
                benchmark::ClobberMemory();
            },
            [] {});
    }
    kst::core::RetiredProcessors::instance().deleteRetired();
}
void svfEightVoicesInADevice(benchmark::State& state)
{
    eightVoicesInADevice(state, false);
}
BENCHMARK(svfEightVoicesInADevice)->UseRealTime();

void svfEightSawtoothVoicesInADevice(benchmark::State& state)
{
    eightVoicesInADevice(state, true);
}
BENCHMARK(svfEightSawtoothVoicesInADevice)->UseRealTime();

} // namespace
