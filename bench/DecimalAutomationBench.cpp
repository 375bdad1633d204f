// Decimal automation beside yardsticks in the same run:
// - shapeCurve on 4,096 random (curve, fraction) pairs against evaluating the curve's power formula directly for
//   the same pairs (goal: the formula takes at least 5× as long);
// - a 1,024-frame block of a decimal sequencer inside a curved segment of 64 beats that a loop repeats, at a tempo
//   that makes an eighth of a beat 64 samples (16 ramps a block), against a plain loop that computes valueAt at the
//   same 16 ramp ends (goal: the block takes at most 2× as long as the loop), and against one that evaluates the
//   power formula there instead.
// Compare the benchmarks' real times in one run, or read the paired cases' "ratio" counter: the same two goals with
// both sides timed in turns inside one benchmark (bench/PairedRatio.h).
#include "engine/sequencer/tests/SequencerRig.h"

#include "engine/sequencer/AutomationCurves.h"
#include "engine/sequencer/FloatAutomationEventSequencerProcessor.h"

#include "engine/model/core/DecimalValueEvent.h"

#include "engine/graph/Context.h"

#include "bench/PairedRatio.h"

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

/// The sum of shape(curve, x) over the pairs, one call a pass over them.
template <typename Shape>
struct ShapedPairs {
    explicit ShapedPairs(Shape shapeOf) : shape(shapeOf) {}
    void operator()() const
    {
        double sum = 0.0;
        for (const Pair& pair : pairs) {
            sum += shape(pair.curve, pair.x);
        }
        benchmark::DoNotOptimize(sum);
    }
    std::vector<Pair> pairs = randomPairs();
    Shape shape;
};

auto byTable()
{
    kst::core::fillAutomationCurveTable();
    return ShapedPairs([](double curve, double x) { return kst::core::shapeCurve(curve, x); });
}

auto byFormula()
{
    return ShapedPairs([](double curve, double x) { return formula(curve, x); });
}

void shapeCurveTable(benchmark::State& state)
{
    bench::measureAlone(state, byTable());
}
BENCHMARK(shapeCurveTable);

void shapeCurveFormulaYardstick(benchmark::State& state)
{
    bench::measureAlone(state, byFormula());
}
BENCHMARK(shapeCurveFormulaYardstick);

/// The sequencer started inside the segment; each call plays one block on from where the last ended, wrapping at
/// the loop's end.
class CurvedSegmentBlock {
public:
    CurvedSegmentBlock() : mTable(FRAMES + 1), mTempo(FRAMES, BPM)
    {
        auto& first = mRig.point<kst::core::DecimalValueEvent>("decimal_value_event", 0.0);
        first.setValue(FIRST_VALUE);
        first.setCurvature(CURVE);
        mRig.point<kst::core::DecimalValueEvent>("decimal_value_event", SEGMENT_BEATS).setValue(LAST_VALUE);
        mRig.loop(0.0, SEGMENT_BEATS, true);
        mSequencer = &mRig.build();
        for (std::uint32_t sample = 0; sample <= FRAMES; ++sample) {
            mTable[sample] = engine::BeatTime::fromRaw(sample * BEAT_PER_SAMPLE);
        }
        mContext = kst::sequencer_test::songContext(mTable);
        mContext.tempo = mTempo.data();
        mProcess = mSequencer->getProcessFunc();
        mRig.inputs().add(mRig.clipEvent({0, kst::core::EventSequencerProcessor::LAUNCH_CLIP, 1.0, true}));
        mProcess(&mContext);
        mRig.inputs().clear();
    }
    void operator()()
    {
        mProcess(&mContext);
        benchmark::DoNotOptimize(mSequencer->getOutput().getCount());
    }
    std::uint32_t records() const { return mSequencer->getOutput().getCount(); }

private:
    kst::sequencer_test::SequencerRig<kst::core::FloatAutomationEventSequencerProcessor> mRig{
        "float_automation_event_timeline"};
    kst::core::FloatAutomationEventSequencerProcessor* mSequencer = nullptr;
    std::vector<engine::BeatTime> mTable;
    std::vector<double> mTempo;
    engine::Context mContext;
    engine::ProcessableAndProcessFunc mProcess{};
};

