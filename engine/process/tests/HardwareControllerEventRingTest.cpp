// The hardware-controller event ring: order, the full ring that drops and counts, and two serialised writers
// against one reader.
#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include "engine/dsp/SpinLock.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

HardwareControllerEvent eventOf(std::int32_t writer, std::int64_t sequence)
{
    return {HardwareControllerEvent::ABSOLUTE_VALUE, writer, sequence, sequence * 1000, 0.5};
}

TEST(HardwareControllerEventRingTest, AFullRingDropsAndCountsNewEventsAndKeepsTheUnreadOnes)
{
    const auto ring = std::make_unique<HardwareControllerEventRing>();
    HardwareControllerEvent event{};
    EXPECT_FALSE(ring->read(event));
    for (std::int64_t sequence = 0; sequence < HardwareControllerEventRing::CAPACITY + 5; ++sequence) {
        EXPECT_EQ(ring->write(eventOf(1, sequence)), sequence < HardwareControllerEventRing::CAPACITY - 1) << sequence;
    }
    EXPECT_EQ(ring->getDroppedCount(), 6u);
    for (std::int64_t sequence = 0; sequence < HardwareControllerEventRing::CAPACITY - 1; ++sequence) {
        ASSERT_TRUE(ring->read(event));
        EXPECT_EQ(event.controlId, sequence);
        EXPECT_EQ(event.timeNs, sequence * 1000);
    }
    EXPECT_FALSE(ring->read(event));
    EXPECT_TRUE(ring->write(eventOf(1, 7)));
    ASSERT_TRUE(ring->read(event));
    EXPECT_EQ(event.controlId, 7);
}

// Two writers take the event lock around each write, as the front end's and the MIDI side's writers do; the
// reader never takes it.
TEST(HardwareControllerEventRingConcurrencyTest, EachEventArrivesOnceInItsWritersOrderOrIsCountedDropped)
{
    constexpr std::int64_t EVENTS_PER_WRITER = 50000;
    const auto ring = std::make_unique<HardwareControllerEventRing>();
    engine::SpinLock eventLock;
    std::atomic<int> writing{2};
    std::vector<std::thread> writers;
    for (std::int32_t writer = 0; writer < 2; ++writer) {
        writers.emplace_back([&, writer] {
            for (std::int64_t sequence = 0; sequence < EVENTS_PER_WRITER; ++sequence) {
                const std::lock_guard<engine::SpinLock> hold(eventLock);
                ring->write(eventOf(writer, sequence));
            }
            writing.fetch_sub(1);
        });
    }
    std::int64_t received[2] = {0, 0};
    std::int64_t next[2] = {0, 0};
    HardwareControllerEvent event{};
    bool ordered = true;
    for (;;) {
        const bool done = writing.load() == 0;
        while (ring->read(event)) {
            const auto writer = static_cast<std::size_t>(event.controllerId);
            ordered = ordered && writer < 2 && event.controlId >= next[writer] && event.timeNs == event.controlId * 1000;
            if (writer < 2) {
                next[writer] = event.controlId + 1;
                ++received[writer];
            }
        }
        if (done) {
            break;
        }
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(static_cast<std::uint64_t>(received[0] + received[1]) + ring->getDroppedCount(),
              static_cast<std::uint64_t>(2 * EVENTS_PER_WRITER));
}

} // namespace
} // namespace kst::engine_configuration::testing
