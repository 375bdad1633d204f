// The envelope, the note voice expander's block step, the channel converters and the plain downsampler against
// plain loops of the same math compiled at -O3 (NoteProcessorsBenchReference.cpp), 512 frames per call,
// denormals flushed as on the audio thread: "ns/frame" per frame (for the expander, per frame of all its voices);
// the goal is a processor at or below its plain loop. The note filter, mute and switch and the event delay report
// "ns/event" over blocks of 32 note events.
#include "engine/processors/AnalogAdsrProcessor.h"
#include "engine/processors/ConverterProcessors.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/BenchNoise.h"
#include "bench/NoteProcessorsBenchReference.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Runs engine processors block by block and, for the envelope, the voice step, the channel
// converters and the downsampler, times a plain loop from bench::reference under the same counter,
// so the two figures compare directly. A processor case builds its inputs, connects them and
// passes the processor to runBlocks(), which calls it with the same context and inputs until the
// run ends; processVoices() instead calls the expander in a loop of its own. Buffers are built
// before the timed loop, and countPer() turns the finished run into nanoseconds per frame or
// event.
constexpr std::uint32_t FRAMES = 512;
constexpr double RATE = 48000.0;
// Bit 15 (0x8000) of the SSE control register flushes denormal results to zero, and bit 6 (0x0040)
// reads denormal inputs as zero.
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr std::int32_t NOTE_STREAM = 12;
constexpr std::int32_t BOOL_STREAM = 26;
// Events in one noteBlock(), which adds them in on/off pairs, so this must stay even for the
// "ns/event" divisor to match the buffer.
constexpr std::uint32_t EVENTS = 32;

using bench::noise;

// The control register belongs to the calling thread, so this has to run on the thread that then
// runs the timed loop. The OR leaves the rounding mode and exception masks as they were.
void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
}

