// A slot whose chain sleeps, on a silent 256-frame stereo input with no notes: each block the slot only measures
// its inputs and tells the chain, against a plain loop that scans the same samples for a magnitude beyond 2^-23
// (goal: within 1.2×).
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr std::uint32_t SLOT_BENCH_FRAMES = 256;

/// Per-sample silence: the scan reads every sample of every frame.
void makeSilent(engine::AudioOutport& input)
{
    engine::AudioBuffer& buffer = *input.getBuffer();
    for (std::uint32_t index = 0; index < SLOT_BENCH_FRAMES * 2; ++index) {
        buffer.getSamples()[index] = 0.0f;
    }
    buffer.setStride(2);
}

void sleepingChainInASlot(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(SLOT_BENCH_FRAMES), 48000.0);
    engine::AudioOutport input(SLOT_BENCH_FRAMES, 2);
    makeSilent(input);
    auto* chain = new kst::core::NestedDeviceChainNode(nullptr, {}, nullptr, {});
    chain->refresh();
    kst::core::NestedDeviceChainSlotNode slot(nullptr, chain);
    slot.refresh();
    slot.connectInport(0, &input);
    slot.connectInport(1, engine::EventOutport::getEmptyNoteOutport());
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = SLOT_BENCH_FRAMES;
    slot.getProcessFunc()(&context);
    if (!chain->isDisabled()) {
        state.SkipWithError("the chain did not fall asleep");
        return;
    }
    for (auto _ : state) {
        slot.getProcessFunc()(&context);
        benchmark::DoNotOptimize(slot.keepsParentAwake());
    }
}

/// The yardstick: the same samples scanned for the first one beyond the threshold.
void plainActivityScan(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(SLOT_BENCH_FRAMES), 48000.0);
    engine::AudioOutport input(SLOT_BENCH_FRAMES, 2);
    makeSilent(input);
    const float* samples = input.getBuffer()->getSamples();
    for (auto _ : state) {
        benchmark::DoNotOptimize(samples);
        bool active = false;
        for (std::uint32_t index = 0; index < SLOT_BENCH_FRAMES * 2; ++index) {
            if (std::fabs(samples[index]) > kst::core::AUDIO_ACTIVITY_THRESHOLD) {
                active = true;
                break;
            }
        }
        benchmark::DoNotOptimize(active);
    }
}

BENCHMARK(sleepingChainInASlot);
BENCHMARK(plainActivityScan);

} // namespace
