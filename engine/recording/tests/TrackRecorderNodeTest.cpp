// The track recorder's node block by block: the messages of each script at the exact frame of each event, the
// files it writes read back with libsndfile, the writers alternating, an offline render that never outruns the
// writer thread, and what the node does with an input or a provider the writer cannot take.
#include "engine/recording/tests/SpentWriterTasks.h"
#include "engine/recording/tests/TrackRecorderNodeHarness.h"

#include "engine/recording/TrackRecorderSampleBackgroundWriter.h"
#include "engine/recording/WriterThread.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventRecords.h"
#include "engine/node/DocumentSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kst::recording_test {
namespace {

using engine::ClipEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Before main, as the engine makes them; the writer thread frees its tasks into these pools.
const bool POOLS_CREATED = (base::core::createFixedBlockPools(), true);

/// The input selected and the track armed, the transport playing, nothing recorded.
Block ready()
{
    Block block;
    block.input = Block::AUDIO;
    block.arm = 1;
    return block;
}

Block recordOn()
{
    Block block;
    block.recording = true;
    return block;
}

/// A project directory of its own, for the files a test's recordings write.
struct ProjectDirectory {
    ProjectDirectory() { core::gCurrentProjectDirPath.store(base::core::String(directory.native().c_str())); }
    ~ProjectDirectory() { core::gCurrentProjectDirPath.store(base::core::String()); }
    std::string take(int number) const { return directory.native("recordings/take-" + std::to_string(number) + ".wav"); }

