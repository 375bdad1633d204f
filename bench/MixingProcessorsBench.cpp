// The mixer-module, mute, fixed-delay, switch and arithmetic processors against plain loops of the same math
// compiled at -O3 (MixingProcessorsBenchReference.cpp), on the same per-frame data, 512 frames per call,
// denormals flushed as on the audio thread. "ns/frame" is the time per stereo frame; the goal is a processor at
// or below its plain loop. The resting states (mute at rest, no delay, an unchanged selector) report the time
// of a whole block. pairedMixer times the mono and stereo mixer and their plain loop in turns within one
// benchmark: its counter "ratio" is the goal, free of the machine's swings between two separate cases.
#include "engine/processors/ArithmeticProcessors.h"
#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/MixerModuleProcessor.h"
#include "engine/processors/MuteProcessor.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/BenchNoise.h"
#include "bench/MixingProcessorsBenchReference.h"
#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 512;
constexpr double RATE = 48000.0;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr std::int32_t INT_STREAM = 25;
constexpr std::int32_t BOOL_STREAM = 26;

using bench::noise;

/// A per-frame source of the values.
std::unique_ptr<engine::AudioOutport> source(std::uint32_t channels, const std::vector<float>& values)
{
    auto outport = std::make_unique<engine::AudioOutport>(FRAMES, channels);
    std::copy(values.begin(), values.end(), outport->getBuffer()->getSamples());
    outport->getBuffer()->setStride(static_cast<std::int32_t>(channels));
    return outport;
}

/// A discrete-parameter stream holding the one event.
template <typename T>
std::unique_ptr<engine::Outport> stream(std::int32_t code, const T& event)
{
    std::unique_ptr<engine::Outport> outport = engine::createOutport(code, 0);
    static_cast<engine::EventOutport&>(*outport).getEvents<T>()->add(event);
    return outport;
}

void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
}

