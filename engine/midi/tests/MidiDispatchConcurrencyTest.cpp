/*
 * Two threads feed 3000 sequences each into one MIDI input, one through the simulated service and
 * one by calling the provider directly, while two more threads each drain one of the rings behind
 * that input. A sequence puts one clock and one note record into the rings, both stamped with a
 * time that names the producer and its sequence. The readers check from that stamp alone that
 * nothing is lost, repeated or reordered within a producer. Shared atomic counters hold the
 * producers back when the slower reader falls behind.
 */
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/NoteInputRing.h"
#include "platform/coremidi/SimulatedMidiService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::SimulatedMidiService;

constexpr std::int64_t COUNT = 3000;
// The note input is created for this slot and the note reader drains the ring of the same slot, so
// the two uses must agree.
constexpr std::int32_t SLOT = 77;
// Below the clock ring's 256 records: the rings do not wait for their readers, so the producers must.
constexpr std::int64_t MAX_UNREAD = 200;

/// Reads records until it has one per producer and sequence, each producer's in order; the time carries the
/// producer (1 or 2) above bit 32 and the sequence below. Gives up after a minute.
template <typename Ring, typename Event>
void readInOrder(Ring& ring, std::atomic<std::int64_t>& readCount, std::vector<std::int64_t>& faults)
{
    // Indexed by producer; entry 0 stays unused because producers are numbered 1 and 2.
    std::int64_t next[3] = {0, 0, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (readCount.load() < 2 * COUNT && std::chrono::steady_clock::now() < end) {
        Event event;
        if (!ring.tryRead(event)) {
            std::this_thread::yield();
            continue;
        }
        const std::int64_t producer = event.time >> 32;
        const std::int64_t sequence = event.time & 0xFFFFFFFF;
        if (producer < 1 || producer > 2 || sequence != next[producer]) {
            // A fault leaves the expected sequence as it was, so after one lost record the rest of
            // that producer's records are faults too, while a repeated record adds just one.
            // Faults still count as read, which keeps the producers moving.
            faults.push_back(event.time);
        } else {
            ++next[producer];
        }
        readCount.fetch_add(1);
    }
}

TEST(MidiDispatchConcurrencyTest, TwoInjectingThreadsReachEachRingReaderOnceInOrder)
{
    engine::MidiSystem::CoreMidiApi api;
    api.initialize();
    const platform::MIDIEndpointRef source = SimulatedMidiService::addSource("Keys");
    engine::MidiSystem::PortList removed;
    engine::MidiSystem::PortList added;
    api.updatePorts(removed, added);
    const auto input = api.createInput("Keys", 1);
    input->getNoteInputs().push_back(std::make_unique<engine::NoteInput>(SLOT));
    input->getNoteInputs().back()->setFilters({{0xF0, 0x90}});
    input->open(added.at(0));
    ASSERT_TRUE(input->isOpen());

    std::atomic<std::int64_t> sent{0};
    std::atomic<std::int64_t> clocksRead{0};
    std::atomic<std::int64_t> notesRead{0};
    // Set when a reader gives up, so that a lost record ends the test instead of hanging it.
    std::atomic<bool> readerEnded{false};
    const auto waitForReaders = [&] {
        // The smaller count belongs to the slower reader. Both producers can pass at exactly 200
        // unread and send one each, which makes 202, still below 256.
        while (!readerEnded.load() && sent.load() - std::min(clocksRead.load(), notesRead.load()) > MAX_UNREAD) {
            std::this_thread::yield();
        }
    };
    std::thread throughService([&] {
        for (std::int64_t sequence = 0; sequence < COUNT; ++sequence) {
            waitForReaders();
            // Sequence 5 gives 0x100000005, which the reader splits into producer 1 and sequence
            // 5.
            const auto time = static_cast<platform::MIDITimeStamp>(std::int64_t{1} << 32 | sequence);
            SimulatedMidiService::send(source, {{time, {0xF8, 0x90, 60, 100}}});
            sent.fetch_add(1);
        }
    });
    std::thread direct([&] {
        for (std::int64_t sequence = 0; sequence < COUNT; ++sequence) {
            waitForReaders();
            const std::int64_t time = std::int64_t{2} << 32 | sequence;
            engine::MidiProvider::handleMidiMessage(*input, 0xF8, time);
            // The same note as the service sends, packed with the status lowest: 0x90, then 0x3C
            // for 60, then 0x64 for 100.
            engine::MidiProvider::handleMidiMessage(*input, 0x643C90, time);
            sent.fetch_add(1);
        }
    });
    std::vector<std::int64_t> clockFaults;
    std::vector<std::int64_t> noteFaults;
    std::thread clockReader([&] {
        readInOrder<engine::MidiSystem::MidiInput::ClockRing, engine::MidiTransportEvent>(input->getClockRing(),
                                                                                         clocksRead, clockFaults);
        readerEnded.store(true);
    });
    std::thread noteReader([&] {
        readInOrder<engine::NoteInputRing::Slot, engine::NoteInputEvent>(engine::NoteInputRing::slot(SLOT),
                                                                         notesRead, noteFaults);
        readerEnded.store(true);
    });
    throughService.join();
    direct.join();
    clockReader.join();
    noteReader.join();
    SimulatedMidiService::waitUntilDelivered();

    EXPECT_EQ(clocksRead.load(), 2 * COUNT);
    EXPECT_EQ(notesRead.load(), 2 * COUNT);
    // The streamed text is evaluated only when the check fails, so front() is not reached with an
    // empty vector.
    EXPECT_TRUE(clockFaults.empty()) << clockFaults.size() << " out of order, first " << clockFaults.front();
    EXPECT_TRUE(noteFaults.empty()) << noteFaults.size() << " out of order";
    input->close();
    SimulatedMidiService::reset();
}

} // namespace
