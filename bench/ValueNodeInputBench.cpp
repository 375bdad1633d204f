// 33 decimal value nodes each taking two controller values in a block against appending the same values to 33
// plain arrays, in the same run (goal: within 2×).
//
// A node's block of controller input has three steps: the controller mappings hand it the values (the pools lend
// it a buffer, it appends the events), the document node has it apply them and report its value to the document,
// and at the block's end the buffer goes back. Only the first is what the goal compares, but a block cannot be
// timed in parts here (a pause of the timer costs more than the whole block), so:
// - valueNodesControllerBlock: all three steps, the values handed over through the face the mappings call;
// - valueNodesApplyAndReport: the same block with the values put straight into the lent buffers, as the plain
//   arrays take them: the apply-and-report step and the hand-back, besides a plain append;
// - taking the values is the difference of the two, plus the plain append of plainArraysTakeControllerValues;
// - valueNodesReportOnly: only the report each node whose value changed posts to the document, one message a
//   node and block: the floor of the whole block, which the plain arrays do not have.
// The reports are delivered to the document every 16 blocks, timer paused, as its thread would; otherwise the node
// manager fills and later reports take the cheaper path of a dropped message.
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/ValueNodeSetUp.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/graph/EventRecords.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::control_test::ValueNodeRig;
using kst::core::DecimalValueAtomNode;
using kst::core::ValueAtomNode;

constexpr std::size_t NODES = 33;
constexpr std::uint32_t BLOCKS_PER_DELIVERY = 16;

struct InputRig {
    InputRig()
    {
        rig.document.pools.decimal.reserve(NODES);
        for (std::size_t index = 0; index < NODES; ++index) {
            auto& node = rig.keep(std::make_unique<DecimalValueAtomNode>(rig.make("decimal_value_atom")));
            node.setOwner(&rig.document);
            nodes.push_back(&node);
        }
    }
    /// Two values for every node, through the face the controller mappings call.
    void take(double value)
    {
        for (ValueAtomNode* node : nodes) {
            node->setValueFromUserInput(&rig.track, 0, value);
            node->setValueFromUserInput(&rig.track, 256, value + 0.25);
        }
    }
    /// The same events straight into the buffers the pool lends.
    void fill(double value)
    {
        for (ValueAtomNode* node : nodes) {
            auto& buffer = *rig.document.pools.decimal.bufferFor(*node);
            buffer.add({0, static_cast<float>(value), false, 0});
            buffer.add({256, static_cast<float>(value + 0.25), false, 0});
        }
    }
    /// The document node's later steps: every node applies and reports, then the buffers go back.
    void applyAndRecycle()
    {
        rig.document.pools.apply();
        rig.document.pools.recycle();
    }
    void deliverNowAndThen(benchmark::State& state)
    {
        if (++blocks % BLOCKS_PER_DELIVERY == 0) {
            state.PauseTiming();
            rig.deliver();
            state.ResumeTiming();
        }
    }

    ValueNodeRig rig;
    std::vector<ValueAtomNode*> nodes;
    std::uint32_t blocks = 0;
};

double nextValue(double value)
{
    return value < 0.5 ? value + 0.01 : 0.0;
}

/// Blocks of controller input whose values reach the nodes by hand.
void runControllerBlocks(benchmark::State& state, void (InputRig::*hand)(double))
{
    InputRig input;
    double value = 0.0;
    for (auto _ : state) {
        (input.*hand)(value);
        input.applyAndRecycle();
        input.deliverNowAndThen(state);
        value = nextValue(value);
    }
}

void valueNodesControllerBlock(benchmark::State& state)
{
    runControllerBlocks(state, &InputRig::take);
}

void valueNodesApplyAndReport(benchmark::State& state)
{
    runControllerBlocks(state, &InputRig::fill);
}

void valueNodesReportOnly(benchmark::State& state)
{
    InputRig input;
    double value = 0.0;
    for (auto _ : state) {
        for (ValueAtomNode* node : input.nodes) {
            kst::core::postValueMessage(*node, ValueAtomNode::ENGINE_VALUE_MESSAGE, value, 1);
        }
        input.deliverNowAndThen(state);
        value = nextValue(value);
    }
}

void plainArraysTakeControllerValues(benchmark::State& state)
{
    struct Event {
        std::int32_t time;
        float value;
    };
    struct Array {
        std::array<Event, 16> events;
        std::uint32_t count = 0;
    };
    std::vector<Array> arrays(NODES);
    double value = 0.0;
    for (auto _ : state) {
        for (Array& array : arrays) {
            array.events[array.count++] = {0, static_cast<float>(value)};
            array.events[array.count++] = {256, static_cast<float>(value + 0.25)};
            benchmark::DoNotOptimize(array.events.data());
        }
        for (Array& array : arrays) {
            array.count = 0;
        }
        value = nextValue(value);
    }
    benchmark::ClobberMemory();
}

BENCHMARK(valueNodesControllerBlock);
BENCHMARK(valueNodesApplyAndReport);
BENCHMARK(valueNodesReportOnly);
BENCHMARK(plainArraysTakeControllerValues);

} // namespace
