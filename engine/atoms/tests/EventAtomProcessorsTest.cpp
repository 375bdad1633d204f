// The event atoms' processors against plain models of their rules in the test, one table per atom: the filter's
// ten comparisons with NaN, on decimal values and on note triggers; the repeater's repeats across blocks and its
// intervals that repeat nothing; the gate detector's hold; the counter's merge and wrap; the int event; the note
// triggers' gains. The audio thread allocates nothing.
#include "engine/atoms/EventAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/atoms/tests/EventRig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t BLOCK = 256;
constexpr double RATE = 48000.0;
constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t FLOATS = 9;
constexpr std::int32_t INTS = 13;
constexpr std::int32_t TRIGGERS = 14;
constexpr std::int32_t EVENTS = 8;
constexpr std::int32_t BOOL_VALUES = 26;

// ---- decimal event filter ----------------------------------------------------------------------------------

TEST(DecimalEventFilterTest, TenComparisonsOnDecimalsAndNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The model: each comparison as its name says, in double precision, the negations true for NaN.
    const std::function<bool(double, double)> model[10] = {
        [](double x, double v) { return x == v; },     [](double x, double v) { return x > v; },
        [](double x, double v) { return x < v; },      [](double x, double v) { return x >= v; },
        [](double x, double v) { return x <= v; },     [](double x, double v) { return x != v; },
        [](double x, double v) { return !(x > v); },   [](double x, double v) { return !(x < v); },
        [](double x, double v) { return !(x >= v); },  [](double x, double v) { return !(x <= v); },
    };
    const float inputs[] = {0.4f, 0.5f, 0.51f, nan};
    for (std::int32_t comparison = 0; comparison < 10; ++comparison) {
        SCOPED_TRACE(testing::Message() << "comparison " << comparison);
        EventRig<DecimalEventFilterAtomProcessor> rig({FLOATS}, {FLOATS});
        rig.processor->setComparison(comparison, 0.5);
        for (std::uint32_t k = 0; k < 4; ++k) {
            rig.events<engine::FloatEvent>(0).add({static_cast<std::int32_t>(k * 256 + 3), inputs[k]});
        }
        rig.run();
        std::vector<std::int32_t> passed;
        for (const engine::FloatEvent& event : rig.output<engine::FloatEvent>()) {
            passed.push_back(event.time);
        }
        std::vector<std::int32_t> expected;
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (model[comparison](inputs[k], 0.5)) {
                expected.push_back(static_cast<std::int32_t>(k * 256 + 3));
            }
        }
        EXPECT_EQ(passed, expected);
        EXPECT_EQ(rig.allocations, 0u);
    }
    DecimalEventFilterAtomProcessor alone({0, {FLOATS}, {FLOATS}});
    alone.setComparison(6, 0.5);
    EXPECT_TRUE(alone.compare(nan)) << "not_greater_than passes NaN";
    alone.setComparison(4, 0.5);
    EXPECT_FALSE(alone.compare(nan)) << "less_than_or_equal does not";
    alone.setComparison(10, 0.5);
    EXPECT_FALSE(alone.compare(0.5)) << "an unknown comparison passes nothing";
}

TEST(DecimalEventFilterTest, NoteTriggersPassAsOneWhenTheGateIsOn)
{
    EventRig<DecimalEventFilterAtomProcessor> rig({TRIGGERS}, {FLOATS});
    rig.processor->setComparison(0, 1.0);
    auto& triggers = rig.events<engine::NoteTriggerEvent>(0);
    triggers.add({0, 1, 60, 100, 0, 0});
    triggers.add({512, 0, 60, 0, 0, 0});
    triggers.add({768, 1, 62, 1, 0, 0});
    rig.run();
    const std::vector<engine::FloatEvent> out = rig.output<engine::FloatEvent>();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].time, 0);
    EXPECT_EQ(out[0].value, 1.0f);
    EXPECT_EQ(out[1].time, 768);
    EXPECT_EQ(out[1].value, 1.0f);
}

// ---- event repeater ----------------------------------------------------------------------------------------

/// The repeater's output times in frames for input events at the given frames, over frames frames in blocks.
std::vector<std::pair<std::int32_t, std::int32_t>> repeated(float interval, float duration,
                                                           const std::vector<std::pair<std::int32_t, std::int32_t>>& in,
                                                           std::uint32_t frames, std::size_t* allocations = nullptr)
{
    EventRig<EventRepeaterAtomProcessor> rig({INTS, AUDIO, AUDIO}, {INTS});
    rig.audio(1).setConstant(interval);
    rig.audio(2).setConstant(duration);
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (std::uint32_t start = 0; start < frames; start += BLOCK) {
        auto& events = rig.events<engine::IntEvent>(0);
        events.clear();
        for (const auto& [frame, value] : in) {
            if (frame >= static_cast<std::int32_t>(start) && frame < static_cast<std::int32_t>(start + BLOCK)) {
                events.add({(frame - static_cast<std::int32_t>(start)) * 256, value});
            }
        }
        rig.run();
        for (const engine::IntEvent& event : rig.output<engine::IntEvent>()) {
            out.emplace_back(static_cast<std::int32_t>(start) + (event.time >> 8), event.value);
        }
    }
    if (allocations != nullptr) {
        *allocations = rig.allocations;
    }
    return out;
}

