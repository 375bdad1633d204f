// The hardware-controller event ring: order and the full ring that drops and counts; the two rings' writers: where
// each writes with and without a project and while rendering offline, the front end's and the MIDI side's writer
// against the project's reader, and a project ring cleared while a writer writes.
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"
#include "engine/process/tests/HardwareControllerEventsDrain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

// The time is derived from the sequence number, so a reader can tell a record mixed from two
// writes: sequence 7 must come with time 7000.
HardwareControllerEvent eventOf(std::int32_t writer, std::int64_t sequence)
{
    return {HardwareControllerEvent::ABSOLUTE_VALUE, writer, sequence, sequence * 1000, 0.5};
}

TEST(HardwareControllerEventRingTest, AFullRingDropsAndCountsNewEventsAndKeepsTheUnreadOnes)
{
    const auto ring = std::make_unique<HardwareControllerEventRing>();
    HardwareControllerEvent event{};
    EXPECT_FALSE(ring->read(event));
    // The ring holds CAPACITY - 1 unread events, so the writes from sequence CAPACITY - 1 on must
    // fail.
    for (std::int64_t sequence = 0; sequence < HardwareControllerEventRing::CAPACITY + 5; ++sequence) {
        EXPECT_EQ(ring->write(eventOf(1, sequence)), sequence < HardwareControllerEventRing::CAPACITY - 1) << sequence;
    }
    // CAPACITY + 5 attempts less CAPACITY - 1 stored leaves 6 dropped.
    EXPECT_EQ(ring->getDroppedCount(), 6u);
    // The oldest events survive: a full ring refuses the new event instead of overwriting an
    // unread one.
    for (std::int64_t sequence = 0; sequence < HardwareControllerEventRing::CAPACITY - 1; ++sequence) {
        ASSERT_TRUE(ring->read(event));
        EXPECT_EQ(event.controlId, sequence);
        EXPECT_EQ(event.timeNs, sequence * 1000);
    }
    EXPECT_FALSE(ring->read(event));
    // Refusing is not a lasting state: once the reader has made room, the next write succeeds.
    EXPECT_TRUE(ring->write(eventOf(1, 7)));
    ASSERT_TRUE(ring->read(event));
    EXPECT_EQ(event.controlId, 7);
}

