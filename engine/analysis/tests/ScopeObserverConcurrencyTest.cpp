// The scope observer's ring under a reader: an audio thread stores the points of a rising ramp into a real
// shared-memory segment for 10,000 blocks while a reader thread polls each record's write index and reads the slot
// before it, and the document thread moves the history between two records and hides and shows it through the
// node manager. Every pair the reader sees must be whole and name its place in the ramp, and newer than the last
// one it saw in that record.
#include "engine/analysis/AnalysisNodes.h"

#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/node/NodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

namespace kst::core::tests {
namespace {

using Node = ScopeObserverComponentNode;

constexpr std::uint32_t FRAMES = 512;
constexpr int BLOCKS = 10000;
constexpr std::int32_t SAMPLES_PER_POINT = 266;
constexpr std::int32_t OFFSETS[2] = {1024, 16384};
constexpr std::int32_t FIRST_INDEX[2] = {0, 1000};

/// The ramp's point k: the samples 266k .. 266k + 265 and the one before that opened it.
bool isRampPoint(float minimum, float maximum, std::int64_t& k)
{
    const auto top = static_cast<std::int64_t>(maximum) + 1;
    if (static_cast<float>(top - 1) != maximum || top % SAMPLES_PER_POINT != 0) {
        return false;
    }
    k = top / SAMPLES_PER_POINT - 1;
    return minimum == static_cast<float>(k == 0 ? 0 : top - 1 - SAMPLES_PER_POINT);
}

TEST(ScopeObserverConcurrencyTest, AReaderOfTheRingSeesOnlyWholePointsWhileRecordsAndTheFlagChange)
{
    FrontEndMemory memory(8);
    void* records[2] = {nullptr, nullptr};
    for (int r = 0; r < 2; ++r) {
        std::memset(memory.bytes(OFFSETS[r]), 0, Node::RECORD_SIZE);
        records[r] = memory.placeRecord(OFFSETS[r], Node::RECORD_SIZE);
        ASSERT_NE(records[r], nullptr);
        memory.write<std::int32_t>(OFFSETS[r], FIRST_INDEX[r]);
    }
    auto* helper = new EngineSharedMemoryHelperNode(nullptr);
    helper->setSlotAddress(records[0]);
    const std::unique_ptr<Node> node(new Node(nullptr, helper, 48000.0));
    ASSERT_EQ(node->getSamplesPerPoint(), SAMPLES_PER_POINT);
    engine::AudioOutport input(FRAMES, 1);
    node->connectInport(0, &input);
    engine::Arguments on;
    on.addBool(true);
    helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);

