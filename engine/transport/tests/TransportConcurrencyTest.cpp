// The transport under load: a document thread sends the transport random messages, and the transport component
// its three settings through its record, while an audio thread applies the batches and runs the blocks. Positions
// only move forward between the jumps the block reports, and the component's audio thread allocates nothing.
#include "engine/transport/TransportComponent.h"
#include "engine/transport/TransportComponentNode.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace kst::transport_test {
namespace {

using core::NodeManager;
using core::TransportNode;

class TransportConcurrencyTest : public ::testing::Test, protected TransportRig {
protected:
    TransportConcurrencyTest()
    {
        NodeManager::setNodeEditsEnabled(true);
        NodeManager::setRunning(&mManager);
    }
    ~TransportConcurrencyTest() override
    {
        NodeManager::setRunning(nullptr);
        NodeManager::setNodeEditsEnabled(false);
    }

    /// Runs blocks of the transport on an audio thread, calling onBlock after each, while the document thread
    /// sends what edit queues, one batch at a time, until the blocks are done; then delivers what came back.
    void runAgainstAudioThread(int blocks, const std::function<void(const engine::Context&)>& onBlock,
                               const std::function<void(std::minstd_rand&)>& edit)
    {
        std::atomic<bool> done{false};
        std::atomic<int> blocksRun{0};
        std::thread audio([&] {
            constexpr std::uint32_t SIZES[] = {64, 128, 37, 256};
            for (int b = 0; b < blocks; ++b) {
                // Mostly a batch a block: the document thread keeps up with the blocks, as it would in real time.
                for (int wait = 0; wait < 1000 && mManager.applyPublishedBatchesRtSafe() == 0; ++wait) {
                    std::this_thread::yield();
                }
                onBlock(block(SIZES[b % 4]));
                blocksRun.store(b + 1, std::memory_order_release);
            }
            done.store(true, std::memory_order_release);
        });
        std::minstd_rand random(0x7a5);
        int published = 0;
        while (!done.load(std::memory_order_acquire)) {
            // A batch a block at most: batches the audio thread never drains would be applied here instead,
            // beside it.
            if (published > blocksRun.load(std::memory_order_acquire)) {
                std::this_thread::yield();
                continue;
            }
            ++published;
            {
                const NodeManager::CurrentScope scope(&mManager);
                mManager.beginBatch();
                edit(random);
                mManager.publishBatch();
            }
            mManager.deliverComponentMessages();
            std::this_thread::yield();
        }
        audio.join();
        // The batches published after the last block.
        mManager.applyPublishedBatchesRtSafe();
        mManager.deliverComponentMessages();
    }

    NodeManager mManager;
};

TEST_F(TransportConcurrencyTest, RandomMessagesLeavePositionsMovingForwardBetweenJumps)
{
    build(140.0);
    int backwards = 0;
    int jumps = 0;
    int playingBlocks = 0;
    std::int64_t last = 0;
    bool continues = false;
    runAgainstAudioThread(
        2000,
        [&](const engine::Context& context) {
            const std::int64_t* positions = mNode->getBeatTimePerSample();
            if (!context.playing || context.blockFrames == 0) {
                continues = false;
                return;
            }
            ++playingBlocks;
            // A start moves to its playback start at the block's first sample, a jump at its sample.
            const std::int32_t jumpSample = context.mHasJumped ? context.mJumpSample : context.mHasStarted ? 0 : -1;
            jumps += jumpSample >= 0 ? 1 : 0;
            for (std::uint32_t i = 0; i < context.blockFrames; ++i) {
                const bool follows = i == 0 ? continues : true;
                if (follows && static_cast<std::int32_t>(i) != jumpSample &&
                    positions[i] < (i == 0 ? last : positions[i - 1])) {
                    ++backwards;
                }
            }
            last = positions[context.blockFrames - 1];
            continues = true;
        },
        [this](std::minstd_rand& random) {
            auto* arguments = new engine::Arguments;
            std::uint32_t id = 0;
            switch (random() % 9) {
            case 0: id = TransportNode::PLAYBACK_START_TIME_MESSAGE;
                arguments->addBeatTime(engine::BeatTime::fromBeats(static_cast<double>(random() % 64) / 4.0));
                break;
            case 1: id = TransportNode::STOP_AFTER_DURATION_MESSAGE;
                arguments->addDouble(static_cast<double>(random() % 32));
                break;
            case 2: id = TransportNode::STOP_REQUEST_MESSAGE; break;
            case 3:
            case 4: id = TransportNode::IS_PLAYING_MESSAGE; arguments->addBool(true); break;
            case 5: id = TransportNode::RECORD_MESSAGE; arguments->addBool(random() % 2 == 0); break;
            case 6: id = TransportNode::PRE_ROLL_BARS_MESSAGE;
                arguments->addInt32(static_cast<std::int32_t>(random() % 3));
                break;
            case 7: id = TransportNode::QUEUED_LAUNCH_POSITION_MESSAGE;
                arguments->addDouble(static_cast<double>(random() % 64));
                arguments->addBool(random() % 2 == 0);
                break;
            default: id = TransportNode::PUNCH_IN_MESSAGE; arguments->addBool(random() % 2 == 0); break;
            }
            mManager.sendMessageToNode(mNode, id, arguments);
        });
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(playingBlocks, 100);
    EXPECT_GT(jumps, 1);
}

TEST_F(TransportConcurrencyTest, TheComponentTakesItsSettingsWhileTheAudioThreadRunsItWithoutAllocating)
{
    build(120.0);
    base::core::SmartPtr<orrery::core::ModelObject> object = make("kestrel_common_atoms.transport_component");
    auto& record = dynamic_cast<common_atoms::TransportComponent&>(*object);
    record.setOutputConnectionMask(0x7FF);
    auto* node = record.createNode<common_atoms::TransportComponentNode>();
    node->refreshProcessFunc();
    sendStart(1.0);
    play();
    std::size_t allocations = 0;
    int processed = 0;
    runAgainstAudioThread(
        10000,
        [&](const engine::Context& context) {
            const engine::tests::AllocationCounter counter;
            node->getProcessFunc()(&context);
            allocations += counter.getCount();
            ++processed;
        },
        [&record](std::minstd_rand& random) {
            // Each value from the front end, the one stored too, reaches the node.
            record.setAbsoluteDelay(static_cast<std::int32_t>(random() % 5000) - 100);
            record.setUseDoublePrecisionBeattime(random() % 2 == 0);
            record.setOutputConnectionMask(static_cast<std::int64_t>(random() % 0x800));
        });
    EXPECT_EQ(processed, 10000);
    EXPECT_EQ(allocations, 0u);
    // The node ends with the last values stored.
    EXPECT_EQ(node->getAbsoluteDelay(), record.getAbsoluteDelay());
    EXPECT_EQ(node->usesDoublePrecision(), record.getUseDoublePrecisionBeattime());
    EXPECT_EQ(node->getOutputConnectionMask(), record.getOutputConnectionMask());
    // Without an engine the node stays with the test.
    NodeManager::setRunning(nullptr);
    NodeManager::setNodeEditsEnabled(false);
    object = nullptr;
    delete node;
}

} // namespace
} // namespace kst::transport_test
