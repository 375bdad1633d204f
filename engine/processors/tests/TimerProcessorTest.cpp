/*
 * Checks a timer that turns a pitch signal into a stream of events, one per period of the pitch.
 * Apart from the type name check, the tests go through eventTimes, which builds a new timer in a
 * harness, runs it block by block and gathers the event times on one time line for the whole run.
 * The tests then compare these lists with computed times, or with a second run fed differently.
 * Times are in 1/256 frame throughout, so a frame number is shifted left by 8 before it is
 * compared.
 */
#include "engine/processors/TimerProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace engine::tests {

namespace {

// The port code the timer's outport is created with; its events are read back as Event records.
constexpr std::int32_t EVENT_STREAM = 8;

/// Event times of a timer fed the pitch, in 1/256 frame from the first frame.
std::vector<std::int64_t> eventTimes(const TestSetup& setup, const std::vector<float>& pitch, bool constant,
                                     std::uint64_t frames, std::size_t* allocations = nullptr)
{
    // A constant pitch needs a single value in the vector, otherwise it holds one value per frame.
    ProcessorHarness harness(setup);
    const std::unique_ptr<Processor> timer(
        ProcessorCreatorSingleton<TimerProcessor>::instance().create({0, {0}, {EVENT_STREAM}}));
    timer->connectInport(0, constant ? &harness.addConstantSource(pitch) : &harness.addAudioSource(1, pitch));
    timer->refreshProcessFunc();
    const auto& events = *static_cast<EventOutport&>(*timer->getOutport(0)).getEvents<Event>();
    std::vector<std::int64_t> times;
    std::size_t timerAllocations = 0;
    harness.run(frames, [&](const Context& context) {
        {
            // The counter's scope holds the process call alone, as the push_back below may
            // allocate too.
            const AllocationCounter counter;
            timer->getProcessFunc()(&context);
            timerAllocations += counter.getCount();
        }
        for (std::uint32_t i = 0; i < events.getCount(); ++i) {
            // An event's time counts from its block's start. Time 300 in the block at frame 512
            // becomes 512 * 256 + 300 = 131372.
            times.push_back((context.samplePosition << 8) + events[i].time);
        }
    });
    if (allocations != nullptr) {
        *allocations = timerAllocations;
    }
    return times;
}

TEST(TimerProcessorTest, FactoryTypeName)
{
    // The name as the Itanium C++ ABI mangles it, each part preceded by its length. Renaming the
    // class or its namespace changes it.
    EXPECT_STREQ(ProcessorCreatorSingleton<TimerProcessor>::instance().getTypeName(), "N6engine14TimerProcessorE");
}

TEST(TimerProcessorTest, A440FromTimeZero)
{
    // Pitch 69 is 440 Hz, a period of 48000 / 440 * 256 = 27927.27 units. The third event, at
    // 55854.55, shows that times are cut down, not rounded. The fifth lies at frame 436.4 and a
    // sixth would lie at 545.5, past the 512 frames.
    const std::vector<std::int64_t> times = eventTimes({48000.0, 512, 0}, {69.0f}, true, 512);
    ASSERT_EQ(times.size(), 5u);
    EXPECT_EQ(times[0], 0);
    EXPECT_EQ(times[1], 27927);
    EXPECT_EQ(times[2], 55854);
}

TEST(TimerProcessorTest, ConstantAndPerFramePitchAgree)
{
    forEachSetup([](const TestSetup& setup) {
        const std::uint64_t frames = 100 * std::uint64_t{setup.blockFrames};
        // At pitch 69 the two ways must agree exactly, with no tolerance.
        EXPECT_EQ(eventTimes(setup, {69.0f}, true, frames),
                  eventTimes(setup, std::vector<float>(frames, 69.0f), false, frames));
        // Elsewhere the two accumulators round differently, by far less than a period.
        for (int pitch = 0; pitch < 128; pitch += 3) {
            SCOPED_TRACE(pitch);
            const auto p = static_cast<float>(pitch);
            const std::vector<std::int64_t> constant = eventTimes(setup, {p}, true, frames);
            const std::vector<std::int64_t> perFrame = eventTimes(setup, std::vector<float>(frames, p), false, frames);
            const double period = setup.sampleRate / (440.0 * std::exp2((pitch - 69) / 12.0)) * 256.0;
            ASSERT_EQ(constant.size(), perFrame.size());
            for (std::size_t i = 0; i < constant.size(); ++i) {
                // The slack is a thousandth of a period plus one unit: about 29 units, or 0.11
                // frame, for pitch 69 at 48000 Hz.
                ASSERT_NEAR(static_cast<double>(constant[i]), static_cast<double>(perFrame[i]), 1e-3 * period + 1.0)
                    << "event " << i;
            }
        }
    });
}

// Pitch 200 is about 850 kHz, a period of some 0.06 frame at 48000 Hz. The timer then gives one
// event at the very start of each frame.
TEST(TimerProcessorTest, AtMostOneEventPerFrameWithoutAllocating)
{
    forEachSetup([](const TestSetup& setup) {
        for (const bool constant : {true, false}) {
            const std::uint64_t frames = 3 * std::uint64_t{setup.blockFrames};
            std::size_t allocations = 0;
            const std::vector<std::int64_t> times =
                eventTimes(setup, constant ? std::vector<float>{200.0f} : std::vector<float>(frames, 200.0f), constant,
                           frames, &allocations);
            ASSERT_EQ(times.size(), frames);
            for (std::size_t i = 0; i < times.size(); ++i) {
                ASSERT_EQ(times[i], static_cast<std::int64_t>(i) << 8);
            }
            EXPECT_EQ(allocations, 0u);
        }
    });
}

// At 48000 Hz pitch 81 has a period of 54.55 frames. Event 19 falls at frame 1036.4 in the steady
// run and at 1536.4 in the paused one, since the phase stands still for the 500 NaN frames.
TEST(TimerProcessorTest, ANonFinitePitchGivesNoEventAndKeepsThePhase)
{
    forEachSetup([](const TestSetup& setup) {
        constexpr std::uint64_t PAUSE = 1000;
        constexpr std::uint64_t GAP = 500;
        std::vector<float> pitch(3000, 81.0f);
        std::fill(pitch.begin() + PAUSE, pitch.begin() + PAUSE + GAP, std::numeric_limits<float>::quiet_NaN());
        const std::vector<std::int64_t> paused = eventTimes(setup, pitch, false, 3000);
        const std::vector<std::int64_t> steady = eventTimes(setup, std::vector<float>(3000, 81.0f), false, 3000);
        std::size_t i = 0;
        for (; i < paused.size() && paused[i] < static_cast<std::int64_t>(PAUSE << 8); ++i) {
            ASSERT_EQ(paused[i], steady[i]);
        }
        // The index runs on from the first loop: with no event in the gap, event i of both runs is
        // the same period.
        for (; i < paused.size(); ++i) {
            ASSERT_GE(paused[i], static_cast<std::int64_t>((PAUSE + GAP) << 8));
            ASSERT_NEAR(paused[i], steady[i] + static_cast<std::int64_t>(GAP << 8), 2) << "event " << i;
        }
        EXPECT_TRUE(eventTimes(setup, {std::numeric_limits<float>::infinity()}, true, 1000).empty());
    });
}

} // namespace

} // namespace engine::tests
