// The modulated integer node over a 256-frame block (the nearest whole value of value + modulation per frame,
// clamped to the range, an event where it changes) against a plain loop of the same rounding, clamping and change
// test into an array, in the same run (goal: within 1.5×).
#include "engine/control/IntegerValueAtomNodes.h"

#include "engine/control/tests/ValueNodeRig.h"

#include "engine/model/core/IntegerValueAtom.h"
#include "engine/model/core/IntegerValueType.h"

#include "engine/graph/Context.h"

#include "orrery/core/GeneratedAccessors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr std::int32_t MAXIMUM = 127;
constexpr std::int32_t VALUE = 64;

/// A slow sweep of ±20 steps: a change every few frames, as a modulated step count sees it.
std::vector<float> sweep()
{
    std::vector<float> modulation(FRAMES);
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        modulation[frame] = 20.0f * std::sin(static_cast<float>(frame) * 0.05f);
    }
    return modulation;
}

void integerNodeModulatedBlock(benchmark::State& state)
{
    kst::control_test::ValueNodeRig rig;
    auto& type = rig.make<kst::core::IntegerValueType>("integer_value_type");
    type.setMax(MAXIMUM);
    auto& atom = rig.make<kst::core::IntegerValueAtom>("integer_value_atom");
    orrery::core::replaceValue<kst::core::ValueAtomClass::ValueTypeRelationshipDefinition>(atom, &type);
    atom.setValue(VALUE);
    auto& node = rig.keep(std::make_unique<kst::core::IntegerValueAtomNode>(atom));
    node.refresh();
    const std::vector<float> modulation = sweep();
    engine::Context context;
    context.blockFrames = FRAMES;
    for (auto _ : state) {
        node.processModulatedBlock(context, modulation.data(), false);
        benchmark::DoNotOptimize(node.getEventOutport().getBuffer());
    }
    benchmark::ClobberMemory();
}

void plainLoopModulatedBlock(benchmark::State& state)
{
    struct Event {
        std::int32_t time;
        std::int32_t value;
    };
    const std::vector<float> modulation = sweep();
    std::vector<Event> events(FRAMES + 1);
    std::int32_t last = VALUE;
    for (auto _ : state) {
        std::size_t count = 0;
        events[count++] = {0, last};
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            const float push = std::isfinite(modulation[frame]) ? modulation[frame] : 0.0f;
            const auto value = static_cast<std::int32_t>(
                std::clamp(std::floor(static_cast<double>(VALUE) + push + 0.5), 0.0, static_cast<double>(MAXIMUM)));
            if (value != last) {
                last = value;
                events[count++] = {static_cast<std::int32_t>(frame * 256), value};
            }
        }
        benchmark::DoNotOptimize(events.data());
        benchmark::DoNotOptimize(count);
    }
    benchmark::ClobberMemory();
}

BENCHMARK(integerNodeModulatedBlock);
BENCHMARK(plainLoopModulatedBlock);

} // namespace
