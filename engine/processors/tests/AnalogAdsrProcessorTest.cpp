#include "engine/processors/AnalogAdsrProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::int32_t MONO = 0;

struct Times {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.5f;
    float release = 0.0f;
};

/// One envelope in the harness: level per frame and the active changes as (absolute frame, value).
struct AdsrRun {
    Recording level;
    std::vector<std::pair<std::int64_t, bool>> active;
    std::size_t allocations = 0;
};

/// Gate changes at absolute frames, time inputs held constant; the constant attack input takes each new value of
/// attackChanges from the block that starts at its frame.
AdsrRun runAdsr(const TestSetup& setup, const Times& times, const std::vector<std::pair<std::uint64_t, bool>>& gate,
                std::uint64_t frames, const std::vector<std::pair<std::int64_t, float>>& attackChanges = {})
{
    ProcessorHarness harness(setup);
    const std::unique_ptr<Processor> adsr(ProcessorCreatorSingleton<AnalogAdsrProcessor>::instance().create(
        {0, {BOOL_STREAM, MONO, MONO, MONO, MONO}, {MONO, BOOL_STREAM}}));
    EventOutport& gateSource = harness.addEventSource(BOOL_STREAM);
    for (const auto& [frame, on] : gate) {
        harness.addEvent(gateSource, frame, BoolEvent{0, static_cast<std::uint8_t>(on ? 1 : 0)});
    }
    adsr->connectInport(0, &gateSource);
    AudioOutport& attack = harness.addConstantSource({times.attack});
    adsr->connectInport(1, &attack);
    adsr->connectInport(2, &harness.addConstantSource({times.decay}));
    adsr->connectInport(3, &harness.addConstantSource({times.sustain}));
    adsr->connectInport(4, &harness.addConstantSource({times.release}));
    adsr->refreshProcessFunc();
    AdsrRun result;
    const Recording& level = harness.record(*adsr->getOutport(0), 1);
    const auto& active = *static_cast<EventOutport&>(*adsr->getOutport(1)).getEvents<BoolEvent>();
    harness.run(frames, [&](const Context& context) {
        for (const auto& [frame, value] : attackChanges) {
            if (frame == context.samplePosition) {
                attack.getBuffer()->setConstant(value);
            }
        }
        {
            const AllocationCounter counter;
            adsr->getProcessFunc()(&context);
            result.allocations += counter.getCount();
        }
        for (std::uint32_t i = 0; i < active.getCount(); ++i) {
            if (active[i].time != CARRIED_VALUE_TIME) {
                result.active.emplace_back(context.samplePosition + (active[i].time >> 8), active[i].value != 0);
            }
        }
    });
    result.level = level;
    return result;
}

/// The per-step coefficient of a normalised time input.
double coefficient(double input, double rate)
{
    return std::exp(6.0 - 8.0 * input) / (rate * 0.25);
}

/// The level at the end of control step k (0-based).
float stepLevel(const AdsrRun& run, std::size_t step)
{
    return run.level.at(4 * step + 3);
}

const TestSetup AT_48K{48000.0, 64, 0};

TEST(AnalogAdsrProcessorTest, FactoryTypeName)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<AnalogAdsrProcessor>::instance().getTypeName(),
                 "N6engine19AnalogAdsrProcessorE");
}

TEST(AnalogAdsrProcessorTest, FirstAttackStepAt48k)
{
    const AdsrRun run = runAdsr(AT_48K, {}, {{0, true}}, 64);
    EXPECT_NEAR(coefficient(0.0, 48000.0), 0.0336, 1e-4);
    EXPECT_NEAR(stepLevel(run, 0), 0.0504, 1e-4);
    EXPECT_FLOAT_EQ(stepLevel(run, 0), static_cast<float>(1.5 * coefficient(0.0, 48000.0)));
    // Linear from the previous control value (0) to the new one.
    EXPECT_FLOAT_EQ(run.level.at(0), 0.25f * stepLevel(run, 0));
    EXPECT_FLOAT_EQ(run.level.at(1), 0.5f * stepLevel(run, 0));
}