    base::core::tests::TemporaryDirectory directory;
};

struct Script {
    const char* name;
    std::vector<Block> blocks;
    /// The messages of the last block alone.
    std::vector<std::string> lastBlock;
};

/// Runs script's blocks and answers the messages of its last block.
std::vector<std::string> lastBlockOf(Harness& harness, const std::vector<Block>& blocks)
{
    for (std::size_t index = 0; index + 1 < blocks.size(); ++index) {
        harness.run(blocks[index]);
    }
    harness.messages();
    harness.run(blocks.back());
    return harness.messages();
}

Block with(Block block, void (*change)(Block&))
{
    change(block);
    return block;
}

// Beats: the script starts at beat 1 and plays 4096 frames a beat, so a block of 256 frames is 1/16 beat and
// block b starts at 1 + b/16.
TEST(TrackRecorderNodeTest, EachScriptGivesItsMessagesAtTheFrameOfEachEvent)
{
    ASSERT_TRUE(POOLS_CREATED);
    const Block recording = recordOn();
    const Script scripts[] = {
        {"record starts at frame 128: start, the file, the clip with note id 0",
         {ready(), with(recordOn(), [](Block& b) { b.recordStart = 128; })},
         {"0 1.09375", "4 f1 node 6 48000 2", "6 0 1.09375 f1 0 0"}},
        {"record stops mid-block: the clip stops where its file ends, then the recording",
         {ready(), with(recordOn(), [](Block& b) { b.recordStart = 128; }), recording,
          with(Block(), [](Block& b) { b.recordStop = 64; })},
         {"8 0 1.203125 0.109375 0.009333333333", "5", "1 1.203125"}},
        {"punch in and out within one block",
         {ready(), with(recordOn(), [](Block& b) {
              b.recordStart = 32;
              b.recordStop = 96;
          })},
         {"0 1.0703125", "4 f1 node 6 48000 2", "6 0 1.0703125 f1 0 0", "8 0 1.0859375 0.015625 0.001333333333",
          "5", "1 1.0859375"}},
        {"a stop and a start at one frame while recording: the stop first",
         {ready(), recording, with(recordOn(), [](Block& b) {
              b.recordStart = 64;
              b.recordStop = 64;
          })},
         {"8 0 1.140625 0.078125 0.006666666667", "5", "1 1.140625", "0 1.140625", "4 f2 node 7 48000 2",
          "6 1 1.140625 f2 0 0"}},
        {"loop jump while recording audio: the clip goes on in the same file at the loop start",
         {ready(), recording, with(recordOn(), [](Block& b) {
              b.jumpAt = 128;
              b.jumpTo = 1.0;
              b.loop = true;
          })},
         {"9 1.15625", "8 0 1.15625 0.09375 0.008", "6 1 1 f1 0.09375 0.008"}},
        {"loop jump while recording notes: the instrument clip ends and starts again",
         {with(ready(), [](Block& b) { b.input = Block::NOTES; }), recording, with(recordOn(), [](Block& b) {
              b.jumpAt = 128;
              b.jumpTo = 1.0;
              b.loop = true;
          })},
         {"9 1.15625", "3 1.15625 true", "2 1 true"}},
        {"a launcher clip launched on the loop wrap's frame: the wrap first, then the launch at the loop start",
         {ready(), recording, with(recordOn(), [](Block& b) {
              b.jumpAt = 128;
              b.jumpTo = 1.0;
              b.loop = true;
              b.events = {{128, ClipEvent::LAUNCH_CLIP}};
          })},
         {"9 1.15625", "8 0 1.15625 0.09375 0.008", "6 1 1 f1 0.09375 0.008", "8 1 1 0.09375 0.008", "5",
          "28 1 0 node 0", "39 1", "44 1.125", "43 1"}},
        {"position jump: the clip stops at the beat before the jump",
         {ready(), recording, with(recordOn(), [](Block& b) {
              b.jumpAt = 128;
              b.jumpTo = 4.0;
          })},
         {"9 1.15625", "8 0 1.15625 0.09375 0.008", "5"}},
        {"disarm: the clip stops at the block's first frame",
         {ready(), recording, with(recordOn(), [](Block& b) { b.arm = 0; })},
         {"8 0 1.125 0.0625 0.005333333333", "5"}},
        {"input and arm change pending together: the input change first",
         {ready(), recording, with(recordOn(), [](Block& b) {
              b.input = Block::AUDIO;
              b.arm = 0;
          })},
         {"8 0 1.125 0.0625 0.005333333333", "5", "4 f2 node 7 48000 2", "6 1 1.125 f2 0 0",
          "8 1 1.125 0 0", "5"}},
        {"a launcher clip starts on the arrangement and ends: the arrangement's clip gives way",
         {ready(), with(recordOn(), [](Block& b) {
              b.events = {{64, ClipEvent::LAUNCH_CLIP}, {192, ClipEvent::STOP_CLIP}};
          })},
         {"0 1.0625", "4 f1 node 6 48000 2", "6 0 1.0625 f1 0 0", "8 0 1.078125 0.015625 0.001333333333", "5",
          "28 1.078125 0 node 0", "39 1.078125", "29 1.109375 0", "44 1.0625"}},
        {"a launcher clip ends while the arrangement plays: the arrangement's clip resumes",
         {ready(), with(recordOn(), [](Block& b) {
              b.events = {{0, ClipEvent::START_ARRANGEMENT}, {64, ClipEvent::LAUNCH_CLIP}};
          }),
          with(recordOn(), [](Block& b) { b.events = {{128, ClipEvent::STOP_CLIP}}; })},
         {"29 1.15625 0", "4 f2 node 7 48000 2", "6 1 1.15625 f2 0 0", "44 1.125"}},
        {"the launcher clip's timing changes while recording: it ends and starts again on the arrangement",
         {ready(), with(recordOn(), [](Block& b) { b.events = {{64, ClipEvent::LAUNCH_CLIP}}; }),
          with(recordOn(), [](Block& b) { b.events = {{128, ClipEvent::CLIP_TIMING_CHANGED}}; })},
         {"29 1.15625 0", "28 1.15625 0 node 0.078125", "44 1.125"}},
        {"the arrangement starts and stops playing: a clip starts; the stop marks the cleared range",
         {ready(), with(Block(), [](Block& b) {
              b.input = Block::NO_INPUT;
          }),
          with(recordOn(), [](Block& b) {
              b.input = Block::NOTES;
              b.events = {{64, ClipEvent::STOP_ARRANGEMENT}, {128, ClipEvent::START_ARRANGEMENT}};
          })},
         {"0 1.125", "2 1.125 false"}},
        {"an audio slot records from sequencer event 9 to event 10",
         {ready(), with(Block(), [](Block& b) {
              b.events = {{0, ClipEvent::START_SLOT_RECORDING}, {128, ClipEvent::STOP_SLOT_RECORDING}};
          })},
         {"4 f1 node 6 48000 2", "12 0 1.0625 node f1 0 0", "13 0 0.03125 0.03125 0.002666666667", "5"}},
        {"an instrument slot records from sequencer event 9 to event 10",
         {with(ready(), [](Block& b) { b.input = Block::NOTES; }), with(Block(), [](Block& b) {
              b.events = {{0, ClipEvent::START_SLOT_RECORDING}, {128, ClipEvent::STOP_SLOT_RECORDING}};
          })},
         {"10 1.0625 node", "11 0.03125"}},
        {"arrangement launches and locates are passed over",
         {ready(), with(recordOn(), [](Block& b) {
              b.events = {{0, ClipEvent::ARRANGEMENT_LAUNCHED}, {8, ClipEvent::LOCATE_ARRANGEMENT}};
          })},
         {"0 1.0625", "4 f1 node 6 48000 2", "6 0 1.0625 f1 0 0"}},
        {"display tick while a clip records: the clip extends to the latency-compensated position",
         {ready(), recording, recording, with(recordOn(), [](Block& b) {
              b.tick = true;
              b.inputLatency = 256;
          })},
         {"9 1.125"}},
        {"display tick while recording without a clip: the passed range is cleared",
         {with(ready(), [](Block& b) { b.arm = 0; }), recording, recording, with(recordOn(), [](Block& b) {
              b.tick = true;
          })},
         {"37 1.0625 1.1875"}},
        {"display tick while a slot records: its duration",
         {ready(), with(Block(), [](Block& b) { b.events = {{0, ClipEvent::START_SLOT_RECORDING}}; }),
          with(Block(), [](Block& b) { b.tick = true; })},
         {"14 0.125"}},
        {"no display tick, as in offline blocks: none of the end-of-block reports",
         {ready(), recording, with(recordOn(), [](Block& b) { b.realtime = false; })}, {}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        const ProjectDirectory directory;
        Harness harness;
        EXPECT_THAT(lastBlockOf(harness, script.blocks), ElementsAreArray(script.lastBlock));
    }
}

TEST(TrackRecorderNodeTest, TheRecordingOutportSaysWhetherAClipIsRecorded)
{
    const ProjectDirectory directory;
    Harness harness;
    const auto values = [&] {
        std::vector<int> values;
        const auto& events = *harness.node().getRecordingOutport().getEvents<engine::BoolEvent>();
        for (std::uint32_t index = 0; index < events.getCount(); ++index) {
            values.push_back(events[index].value);
        }
        return values;
    };
    EXPECT_THAT(values(), ElementsAre(0));
    harness.run(ready());
    harness.run(with(recordOn(), [](Block& b) { b.recordStart = 100; }));
    EXPECT_THAT(values(), ElementsAre(0, 1));
    harness.run(with(Block(), [](Block& b) { b.recordStop = 10; }));
    EXPECT_THAT(values(), ElementsAre(1, 0));
    harness.run(Block());
    EXPECT_THAT(values(), ElementsAre(0));
}

TEST(TrackRecorderNodeTest, TheRecordingOutportKeepsTheLastOfMoreChangesThanItHolds)
{
    // After the value carried from the last block: the clip starts at the record start, then slots start 16
    // times and stop 15 times, 32 changes, the last a start, where the block holds 31.
    Harness crowded;
    crowded.run(with(ready(), [](Block& b) { b.input = Block::NOTES; }));
    Block changes = with(recordOn(), [](Block& b) { b.recordStart = 0; });
    for (std::int32_t index = 0; index < 31; ++index) {
        changes.events.emplace_back(8 + 4 * index,
                                    index % 2 == 0 ? ClipEvent::START_SLOT_RECORDING : ClipEvent::STOP_SLOT_RECORDING);
    }
    crowded.run(changes);
    const auto& events = *crowded.node().getRecordingOutport().getEvents<engine::BoolEvent>();
    ASSERT_EQ(events.getCount(), core::TrackRecorderNode::OUTPORT_CAPACITY);
    EXPECT_EQ(events[events.getCount() - 1].value, 1);
}

struct Take {
    int channels = 0;
    int format = 0;
    std::vector<float> samples;
    std::int64_t frames() const { return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};

Take readTake(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Take take;
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return take;
    }
    take.channels = info.channels;
    take.format = info.format & SF_FORMAT_SUBMASK;
    take.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, take.samples.data(), info.frames), info.frames);
    sf_close(file);
    return take;
}