void countFrames(benchmark::State& state)
{
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void countBlocks(benchmark::State& state)
{
    state.counters["ns/block"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// One block of the processor's choice, as the engine runs it: the block counter raised, the choice read anew.
void runBlock(engine::Processor& processor, engine::Context& context)
{
    ++context.blockCounter;
    const engine::ProcessableAndProcessFunc& process = processor.getProcessFunc();
    if (!process.isNull()) {
        process(&context);
    }
    benchmark::ClobberMemory();
}

/// Runs the processor's choice once per iteration; before raises the block counter or flips a stream.
template <typename Before>
void runBlocks(benchmark::State& state, engine::Processor& processor, engine::Context& context, Before before)
{
    flushDenormals();
    context.blockFrames = FRAMES;
    for (auto _ : state) {
        before();
        runBlock(processor, context);
    }
}

void nothing() {}

/// Mixer functions: 0 mono, 1 stereo, 2 stereo on side A of a moving crossfader.
std::uint32_t mixerChannels(std::int64_t function)
{
    return function == 0 ? 1 : 2;
}

/// A mixer module of the function on noise, per frame volume, pan and crossfader.
struct MixerBench {
    explicit MixerBench(std::int64_t function)
        : mixer(engine::ProcessorCreatorSingleton<engine::MixerModuleProcessor>::instance().create(
              {0, {mixerChannels(function) == 1 ? 0 : 1, 0, 0, INT_STREAM}, {1}})),
          audio(source(mixerChannels(function), noise(FRAMES * mixerChannels(function), 1))),
          volume(source(1, noise(FRAMES, 2, 0.0f, 2.0f))),
          pan(source(1, noise(FRAMES, 3))),
          fader(source(1, noise(FRAMES, 4))),
          mode(stream(INT_STREAM, engine::IntEvent{0, engine::MixerModuleProcessor::CROSSFADE_A}))
    {
        mixer->connectInport(engine::MixerModuleProcessor::AUDIO_INPORT, audio.get());
        mixer->connectInport(engine::MixerModuleProcessor::VOLUME_INPORT, volume.get());
        mixer->connectInport(engine::MixerModuleProcessor::PAN_INPORT, pan.get());
        if (function == 2) {
            mixer->connectInport(engine::MixerModuleProcessor::CROSSFADE_MODE_INPORT, mode.get());
        }
        context.crossfader = fader->getBuffer();
        context.blockFrames = FRAMES;
    }
    void operator()() { runBlock(*mixer, context); }

    // Before the processor, which takes its block length from the engine.
    engine::tests::TestEngine engine{FRAMES, RATE};
    std::unique_ptr<engine::Processor> mixer;
    std::unique_ptr<engine::AudioOutport> audio;
    std::unique_ptr<engine::AudioOutport> volume;
    std::unique_ptr<engine::AudioOutport> pan;
    std::unique_ptr<engine::AudioOutport> fader;
    std::unique_ptr<engine::Outport> mode;
    engine::Context context;
};

/// The same math over the same values as a plain loop.
struct MixerPlainLoop {
    explicit MixerPlainLoop(std::int64_t function)
        : channels(mixerChannels(function)), side(function == 2 ? -1.0f : 0.0f), audio(noise(FRAMES * channels, 1))
    {
    }
    void operator()()
    {
        bench::reference::mix(audio.data(), channels, volume.data(), pan.data(), fader.data(), side, out.data(),
                              FRAMES);
        benchmark::ClobberMemory();
    }

    std::size_t channels;
    float side;
    std::vector<float> audio;
    std::vector<float> volume = noise(FRAMES, 2, 0.0f, 2.0f);
    std::vector<float> pan = noise(FRAMES, 3);
    std::vector<float> fader = noise(FRAMES, 4);
    std::vector<float> out = std::vector<float>(2 * FRAMES);
};

void mixerModule(benchmark::State& state)
{
    MixerBench bench(state.range(0));
    runBlocks(state, *bench.mixer, bench.context, nothing);
    countFrames(state);
}
BENCHMARK(mixerModule)->Arg(0)->Arg(1)->Arg(2);

void mixerPlainLoop(benchmark::State& state)
{
    MixerPlainLoop plain(state.range(0));
    flushDenormals();
    bench::measureAlone(state, plain);
    countFrames(state);
}
BENCHMARK(mixerPlainLoop)->Arg(0)->Arg(1)->Arg(2);

// The mono and stereo goals again as one benchmark timing both sides in turns (bench/PairedRatio.h), built as the
// separate cases above build them: counter "ratio" is the module's over its plain loop.
constexpr int MIXER_BATCH_CALLS = 64;

void pairedMixer(benchmark::State& state)
{
    MixerBench mixer(state.range(0));
    MixerPlainLoop plain(state.range(0));
    flushDenormals();
    bench::measurePaired(state, MIXER_BATCH_CALLS, mixer, plain);
}
BENCHMARK(pairedMixer)->Arg(0)->Arg(1);

/// A mute processor on stereo noise whose value stream the caller sets.
struct MuteBench {
    MuteBench()
        : mute(engine::ProcessorCreatorSingleton<engine::MuteProcessor>::instance().create({0, {1, BOOL_STREAM}, {1}})),
          signal(source(2, noise(2 * FRAMES, 5))),
          value(stream(BOOL_STREAM, engine::BoolEvent{0, 0}))
    {
        mute->connectInport(engine::MuteProcessor::SIGNAL_INPORT, signal.get());
        mute->connectInport(engine::MuteProcessor::VALUE_INPORT, value.get());
        mute->refreshProcessFunc();
    }
    engine::EventBuffer<engine::BoolEvent>& events()
    {
        return *static_cast<engine::EventOutport&>(*value).getEvents<engine::BoolEvent>();
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    std::unique_ptr<engine::Processor> mute;
    std::unique_ptr<engine::AudioOutport> signal;
    std::unique_ptr<engine::Outport> value;
    engine::Context context;
};

void muteMidRamp(benchmark::State& state)
{
    MuteBench bench;
    // A switch at the start of every block: 512 frames of a 960-frame ramp, turning back each time.
    runBlocks(state, *bench.mute, bench.context, [&] { bench.events()[0].value ^= 1; });
    countFrames(state);
}
BENCHMARK(muteMidRamp);

void muteRampPlainLoop(benchmark::State& state)
{
    const std::vector<float> in = noise(2 * FRAMES, 5);
    std::vector<float> out(2 * FRAMES);
    float gain = 0.0f;
    float step = 1.0f / 960.0f;
    flushDenormals();
    for (auto _ : state) {
        step = -step;
        bench::reference::muteRamp(in.data(), out.data(), FRAMES, gain, step);
        benchmark::ClobberMemory();
    }
    countFrames(state);
}
BENCHMARK(muteRampPlainLoop);

void muteAtRest(benchmark::State& state)
{
    MuteBench bench;
    bench.events()[0].time = engine::CARRIED_VALUE_TIME;
    runBlocks(state, *bench.mute, bench.context, nothing);
    countBlocks(state);
}
BENCHMARK(muteAtRest);

/// A stereo fixed delay on noise, enabled with the delay.
struct DelayBench {
    explicit DelayBench(std::int32_t frames)
        : delay(engine::ProcessorCreatorSingleton<engine::FixedDelayProcessor>::instance().create({0, {1}, {1}})),
          signal(source(2, noise(2 * FRAMES, 6)))
    {
        auto& fixedDelay = static_cast<engine::FixedDelayProcessor&>(*delay);
        fixedDelay.setDelay(frames);
        fixedDelay.setEnabled(true);
        delay->connectInport(0, signal.get());
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    std::unique_ptr<engine::Processor> delay;
    std::unique_ptr<engine::AudioOutport> signal;
    engine::Context context;
};

void fixedDelay(benchmark::State& state)
{
    DelayBench bench(100);
    runBlocks(state, *bench.delay, bench.context, nothing);
    countFrames(state);
}
BENCHMARK(fixedDelay);

void delayPlainLoop(benchmark::State& state)
{
    const std::vector<float> in = noise(2 * FRAMES, 6);
    std::vector<float> out(2 * FRAMES);
    std::vector<float> ring(2 * 128);
    std::uint32_t position = 0;
    for (auto _ : state) {
        bench::reference::delayLine(in.data(), out.data(), FRAMES, ring.data(), 127, position, 100);
        benchmark::ClobberMemory();
    }
    countFrames(state);
}
BENCHMARK(delayPlainLoop);

void fixedDelayOfZero(benchmark::State& state)
{
    DelayBench bench(0);
    runBlocks(state, *bench.delay, bench.context, nothing);
    countBlocks(state);
}
BENCHMARK(fixedDelayOfZero);

/// A switcher of the type between two stereo noise inputs.
template <typename P>
struct SwitchBench {
    SwitchBench()
        : switcher(engine::ProcessorCreatorSingleton<P>::instance().create({0, {1, 1, BOOL_STREAM}, {1}})),
          a(source(2, noise(2 * FRAMES, 7))),
          b(source(2, noise(2 * FRAMES, 8))),
          selector(stream(BOOL_STREAM, engine::BoolEvent{0, 0}))
    {
        switcher->connectInport(0, a.get());
        switcher->connectInport(1, b.get());
        switcher->connectInport(engine::AudioSwitcherProcessor::SELECTOR_INPORT, selector.get());
        switcher->refreshProcessFunc();
    }
    engine::BoolEvent& event()
    {
        return (*static_cast<engine::EventOutport&>(*selector).getEvents<engine::BoolEvent>())[0];
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    std::unique_ptr<engine::Processor> switcher;
    std::unique_ptr<engine::AudioOutport> a;
    std::unique_ptr<engine::AudioOutport> b;
    std::unique_ptr<engine::Outport> selector;
    engine::Context context;
};

void fadingSwitcherMidFade(benchmark::State& state)
{
    SwitchBench<engine::FadingAudioSwitcherProcessor> bench;
    // After the first event's jump, a switch at the start of every block: 512 frames of a 480-frame fade.
    runBlocks(state, *bench.switcher, bench.context, [&] { bench.event().value ^= 1; });
    countFrames(state);
}
BENCHMARK(fadingSwitcherMidFade);

void crossfadePlainLoop(benchmark::State& state)
{
    const std::vector<float> a = noise(2 * FRAMES, 7);
    const std::vector<float> b = noise(2 * FRAMES, 8);
    std::vector<float> out(2 * FRAMES);
    float position = 0.0f;
    float increment = 1.0f / 480.0f;
    flushDenormals();
    for (auto _ : state) {
        increment = -increment;
        bench::reference::crossfade(a.data(), b.data(), out.data(), FRAMES, position, increment);
        benchmark::ClobberMemory();
    }
    countFrames(state);
}
BENCHMARK(crossfadePlainLoop);

void switcherUnchanged(benchmark::State& state)
{
    SwitchBench<engine::AudioSwitcherProcessor> bench;
    bench.event().time = engine::CARRIED_VALUE_TIME;
    runBlocks(state, *bench.switcher, bench.context, nothing);
    countBlocks(state);
}
BENCHMARK(switcherUnchanged);

template <typename P>
void arithmetic(benchmark::State& state, std::uint32_t secondChannels)
{
    engine::tests::TestEngine engine(FRAMES, RATE);
    const std::unique_ptr<engine::Processor> processor(
        engine::ProcessorCreatorSingleton<P>::instance().create({0, {1, secondChannels == 1 ? 0 : 1}, {1}}));
    const auto a = source(2, noise(2 * FRAMES, 9));
    const auto b = source(secondChannels, noise(FRAMES * secondChannels, 10));
    processor->connectInport(0, a.get());
    processor->connectInport(1, b.get());
    processor->refreshProcessFunc();
    engine::Context context;
    runBlocks(state, *processor, context, nothing);
    countFrames(state);
}

void addition(benchmark::State& state)
{
    arithmetic<engine::AdditionProcessor22>(state, 2);
}
BENCHMARK(addition);

/// The reference of a stereo a and a b of secondChannels.
template <void (*REFERENCE)(const float*, const float*, float*, std::size_t)>
void arithmeticPlainLoop(benchmark::State& state, std::uint32_t secondChannels)
{
    const std::vector<float> a = noise(2 * FRAMES, 9);
    const std::vector<float> b = noise(std::size_t{FRAMES} * secondChannels, 10);
    std::vector<float> out(2 * FRAMES);
    for (auto _ : state) {
        REFERENCE(a.data(), b.data(), out.data(), FRAMES);
        benchmark::ClobberMemory();
    }
    countFrames(state);
}

void additionPlainLoop(benchmark::State& state)
{
    arithmeticPlainLoop<bench::reference::add>(state, 2);
}
BENCHMARK(additionPlainLoop);

void multiplication(benchmark::State& state)
{
    arithmetic<engine::MultiplicationProcessor21>(state, 1);
}
BENCHMARK(multiplication);

void multiplicationPlainLoop(benchmark::State& state)
{
    arithmeticPlainLoop<bench::reference::multiply>(state, 1);
}
BENCHMARK(multiplicationPlainLoop);

} // namespace