TEST(EventRepeaterTest, RepeatsAtItsIntervalAcrossBlocksAndStartsOverOnANewEvent)
{
    using Out = std::vector<std::pair<std::int32_t, std::int32_t>>;
    std::size_t allocations = 1;
    EXPECT_EQ(repeated(0.25f, 1.0f, {{0, 7}}, 48000, &allocations), (Out{{0, 7}, {12000, 7}, {24000, 7}, {36000, 7}}));
    EXPECT_EQ(allocations, 0u);
    // A new event restarts the count from its own frame.
    EXPECT_EQ(repeated(0.25f, 1.0f, {{0, 1}, {20000, 2}}, 60000),
              (Out{{0, 1}, {12000, 1}, {20000, 2}, {32000, 2}, {44000, 2}, {56000, 2}}));
    // Two events of one frame: the second is taken at the next frame, unchanged, and its repeats count from
    // there.
    EXPECT_EQ(repeated(0.0001f, 0.0003f, {{5, 1}, {5, 2}}, 256), (Out{{5, 1}, {5, 2}, {10, 2}, {14, 2}}));
    // Intervals of 0, below 0 and NaN: period 1 and no repeats; an infinite duration repeats nothing either.
    for (const float interval : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(repeated(interval, 1.0f, {{3, 9}}, 512), (Out{{3, 9}})) << interval;
    }
    std::int32_t period = 0;
    std::int32_t count = 0;
    EventRepeaterAtomProcessor::schedule(RATE, std::numeric_limits<float>::quiet_NaN(), 1.0f, period, count);
    EXPECT_EQ(period, 1);
    EXPECT_EQ(count, 0);
    EventRepeaterAtomProcessor::schedule(RATE, 1e-3f, std::numeric_limits<float>::infinity(), period, count);
    EXPECT_EQ(period, 48);
    EXPECT_EQ(count, 0);
    EventRepeaterAtomProcessor::schedule(RATE, 1e-30f, 1e30f, period, count);
    EXPECT_EQ(period, 1);
    EXPECT_EQ(count, std::numeric_limits<std::int32_t>::max()) << "limited to int32";
}

TEST(EventRepeaterTest, StopForgetsTheRepeats)
{
    EventRig<EventRepeaterAtomProcessor> rig({INTS, AUDIO, AUDIO}, {INTS});
    rig.audio(1).setConstant(0.001f);
    rig.audio(2).setConstant(1.0f);
    rig.events<engine::IntEvent>(0).add({0, 4});
    rig.run();
    EXPECT_EQ(rig.output<engine::IntEvent>().size(), 6u) << "the event and repeats at 48, 96, … 240";
    EXPECT_GT(rig.processor->getRepeatsLeft(), 0);
    rig.processor->stop();
    rig.events<engine::IntEvent>(0).clear();
    rig.run();
    EXPECT_TRUE(rig.output<engine::IntEvent>().empty());
}

// ---- gate detector -----------------------------------------------------------------------------------------

