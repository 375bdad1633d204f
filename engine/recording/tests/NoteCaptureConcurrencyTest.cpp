// The track recorder's node recording notes on an audio thread of its own while the document thread takes its
// messages: every note played reaches the recorder once, started, grown and ended in order.
#include "engine/recording/tests/TrackRecorderNodeHarness.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kst::recording_test {
namespace {

const bool NOTE_POOLS_CREATED = (base::core::createFixedBlockPools(), true);

constexpr int NOTE_BLOCKS = 400;
/// How far the audio thread may run ahead of the messages taken, as a device's period keeps a real one: a
/// document thread descheduled while the audio thread ran hundreds of blocks would find their messages dropped
/// for want of room, as they are meant to be.
constexpr int BLOCKS_AHEAD = 16;

TEST(NoteCaptureConcurrencyTest, NotesStreamingInReachTheRecorderOnceEachInOrder)
{
    ASSERT_TRUE(NOTE_POOLS_CREATED);
    Harness harness;
    harness.node().refresh();
    std::atomic<bool> done{false};
    std::atomic<int> blocksRun{0};
    std::atomic<int> blocksTaken{0};
    std::thread audio([&] {
        Block block;
        block.input = Block::NOTES;
        block.arm = 1;
        harness.run(block);
        block = Block{};
        block.recording = true;
        block.recordStart = 0;
        for (int index = 0; index < NOTE_BLOCKS; ++index) {
            while (index - blocksTaken.load() > BLOCKS_AHEAD) {
                std::this_thread::yield();
            }
            // Key index % 128 starts in its block and ends in the next, with a pressure between.
            const std::int32_t key = index % 128;
            block.notes = {engine::NoteEvent(16 * 256, engine::NoteEvent::NOTE_ON, 0, key, 0.5f),
                           engine::NoteEvent(32 * 256, engine::NoteEvent::PRESSURE_EXPRESSION, 0, key, 0.25f)};
            if (index > 0) {
                block.notes.insert(block.notes.begin(),
                                   engine::NoteEvent(0, engine::NoteEvent::NOTE_OFF, 0, (index - 1) % 128, 1.0f));
            }
            harness.run(block);
            blocksRun.store(index + 1);
            block.recordStart = -1;
        }
        done.store(true);
    });
    std::vector<std::string> lines;
    const auto take = [&] {
        for (std::string& line : harness.messages()) {
            lines.push_back(std::move(line));
        }
    };
    while (!done.load()) {
        const int run = blocksRun.load();
        take();
        blocksTaken.store(run);
        std::this_thread::yield();
    }
    audio.join();
    take();
    // Per note id: its messages' ids in order.
    std::map<std::string, std::string> notes;
    int starts = 0;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string id;
        std::string mode;
        std::string first;
        std::string second;
        fields >> id >> mode >> first >> second;
        if (id == "15") {
            ++starts;
            notes[second] += "s";
        } else if (id == "16" || id == "24") {
            notes[second] += id == "16" ? "e" : "p";
        } else if (id == "17") {
            notes[first] += "l";
        }
    }
    EXPECT_EQ(starts, NOTE_BLOCKS);
    EXPECT_EQ(harness.node().getDroppedMessageCount(), 0u);
    EXPECT_EQ(harness.node().getDroppedNoteEventCount(), 0u);
    // Each key sounds in blocks k, k + 128, …: start, pressure, its length, then its end at the next block's
    // start; the last note is still held.
    for (const auto& [noteId, sequence] : notes) {
        std::string expected;
        for (int index = std::stoi(noteId); index < NOTE_BLOCKS; index += 128) {
            expected += index + 1 < NOTE_BLOCKS ? "sple" : "spl";
        }
        EXPECT_EQ(sequence, expected) << noteId;
    }
}

} // namespace
} // namespace kst::recording_test
