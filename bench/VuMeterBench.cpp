// The VU meter's process functions against a plain loop of the same peak and sum of squares over the same
// samples, in the same run: the meter's pass over a block should cost no more than that loop (goal ≥ 1.0×).
#include "engine/analysis/AnalysisNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using kst::core::EngineSharedMemoryHelperNode;
using kst::core::VuMeterNode;

// Wires one meter to a filled input, a helper and a record in plain memory. The helper is a raw
// pointer because the meter deletes it in its destructor; deleting it here too would free it
// twice.
struct MeterRig {
    MeterRig(std::int32_t channels, std::uint32_t frames)
        : input(frames, static_cast<std::uint32_t>(channels)),
          helper(new EngineSharedMemoryHelperNode(nullptr)),
          meter(new VuMeterNode(nullptr, helper, channels))
    {
        float* samples = input.getBuffer()->getSamples();
        for (std::uint32_t i = 0; i < frames * static_cast<std::uint32_t>(channels); ++i) {
            // The amplitude of 0.5 keeps the squares at or below 0.25, so the clip indicator stays
            // off and its countdown does not enter the timing.
            samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        }
        // A stride equal to the channel count marks interleaved samples. Strides 1 and 2 lead the
        // meter into its dedicated mono and stereo loops.
        input.getBuffer()->setStride(channels);
        helper->setSlotAddress(record + 8);
        meter->connectInport(0, &input);
        engine::Arguments on;
        on.addBool(true);
        // The helper takes the flag and passes it to the meter, which then chooses its process
        // function. The input has to be connected by now, or the meter would choose none until a
        // later change.
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
        context.blockFrames = frames;
        context.inverseBlockFrames = 1.0f / static_cast<float>(frames);
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
    }

    engine::AudioOutport input;
    // The record begins 8 bytes in, hence the extra 8 bytes in the size.
    alignas(8) unsigned char record[8 + VuMeterNode::RECORD_SIZE] = {};
    // Declared ahead of meter because members are initialised in declaration order and the meter's
    // constructor receives this pointer.
    EngineSharedMemoryHelperNode* helper;
    std::unique_ptr<VuMeterNode> meter;
    engine::Context context;
};

void meterBlocks(benchmark::State& state, std::int32_t channels)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    MeterRig rig(channels, frames);
    int block = 0;
    for (auto _ : state) {
        // Blocks 3, 6, 9 and so on carry a display tick, so the cost of publishing is spread over
        // three blocks.
        rig.context.displayTick = ++block % 3 == 0;
        rig.meter->getProcessFunc()(&rig.context);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void plainLoop(benchmark::State& state, std::int32_t channels)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    MeterRig rig(channels, frames);
    const float* samples = rig.input.getBuffer()->getSamples();
    float levels[4] = {};
    for (auto _ : state) {
        for (std::int32_t c = 0; c < channels; ++c) {
            float peak = 0.0f;
            float sum = 0.0f;
            for (std::uint32_t i = 0; i < frames; ++i) {
                // Interleaved access: in stereo, frame 3 of channel 1 is samples[7].
                const float x = samples[i * static_cast<std::uint32_t>(channels) + static_cast<std::uint32_t>(c)];
                peak = std::max(peak, x * x);
                sum += x * x;
            }
            levels[2 * c] = peak;
            levels[2 * c + 1] = sum;
        }
        benchmark::DoNotOptimize(levels);
        benchmark::ClobberMemory();
    }
    // Frames are counted, not samples, so a stereo item stands for twice the samples of a mono
    // one.
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_ProcessMono(benchmark::State& state) { meterBlocks(state, 1); }
void BM_PlainLoopMono(benchmark::State& state) { plainLoop(state, 1); }
void BM_ProcessStereo(benchmark::State& state) { meterBlocks(state, 2); }
void BM_PlainLoopStereo(benchmark::State& state) { plainLoop(state, 2); }

BENCHMARK(BM_ProcessMono)->Arg(256)->Arg(1024);
BENCHMARK(BM_PlainLoopMono)->Arg(256)->Arg(1024);
BENCHMARK(BM_ProcessStereo)->Arg(256)->Arg(1024);
BENCHMARK(BM_PlainLoopStereo)->Arg(256)->Arg(1024);

} // namespace
