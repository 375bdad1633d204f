/*
 * Checks two tools that processor tests build on: the harness that runs blocks and the counter of
 * heap allocations. The first test sends a ramp and one timed event through each setup; inside the
 * block callback it compares the context with a position it adds up itself, and after the run it
 * checks the total, the event's frame and the recorded ramp. The second makes allocations of three
 * kinds and compares the counted calls and bytes with what was requested.
 */
#include "engine/dsp/tests/ProcessorHarness.h"

#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace engine::tests {

namespace {

TEST(ProcessorHarnessTest, BlocksCoverTheRunUnderTheEnginesControlWordAndFeedTheSources)
{
    forEachSetup([](const TestSetup& setup) {
        ProcessorHarness harness(setup);
        ASSERT_NE(Engine::getCurrent(), nullptr);
        EXPECT_EQ(Engine::getCurrent()->getInternalBlockSize(), static_cast<std::int32_t>(setup.blockFrames));
        EXPECT_EQ(Engine::getCurrent()->getContext().sampleRate, setup.sampleRate);
        // Each sample equals its frame index, so a recorded value tells which frame it came from;
        // 3000 samples outlast the 2000-frame run.
        std::vector<float> ramp(3000);
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            ramp[i] = static_cast<float>(i);
        }
        AudioOutport& audio = harness.addAudioSource(1, ramp);
        EventOutport& values = harness.addEventSource(26);
        harness.addEvent(values, 1234, BoolEvent{0, 1});
        const Recording& recording = harness.record(audio, 1);
        std::uint64_t expectedPosition = 0;
        std::int64_t eventFrame = -1;
        harness.run(2000, [&](const Context& context) {
            EXPECT_EQ(static_cast<std::uint64_t>(context.samplePosition), expectedPosition);
            EXPECT_GE(context.blockFrames, 1u);
            EXPECT_LE(context.blockFrames, setup.blockFrames);
            EXPECT_EQ(FloatControlWord::get() & FloatControlWord::FLUSH_TO_ZERO, FloatControlWord::FLUSH_TO_ZERO);
            const EventBufferBase& events = *values.getBuffer();
            if (events.hasValueChange()) {
                // The time's bits above the low 8 are the frame within the block: with whole
                // 512-frame blocks, frame 1234 is offset 210 of the block at 1024.
                eventFrame = context.samplePosition + (events.getTime(events.getCount() - 1u) >> 8);
            }
            expectedPosition += context.blockFrames;
        });
        EXPECT_EQ(harness.getPosition(), 2000u);
        EXPECT_EQ(eventFrame, 1234);
        ASSERT_EQ(recording.getFrames(), 2000u);
        EXPECT_EQ(recording.at(1999), 1999.0f);
    });
}

TEST(AllocationCounterTest, CountsOperatorNewAndTheCAllocationCalls)
{
    const AllocationCounter counter;
    // Through volatile pointers: the compiler may drop an allocation whose block nobody uses.
    int* volatile number = new int(1);
    delete number;
    EXPECT_EQ(counter.getCount(), 1u);
    if (!AllocationCounter::COUNTS_C_ALLOCATION) {
        GTEST_SKIP() << "a sanitizer owns the C allocation calls";
    }
    void* volatile block = std::malloc(24);
    std::free(block);
    void* aligned = nullptr;
    ASSERT_EQ(posix_memalign(&aligned, 64, 100), 0);
    std::free(aligned);
    EXPECT_EQ(counter.getCount(), 3u);
    // Requested sizes count, without alignment padding, and frees take nothing back: with a 4-byte
    // int, 4 + 24 + 100 = 128.
    EXPECT_EQ(counter.getBytes(), sizeof(int) + 24 + 100);
}

} // namespace

} // namespace engine::tests