    NodeManager::setNodeEditsEnabled(true);
    {
        NodeManager manager;
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> applied{0};
        // Samples fed so far; raised before each block's stores, so a reader can tell when the writer may have
        // gone round the ring under it.
        std::atomic<std::int64_t> fed{0};
        std::atomic<bool> readerSawPair{false};
        std::size_t audioAllocations = 0;
        std::thread audio([&] {
            engine::Context context;
            context.blockFrames = FRAMES;
            const engine::tests::AllocationCounter counter;
            std::int64_t next = 0;
            for (int block = 0; block < BLOCKS;) {
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
                const engine::ProcessableAndProcessFunc& process = node->getProcessFunc();
                if (process.isNull()) {
                    continue;
                }
                float* samples = input.getBuffer()->getSamples();
                for (std::uint32_t f = 0; f < FRAMES; ++f) {
                    samples[f] = static_cast<float>(next + f);
                }
                input.getBuffer()->setStride(1);
                next += FRAMES;
                fed.store(next, std::memory_order_relaxed);
                // Pairs with the reader's acquire fence after it read a pair.
                std::atomic_thread_fence(std::memory_order_release);
                process(&context);
                ++block;
            }
            audioAllocations = counter.getCount();
            // A loaded machine may not have run the reader while the blocks went by, or only while the writer
            // went round under it: with the writer still, its next read holds, so the run always checks pairs.
            // The same for the document thread's edits, applied without further blocks: the ramp must stay
            // within a float's exact integers.
            const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while ((!readerSawPair.load(std::memory_order_acquire) || applied.load(std::memory_order_acquire) < 4) &&
                   std::chrono::steady_clock::now() < patience) {
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
                std::this_thread::yield();
            }
            done.store(true, std::memory_order_release);
        });

        std::uint64_t checked = 0;
        std::uint64_t failures = 0;
        std::thread reader([&] {
            std::int64_t newest[2] = {-1, -1};
            while (!done.load(std::memory_order_acquire)) {
                for (int r = 0; r < 2; ++r) {
                    auto* bytes = static_cast<unsigned char*>(records[r]);
                    const std::int64_t before = fed.load(std::memory_order_acquire);
                    // Pairs with the node's release store of the index.
                    const std::int32_t index =
                        std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(bytes))
                            .load(std::memory_order_acquire);
                    if (index == FIRST_INDEX[r] && newest[r] < 0) {
                        continue;   // nothing stored here yet
                    }
                    const std::int32_t slot = (index + Node::RING_POINTS - 1) % Node::RING_POINTS;
                    unsigned char* point = bytes + 4 + 8 * slot;
                    const float minimum =
                        std::atomic_ref<float>(*reinterpret_cast<float*>(point)).load(std::memory_order_relaxed);
                    const float maximum =
                        std::atomic_ref<float>(*reinterpret_cast<float*>(point + 4)).load(std::memory_order_relaxed);
                    std::atomic_thread_fence(std::memory_order_acquire);
                    if (fed.load(std::memory_order_relaxed) - before >= (Node::RING_POINTS - 8) * SAMPLES_PER_POINT) {
                        continue;   // the writer may have gone round the ring since the index was read
                    }
                    std::int64_t k = 0;
                    if (!isRampPoint(minimum, maximum, k) || k < newest[r]) {
                        ++failures;
                    }
                    newest[r] = k;
                    ++checked;
                    readerSawPair.store(true, std::memory_order_release);
                }
            }
        });

        std::uint64_t published = 0;
        const auto publish = [&] {
            manager.publishBatch();
            ++published;
            manager.deliverComponentMessages();
            while (applied.load(std::memory_order_acquire) < published && !done.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
        };
        const auto send = [&](std::uint32_t messageId, engine::Arguments* arguments) {
            manager.beginBatch();
            manager.sendMessageToNode(helper, messageId, arguments);
            publish();
        };
        std::minstd_rand random(0x5c09e);
        int current = 0;
        int changes = 0;
        while (!done.load(std::memory_order_acquire)) {
            if (random() % 2 == 0) {
                current = 1 - current;
                ++changes;
                auto* record = new engine::Arguments;
                record->addPointer(records[current]);
                send(EngineSharedMemoryHelperNode::RECORD_MESSAGE, record);
            } else {
                for (const bool flag : {false, true}) {
                    auto* publishing = new engine::Arguments;
                    publishing->addBool(flag);
                    send(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, publishing);
                }
            }
            for (int k = 0; k < 64; ++k) {
                std::this_thread::yield();
            }
        }
        audio.join();
        reader.join();
        // The disconnection, applied here as the audio thread has ended.
        engine::Arguments none;
        none.addPointer(nullptr);
        helper->handleMessage(EngineSharedMemoryHelperNode::RECORD_MESSAGE, &none);
        manager.deliverComponentMessages();

        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_EQ(failures, 0u) << "of " << checked << " pairs read";
        EXPECT_GT(checked, 0u);
        EXPECT_GT(changes, 0);
        EXPECT_EQ(memory.headerWord(OFFSETS[0]), Node::RECORD_SIZE);
        if (changes > 0) {
            EXPECT_EQ(memory.headerWord(OFFSETS[1]), Node::RECORD_SIZE);
        }
    }
    NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::core::tests
