// A float lane's rendering of one block of 1,024 frames beside a yardstick in the same run: the absolute, additive
// and multiplicative lanes each ramp through eight ramps of 128 samples, staggered, into a decimal value node on
// 0..100 with its chain (goal: the rendering takes at most 2× as long as a plain loop that walks the same events
// and computes the same segments into an array). Compare the two benchmarks' CPU times in one run.
#include "engine/sequencer/AutomationLaneRendering.h"
#include "engine/sequencer/AutomationLaneSequencerChains.h"
#include "engine/sequencer/tests/CoreModel.h"

#include "engine/control/DecimalValueAtomNode.h"

#include "engine/model/core/DecimalValueType.h"

#include "engine/node/AutomationLaneTarget.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using FloatEvent = engine::InterpolatedAutomationEvent<float>;
using FloatEvents = engine::EventBuffer<FloatEvent>;
constexpr std::int32_t BENCH_FRAMES = 1024;
constexpr std::int32_t RAMPS = 8;
constexpr std::int32_t RAMP = 128;

/// Lane k's ramps, offset by 40 × k samples, alternating between two values of its own.
void fillRamps(FloatEvents (&lanes)[3])
{
    const float targets[3][2] = {{20.0f, 80.0f}, {0.1f, -0.1f}, {0.8f, 1.2f}};
    for (std::int32_t k = 0; k < 3; ++k) {
        for (std::int32_t ramp = 0; ramp < RAMPS; ++ramp) {
            const std::int32_t sample = std::min(ramp * RAMP + k * 40, BENCH_FRAMES - 1);
            lanes[k].add({sample << 8, targets[k][ramp % 2], true, RAMP});
        }
    }
}

void laneRendering(benchmark::State& state)
{
    const kst::sequencer_test::CoreModel model;
    kst::core::installDecimalValueNodeFactories();
    const auto atom = model.make("decimal_value_atom");
    kst::core::DecimalValueAtomNode node(dynamic_cast<kst::core::ValueAtom&>(*atom));
    engine::Arguments maximum;
    maximum.addDouble(100.0);
    node.handleMessage(kst::core::DecimalValueType::MAX_MESSAGE, &maximum);
    node.attachAutomationOutput(node.createAutomationLaneSequencerChain());
    auto& chain = dynamic_cast<kst::core::FloatAutomationLaneSequencerChain&>(*node.getAutomationChain());
    FloatEvents lanes[3] = {FloatEvents(16), FloatEvents(16), FloatEvents(16)};
    fillRamps(lanes);
    const FloatEvents* const events[3] = {&lanes[0], &lanes[1], &lanes[2]};
    engine::Context context;
    context.blockFrames = BENCH_FRAMES;
    context.playing = true;
    for (auto _ : state) {
        kst::core::renderFloatLaneEvents(chain, context, *node.getFloatLaneTarget(), events, true);
        benchmark::DoNotOptimize(chain.getOutput()[0]);
        benchmark::ClobberMemory();
    }
    state.counters["segments"] = chain.getOutput().getCount();
}
BENCHMARK(laneRendering);

struct PlainLane {
    float value = 0.0f;
    float slope = 0.0f;
    std::int32_t remaining = 0;
    std::uint16_t next = 0;
};

/// The same segments the plain way: the next event of any lane or a ramp's end closes a segment; the three values
/// are combined and clamped at each segment's end.
[[gnu::noinline]] std::int32_t plainSegments(const FloatEvents (&lanes)[3], PlainLane (&state)[3], FloatEvent* out)
{
    std::int32_t count = 0;
    for (PlainLane& lane : state) {
        lane.next = 0;
    }
    for (std::int32_t at = 0; at < BENCH_FRAMES;) {
        std::int32_t end = BENCH_FRAMES;
        for (std::int32_t k = 0; k < 3; ++k) {
            PlainLane& lane = state[k];
            while (lane.next < lanes[k].getCount() && (lanes[k][lane.next].time >> 8) <= at) {
                const FloatEvent& event = lanes[k][lane.next++];
                lane.remaining = event.rampSamples;
                lane.slope = (event.value - lane.value) / static_cast<float>(event.rampSamples);
            }
            if (lane.next < lanes[k].getCount()) {
                end = std::min(end, lanes[k][lane.next].time >> 8);
            }
            if (lane.remaining > 0) {
                end = std::min(end, at + lane.remaining);
            }
        }
        const std::int32_t length = end - at;
        float values[3];
        for (std::int32_t k = 0; k < 3; ++k) {
            PlainLane& lane = state[k];
            const std::int32_t step = std::min(length, lane.remaining);
            lane.value = std::fma(lane.slope, static_cast<float>(step), lane.value);
            lane.remaining -= step;
            values[k] = lane.value;
        }
        const float value = std::clamp(values[2] * (values[0] + values[1] * 100.0f), 0.0f, 100.0f);
        out[count++] = {at << 8, value, true, length};
        at = end;
    }
    return count;
}

void plainLoop(benchmark::State& state)
{
    FloatEvents lanes[3] = {FloatEvents(16), FloatEvents(16), FloatEvents(16)};
    fillRamps(lanes);
    PlainLane lanesState[3];
    std::unique_ptr<FloatEvent[]> out(new FloatEvent[BENCH_FRAMES]);
    std::int32_t count = 0;
    for (auto _ : state) {
        count = plainSegments(lanes, lanesState, out.get());
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    state.counters["segments"] = count;
}
BENCHMARK(plainLoop);

} // namespace