/// The number of frames from the first at which take differs from the ramp that began firstInputFrame frames
/// into the input; its frame count when none does.
std::int64_t matchingFrames(const Take& take, std::int64_t firstInputFrame)
{
    for (std::int64_t frame = 0; frame < take.frames(); ++frame) {
        for (int channel = 0; channel < take.channels; ++channel) {
            if (take.samples[static_cast<std::size_t>(frame * take.channels + channel)] !=
                ramp(firstInputFrame + frame, static_cast<std::uint32_t>(channel))) {
                return frame;
            }
        }
    }
    return take.frames();
}

constexpr std::int32_t DELAY = 64;

TEST(TrackRecorderNodeTest, ATakeHoldsTheInputFromTheRecordFrameShiftedByTheRecordingDelay)
{
    const ProjectDirectory directory;
    Harness harness(true, DELAY);
    harness.run({ready(), with(recordOn(), [](Block& b) { b.recordStart = 100; }), recordOn(), recordOn(),
                 with(Block(), [](Block& b) { b.recordStop = 50; }), Block(), Block()});
    harness.finish();
    const Take take = readTake(directory.take(6));
    EXPECT_EQ(take.channels, 2);
    EXPECT_EQ(take.format, SF_FORMAT_PCM_24);
    // From frame 256 + 100 to 4 × 256 + 50: the skipped delay at the start, the tail after the stop.
    EXPECT_EQ(take.frames(), 4 * 256 + 50 - (256 + 100));
    EXPECT_EQ(matchingFrames(take, 256 + 100 + DELAY), take.frames());
}

