// The two scopes' process functions in the same run as their yardsticks, over 1,024 frames: the oscilloscope (a
// point a frame, armed, its record held by the front end) against a plain loop doing the same minimum, maximum
// and ring stores for both signals, and the lightweight oscilloscope rolling four signals against a plain minimum
// and maximum loop over the same samples (goals: within 1.5x).
#include "engine/analysis/OscilloscopeNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::core::EngineSharedMemoryHelperNode;
using kst::core::LightweightOscilloscopeNode;
using kst::core::OscilloscopeNode;
using kst::core::ScopePoint;

// Each scope is set up once in a rig with sine inputs and a byte record that plays the memory
// shared with a front end, then its process function is called directly, one block per iteration.
// The yardsticks build the same rig but read only its input samples, so both sides of a pair work
// on equal data. The first byte of the slot, record[8], carries the front end's side of the
// exchange: the oscilloscope's rig sets it once, while the lightweight loop resets it before each
// block.
constexpr std::uint32_t FRAMES = 1024;
// In bytes, 16 + 8,192 = 8,208. The 4 is the number of signals and the 256 the count that LightRig
// writes into the record as requested.
constexpr std::size_t LIGHT_SIZE = 16 + 4 * 8 * 256;

// The peak is 0.5, well below the trigger level of 10 in ScopeRig. A step of 0.01 runs through
// 10.24 radians in a block, about 1.6 periods.
void fillSine(engine::AudioOutport& input, float step)
{
    float* samples = input.getBuffer()->getSamples();
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        samples[i] = 0.5f * std::sin(step * static_cast<float>(i));
    }
    input.getBuffer()->setStride(1);
}

// Both rigs call this only after the helper has its slot address and the scope its inputs.
void publish(EngineSharedMemoryHelperNode* helper)
{
    engine::Arguments on;
    on.addBool(true);
    helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
}

struct ScopeRig {
    ScopeRig() : helper(new EngineSharedMemoryHelperNode(nullptr)), scope(new OscilloscopeNode(nullptr, helper))
    {
        // The slot starts 8 bytes into the record. The helper is given a raw address, so the
        // vector must not be resized afterwards.
        helper->setSlotAddress(record.data() + 8);
        fillSine(a, 0.01f);
        fillSine(b, 0.013f);
        scope->connectInport(OscilloscopeNode::SIGNAL_A, &a);
        scope->connectInport(OscilloscopeNode::SIGNAL_B, &b);
        // A level the signals never reach: armed throughout, as a scope waiting for its trigger.
        level.getBuffer()->setConstant(10.0f);
        scope->connectInport(OscilloscopeNode::TRIGGER_LEVEL, &level);
        publish(helper);
        // Written after publishing and not touched again, so the record stays held through all
        // iterations.
        record[8] = 2;
        context.blockFrames = FRAMES;
        context.sampleRate = 48000.0;
    }

    engine::AudioOutport a{FRAMES, 1};
    engine::AudioOutport b{FRAMES, 1};
    engine::AudioOutport level{FRAMES, 1};
    // Declared before the scope, as are the outports, so the scope is destroyed while the memory
    // it was given still exists.
    std::vector<unsigned char> record = std::vector<unsigned char>(8 + OscilloscopeNode::RECORD_SIZE);
    // Has to stay declared before scope: members are initialised in this order, and the scope's
    // initialiser takes this pointer.
    EngineSharedMemoryHelperNode* helper;
    std::unique_ptr<OscilloscopeNode> scope;
    engine::Context context;
};