// The library divides a rate counter by the elapsed seconds, and the invert flag then takes the
// reciprocal, which leaves nanoseconds per item. For 1,000 iterations of 512 frames the value is
// 0.000512; a run of 0.001024 s makes the rate 0.5 and the report 2 ns/frame.
void countPer(benchmark::State& state, const char* name, double perIteration)
{
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * perIteration * 1e-9,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Inports must be connected before this call, since nothing is set up here. The process function
// is fetched anew in each iteration, so that lookup is part of the measured time.
void runBlocks(benchmark::State& state, engine::Processor& processor, const engine::Context& context)
{
    flushDenormals();
    for (auto _ : state) {
        processor.getProcessFunc()(&context);
        // Makes the compiler assume that all memory is read here, so the block's stores can't be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
}

std::unique_ptr<engine::AudioOutport> constant(float value)
{
    auto outport = std::make_unique<engine::AudioOutport>(FRAMES, 1);
    outport->getBuffer()->setConstant(value);
    return outport;
}

// Samples are interleaved, hence a stride equal to the channel count: in stereo, frame 3 sits at
// samples 6 and 7. The caller owns the outport and keeps it alive while a processor is connected
// to it.
std::unique_ptr<engine::AudioOutport> perSample(std::uint32_t channels, std::uint32_t frames)
{
    auto outport = std::make_unique<engine::AudioOutport>(frames, channels);
    const std::vector<float> values = noise(std::size_t{frames} * channels, 7);
    std::copy(values.begin(), values.end(), outport->getBuffer()->getSamples());
    outport->getBuffer()->setStride(static_cast<std::int32_t>(channels));
    return outport;
}

void adsr(benchmark::State& state)
{
    // This local doesn't hide the namespace of the same name, because a name before :: is looked
    // up only among namespaces, types and templates. Declared first, it is destroyed after the
    // envelope.
    engine::tests::TestEngine engine(FRAMES, RATE);
    const std::unique_ptr<engine::Processor> envelope(
        engine::ProcessorCreatorSingleton<engine::AnalogAdsrProcessor>::instance().create(
            {0, {BOOL_STREAM, 0, 0, 0, 0}, {0, BOOL_STREAM}}));
    engine::DiscreteParameterOutport gate(engine::createEventBuffer(BOOL_STREAM, 4));
    // Added once, before the timed loop, and not added again per block; the plain loop's
    // counterpart is the gate argument held at true.
    gate.getEvents<engine::BoolEvent>()->add(engine::BoolEvent{0, 1});
    const auto attack = constant(0.2f);
    const auto decay = constant(0.9f);
    const auto sustain = constant(0.5f);
    const auto release = constant(0.4f);
    envelope->connectInport(0, &gate);
    envelope->connectInport(1, attack.get());
    envelope->connectInport(2, decay.get());
    envelope->connectInport(3, sustain.get());
    envelope->connectInport(4, release.get());
    envelope->refreshProcessFunc();
    engine::Context context;
    context.blockFrames = FRAMES;
    runBlocks(state, *envelope, context);
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(adsr);

void adsrPlainLoop(benchmark::State& state)
{
    std::vector<float> out(FRAMES);
    float levels[3] = {};
    // An envelope step spans four frames, so there are RATE * 0.25 = 12,000 steps a second, and
    // subtracting that logarithm divides the exponential by 12,000. A setting of 0.2 gives
    // exp(4.4) / 12,000, so a step covers about 0.0068 of the remaining distance; 0.9 gives about
    // 0.000025.
    const auto coefficient = [](float x) { return std::exp(6.0f - 8.0f * x - std::log(RATE * 0.25f)); };
    flushDenormals();
    for (auto _ : state) {
        bench::reference::envelope(out.data(), FRAMES, coefficient(0.2f), coefficient(0.9f), 0.25f,
                                   coefficient(0.4f), true, levels);
        benchmark::ClobberMemory();
    }
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(adsrPlainLoop);

/// 16 voices, 8 held notes gliding and bending for the whole run.
void processVoices(benchmark::State& state)
{
    engine::NoteVoiceSettings settings;
    settings.voiceMode = 0;
    settings.voiceLimit = 16;
    engine::tests::NoteVoiceRig rig(16, settings, true, FRAMES);
    std::vector<engine::NoteEvent> notes;
    for (std::int32_t key = 60; key < 68; ++key) {
        notes.push_back(engine::tests::noteOn(0, key));
        notes.push_back({0, engine::NoteEvent::TUNING_EXPRESSION, 0, key, 48.0f, 1 << 30});
    }
    // Starts the eight notes outside the timed loop. The source is emptied only afterwards, so the
    // timed calls advance voices that already sound instead of starting notes.
    rig.run(notes, 1.0e-9f);
    const std::vector<engine::NoteEvent> none;
    rig.source.set(none);
    flushDenormals();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.expander->processVoices(&rig.context, 1.0e-9f));
        benchmark::ClobberMemory();
    }
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(processVoices);

void processVoicesPlainLoop(benchmark::State& state)
{
    // Matches the eight held notes of processVoices(), not its limit of 16 voices.
    constexpr std::size_t VOICES = 8;
    std::vector<float> pitch(VOICES * FRAMES);
    std::vector<float> relative(VOICES * FRAMES);
    std::vector<float> ramp(VOICES, 0.0f);
    const std::vector<float> increment(VOICES, 1.0e-7f);
    // The step of 1.0e-9 passed below is far under the float spacing near 59 (about 0.0000038), so
    // the position stays at 59 and doesn't arrive at 67: each block does the same glide arithmetic
    // however long the run lasts.
    std::vector<float> glide(VOICES, 59.0f);
    const std::vector<float> target(VOICES, 67.0f);
    flushDenormals();
    for (auto _ : state) {
        bench::reference::voicePitch(pitch.data(), relative.data(), VOICES, FRAMES, ramp.data(), increment.data(),
                                     glide.data(), target.data(), 1.0e-9f, 60.0f);
        benchmark::ClobberMemory();
    }
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(processVoicesPlainLoop);

// Channel converters: 0 mono to stereo, 1 stereo to mono.
void channelConverter(benchmark::State& state)
{
    engine::tests::TestEngine engine(FRAMES, RATE);
    const bool widen = state.range(0) == 0;
    const std::unique_ptr<engine::Processor> converter =
        engine::EngineConverterProcessorFactory::instance().createChannelConverter(
            {0, {widen ? 0 : 1}, {widen ? 1 : 0}});
    const auto input = perSample(widen ? 1 : 2, FRAMES);
    converter->connectInport(0, input.get());
    converter->refreshProcessFunc();
    engine::Context context;
    context.blockFrames = FRAMES;
    runBlocks(state, *converter, context);
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(channelConverter)->Arg(0)->Arg(1);

void channelConverterPlainLoop(benchmark::State& state)
{
    const bool widen = state.range(0) == 0;
    const std::vector<float> in = noise(2 * FRAMES, 7);
    // Both arrays have room for the stereo side in either direction; the mono side uses just the
    // first FRAMES samples.
    std::vector<float> out(2 * FRAMES);
    flushDenormals();
    for (auto _ : state) {
        if (widen) {
            bench::reference::monoToStereo(in.data(), out.data(), FRAMES);
        } else {
            bench::reference::stereoToMono(in.data(), out.data(), FRAMES);
        }
        benchmark::ClobberMemory();
    }
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(channelConverterPlainLoop)->Arg(0)->Arg(1);

/// Stereo at twice the rate down to FRAMES frames; ns per output frame.
void downsampler(benchmark::State& state)
{
    engine::tests::TestEngine engine(FRAMES, RATE);
    const std::unique_ptr<engine::Processor> down =
        engine::EngineConverterProcessorFactory::instance().createDownsampler({1, {1}, {1}}, false);
    const auto input = perSample(2, 2 * FRAMES);
    down->connectInport(0, input.get());
    down->refreshProcessFunc();
    engine::Context context;
    // The block is counted at the input's doubled rate, 1,024 frames, while countPer() gets the
    // 512 frames that come out.
    context.blockFrames = 2 * FRAMES;
    runBlocks(state, *down, context);
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(downsampler);

void downsamplerPlainLoop(benchmark::State& state)
{
    const std::vector<float> in = noise(4 * FRAMES, 7);
    std::vector<float> out(2 * FRAMES);
    flushDenormals();
    for (auto _ : state) {
        bench::reference::downsampleStereo(in.data(), out.data(), FRAMES);
        benchmark::ClobberMemory();
    }
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(downsamplerPlainLoop);

/// 16 notes on and off again within the block, spread over it.
std::vector<engine::NoteEvent> noteBlock()
{
    std::vector<engine::NoteEvent> events;
    // Times ascend without sorting, as each note ends before the next begins: i = 15 adds key 63
    // on at 240 and off at 248.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(EVENTS / 2); ++i) {
        events.push_back(engine::tests::noteOn(i * 16, 48 + i));
        events.push_back(engine::tests::noteOff(i * 16 + 8, 48 + i));
    }
    return events;
}

class RangeFilter final : public engine::NoteFilterProcessor {
public:
    // The keys of noteBlock() run from 48 to 63, well inside this range.
    RangeFilter() : NoteFilterProcessor({0, {NOTE_STREAM}, {NOTE_STREAM}}) { setKeyRange(40, 100); }
};

// Note processors: 0 filter, 1 mute, 2 switch.
void noteProcessor(benchmark::State& state)
{
    engine::tests::TestEngine engine(FRAMES, RATE);
    std::unique_ptr<engine::Processor> processor;
    switch (state.range(0)) {
    case 0: processor = std::make_unique<RangeFilter>(); break;
    case 1: processor.reset(engine::ProcessorCreatorSingleton<engine::NoteMuteProcessor>::instance().create({})); break;
    default:
        processor.reset(engine::ProcessorCreatorSingleton<engine::NoteSwitchProcessor>::instance().create(
            {0, {NOTE_STREAM, NOTE_STREAM, BOOL_STREAM}, {NOTE_STREAM}}));
        break;
    }
    engine::tests::NoteSource source;
    source.set(noteBlock());
    // The switch has two note inputs and a bool input; only its second note input is connected
    // here, while the filter and the mute take the source at inport 0.
    processor->connectInport(state.range(0) == 2 ? 1 : 0, &source.outport);
    processor->refreshProcessFunc();
    engine::Context context;
    context.blockFrames = FRAMES;
    runBlocks(state, *processor, context);
    countPer(state, "ns/event", EVENTS);
}
BENCHMARK(noteProcessor)->Arg(0)->Arg(1)->Arg(2);

/// Note events delayed by 100 frames.
void eventDelay(benchmark::State& state)
{
    engine::tests::TestEngine engine(FRAMES, RATE);
    using NoteDelay = engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>;
    NoteDelay delay({});
    engine::tests::NoteSource source;
    source.set(noteBlock());
    delay.connectInport(0, &source.outport);
    // The delay is shorter than the 512-frame block, so an event falls due in its own block or in
    // the next one.
    delay.setDelay(100);
    engine::Context context;
    context.blockFrames = FRAMES;
    runBlocks(state, delay, context);
    countPer(state, "ns/event", EVENTS);
}
BENCHMARK(eventDelay);

} // namespace
