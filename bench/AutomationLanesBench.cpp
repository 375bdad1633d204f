// The automation lanes processor's block beside a yardstick in the same run: 64 clip and 64 arrangement events,
// interleaved in time, merged for 8 lanes with real chains, against a plain two-way merge of the same buffers that
// calls an empty handler once per lane and event (goal: the processor takes at most 2× as long). Argument 0: the
// clip sequencer's common traffic, loop passes beside arrangement launches, which no lane acts on; argument 1:
// every event one the lanes act on: an arrangement clip starts (its content automates another value, so each lane
// looks through its lists) and stops, and the arrangement starts and stops, which each lane writes to its absolute
// sequencer. Compare the benchmarks' CPU times of one argument in one run.
#include "engine/sequencer/tests/AutomationLanesRig.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using engine::ClipEvent;
using kst::sequencer_test::LaneEvent;

constexpr int LANE_COUNT = 8;
constexpr int EVENTS = 64;

/// 64 events on each input, starts and stops in turn, the arrangement's one sample after the clip's but for a few
/// at equal times.
void fillInputs(kst::sequencer_test::LanesRig& rig, const engine::Context*& context, bool acting)
{
    const kst::core::ClipEventNode& clip = rig.clip({rig.atom()}, {rig.atom()}, {rig.atom()});
    std::vector<LaneEvent> clips;
    std::vector<LaneEvent> arrangement;
    for (int index = 0; index < EVENTS; ++index) {
        const bool start = index % 2 == 0;
        const std::uint32_t clipKind = start ? ClipEvent::LAUNCH_CLIP : ClipEvent::STOP_CLIP;
        const std::uint32_t arrangementKind = start ? ClipEvent::START_ARRANGEMENT : ClipEvent::STOP_ARRANGEMENT;
        clips.push_back({acting ? clipKind : ClipEvent::START_LOOP_PASS, index, &clip, 0.0, 0, true});
        arrangement.push_back({acting ? arrangementKind : ClipEvent::ARRANGEMENT_LAUNCHED,
                               index % 8 == 0 ? index : index + 1, nullptr, 0.0, 0, true});
    }
    context = &rig.prepare(clips, arrangement);
}

void lanesProcessor(benchmark::State& state)
{
    kst::sequencer_test::LanesRig rig;
    for (int lane = 0; lane < LANE_COUNT; ++lane) {
        rig.processor->addLane(&rig.lane(rig.atom()), static_cast<std::size_t>(lane));
    }
    const engine::Context* context = nullptr;
    fillInputs(rig, context, state.range(0) != 0);
    for (auto _ : state) {
        rig.processor->processBlock(context);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(lanesProcessor)->Arg(0)->Arg(1);

struct EmptyLane {
    int id;
};

[[gnu::noinline]] void emptyHandler(EmptyLane& lane, const ClipEvent& event)
{
    benchmark::DoNotOptimize(lane);
    benchmark::DoNotOptimize(event);
}

void plainMerge(benchmark::State& state)
{
    kst::sequencer_test::LanesRig rig;
    const engine::Context* context = nullptr;
    fillInputs(rig, context, state.range(0) != 0);
    const auto& clips = rig.clipEvents();
    const auto& arrangement = rig.arrangementEvents();
    EmptyLane lanes[LANE_COUNT] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}};
    for (auto _ : state) {
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        while (a < clips.getCount() || b < arrangement.getCount()) {
            const std::int32_t at = a < clips.getCount() ? clips[a].time : std::numeric_limits<std::int32_t>::max();
            const std::int32_t bt =
                b < arrangement.getCount() ? arrangement[b].time : std::numeric_limits<std::int32_t>::max();
            const ClipEvent& event = at <= bt ? clips[a++] : arrangement[b++];
            for (EmptyLane& lane : lanes) {
                emptyHandler(lane, event);
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(plainMerge)->Arg(0)->Arg(1);

} // namespace