TEST(TrackRecorderNodeTest, TwoTakesInARowAlternateTheWritersAndTheSecondOpensWhileTheFirstStillWritesItsTail)
{
    const ProjectDirectory directory;
    Harness harness(true, DELAY);
    harness.run({ready(), recordOn()});
    EXPECT_EQ(harness.node().getCurrentWriterIndex(), 0);
    // The first take's tail runs to frame 128 + DELAY of this block, past the second take's start.
    harness.run(with(recordOn(), [](Block& b) {
        b.recordStop = 128;
        b.recordStart = 160;
    }));
    EXPECT_EQ(harness.node().getCurrentWriterIndex(), 1);
    EXPECT_EQ(harness.node().getWriter(0).getTailFrames(), 0);
    harness.run({recordOn(), with(Block(), [](Block& b) { b.recordStop = 0; }), Block()});
    harness.finish();
    const Take first = readTake(directory.take(6));
    const Take second = readTake(directory.take(7));
    EXPECT_EQ(first.frames(), 256 + 128);
    EXPECT_EQ(matchingFrames(first, 256 + DELAY), first.frames());
    EXPECT_EQ(second.frames(), 1024 - (512 + 160));
    EXPECT_EQ(matchingFrames(second, 512 + 160 + DELAY), second.frames());
}

