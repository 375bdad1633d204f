// Decimal automation beside yardsticks in the same run:
// - shapeCurve on 4,096 random (curve, fraction) pairs against evaluating the curve's power formula directly for
//   the same pairs (goal: the formula takes at least 5× as long);
// - a 1,024-frame block of a decimal sequencer inside a curved segment of 64 beats that a loop repeats, at a tempo
//   that makes an eighth of a beat 64 samples (16 ramps a block), against a plain loop that computes valueAt at the
//   same 16 ramp ends (goal: the block takes at most 2× as long as the loop), and against one that evaluates the
//   power formula there instead.
// Compare the benchmarks' real times in one run.
#include "engine/sequencer/tests/SequencerRig.h"

#include "engine/sequencer/AutomationCurves.h"
#include "engine/sequencer/FloatAutomationEventSequencerProcessor.h"

#include "engine/model/core/DecimalValueEvent.h"

#include "engine/graph/Context.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int PAIRS = 4096;
constexpr std::uint32_t FRAMES = 1024;
/// 512 samples a beat at 48 kHz: an eighth of a beat is 64 samples.
constexpr std::int32_t BPM = 5625;
constexpr std::int64_t BEAT_PER_SAMPLE = std::int64_t{1} << 23;
constexpr std::int32_t RAMP = 64;
constexpr double CURVE = 0.6;
constexpr double FIRST_VALUE = 0.1;
constexpr double LAST_VALUE = 0.9;
/// The segment's length, also the loop's: a block plays 2 beats of it.
constexpr double SEGMENT_BEATS = 64.0;

/// The curve's shape as the table's rows are computed, evaluated at x directly.
double formula(double curve, double x)
{
    if (curve < 0.0) {
        return std::pow(x, std::log((curve + 1.0) * 0.5) * -1.4427);
    }
    return 1.0 - std::pow(1.0 - x, std::log((1.0 - curve) * 0.5) * -1.4427);
}

struct Pair {
    double curve;
    double x;
};

std::vector<Pair> randomPairs()
{
    std::mt19937_64 random(0xc0ffee);
    std::uniform_real_distribution<double> curve(-0.9, 0.9);
    std::uniform_real_distribution<double> x(0.001, 0.999);
    std::vector<Pair> pairs(PAIRS);
    for (Pair& pair : pairs) {
        pair = {curve(random), x(random)};
    }
    return pairs;
}

void shapeCurveTable(benchmark::State& state)
{
    kst::core::fillAutomationCurveTable();
    const std::vector<Pair> pairs = randomPairs();
    for (auto _ : state) {
        double sum = 0.0;
        for (const Pair& pair : pairs) {
            sum += kst::core::shapeCurve(pair.curve, pair.x);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(shapeCurveTable);

void shapeCurveFormulaYardstick(benchmark::State& state)
{
    const std::vector<Pair> pairs = randomPairs();
    for (auto _ : state) {
        double sum = 0.0;
        for (const Pair& pair : pairs) {
            sum += formula(pair.curve, pair.x);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(shapeCurveFormulaYardstick);

void curvedSegmentBlock(benchmark::State& state)
{
    kst::sequencer_test::SequencerRig<kst::core::FloatAutomationEventSequencerProcessor> rig(
        "float_automation_event_timeline");
    auto& first = rig.point<kst::core::DecimalValueEvent>("decimal_value_event", 0.0);
    first.setValue(FIRST_VALUE);
    first.setCurvature(CURVE);
    rig.point<kst::core::DecimalValueEvent>("decimal_value_event", SEGMENT_BEATS).setValue(LAST_VALUE);
    rig.loop(0.0, SEGMENT_BEATS, true);
    auto& sequencer = rig.build();
    std::vector<engine::BeatTime> table(FRAMES + 1);
    for (std::uint32_t sample = 0; sample <= FRAMES; ++sample) {
        table[sample] = engine::BeatTime::fromRaw(sample * BEAT_PER_SAMPLE);
    }
    const std::vector<double> tempo(FRAMES, BPM);
    engine::Context context = kst::sequencer_test::songContext(table);
    context.tempo = tempo.data();
    const engine::ProcessableAndProcessFunc process = sequencer.getProcessFunc();
    // Started inside the segment; each block then plays on from where the last ended, wrapping at the loop's end.
    rig.inputs().add(rig.clipEvent({0, kst::core::EventSequencerProcessor::LAUNCH_CLIP, 1.0, true}));
    process(&context);
    rig.inputs().clear();
    for (auto _ : state) {
        process(&context);
        benchmark::DoNotOptimize(sequencer.getOutput().getCount());
    }
    state.counters["records"] = sequencer.getOutput().getCount();
}
BENCHMARK(curvedSegmentBlock);

/// The segment's value at the block's 16 ramp ends, each from valueAt (fraction), block after block.
template <typename ValueAt>
void rampEnds(benchmark::State& state, ValueAt valueAt)
{
    const double eighth = 0.125 / SEGMENT_BEATS;
    double position = 1.0 / SEGMENT_BEATS;
    std::vector<float> targets(FRAMES / RAMP);
    for (auto _ : state) {
        for (float& target : targets) {
            position += eighth;
            position = position >= 1.0 ? position - 1.0 : position;
            target = static_cast<float>(valueAt(position));
        }
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
}

void rampEndsValueAtYardstick(benchmark::State& state)
{
    kst::core::fillAutomationCurveTable();
    const kst::core::DecimalValueEventNode first(nullptr, engine::BeatTime(), FIRST_VALUE, CURVE);
    const kst::core::DecimalValueEventNode last(nullptr, engine::BeatTime::fromBeats(SEGMENT_BEATS), LAST_VALUE, 0.0);
    rampEnds(state,
             [&](double x) { return kst::core::FloatAutomationEventSequencerProcessor::valueAt(first, last, x); });
}
BENCHMARK(rampEndsValueAtYardstick);

void rampEndsFormulaYardstick(benchmark::State& state)
{
    rampEnds(state, [](double x) {
        const double t = formula(CURVE, x);
        return FIRST_VALUE * (1.0 - t) + LAST_VALUE * t;
    });
}
BENCHMARK(rampEndsFormulaYardstick);

} // namespace
