// The wavetable oscillator's one-voice block (256 frames at 48 kHz, its pitch modulated and different on each
// channel) beside a plain loop that works out the same phases and levels and makes two one-lane table reads per
// frame, in the same run: goal "oscillatorBlock/0" within 1.2× of "plainLoop". With both channels' inputs equal
// ("oscillatorBlock/1") the right channel reuses the left read: goal at most 0.6 of the different-channel block.
// "ns/frame" is the time per frame of the block. Unison: 8 voices of the fixed family ("unisonBlock/8") beside a
// plain loop doing each voice's phase, level and one-lane read ("plainUnisonLoop/8"): goal at least 3× faster;
// "unisonBlock/16" within 2.2× of "unisonBlock/8".
#include "engine/atoms/WavetableOscillatorAtomProcessor.h"
#include "engine/dsp/FastExp2.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/sampling/PlaybackWavetableData.h"
#include "engine/sampling/WavetableData.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using kst::common_atoms::WavetableOscillatorAtomProcessor;
using kst::core::PlaybackWavetableData;
using Processor = WavetableOscillatorAtomProcessor;

constexpr std::uint32_t FRAMES = 256;
// Bit 15 (0x8000) of the SSE control register flushes tiny results to zero and bit 6 (0x0040)
// reads tiny operands as zero.
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

void countPerFrame(benchmark::State& state)
{
    // The rate is billions of frames per second and the inversion turns it into nanoseconds per
    // frame. One million blocks in 0.512 s give 0.256 / 0.512 = 0.5, shown as 2 ns.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const PlaybackWavetableData& sawTables()
{
    // Built on first use and kept for the life of the process, so the benchmarks share one table
    // and its construction stays out of their timed loops.
    static const auto data = [] {
        std::vector<float> samples;
        for (std::int32_t frame = 0; frame < 8; ++frame) {
            for (std::int32_t n = 0; n < 2048; ++n) {
                // Each cycle rises from -1 through 0 at n = 1024 to just under 1. The offset of
                // 0.01 per cycle makes neighbouring tables differ, so a read between two positions
                // has something to blend.
                samples.push_back(static_cast<float>(n) / 1024.0f - 1.0f + 0.01f * static_cast<float>(frame));
            }
        }
        const kst::core::WavetableData tables(8, 2048, std::move(samples));
        return PlaybackWavetableData::build(tables, PlaybackWavetableData::PHASE_OWN, false);
    }();
    return *data;
}

/// The pitch of the block, interleaved: a slow glide, the right channel a fifth above unless equal.
std::vector<float> pitches(bool equal)
{
    std::vector<float> pitch;
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        const float left = 0.05f + 1e-5f * static_cast<float>(i);
        pitch.push_back(left);
        // Ten times the pitch is the number of octaves in the plain loop's formula: 0.0585 is
        // 0.585 octaves, a frequency ratio of about 1.5.
        pitch.push_back(equal ? left : left + 0.0585f);
    }
    return pitch;
}