TEST(AnalogAdsrProcessorTest, SustainSettlesAtItsSquare)
{
    forEachSetup([](const TestSetup& setup) {
        const AdsrRun run = runAdsr(setup, {0.0f, 0.2f, 0.5f, 0.0f}, {{0, true}}, 40000);
        EXPECT_NEAR(run.level.samples.back(), 0.25f, 1e-5);
        EXPECT_EQ(run.allocations, 0u);
    });
}

TEST(AnalogAdsrProcessorTest, SegmentsFollowOnePoleCurves)
{
    // Attack from 0 towards 1.5, then (gate off) release from the level reached towards 0.
    for (const float input : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(input);
        const std::size_t gateSteps = input == 0.0f ? 20 : 1000;
        const AdsrRun run = runAdsr(AT_48K, {input, input, 0.5f, input}, {{0, true}, {4 * gateSteps, false}},
                                    4 * 2 * gateSteps);
        const double k = coefficient(input, 48000.0);
        for (std::size_t step = 0; step < gateSteps; ++step) {
            const double expected = 1.5 * (1.0 - std::pow(1.0 - k, static_cast<double>(step + 1)));
            ASSERT_NEAR(stepLevel(run, step), expected, 1e-5 + 1e-4 * expected) << "attack step " << step;
        }
        const double released = stepLevel(run, gateSteps - 1);
        for (std::size_t step = gateSteps; step < 2 * gateSteps; ++step) {
            const double expected = released * std::pow(1.0 - k, static_cast<double>(step + 1 - gateSteps));
            ASSERT_NEAR(stepLevel(run, step), expected, 1e-6 + 1e-4 * expected) << "release step " << step;
        }
    }
}

// The coefficient of a constant input is kept from block to block; a new value must replace it at once.
TEST(AnalogAdsrProcessorTest, AConstantTimeInputThatChangesActsFromTheNextBlock)
{
    constexpr std::size_t CHANGE_STEP = 16;
    const AdsrRun run = runAdsr(AT_48K, {}, {{0, true}}, 4 * 2 * CHANGE_STEP, {{4 * CHANGE_STEP, 1.0f}});
    for (std::size_t step = 1; step < 2 * CHANGE_STEP; ++step) {
        const double k = coefficient(step < CHANGE_STEP ? 0.0 : 1.0, 48000.0);
        const double remaining = (1.5 - stepLevel(run, step)) / (1.5 - stepLevel(run, step - 1));
        ASSERT_NEAR(remaining, 1.0 - k, 1e-5) << "step " << step;
    }
}

TEST(AnalogAdsrProcessorTest, DecayTakesOverAfterTheLevelPassedOneAndFallsToSustain)
{
    const double rate = 48000.0;
    const AdsrRun run = runAdsr(AT_48K, {0.0f, 0.25f, 0.6f, 0.0f}, {{0, true}}, 8000);
    std::size_t over = 0;
    while (stepLevel(run, over) <= 1.0f) {
        ++over;
    }
    // The step after the level passed 1 still attacks; the one after it decays.
    EXPECT_GT(stepLevel(run, over + 1), stepLevel(run, over));
    const double sustain = 0.36;
    const double d = coefficient(0.25, rate);
    const double start = stepLevel(run, over + 1);
    for (std::size_t j = 1; j < 1500; ++j) {
        const double expected = sustain + (start - sustain) * std::pow(1.0 - d, static_cast<double>(j));
        ASSERT_NEAR(stepLevel(run, over + 1 + j), expected, 1e-4 * expected) << "decay step " << j;
    }
}

TEST(AnalogAdsrProcessorTest, GateChangesTakeEffectFromTheCurrentLevel)
{
    // Off while attacking: the release starts at once; on again while releasing: the attack resumes.
    const AdsrRun run = runAdsr(AT_48K, {0.3f, 0.0f, 0.5f, 0.3f}, {{0, true}, {400, false}, {800, true}}, 1200);
    EXPECT_LT(stepLevel(run, 100), stepLevel(run, 99));
    EXPECT_GT(stepLevel(run, 99), stepLevel(run, 98));
    EXPECT_GT(stepLevel(run, 200), stepLevel(run, 199));
    EXPECT_LT(stepLevel(run, 199), stepLevel(run, 198));
    EXPECT_GT(stepLevel(run, 199), 0.0f);
}

