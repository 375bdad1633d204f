// The provider's reader edits a note input while another thread dispatches into it and the audio side reads
// its ring slot: every word read must be one that some whole state of the note input can give.
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiProviderReader.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/midi/tests/MidiProviderWire.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

using engine::testing::Wire;

constexpr std::int32_t SLOT = 60;
constexpr std::int32_t ID = 200;
constexpr int ROUNDS = 200;
// Dispatches per round. The ring does not wait for its reader, so the round waits for the reader: a round writes
// at most 2 × PAIRS + 3 records, well within the ring.
constexpr int PAIRS = 20;

void read(const Wire& wire)
{
    base::core::MemoryInputStream in(wire.get().data(), wire.get().size(), &base::core::TextEncoding::UTF8,
                                     base::core::EndianMode::LITTLE);
    engine::MidiProviderReader reader;
    while (reader.readMessage(in)) {
    }
}

void pass()
{
    engine::MidiProvider::performSenderCommands();
    std::vector<std::uint8_t> bytes;
    base::core::VectorOutputStream out(bytes, &base::core::TextEncoding::UTF8, base::core::EndianMode::LITTLE);
    engine::MidiProvider::writeProviderPass(out);
}

/// Key 60 becomes target.
Wire keyTable(std::uint8_t target)
{
    std::vector<std::uint8_t> entries(128);
    for (std::size_t key = 0; key < entries.size(); ++key) {
        entries[key] = static_cast<std::uint8_t>(key);
    }
    entries[60] = target;
    return Wire().type(11).ints({SLOT, ID}).bytes(entries);
}

TEST(NoteInputEditsConcurrencyTest, DispatchSeesEveryEditWhole)
{
    engine::testing::captureOutput([] {
        read(Wire().type(29).int32(1).string("Edited").int32(0));
        pass();
        read(Wire().type(2).int32(SLOT).string("Edited"));
        pass();
    });
    engine::MidiSystem::MidiInput* input = engine::MidiProvider::getInput(SLOT);
    ASSERT_NE(input, nullptr);
    engine::NoteInputEvent event;
    while (engine::NoteInputRing::slot(ID).tryRead(event)) {
    }

    std::atomic<int> roundsBegun{0};
    std::atomic<int> roundsDispatched{0};
    std::atomic<std::int64_t> emptyReads{0};
    std::atomic<bool> done{false};
    const auto waitFor = [](const std::atomic<int>& value, int least) {
        while (value.load() < least) {
            std::this_thread::yield();
        }
    };
    std::thread editor([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            roundsBegun.store(round + 1);
            read(Wire()
                     .type(9).ints({SLOT, ID}).byte(round % 2)
                     .type(10).ints({SLOT, ID, 1, 0, 0})
                     .append(keyTable(round % 2 == 0 ? 72 : 60))
                     .type(21).ints({SLOT, ID}).byte(round % 2).bytes({0, 48})
                     .type(16).ints({SLOT, ID}).bytes({0xB3, 7, 1})
                     .append(keyTable(60))
                     .type(14).ints({SLOT, ID}));
            waitFor(roundsDispatched, round + 1);
            // Two empty reads, the second begun after this point, mean the round's records were all read.
            const std::int64_t seen = emptyReads.load();
            while (emptyReads.load() < seen + 2) {
                std::this_thread::yield();
            }
        }
        done.store(true);
    });
    std::thread dispatcher([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            waitFor(roundsBegun, round + 1);
            for (int pair = 0; pair < PAIRS; ++pair) {
                engine::MidiProvider::handleMidiMessage(*input, 0x643C90, 1);
                engine::MidiProvider::handleMidiMessage(*input, 0x003C80, 2);
            }
            roundsDispatched.store(round + 1);
        }
    });
    const std::set<std::int32_t> possible = {0x643C90, 0x644890, 0x003C80, 0x004880, 0x0107B3};
    std::vector<std::int32_t> impossible;
    std::int64_t readCount = 0;
    std::thread audio([&] {
        while (!done.load()) {
            engine::NoteInputEvent read;
            if (!engine::NoteInputRing::slot(ID).tryRead(read)) {
                emptyReads.fetch_add(1);
                std::this_thread::yield();
                continue;
            }
            ++readCount;
            if (possible.count(read.message) == 0) {
                impossible.push_back(read.message);
            }
        }
    });
    editor.join();
    dispatcher.join();
    audio.join();

    EXPECT_GT(readCount, 0);
    EXPECT_TRUE(impossible.empty()) << impossible.size() << " impossible words, first " << std::hex
                                    << impossible.front();
    EXPECT_TRUE(input->getNoteInputs().empty()) << "every note input made was removed";
    // The dummy port, the slot's input and its counts must not reach the next test, nor this one run again.
    engine::testing::captureOutput([] {
        read(Wire().type(4).int32(SLOT));
        engine::MidiProvider::resetFrontEndState();
        pass();
    });
}

} // namespace
