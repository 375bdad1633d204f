// The classic oscillator beside plain loops in the same run. placeStep's 12-tap add (four taps at a time) beside
// a plain scalar loop over the same rows and positions: the goal is at or below the loop. One processor block
// of 256 frames at 48 kHz with 1 and 16 unison voices beside a loop doing one table read and one multiply-add per
// frame: the goal is one voice within 4× of the loop and 16 voices within 16× of one. Denormals flushed as on the
// audio thread; "ns/frame" is the time per frame of the block.
#include "engine/atoms/SuperOscillator.h"
#include "engine/atoms/SurgeClassicOscillatorAtomProcessor.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using engine::SharedConstants;
using Processor = kst::common_atoms::SurgeClassicOscillatorAtomProcessor;

constexpr std::uint32_t FRAMES = 256;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr std::uint32_t STEPS = 256;
constexpr std::uint32_t RING = 76;

void countPerItem(benchmark::State& state, double itemsPerCall, const char* name)
{
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * itemsPerCall * 1e-9,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Rows and ring positions of STEPS steps, spread as a voice spreads them.
struct Steps {
    Steps()
    {
        for (std::uint32_t i = 0; i < STEPS; ++i) {
            rows.push_back((i * 97) & 255);
            positions.push_back((i * 37) % 64);
            fractions.push_back(static_cast<float>((i * 1237) & 4095) * 16.0f);
        }
    }
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> positions;
    std::vector<float> fractions;
    alignas(32) float left[RING] = {};
    alignas(32) float right[RING] = {};
};

void stepTaps(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Steps steps;
    const float* table = SharedConstants::oscillatorSincTable();
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < STEPS; ++i) {
            kst::common_atoms::addStepTaps(steps.left + steps.positions[i], steps.right + steps.positions[i],
                                           table + steps.rows[i] * 24, steps.fractions[i], 0.5f, 0.25f);
        }
        benchmark::DoNotOptimize(steps.left);
        benchmark::ClobberMemory();
    }
    countPerItem(state, STEPS, "ns/step");
}
BENCHMARK(stepTaps);

void stepTapsScalarLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Steps steps;
    const float* table = SharedConstants::oscillatorSincTable();
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < STEPS; ++i) {
            const float* row = table + steps.rows[i] * 24;
            float* left = steps.left + steps.positions[i];
            float* right = steps.right + steps.positions[i];
            for (std::uint32_t k = 0; k < 12; ++k) {
                const float tap = row[k] + steps.fractions[i] * row[12 + k];
                left[k] += 0.5f * tap;
                right[k] += 0.25f * tap;
            }
        }
        benchmark::DoNotOptimize(steps.left);
        benchmark::ClobberMemory();
    }
    countPerItem(state, STEPS, "ns/step");
}
BENCHMARK(stepTapsScalarLoop);

void oscillatorBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    engine::tests::TestEngine engine(FRAMES, 48000.0);
    const std::unique_ptr<engine::Processor> oscillator(
        engine::ProcessorCreatorSingleton<Processor>::instance().create({0, {0, 0, 0, 0, 0, 0, 0, 25, 8}, {1}}));
    engine::AudioOutport pitch(FRAMES, 1);
    pitch.getBuffer()->setConstant(60.0f);
    engine::AudioOutport detune(FRAMES, 1);
    detune.getBuffer()->setConstant(0.2f);
    const std::unique_ptr<engine::Outport> voices = engine::createOutport(25, 0);
    static_cast<engine::EventOutport&>(*voices).getEvents<engine::IntEvent>()->add(
        {0, static_cast<std::int32_t>(state.range(0))});
    oscillator->connectInport(Processor::PITCH_INPORT, &pitch);
    oscillator->connectInport(Processor::DETUNE_INPORT, &detune);
    oscillator->connectInport(Processor::VOICE_COUNT_INPORT, voices.get());
    oscillator->refreshProcessFunc();
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = FRAMES;
    const engine::ProcessableAndProcessFunc process = oscillator->getProcessFunc();
    for (auto _ : state) {
        process(&context);
        benchmark::ClobberMemory();
    }
    countPerItem(state, FRAMES, "ns/frame");
}
BENCHMARK(oscillatorBlock)->Arg(1)->Arg(16);

void tableReadLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const float* table = SharedConstants::pitchRatios();
    alignas(32) float out[2 * FRAMES];
    std::uint32_t phase = 0;
    for (auto _ : state) {
        for (std::uint32_t j = 0; j < FRAMES; ++j) {
            phase += 0x01234567u;
            const float value = table[phase >> 23] * 0.5f + 0.25f;
            out[2 * j] = value;
            out[2 * j + 1] = value;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    countPerItem(state, FRAMES, "ns/frame");
}
BENCHMARK(tableReadLoop);

} // namespace