void BM_Oscilloscope(benchmark::State& state)
{
    ScopeRig rig;
    for (auto _ : state) {
        // Called without a node graph around it, so the figure holds the process function and
        // little else.
        rig.scope->getProcessFunc()(&rig.context);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_PlainPointStores(benchmark::State& state)
{
    ScopeRig rig;
    const float* a = rig.a.getBuffer()->getSamples();
    const float* b = rig.b.getBuffer()->getSamples();
    std::array<std::array<ScopePoint, OscilloscopeNode::POINTS>, 2> rings{};
    std::int32_t index = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            // With one point a frame, a point's minimum and maximum come from the same sample; the
            // comparisons stand for the work the scope does per point.
            const float minimumA = std::min(a[i], a[i]);
            const float maximumA = std::max(a[i], a[i]);
            const float minimumB = std::min(b[i], b[i]);
            const float maximumB = std::max(b[i], b[i]);
            rings[0][static_cast<std::size_t>(index)] = {minimumA, maximumA};
            rings[1][static_cast<std::size_t>(index)] = {minimumB, maximumB};
            // The index is kept across iterations and goes from POINTS - 1 back to 0, so the
            // stores move through the whole ring whatever the block size.
            index = index + 1 == OscilloscopeNode::POINTS ? 0 : index + 1;
        }
        benchmark::DoNotOptimize(rings.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

struct LightRig {
    LightRig()
        : helper(new EngineSharedMemoryHelperNode(nullptr)),
          scope(new LightweightOscilloscopeNode(nullptr, helper, 4, LIGHT_SIZE))
    {
        helper->setSlotAddress(record.data() + 8);
        const std::uint64_t word = LIGHT_SIZE;
        // The record's first 8 bytes, ahead of the slot, hold the slot's size. Copying as bytes
        // avoids writing through a pointer of another type into the char buffer.
        std::copy_n(reinterpret_cast<const unsigned char*>(&word), 8, record.data());
        const std::uint32_t requested = 256;
        // Bytes 4 to 7 of the slot, which are bytes 12 to 15 of the record.
        std::copy_n(reinterpret_cast<const unsigned char*>(&requested), 4, record.data() + 8 + 4);
        for (std::uint32_t j = 0; j < 4; ++j) {
            // Steps of 0.01 to 0.04 give the four signals different shapes.
            fillSine(inputs[j], 0.01f * static_cast<float>(j + 1));
            scope->connectInport(j, &inputs[j]);
        }
        publish(helper);
        context.blockFrames = FRAMES;
        context.sampleRate = 48000.0;
    }

    // The scope holds the addresses of these elements, so a rig must stay where it was built.
    std::array<engine::AudioOutport, 4> inputs{engine::AudioOutport{FRAMES, 1}, engine::AudioOutport{FRAMES, 1},
                                               engine::AudioOutport{FRAMES, 1}, engine::AudioOutport{FRAMES, 1}};
    std::vector<unsigned char> record = std::vector<unsigned char>(8 + LIGHT_SIZE);
    EngineSharedMemoryHelperNode* helper;
    std::unique_ptr<LightweightOscilloscopeNode> scope;
    engine::Context context;
};

void BM_LightweightRolling(benchmark::State& state)
{
    LightRig rig;
    for (auto _ : state) {
        // The front end took the last frame.
        rig.record[8] = 0;
        rig.scope->getProcessFunc()(&rig.context);
        benchmark::ClobberMemory();
    }
    // Counts frames, not samples: four signals of 1,024 frames are still 1,024 items, here and in
    // the plain loop.
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_PlainMinMaxOfFourSignals(benchmark::State& state)
{
    LightRig rig;
    for (auto _ : state) {
        for (std::uint32_t j = 0; j < 4; ++j) {
            const float* samples = rig.inputs[j].getBuffer()->getSamples();
            // Starting from the first sample needs no sentinel value; FRAMES is above zero, so it
            // exists.
            float minimum = samples[0];
            float maximum = samples[0];
            for (std::uint32_t i = 0; i < FRAMES; ++i) {
                minimum = std::min(minimum, samples[i]);
                maximum = std::max(maximum, samples[i]);
            }
            benchmark::DoNotOptimize(minimum);
            benchmark::DoNotOptimize(maximum);
        }
        // Makes the compiler assume the samples may have changed, so it cannot work out the
        // extremes once and reuse them in later iterations.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

BENCHMARK(BM_Oscilloscope);
BENCHMARK(BM_PlainPointStores);
BENCHMARK(BM_LightweightRolling);
BENCHMARK(BM_PlainMinMaxOfFourSignals);

} // namespace