void curvedSegmentBlock(benchmark::State& state)
{
    CurvedSegmentBlock block;
    bench::measureAlone(state, block);
    state.counters["records"] = block.records();
}
BENCHMARK(curvedSegmentBlock);

/// The segment's value at the block's 16 ramp ends, each from valueAt (fraction), one block a call.
template <typename ValueAt>
struct RampEnds {
    explicit RampEnds(ValueAt valueAtOf) : valueAt(valueAtOf) {}
    void operator()()
    {
        for (float& target : targets) {
            position += EIGHTH;
            position = position >= 1.0 ? position - 1.0 : position;
            target = static_cast<float>(valueAt(position));
        }
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    static constexpr double EIGHTH = 0.125 / SEGMENT_BEATS;
    double position = 1.0 / SEGMENT_BEATS;
    std::vector<float> targets = std::vector<float>(FRAMES / RAMP);
    ValueAt valueAt;
};

/// The segment's points as the sequencer's valueAt reads them.
struct SegmentPoints {
    SegmentPoints() { kst::core::fillAutomationCurveTable(); }
    double operator()(double x) const
    {
        return kst::core::FloatAutomationEventSequencerProcessor::valueAt(first, last, x);
    }
    kst::core::DecimalValueEventNode first{nullptr, engine::BeatTime(), FIRST_VALUE, CURVE};
    kst::core::DecimalValueEventNode last{nullptr, engine::BeatTime::fromBeats(SEGMENT_BEATS), LAST_VALUE, 0.0};
};

void rampEndsValueAtYardstick(benchmark::State& state)
{
    const SegmentPoints points;
    bench::measureAlone(state, RampEnds([&points](double x) { return points(x); }));
}
BENCHMARK(rampEndsValueAtYardstick);

void rampEndsFormulaYardstick(benchmark::State& state)
{
    bench::measureAlone(state, RampEnds([](double x) {
        const double t = formula(CURVE, x);
        return FIRST_VALUE * (1.0 - t) + LAST_VALUE * t;
    }));
}
BENCHMARK(rampEndsFormulaYardstick);

// Each goal again as one benchmark timing its two sides in turns, built as the separate cases above build them:
// counter "ratio" is the subject over its yardstick.
// A pass over the pairs is long enough alone (15–100 µs), but after each formula batch the table's first passes
// pay to bring its rows back into the caches, which the formula's side, with no table, never does: with one pass a
// batch the table's side took ≈ 35 µs a pass instead of ≈ 17 µs (the ratio ≈ 4.3 instead of ≈ 5.7), with eight
// still ≈ 10 % more than its separate case. Thirty-two passes a batch (a pair of ≈ 3.5 ms) bring it within a few
// per cent of that case.
constexpr int SHAPE_BATCH_CALLS = 32;
/// About 16 × 0.2 µs and 16 × 0.1 µs: a pair of a few microseconds.
constexpr int BLOCK_BATCH_CALLS = 16;

void pairedShapeCurve(benchmark::State& state)
{
    // Formula over table: the goal is a ratio of at least 5.
    bench::measurePaired(state, SHAPE_BATCH_CALLS, byFormula(), byTable());
}
BENCHMARK(pairedShapeCurve);

void pairedCurvedSegmentBlock(benchmark::State& state)
{
    CurvedSegmentBlock block;
    const SegmentPoints points;
    bench::measurePaired(state, BLOCK_BATCH_CALLS, block, RampEnds([&points](double x) { return points(x); }));
    state.counters["records"] = block.records();
}
BENCHMARK(pairedCurvedSegmentBlock);

} // namespace