TEST(HardwareControllerEventRingsTest, EachWriterReachesItsRingsUnlessRenderingOffline)
{
    struct Case {
        const char* name;
        bool project;
        bool offline;
        bool fromMidi;
        std::size_t toConfiguration;
        std::size_t toProject;
    };
    // The MIDI side writes to the configuration's ring with or without a project, the front end
    // never does. Both write to the project's ring when one is set, and rendering offline stops
    // both.
    const Case cases[] = {
        {"front end, no project", false, false, false, 0, 0},
        {"MIDI, no project", false, false, true, 1, 0},
        {"front end, project", true, false, false, 0, 1},
        {"MIDI, project", true, false, true, 1, 1},
        {"front end, offline", true, true, false, 0, 0},
        {"MIDI, offline", true, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rings = std::make_unique<HardwareControllerEventRings>();
        const auto project = std::make_unique<HardwareControllerEventRing>();
        // The project's ring exists in every case and is drained below even when it was not set,
        // so a write to it without a project would be noticed.
        rings->setProjectRing(c.project ? project.get() : nullptr);
        rings->setRenderingOffline(c.offline);
        const HardwareControllerEvent event = eventOf(3, 9);
        if (c.fromMidi) {
            rings->writeFromMidi(event);
        } else {
            rings->writeFromApplication(event);
        }
        const std::vector<HardwareControllerEvent> configurationEvents = drain(rings->getConfigurationRing());
        const std::vector<HardwareControllerEvent> projectEvents = drain(*project);
        EXPECT_EQ(configurationEvents.size(), c.toConfiguration);
        ASSERT_EQ(projectEvents.size(), c.toProject);
        for (const HardwareControllerEvent& written : projectEvents) {
            // Compares the whole record, so a field that was lost or changed on the way fails
            // here, whichever it is.
            EXPECT_EQ(std::memcmp(&written, &event, sizeof event), 0);
        }
    }
}

TEST(HardwareControllerEventRingsTest, TheProcessesRingsAreTheLatestSetUntilTheyGo)
{
    {
        HardwareControllerEventRings rings;
        HardwareControllerEventRings::setCurrent(&rings);
        {
            // This object was never made current, so its destructor must leave the pointer to
            // rings as it is.
            HardwareControllerEventRings other;
        }
        EXPECT_EQ(HardwareControllerEventRings::getCurrent(), &rings) << "other rings going leave the process's";
    }
    // The destructor of the current rings clears the pointer, so getCurrent() does not return a
    // destroyed object.
    EXPECT_EQ(HardwareControllerEventRings::getCurrent(), nullptr);
}

/// Reads ring until stop is set and the ring is empty; per writer (the controller id) the events must come in
/// order, each once. Returns the events read per writer.
std::vector<std::int64_t> readInOrder(HardwareControllerEventRing& ring, const std::atomic<bool>& stop, bool& ordered)
{
    std::vector<std::int64_t> received(2, 0);
    // The lowest sequence number still acceptable from each writer. Dropped events may leave gaps,
    // but a repeated or older event falls below it.
    std::vector<std::int64_t> next(2, 0);
    HardwareControllerEvent event{};
    for (;;) {
        // Stop is read before the ring is drained. Read afterwards, it could be set just after a
        // last event was written that this pass had missed, and the function would return without
        // it.
        const bool done = stop.load();
        while (ring.read(event)) {
            const auto writer = static_cast<std::size_t>(event.controllerId);
            // The check of writer comes before next[writer] because && stops there; a negative
            // controller id turns into a huge index and fails the same check.
            ordered = ordered && writer < 2 && event.controlId >= next[writer] && event.timeNs == event.controlId * 1000;
            if (writer < 2) {
                next[writer] = event.controlId + 1;
                ++received[writer];
            }
        }
        if (done) {
            return received;
        }
    }
}

// The front end's writer and the MIDI side's writer against the project's reader, which takes no lock; the MIDI
// side's events also reach the configuration's ring, read meanwhile by the tick.
TEST(HardwareControllerEventRingsConcurrencyTest, EachEventArrivesOnceInItsWritersOrderOrIsCountedDropped)
{
    // Enough events that a reader may fall behind and the ring may fill; the counts below
    // therefore allow for drops.
    constexpr std::int64_t EVENTS_PER_WRITER = 50000;
    constexpr std::int32_t FRONT_END = 0;
    constexpr std::int32_t MIDI = 1;
    const auto rings = std::make_unique<HardwareControllerEventRings>();
    const auto project = std::make_unique<HardwareControllerEventRing>();
    rings->setProjectRing(project.get());
    std::atomic<bool> written{false};
    // Counts the writers still running, so that stop is set by the last one and not by the first
    // to finish.
    std::atomic<int> writing{2};
    std::vector<std::thread> threads;
    for (const std::int32_t writer : {FRONT_END, MIDI}) {
        threads.emplace_back([&, writer] {
            for (std::int64_t sequence = 0; sequence < EVENTS_PER_WRITER; ++sequence) {
                if (writer == MIDI) {
                    rings->writeFromMidi(eventOf(writer, sequence));
                } else {
                    rings->writeFromApplication(eventOf(writer, sequence));
                }
            }
            // fetch_sub returns the value before the subtraction, so the writer that gets 1 is the
            // last.
            if (writing.fetch_sub(1) == 1) {
                written.store(true);
            }
        });
    }
    bool configurationOrdered = true;
    std::vector<std::int64_t> configurationReceived;
    // Each ring has one reader: this thread takes the configuration's, the test's own thread the
    // project's. The results it stores here may be looked at only after the join.
    threads.emplace_back([&] { configurationReceived = readInOrder(rings->getConfigurationRing(), written, configurationOrdered); });
    bool projectOrdered = true;
    const std::vector<std::int64_t> projectReceived = readInOrder(*project, written, projectOrdered);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(projectOrdered);
    // Nothing vanishes unnoticed: the events read and those counted as dropped must add up to the
    // 100,000 written.
    EXPECT_EQ(static_cast<std::uint64_t>(projectReceived[FRONT_END] + projectReceived[MIDI]) + project->getDroppedCount(),
              static_cast<std::uint64_t>(2 * EVENTS_PER_WRITER));
    EXPECT_TRUE(configurationOrdered);
    // The front end's events go to the project alone, so the configuration's ring must hold none
    // of them.
    EXPECT_EQ(configurationReceived[FRONT_END], 0);
    EXPECT_EQ(static_cast<std::uint64_t>(configurationReceived[MIDI]) + rings->getConfigurationRing().getDroppedCount(),
              static_cast<std::uint64_t>(EVENTS_PER_WRITER));
}

// Once clearing returns, no writer may still be writing into the ring: its document node may go right after.
TEST(HardwareControllerEventRingsConcurrencyTest, AClearedProjectRingGetsNothingMore)
{
    const auto rings = std::make_unique<HardwareControllerEventRings>();
    const auto project = std::make_unique<HardwareControllerEventRing>();
    rings->setProjectRing(project.get());
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> attempts{0};
    std::thread writer([&] {
        for (std::int64_t sequence = 0; !stop.load(); ++sequence) {
            rings->writeFromApplication(eventOf(0, sequence));
            // Stored after the write has returned, so a rising count shows that the writer keeps
            // calling, whether or not a ring is set.
            attempts.store(sequence + 1);
        }
    });
    HardwareControllerEvent event{};
    std::int64_t seen = 0;
    // Clearing has to meet a writer in full swing; a hundred events read prove that it has
    // started.
    while (seen < 100) {
        seen += project->read(event) ? 1 : 0;
    }
    rings->setProjectRing(nullptr);
    // What was written before the clearing is legitimate and is taken out, so that any event found
    // later must have come after it.
    drain(*project);
    const std::uint64_t dropped = project->getDroppedCount();
    const std::int64_t attemptsWhenCleared = attempts.load();
    // Waits for a thousand more calls, so the writer has really tried to write with the ring
    // cleared before it is stopped.
    while (attempts.load() < attemptsWhenCleared + 1000) {
    }
    stop.store(true);
    writer.join();
    EXPECT_TRUE(drain(*project).empty());
    // A write into the ring either stores an event or raises this count. Checking both rules out a
    // late write that met a full ring.
    EXPECT_EQ(project->getDroppedCount(), dropped);
}

} // namespace
} // namespace kst::engine_configuration::testing
