// The event sequencers' sample search and their block, each beside a yardstick in the same run:
// - the search for 64 targets spread over a 1,024-sample position table against a linear scan of the same table
//   for the same targets (goal: the scan takes at least 3× as long);
// - a 1,024-frame block of an enum sequencer started at the block's first sample and crossing 16 points against a
//   plain loop that finds the same 16 samples by walking the table once (goal: the loop takes at least as long,
//   ratio ≥ 1.0).
// Compare the benchmarks' real times in one run.
#include "engine/sequencer/tests/SequencerRig.h"

#include "engine/sequencer/AutomationEventSequencers.h"

#include "engine/model/core/IntegerValueEvent.h"

#include "engine/graph/Context.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using kst::sequencer_test::BEATS_PER_SAMPLE;

constexpr std::uint32_t FRAMES = 1024;
constexpr int TARGETS = 64;
constexpr int POINTS = 16;

/// A song position advancing by one per-sample step with a slight wobble, as a tempo ramp makes it.
std::vector<engine::BeatTime> positionTable()
{
    std::vector<engine::BeatTime> table(FRAMES + 1);
    std::int64_t position = 0;
    for (std::uint32_t sample = 0; sample <= FRAMES; ++sample) {
        table[sample] = engine::BeatTime::fromRaw(position);
        position += BEATS_PER_SAMPLE + static_cast<std::int64_t>(sample % 7) * 1000;
    }
    return table;
}

/// Targets spread over the block, each between two samples' positions.
std::vector<std::int64_t> targetsIn(const std::vector<engine::BeatTime>& table)
{
    std::vector<std::int64_t> targets;
    for (int target = 0; target < TARGETS; ++target) {
        const std::uint32_t sample = 1 + static_cast<std::uint32_t>(target) * (FRAMES - 1) / TARGETS;
        targets.push_back(table[sample].getRaw() - 1);
    }
    return targets;
}

void sampleSearch(benchmark::State& state)
{
    const std::vector<engine::BeatTime> table = positionTable();
    const std::vector<std::int64_t> targets = targetsIn(table);
    for (auto _ : state) {
        for (const std::int64_t target : targets) {
            benchmark::DoNotOptimize(
                kst::core::EventSequencerProcessor::sampleForBeat(table.data(), target, 0, FRAMES));
        }
    }
}
BENCHMARK(sampleSearch);

void linearScanYardstick(benchmark::State& state)
{
    const std::vector<engine::BeatTime> table = positionTable();
    const std::vector<std::int64_t> targets = targetsIn(table);
    for (auto _ : state) {
        for (const std::int64_t target : targets) {
            std::uint32_t sample = 0;
            while (sample < FRAMES && table[sample].getRaw() < target) {
                ++sample;
            }
            benchmark::DoNotOptimize(sample);
        }
    }
}
BENCHMARK(linearScanYardstick);

/// 64 samples per beat over 16 beats.
std::vector<engine::BeatTime> evenTable()
{
    std::vector<engine::BeatTime> table(FRAMES + 1);
    for (std::uint32_t sample = 0; sample <= FRAMES; ++sample) {
        table[sample] = engine::BeatTime::fromRaw(sample * BEATS_PER_SAMPLE);
    }
    return table;
}

void sequencerBlock(benchmark::State& state)
{
    kst::sequencer_test::SequencerRig<kst::core::EnumAutomationEventSequencerProcessor> rig(
        "enum_automation_event_timeline");
    for (int point = 0; point < POINTS; ++point) {
        // A point every beat, a third of a sample past the beat's sample.
        rig.point<kst::core::IntegerValueEvent>("integer_value_event", point + 1.0 / 192).setValue(point);
    }
    auto& sequencer = rig.build();
    const std::vector<engine::BeatTime> table = evenTable();
    const engine::Context context = kst::sequencer_test::songContext(table);
    rig.inputs().add(rig.clipEvent({0, kst::core::EventSequencerProcessor::LAUNCH_CLIP, 0.0}));
    const engine::ProcessableAndProcessFunc process = sequencer.getProcessFunc();
    for (auto _ : state) {
        process(&context);
        benchmark::DoNotOptimize(sequencer.getOutput().getCount());
    }
    state.counters["records"] = sequencer.getOutput().getCount();
}
BENCHMARK(sequencerBlock);

void tableWalkYardstick(benchmark::State& state)
{
    const std::vector<engine::BeatTime> table = evenTable();
    std::vector<std::int64_t> points;
    for (int point = 0; point < POINTS; ++point) {
        points.push_back(engine::BeatTime::fromBeats(point + 1.0 / 192).getRaw());
    }
    std::vector<std::uint32_t> samples(POINTS);
    for (auto _ : state) {
        std::uint32_t sample = 0;
        for (int point = 0; point < POINTS; ++point) {
            while (sample < FRAMES && table[sample].getRaw() < points[point]) {
                ++sample;
            }
            samples[point] = sample;
        }
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(tableWalkYardstick);

} // namespace