TEST(GateDetectorTest, OpensAboveAndClosesAfterTheHoldBelow)
{
    EventRig<GateDetectorAtomProcessor> rig({AUDIO, AUDIO, AUDIO, AUDIO}, {BOOL_VALUES});
    EXPECT_EQ(rig.output<engine::BoolEvent>().size(), 1u) << "{0, false} from the start";
    rig.audio(1).setConstant(0.5f);
    rig.audio(2).setConstant(0.1f);
    rig.audio(3).setConstant(0.001f);
    // Frames: loud from 10 to 19, quiet from 20 to 39, between the thresholds from 40 to 99 (neither counts nor
    // re-arms), quiet again from 100; the model counts 48 quiet frames.
    const auto level = [](std::uint32_t frame) {
        return frame < 10 ? 0.0f : frame < 20 ? -0.8f : frame < 40 ? 0.05f : frame < 100 ? 0.3f : 0.0f;
    };
    engine::AudioBuffer& signal = rig.audio(0);
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        signal.getSamples()[frame] = level(frame);
    }
    signal.setStride(1);
    rig.run();
    bool open = false;
    std::int32_t hold = 0;
    std::vector<std::pair<std::int32_t, std::uint8_t>> expected{{INT_MIN, 0}};
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        const float x = std::fabs(level(frame));
        if (!open && x > 0.5f) {
            open = true;
            hold = 48;
            expected.emplace_back(frame * 256, 1);
        } else if (open && x > 0.5f) {
            hold = 48;
        } else if (open && x < 0.1f && hold-- <= 1) {
            open = false;
            expected.emplace_back(frame * 256, 0);
        }
    }
    std::vector<std::pair<std::int32_t, std::uint8_t>> got;
    for (const engine::BoolEvent& event : rig.output<engine::BoolEvent>()) {
        got.emplace_back(event.time, event.value);
    }
    EXPECT_EQ(got, expected);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].first, (100 + 47 - 20) * 256) << "the 48th quiet frame, the 20 before the middle included";
    EXPECT_FALSE(rig.processor->isOpen());
    EXPECT_EQ(rig.allocations, 0u);

    // The value carries over into the next block; a hold that is not finite is 0.
    signal.setConstant(0.0f);
    rig.run();
    ASSERT_EQ(rig.output<engine::BoolEvent>().size(), 1u);
    EXPECT_EQ(rig.output<engine::BoolEvent>()[0].time, engine::CARRIED_VALUE_TIME);
    EXPECT_EQ(rig.output<engine::BoolEvent>()[0].value, 0);
    EXPECT_EQ(GateDetectorAtomProcessor::holdFrames(RATE, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(GateDetectorAtomProcessor::holdFrames(RATE, -1e30f), INT_MIN);
}

// ---- int counter -------------------------------------------------------------------------------------------

TEST(IntCounterTest, SetsAndAddsInTimeOrderAndWrapsOnce)
{
    struct Case {
        std::vector<engine::IntEvent> sets;
        std::vector<engine::IntEvent> adds;
        std::vector<std::int32_t> values;
    };
    const Case cases[] = {
        {{}, {{0, 10}, {256, 10}}, {10, 4}},
        {{{0, 20}}, {}, {4}},
        // At equal times the add comes first: 3 + 5, then set to 2.
        {{{0, 3}, {512, 2}}, {{512, 5}}, {3, 8, 2}},
        {{{0, 40}}, {{256, -50}}, {24, -26}},
        // Sums wrap as two's complement, and the wrap by 16 stays one step.
        {{{0, INT_MAX}}, {{256, 1}}, {INT_MAX - 16, INT_MAX - 31}},
        {{{0, 10}}, {{256, INT_MAX}}, {10, INT_MIN + 9}},
    };
    for (const Case& c : cases) {
        EventRig<IntCounterProcessor> rig({INTS, INTS}, {INTS});
        for (const engine::IntEvent& event : c.sets) {
            rig.events<engine::IntEvent>(0).add(event);
        }
        for (const engine::IntEvent& event : c.adds) {
            rig.events<engine::IntEvent>(1).add(event);
        }
        rig.run();
        std::vector<std::int32_t> values;
        for (const engine::IntEvent& event : rig.output<engine::IntEvent>()) {
            values.push_back(event.value);
        }
        EXPECT_EQ(values, c.values);
    }
}

// ---- int event and note to decimal -------------------------------------------------------------------------

TEST(IntEventTest, EveryEventBecomesTheValueAtItsTime)
{
    EventRig<IntEventProcessor> rig({EVENTS}, {INTS});
    rig.processor->setEventValue(-7);
    auto& events = rig.events<engine::Event>(0);
    events.add({3});
    events.add({700});
    rig.run();
    std::vector<std::pair<std::int32_t, std::int32_t>> got;
    for (const engine::IntEvent& event : rig.output<engine::IntEvent>()) {
        got.emplace_back(event.time, event.value);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, -7}, {700, -7}}));
    engine::Arguments arguments;
    arguments.addInt32(42);
    rig.processor->handleMessage(IntEventProcessor::EVENT_VALUE_MESSAGE, &arguments);
    rig.run();
    EXPECT_EQ(rig.output<engine::IntEvent>()[1].value, 42);
}

TEST(NoteEventToDecimalEventTest, VelocitiesBecomeGainsOverTheRange)
{
    EventRig<NoteEventToDecimalEventAtomProcessor> rig({TRIGGERS, AUDIO}, {FLOATS, FLOATS});
    // 24 dB at the first frames, 12 dB from frame 4 on.
    engine::AudioBuffer& range = rig.audio(1);
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        range.getSamples()[frame] = frame < 4 ? 24.0f : 12.0f;
    }
    range.setStride(1);
    auto& triggers = rig.events<engine::NoteTriggerEvent>(0);
    triggers.add({0, 1, 60, 127, 0, 0});
    triggers.add({256, 1, 61, 64, 0, 0});
    triggers.add({300, 0, 60, 64, 0, 0});
    triggers.add({1024, 1, 62, 1, 0, 0});
    rig.run();
    const std::vector<engine::FloatEvent> gains = rig.output<engine::FloatEvent>(0);
    const std::vector<engine::FloatEvent> ones = rig.output<engine::FloatEvent>(1);
    ASSERT_EQ(gains.size(), 3u);
    ASSERT_EQ(ones.size(), 3u);
    const auto model = [](double velocity, double decibels) {
        return std::pow(10.0, (velocity / 127.0 - 1.0) * decibels / 20.0);
    };
    EXPECT_EQ(gains[0].value, 1.0f);
    EXPECT_NEAR(gains[1].value, 0.254, 5e-4);
    EXPECT_NEAR(gains[1].value, model(64, 24), 1e-6);
    EXPECT_EQ(gains[2].time, 1024);
    EXPECT_NEAR(gains[2].value, model(1, 12), 1e-6);
    for (const engine::FloatEvent& one : ones) {
        EXPECT_EQ(one.value, 1.0f);
    }
    EXPECT_EQ(rig.allocations, 0u);
}

} // namespace
} // namespace kst::common_atoms
