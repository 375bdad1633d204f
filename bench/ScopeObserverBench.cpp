// The scope observer's process function, in the same run as its yardsticks: over 1,024 samples against a plain
// minimum and maximum loop over the same samples (goal: within 1.5×), and over a constant block of 1,024 frames
// against the per-frame path over the same constant samples (goal: at least 10× faster).
#include "engine/analysis/AnalysisNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using kst::core::EngineSharedMemoryHelperNode;
using kst::core::ScopeObserverComponentNode;

constexpr std::uint32_t FRAMES = 1024;

// Wires one observer for a run: an input outport it reads, a helper node pointing at a local
// record, and a context of 1,024 frames.
struct ScopeRig {
    ScopeRig()
        : helper(new EngineSharedMemoryHelperNode(nullptr)),
          scope(new ScopeObserverComponentNode(nullptr, helper, 48000.0))
    {
        // The slot begins 8 bytes into the array, which is why the array is 8 bytes longer than
        // RECORD_SIZE.
        helper->setSlotAddress(record + 8);
        scope->connectInport(0, &input);
        engine::Arguments on;
        on.addBool(true);
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
        context.blockFrames = FRAMES;
    }
    void fillSine()
    {
        float* samples = input.getBuffer()->getSamples();
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            // The argument reaches 10.23 radians at the last frame, about 1.6 periods, so the
            // block holds both extremes near 0.5 and -0.5.
            samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        }
        input.getBuffer()->setStride(1);
    }
    // Holds the same values as a constant block, but stride 1 gives each frame its own sample,
    // which keeps the observer on its per-frame path.
    void fillConstantPerFrame(float value)
    {
        std::fill_n(input.getBuffer()->getSamples(), FRAMES, value);
        input.getBuffer()->setStride(1);
    }

    engine::AudioOutport input{FRAMES, 1};
    alignas(8) unsigned char record[8 + ScopeObserverComponentNode::RECORD_SIZE] = {};
    // Must stay declared before scope: members are initialised in this order, and scope's
    // initialiser reads this pointer.
    EngineSharedMemoryHelperNode* helper;
    std::unique_ptr<ScopeObserverComponentNode> scope;
    engine::Context context;
};

void runBlocks(benchmark::State& state, ScopeRig& rig)
{
    for (auto _ : state) {
        rig.scope->getProcessFunc()(&rig.context);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_PerFrame(benchmark::State& state)
{
    ScopeRig rig;
    rig.fillSine();
    runBlocks(state, rig);
}

// The rig only supplies the same sine samples as BM_PerFrame; its observer never runs here.
void BM_PlainMinMaxLoop(benchmark::State& state)
{
    ScopeRig rig;
    rig.fillSine();
    const float* samples = rig.input.getBuffer()->getSamples();
    for (auto _ : state) {
        // Starting from a sample rather than zero keeps the result right for blocks that lie
        // wholly above or below zero.
        float minimum = samples[0];
        float maximum = samples[0];
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            minimum = std::min(minimum, samples[i]);
            maximum = std::max(maximum, samples[i]);
        }
        benchmark::DoNotOptimize(minimum);
        benchmark::DoNotOptimize(maximum);
        // Makes the compiler assume the samples may have changed, so it cannot compute the result
        // once and reuse it for later iterations.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_ConstantBlock(benchmark::State& state)
{
    ScopeRig rig;
    rig.input.getBuffer()->setConstant(0.25f);
    runBlocks(state, rig);
}

void BM_ConstantSamplesPerFrame(benchmark::State& state)
{
    ScopeRig rig;
    rig.fillConstantPerFrame(0.25f);
    runBlocks(state, rig);
}

BENCHMARK(BM_PerFrame);
BENCHMARK(BM_PlainMinMaxLoop);
BENCHMARK(BM_ConstantBlock);
BENCHMARK(BM_ConstantSamplesPerFrame);

} // namespace
