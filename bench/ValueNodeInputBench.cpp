// 33 value nodes each taking two controller values in a block (the pools lend each node its buffer, the node
// appends the events, the block's end takes the buffers back) against appending the same values to 33 plain
// arrays, in the same run (goal: within 2×).
#include "engine/control/tests/ValueNodeRig.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::control_test::TestDecimalNode;
using kst::control_test::ValueNodeRig;

constexpr std::size_t NODES = 33;

struct InputRig {
    InputRig()
    {
        rig.track.setOwner(&rig.document);
        rig.document.pools.decimal.reserve(NODES);
        for (std::size_t index = 0; index < NODES; ++index) {
            nodes.push_back(&rig.keep(std::make_unique<TestDecimalNode>(rig.make("decimal_value_atom"), 0.0, 1.0)));
            nodes.back()->setOwner(&rig.document);
        }
    }

    ValueNodeRig rig;
    std::vector<TestDecimalNode*> nodes;
};

void valueNodesTakeControllerValues(benchmark::State& state)
{
    InputRig input;
    double value = 0.0;
    for (auto _ : state) {
        for (TestDecimalNode* node : input.nodes) {
            node->setValueFromUserInput(&input.rig.track, 0, value);
            node->setValueFromUserInput(&input.rig.track, 256, value + 0.25);
        }
        input.rig.document.pools.decimal.recycle();
        value = value < 0.5 ? value + 0.01 : 0.0;
    }
    benchmark::ClobberMemory();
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
        value = value < 0.5 ? value + 0.01 : 0.0;
    }
    benchmark::ClobberMemory();
}

BENCHMARK(valueNodesTakeControllerValues);
BENCHMARK(plainArraysTakeControllerValues);

} // namespace