TEST(AnalogAdsrProcessorTest, ActiveTurnsOnWithTheGateAndOffBelowTheThreshold)
{
    forEachSetup([](const TestSetup& setup) {
        const AdsrRun run = runAdsr(setup, {}, {{0, true}, {1000, false}}, 6000);
        ASSERT_EQ(run.active.size(), 2u);
        EXPECT_EQ(run.active[0], (std::pair<std::int64_t, bool>{0, true}));
        // Off at the first step after the gate closed whose level is at most 1e-5.
        const std::int64_t off = run.active[1].first;
        EXPECT_FALSE(run.active[1].second);
        EXPECT_EQ(off % 4, 0);
        EXPECT_LE(run.level.at(static_cast<std::size_t>(off) + 3), 1e-5f);
        EXPECT_GT(run.level.at(static_cast<std::size_t>(off) - 1), 1e-5f);
    });
}

TEST(AnalogAdsrProcessorTest, AChangeAtABlocksFirstFrameActsInItsStepDespiteTheCarriedValue)
{
    // The gate opens at frame 0 of the second block, behind the carried "off" of the first, and closes
    // behind a carried "on" at frame 0 of the third.
    const AdsrRun run = runAdsr(AT_48K, {}, {{0, false}, {64, true}, {128, false}}, 192);
    EXPECT_EQ(stepLevel(run, 15), 0.0f);
    EXPECT_NEAR(stepLevel(run, 16), 0.0504, 1e-4);
    EXPECT_LT(stepLevel(run, 32), stepLevel(run, 31));
}

TEST(AnalogAdsrProcessorTest, APulseShorterThanAStepGivesOneStepOn)
{
    const AdsrRun run = runAdsr(AT_48K, {}, {{1, true}, {2, false}}, 64);
    EXPECT_NEAR(stepLevel(run, 0), 0.0504, 1e-4);
    EXPECT_LT(stepLevel(run, 1), stepLevel(run, 0));
}

TEST(AnalogAdsrProcessorTest, LevelIsIndependentOfBlockLengths)
{
    // Gate changes on step boundaries: a step reads only the gate events of the block that computes it.
    const std::vector<std::pair<std::uint64_t, bool>> gate{{0, true}, {1000, false}, {3000, true}, {3008, false}};
    const Times times{0.1f, 0.2f, 0.7f, 0.15f};
    const AdsrRun reference = runAdsr({48000.0, 64, 0}, times, gate, 12000);
    for (const TestSetup& setup : {TestSetup{48000.0, 205, 0}, TestSetup{48000.0, 256, 0},
                                   TestSetup{48000.0, 512, 7}, TestSetup{48000.0, 5, 3}}) {
        SCOPED_TRACE(setup.describe());
        const AdsrRun run = runAdsr(setup, times, gate, 12000);
        ASSERT_EQ(run.level.samples.size(), reference.level.samples.size());
        for (std::size_t i = 0; i < run.level.samples.size(); ++i) {
            ASSERT_EQ(run.level.samples[i], reference.level.samples[i]) << "frame " << i;
        }
        EXPECT_EQ(run.active, reference.active);
    }
}

TEST(AnalogAdsrProcessorTest, StopEndsAnActiveEnvelope)
{
    ProcessorHarness harness(AT_48K);
    const std::unique_ptr<Processor> adsr(ProcessorCreatorSingleton<AnalogAdsrProcessor>::instance().create(
        {0, {BOOL_STREAM, MONO, MONO, MONO, MONO}, {MONO, BOOL_STREAM}}));
    EventOutport& gate = harness.addEventSource(BOOL_STREAM);
    harness.addEvent(gate, 0, BoolEvent{0, 1});
    adsr->connectInport(0, &gate);
    adsr->refreshProcessFunc();
    harness.run(*adsr, 64);
    auto& envelope = static_cast<AnalogAdsrProcessor&>(*adsr);
    EXPECT_TRUE(envelope.isActive());
    adsr->stop();
    const auto& active = *static_cast<EventOutport&>(*adsr->getOutport(1)).getEvents<BoolEvent>();
    ASSERT_EQ(active.getCount(), 2u);
    EXPECT_EQ(active[1].time, 0);
    EXPECT_EQ(active[1].value, 0);
    EXPECT_FALSE(envelope.isActive());
    EXPECT_EQ(envelope.getLevel(), 0.0f);
}

} // namespace

} // namespace engine::tests
