// The track recorder's node on an audio thread of its own while the document thread sends it the provider and the
// simulation switch between blocks and takes its messages, and the writer thread finishes each take while the
// next one opens on the other writer: every take is complete and numbered once.
#include "engine/recording/tests/TrackRecorderNodeHarness.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/graph/Arguments.h"
#include "engine/node/DocumentSettings.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace kst::recording_test {
namespace {

const bool POOLS_CREATED = (base::core::createFixedBlockPools(), true);

/// Longer than a block, so that each take's tail is still written when the next take opens.
constexpr std::int32_t LONG_DELAY = 300;
constexpr int TAKES = 40;
/// Enough batches a block to race every block's hand-over, few enough that the messages in flight never fill the
/// pool the audio thread's own messages come from (a full pool drops them, counted, by design).
constexpr int BATCHES_PER_BLOCK = 4;

TEST(TrackRecorderNodeConcurrencyTest, MessagesAndArmChangesBetweenBlocksWhileTakesCloseAndOpen)
{
    ASSERT_TRUE(POOLS_CREATED);
    base::core::tests::TemporaryDirectory directory;
    core::gCurrentProjectDirPath.store(base::core::String(directory.native().c_str()));
    Harness harness(true, LONG_DELAY);
    core::NodeManager& manager = harness.manager();
    std::atomic<bool> done{false};
    std::atomic<int> blocksRun{0};
    const std::uint64_t refusedBefore = engine::Arguments::getRefusedCount();
    const std::uint64_t droppedBefore = core::NodeManager::getDroppedMessageCount();
    std::thread audio([&] {
        Block block;
        block.input = Block::AUDIO;
        block.recording = true;
        harness.run(block);
        block.input = Block::UNCHANGED;
        // Armed for one block, disarmed for the next: one take of 256 frames in every two blocks.
        for (int index = 0; index < 2 * TAKES + 2; ++index) {
            manager.applyPublishedBatchesRtSafe();
            block.arm = index % 2 == 0 && index < 2 * TAKES ? 1 : 0;
            harness.run(block);
            blocksRun.fetch_add(1);
        }
        done.store(true);
    });
    std::set<std::string> fileMessages;
    const auto takeMessages = [&] {
        for (const std::string& line : harness.messages()) {
            if (line.rfind("4 ", 0) == 0) {
                EXPECT_TRUE(fileMessages.insert(line).second) << line;
            }
        }
    };
    int batchesThisBlock = 0;
    int lastBlock = 0;
    while (!done.load()) {
        if (const int block = blocksRun.load(); block != lastBlock) {
            lastBlock = block;
            batchesThisBlock = 0;
        }
        if (batchesThisBlock == BATCHES_PER_BLOCK) {
            takeMessages();
            std::this_thread::yield();
            continue;
        }
        ++batchesThisBlock;
        {
            const core::NodeManager::CurrentScope scope(&manager);
            manager.beginBatch();
            auto* provider = new engine::Arguments;
            provider->addEngineObject(harness.providerNode());
            manager.sendMessageToNode(&harness.node(), core::TrackRecorder::FILE_NAME_PROVIDER_MESSAGE, provider);
            auto* simulation = new engine::Arguments;
            simulation->addInt32(0);
            manager.sendMessageToNode(&harness.node(), core::TrackRecorder::SIMULATE_ERROR_MESSAGE, simulation);
            manager.publishBatch();
        }
        takeMessages();
        std::this_thread::yield();
    }
    audio.join();
    manager.applyPublishedBatchesRtSafe();
    // The writer thread reports the last takes after their tails are written, which on a loaded machine can be
    // well after the audio thread stopped; finishing the harness first would drop those reports with the recorder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    takeMessages();
    while (fileMessages.size() < static_cast<std::size_t>(TAKES) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        takeMessages();
    }
    EXPECT_EQ(engine::Arguments::getRefusedCount(), refusedBefore) << "the audio thread's messages found the pool full";
    EXPECT_EQ(core::NodeManager::getDroppedMessageCount(), droppedBefore) << "the node's messages were dropped";
    harness.finish();
    EXPECT_EQ(fileMessages.size(), static_cast<std::size_t>(TAKES));
    for (int take = 0; take < TAKES; ++take) {
        const std::string path = directory.native("recordings/take-" + std::to_string(6 + take) + ".wav");
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << path;
        std::vector<float> samples(static_cast<std::size_t>(info.frames * 2));
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        ASSERT_EQ(info.frames, 256) << path;
        // Take t records blocks 1 + 2t of the run, shifted by the delay.
        const std::int64_t first = FRAMES * (1 + 2 * take) + LONG_DELAY;
        for (std::int64_t frame = 0; frame < info.frames; ++frame) {
            ASSERT_EQ(samples[static_cast<std::size_t>(frame * 2)], ramp(first + frame, 0)) << path << " " << frame;
        }
    }
    core::gCurrentProjectDirPath.store(base::core::String());
}

} // namespace
} // namespace kst::recording_test