/// The processor's blocks, its inports connected, as the benchmark's iterations.
void runBlocks(benchmark::State& state, Processor& processor)
{
    // The inports must be connected before this call, because the process function is fetched once
    // below and then used for all iterations.
    processor.refreshProcessFunc();
    engine::Context context;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    context.blockFrames = FRAMES;
    const engine::ProcessableAndProcessFunc process = processor.getProcessFunc();
    for (auto _ : state) {
        process(&context);
        // Tells the compiler that memory may have been read, so the block's writes to its output
        // have to take place.
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}

void oscillatorBlock(benchmark::State& state)
{
    // Very small numbers can slow arithmetic down a lot. The processor runs and the plain loops
    // set the same mode, so such slowdowns do not distort the comparison.
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    // Declared before the processor, so it is destroyed after it.
    engine::tests::TestEngine engine(FRAMES, 48000.0);
    Processor processor({0, {1, 1, 1, 25, 25, 0, 26, 0, 1, 25, 0, 0}, {1}}, platform::RandomState(1));
    // The cast is needed because setSettings takes a non-const pointer while the shared table is
    // handed out as const.
    processor.setSettings({}, const_cast<PlaybackWavetableData*>(&sawTables()));
    const std::vector<float> pitch = pitches(state.range(0) != 0);
    engine::AudioOutport pitchPort(FRAMES, 2);
    std::copy(pitch.begin(), pitch.end(), pitchPort.getBuffer()->getSamples());
    // The samples were copied in interleaved, so the stride must say 2 for the right channel to be
    // read from the odd places.
    pitchPort.getBuffer()->setStride(2);
    engine::AudioOutport position(FRAMES, 2);
    position.getBuffer()->setConstant(0.3f);
    processor.connectInport(Processor::PITCH_INPORT, &pitchPort);
    processor.connectInport(Processor::POSITION_INPORT, &position);
    runBlocks(state, processor);
}
// Argument 0 gives the channels different pitches, argument 1 equal ones.
BENCHMARK(oscillatorBlock)->Arg(0)->Arg(1);

void plainLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const PlaybackWavetableData& table = sawTables();
    const std::vector<float> pitch = pitches(false);
    std::vector<float> out(2 * FRAMES);
    float phase[2] = {0.1f, 0.6f};
    float previous[2] = {0.0f, 0.0f};
    float increment[2] = {0.0f, 0.0f};
    const float step = 1.0f / 48000.0f;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            // The increment is refreshed at frames 0, 32 and so on up to 224, eight times a block,
            // so the costly exponential is not paid for each frame.
            if (i % 32 == 0) {
                for (int c = 0; c < 2; ++c) {
                    // Cycles per sample: the frequency over the sample rate. A pitch of 0.05 is
                    // half an octave above MIDDLE_C.
                    increment[c] = step * Processor::MIDDLE_C * engine::exp2approx(10.0f * pitch[2 * i + c]);
                }
            }
            for (int c = 0; c < 2; ++c) {
                float delta = std::fabs(phase[c] - previous[c]);
                // Phases lie on a circle, so the shorter way round counts: from 0.99 to 0.02 the
                // plain difference is 0.97, the real step 0.03. Without this a wrap would look
                // like a huge jump and pick the wrong level.
                delta = delta > 0.5f ? 1.0f - delta : delta;
                // The arrays have eight lanes because the read function works on eight; one lane
                // is in use here and the others stay zero.
                float level[8] = {Processor::levelOf(delta, 2048, table.getLevelCount())};
                float position[8] = {0.3f};
                float theta[8] = {phase[c]};
                float sample[8];
                PlaybackWavetableData::readInterpolated(table, 0, 1, true, level, position, theta, sample);
                out[2 * i + c] = sample[0];
                previous[c] = phase[c];
                const float next = phase[c] + increment[c];
                // Subtracting the floor brings the phase back into 0 to 1, also for a negative
                // increment.
                phase[c] = next - std::floor(next);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(plainLoop);

void unisonBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    engine::tests::TestEngine engine(FRAMES, 48000.0);
    Processor processor({0, {1, 1, 1, 25, 25, 0, 26, 0, 1, 25, 0, 0}, {1}}, platform::RandomState(1));
    processor.setSettings({}, const_cast<PlaybackWavetableData*>(&sawTables()));
    engine::AudioOutport pitch(FRAMES, 2);
    // A constant pitch is the same for both channels, so the cost measured is that of the voices
    // and not of separate channel reads.
    pitch.getBuffer()->setConstant(0.05f);
    engine::AudioOutport position(FRAMES, 2);
    position.getBuffer()->setConstant(0.3f);
    engine::AudioOutport detune(FRAMES, 1);
    detune.getBuffer()->setConstant(0.2f);
    engine::AudioOutport width(FRAMES, 1);
    width.getBuffer()->setConstant(1.0f);
    engine::DiscreteParameterOutport voices(engine::createEventBuffer(25, 4));
    // A single event at time 0 sets the voice count from the benchmark's argument for the whole
    // block.
    voices.getEvents<engine::IntEvent>()->add({0, static_cast<std::int32_t>(state.range(0))});
    processor.connectInport(Processor::PITCH_INPORT, &pitch);
    processor.connectInport(Processor::POSITION_INPORT, &position);
    processor.connectInport(Processor::DETUNE_INPORT, &detune);
    processor.connectInport(Processor::WIDTH_INPORT, &width);
    processor.connectInport(Processor::VOICE_COUNT_INPORT, &voices);
    runBlocks(state, processor);
}
BENCHMARK(unisonBlock)->Arg(8)->Arg(16);

void plainUnisonLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const PlaybackWavetableData& table = sawTables();
    const auto count = static_cast<std::int32_t>(state.range(0));
    std::vector<float> out(2 * FRAMES);
    // The arrays hold 16 voices, so an argument above 16 would write past their ends.
    float phase[16], previous[16] = {}, increment[16], left[16], right[16];
    for (std::int32_t k = 0; k < count; ++k) {
        // Start phases are a sixteenth of a cycle apart, so 16 voices still begin below 1: the
        // last one at 0.9375.
        phase[k] = 0.0625f * static_cast<float>(k);
        // The voices lie 1 Hz apart, so their phases drift against each other and their reads do
        // not stay in step.
        increment[k] = (261.6f + static_cast<float>(k)) / 48000.0f;
        // The gains spread the voices across the stereo field: voice 0 has 0.5 left and 0 right,
        // voice 7 has 0.29 and 0.21.
        left[k] = 0.5f - 0.03f * static_cast<float>(k);
        right[k] = 0.03f * static_cast<float>(k);
    }
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            float l = 0.0f, r = 0.0f;
            for (std::int32_t k = 0; k < count; ++k) {
                float delta = std::fabs(phase[k] - previous[k]);
                delta = delta > 0.5f ? 1.0f - delta : delta;
                float level[8] = {Processor::levelOf(delta, 2048, table.getLevelCount())};
                float position[8] = {0.3f};
                float theta[8] = {phase[k]};
                float sample[8];
                PlaybackWavetableData::readInterpolated(table, 0, 1, true, level, position, theta, sample);
                // One read per voice feeds both channels through two gains, so a stereo frame
                // costs count reads and not twice as many.
                l += left[k] * sample[0];
                r += right[k] * sample[0];
                previous[k] = phase[k];
                const float next = phase[k] + increment[k];
                phase[k] = next - std::floor(next);
            }
            out[2 * i] = l;
            out[2 * i + 1] = r;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countPerFrame(state);
}
BENCHMARK(plainUnisonLoop)->Arg(8);

} // namespace