TEST(TrackRecorderNodeTest, AnOfflineRenderOfAMinuteLosesNoFrame)
{
    const ProjectDirectory directory;
    Harness harness(true, DELAY);
    const std::uint64_t droppedBefore = core::WriteBufferStatistics::getDroppedTaskCount();
    Block offline = recordOn();
    offline.realtime = false;
    const std::int32_t blocks = 60 * RATE / FRAMES;
    harness.run(with(ready(), [](Block& b) { b.realtime = false; }));
    for (std::int32_t block = 0; block < blocks; ++block) {
        harness.run(offline);
    }
    offline.recording = false;
    offline.recordStop = 0;
    harness.run(offline);
    harness.run(with(Block(), [](Block& b) { b.realtime = false; }));
    harness.finish();
    EXPECT_EQ(core::WriteBufferStatistics::getDroppedTaskCount(), droppedBefore);
    const Take take = readTake(directory.take(6));
    EXPECT_EQ(take.frames(), std::int64_t{blocks} * FRAMES);
    EXPECT_EQ(matchingFrames(take, FRAMES + DELAY), take.frames());
}

/// Ends the process with 0 once an offline block returns with the writer thread shut down: nothing would run
/// the barrier it waits on. _Exit: the harness and the writers would wait for the ended thread as they go.
[[noreturn]] void runOfflineBlockAfterShutdown()
{
    const ProjectDirectory directory;
    Harness harness;
    Block offline = recordOn();
    offline.realtime = false;
    harness.run(with(ready(), [](Block& b) { b.realtime = false; }));
    harness.run(offline);
    core::WriterThread::getInstance().shutdown();
    harness.run(offline);
    std::filesystem::remove_all(directory.directory.native());
    std::_Exit(0);
}

TEST(TrackRecorderNodeTest, AnOfflineBlockReturnsWhenTheWriterThreadHasEnded)
{
    // The thread never runs again after a shutdown: a process of its own, made anew, keeps the other tests'.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runOfflineBlockAfterShutdown(), testing::ExitedWithCode(0), "");
}

// The writer refuses the open with its reason, the node never writes into the refused file (which would end
// the process for a width the writer cannot take), and nothing lands in the recordings folder.
TEST(TrackRecorderNodeTest, AnInputOrAProviderTheWriterCannotTakeGivesNoFileAndNoWrite)
{
    struct Case {
        const char* name;
        bool withProvider;
        Block::Input input;
        const char* fileMessage;
        bool noTaskRecords; // the writer thread's task pool is spent at the open
    };
    const Case cases[] = {
        {"no provider of file names", false, Block::AUDIO, "4 f1 null 0 48000 2", false},
        {"an input of an unsupported bus type", true, Block::UNSUPPORTED_AUDIO, "4 f1 node 6 48000 0", false},
        {"no task record for the open", true, Block::AUDIO, "4 f1 node 6 48000 2", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ProjectDirectory directory;
        Harness harness(test.withProvider, DELAY);
        Block selected = ready();
        selected.input = test.input;
        harness.run(selected);
        {
            const SpentWriterTasks spent(test.noTaskRecords);
            // The audio thread neither takes the heap nor waits for room.
            const engine::tests::AllocationCounter counter;
            harness.run(recordOn());
            if (test.noTaskRecords) {
                EXPECT_EQ(counter.getCount(), 0u);
            }
        }
        harness.run({recordOn(), with(Block(), [](Block& b) { b.recordStop = 10; }), Block()});
        EXPECT_EQ(harness.node().getRefusedOpenCount(), test.noTaskRecords ? 1u : 0u);
        const std::vector<std::string> messages = harness.messages();
        EXPECT_THAT(messages, ::testing::Contains(test.fileMessage));
        // A refused open reaches the front end as the file's failure, right after the file's start.
        const auto start = std::find(messages.begin(), messages.end(), test.fileMessage);
        if (test.noTaskRecords) {
            ASSERT_NE(start, messages.end());
            ASSERT_NE(start + 1, messages.end());
            EXPECT_EQ(start[1], "38 f1 6");
        } else {
            EXPECT_THAT(messages, ::testing::Not(::testing::Contains(::testing::StartsWith("38 "))));
        }
        harness.finish();
        EXPECT_FALSE(std::filesystem::exists(directory.directory.native("recordings/take-6.wav")));
        EXPECT_FALSE(std::filesystem::exists(directory.directory.native("recordings/-0.wav")));
    }
}

} // namespace
} // namespace kst::recording_test
