// The five-stage envelope against plain loops of the same math compiled at -O3 (EnvelopeAtomsBenchReference.cpp),
// denormals flushed as on the audio thread. A block of 256 frames in attack and decay (a gate-on at its first
// frame restarts the attack every block; the attack takes half the block) reports "ns/frame" beside the plain
// loop's, goal within 1.2×; a block on a steady sustain, the constant path, reports "ns/block" beside a plain
// store of the 8 floats of a constant buffer, goal within 3×.
#include "engine/atoms/AhdsrAtomProcessor.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/EnvelopeAtomsBenchReference.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr std::int32_t NOTE_TRIGGERS = 14;
constexpr std::int32_t BOOL_STREAM = 26;
// Half the block of attack, the rest decay: 128 frames are 32 groups.
constexpr float ATTACK_SECONDS = 128.0f / 48000.0f;
constexpr float ATTACK_CURVE = 0.5f;
constexpr float DECAY_SECONDS = 1.0f;
constexpr float DECAY_CURVE = -0.5f;
constexpr float SUSTAIN = 0.5f;

using kst::common_atoms::AhdsrAtomProcessor;

void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
}

void countPer(benchmark::State& state, const char* name, double perIteration)
{
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * perIteration * 1e-9,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// An envelope on constant inputs and a gate stream that holds what the benchmark puts in it.
struct Rig {
    Rig()
    {
        const float values[] = {ATTACK_SECONDS, ATTACK_CURVE, 0.0f, DECAY_SECONDS, DECAY_CURVE, SUSTAIN, 0.1f, 0.0f};
        envelope->connectInport(AhdsrAtomProcessor::GATE_INPORT, &gate);
        for (std::uint32_t k = 0; k < 8; ++k) {
            inputs.push_back(std::make_unique<engine::AudioOutport>(FRAMES, 1));
            inputs.back()->getBuffer()->setConstant(values[k]);
            envelope->connectInport(k + 1, inputs.back().get());
        }
        envelope->refreshProcessFunc();
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = FRAMES;
    }

    void run(benchmark::State& state)
    {
        flushDenormals();
        const engine::ProcessableAndProcessFunc process = envelope->getProcessFunc();
        for (auto _ : state) {
            process(&context);
            benchmark::ClobberMemory();
        }
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    std::unique_ptr<engine::Processor> envelope{
        engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(
            {0, {NOTE_TRIGGERS, 0, 0, 0, 0, 0, 0, 0, 0}, {0, BOOL_STREAM}})};
    engine::EventOutport gate{engine::createEventBuffer(NOTE_TRIGGERS, 4)};
    std::vector<std::unique_ptr<engine::AudioOutport>> inputs;
    engine::Context context;
};

void attackAndDecay(benchmark::State& state)
{
    Rig rig;
    rig.gate.getEvents<engine::NoteTriggerEvent>()->add({0, 1, 60, 100, 0, 0});
    rig.run(state);
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(attackAndDecay);

void attackAndDecayPlainLoop(benchmark::State& state)
{
    std::vector<float> out(FRAMES);
    const float group = static_cast<float>(4.0 / RATE);
    const bench::reference::Segment attack{group / ATTACK_SECONDS, -ATTACK_CURVE, 1.0f + ATTACK_CURVE};
    const bench::reference::Segment decay{group / DECAY_SECONDS, -DECAY_CURVE, 1.0f + DECAY_CURVE};
    flushDenormals();
    for (auto _ : state) {
        bench::reference::attackThenDecay(out.data(), FRAMES / 4, attack, decay, SUSTAIN);
        benchmark::ClobberMemory();
    }
    countPer(state, "ns/frame", FRAMES);
}
BENCHMARK(attackAndDecayPlainLoop);

void steadySustain(benchmark::State& state)
{
    Rig rig;
    // A short decay reaches the sustain in the first block; the gate then stays quiet.
    rig.inputs[AhdsrAtomProcessor::DECAY_TIME_INPORT - 1]->getBuffer()->setConstant(0.001f);
    rig.gate.getEvents<engine::NoteTriggerEvent>()->add({0, 1, 60, 100, 0, 0});
    rig.envelope->getProcessFunc()(&rig.context);
    rig.gate.getBuffer()->clear();
    rig.envelope->getProcessFunc()(&rig.context);
    if (static_cast<AhdsrAtomProcessor&>(*rig.envelope).getState().stage != AhdsrAtomProcessor::Stage::SUSTAIN) {
        state.SkipWithError("the envelope does not sustain");
        return;
    }
    rig.run(state);
    countPer(state, "ns/block", 1);
}
BENCHMARK(steadySustain);

void steadySustainPlainStore(benchmark::State& state)
{
    const std::unique_ptr<engine::AudioOutport> outport = std::make_unique<engine::AudioOutport>(FRAMES, 1);
    float* samples = outport->getBuffer()->getSamples();
    for (auto _ : state) {
        bench::reference::storeConstant(samples, SUSTAIN);
        benchmark::ClobberMemory();
    }
    countPer(state, "ns/block", 1);
}
BENCHMARK(steadySustainPlainStore);

} // namespace
