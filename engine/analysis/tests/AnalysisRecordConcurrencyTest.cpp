// The meters' records under load: a document thread changes handles, switches publishing and resets peak holds
// through the node manager while an audio thread applies the batches between blocks and runs 32 meters writing
// into a real shared-memory segment; then it disconnects. Every record must end released, nothing written after
// the disconnection, and the audio thread makes no heap call.
#include "engine/analysis/AnalysisNodes.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kst::core::tests {
namespace {

using base::core::SmartPtr;

// With two records each, the meters take 64 slots of 40 bytes, 2560 bytes in all, well within the
// chunk of 8192.
constexpr std::size_t METERS = 32;
constexpr std::uint32_t FRAMES = 128;
// Batches sent while the meters run; with four edits in each, 1600 messages.
constexpr int ACTIONS = 400;
constexpr std::int32_t BLOCK_SIZE = 4096;
constexpr std::size_t CHUNK_HEADER = base::core::SharedMemoryClient::CHUNK_HEADER_SIZE;
// The low 24 bits hold the size, 0x18 or 24 bytes. The pattern above them is what a release
// clears, so a header reading plain 0x18 shows a released record.
constexpr std::uint64_t HEADER_WORD = 0x5A5A5A5A5A000018u;
/// Two records per meter, 40 bytes apart (header word and record, rounded up).
constexpr std::int32_t SPACING = 40;

// The first 8 bytes leave room for the header word in front of the record. Meter 1, record 1 gives
// 8 + 3 * 40 = 128, with its header at 120 to 127.
std::int32_t offsetOf(std::size_t meter, int which)
{
    return 8 + static_cast<std::int32_t>(2 * meter + static_cast<std::size_t>(which)) * SPACING;
}

// One meter with its input, its helper and the document thread's view of both. Members go in
// reverse order, so the meter is destroyed before the input it reads.
struct Rig {
    engine::AudioOutport input{FRAMES, 2};
    EngineSharedMemoryHelperNode* helper = new EngineSharedMemoryHelperNode(nullptr);
    std::unique_ptr<VuMeterNode> meter;
    void* records[2] = {nullptr, nullptr};
    // Index of the record last sent; it runs ahead of the audio thread until the batch has been
    // applied.
    int current = 0;      // document thread
    bool publishing = true;   // document thread
};

TEST(AnalysisRecordConcurrencyTest, HandleChangesTogglesAndResetsAgainstRunningMetersEndWithEveryRecordReleased)
{
    // The process id keeps test processes running side by side from opening each other's segment.
    const base::core::String name(("analysis-concurrency-test-" + std::to_string(::getpid())).c_str());
    // The suffix is the chunk number, the same 1 that the handles below carry in their upper bits.
    // The chunk exists before the client is made that resolves handles in it.
    const SmartPtr<base::core::SharedMemory> chunk = base::core::SharedMemory::create(name + "-1", BLOCK_SIZE * 2);
    auto* bytes = static_cast<unsigned char*>(chunk->getAddress()) + CHUNK_HEADER;
    setSharedMemoryClient(
        SmartPtr<base::core::SharedMemoryClient>(new base::core::SharedMemoryClient(name, BLOCK_SIZE, 2)));

    std::vector<Rig> rigs(METERS);
    for (std::size_t m = 0; m < METERS; ++m) {
        Rig& rig = rigs[m];
        for (int which = 0; which < 2; ++which) {
            // Written before the handle is resolved, into the 8 bytes directly in front of the
            // record.
            std::memcpy(bytes + offsetOf(m, which) - 8, &HEADER_WORD, 8);
            rig.records[which] = resolveSharedMemoryHandle((1 << 24) | offsetOf(m, which), VuMeterNode::RECORD_SIZE);
            ASSERT_NE(rig.records[which], nullptr);
        }
        float* samples = rig.input.getBuffer()->getSamples();
        // Fills both channels, interleaved as the stride of 2 says, with values from 0 to 0.299.
        // Adding m shifts the pattern, so neighbouring meters get different signals.
        for (std::uint32_t i = 0; i < 2 * FRAMES; ++i) {
            samples[i] = 0.001f * static_cast<float>((i * 7 + m) % 300);
        }
        rig.input.getBuffer()->setStride(2);
        rig.helper->setSlotAddress(rig.records[0]);
        rig.meter.reset(new VuMeterNode(nullptr, rig.helper, 2));
        rig.meter->connectInport(0, &rig.input);
        engine::Arguments on;
        on.addBool(true);
        // Sent directly, as the audio thread does not exist yet; from its start on, messages go
        // through the manager.
        rig.helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
    }

    NodeManager::setNodeEditsEnabled(true);
    {
        NodeManager manager;
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::thread audio([&] {
            engine::Context context;
            context.blockFrames = FRAMES;
            context.inverseBlockFrames = 1.0f / static_cast<float>(FRAMES);
            context.sampleRate = 48000.0;
            context.inverseSampleRate = 1.0 / 48000.0;
            const engine::tests::AllocationCounter counter;
            std::uint64_t block = 0;
            while (!stop.load(std::memory_order_acquire)) {
                // Counted after the batches have taken effect, so a document thread that sees the
                // new total knows that the edits are in place.
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
                // True on every second block: the first block counts as 1 and gets false.
                context.displayTick = ++block % 2 == 0;
                for (Rig& rig : rigs) {
                    const engine::ProcessableAndProcessFunc& process = rig.meter->getProcessFunc();
                    // A meter whose publishing is switched off has no process function, and that
                    // can change with any batch.
                    if (!process.isNull()) {
                        process(&context);
                    }
                }
            }
            audioAllocations = counter.getCount();
        });

        std::uint64_t published = 0;
        // Does not wait for the audio thread, so several batches may be pending and be applied
        // together between two blocks.
        const auto publish = [&] {
            manager.publishBatch();
            ++published;
            manager.deliverComponentMessages();
        };
        std::minstd_rand random(0xa11a);
        for (int action = 0; action < ACTIONS; ++action) {
            manager.beginBatch();
            // The same meter can be drawn more than once, so a single batch may move it to the
            // other record and back, or switch it off and on.
            for (int edit = 0; edit < 4; ++edit) {
                Rig& rig = rigs[random() % METERS];
                switch (random() % 3) {
                case 0: {
                    rig.current = 1 - rig.current;
                    auto* record = new engine::Arguments;
                    record->addPointer(rig.records[rig.current]);
                    manager.sendMessageToNode(rig.helper, EngineSharedMemoryHelperNode::RECORD_MESSAGE, record);
                    break;
                }
                case 1: {
                    // Follows what was sent, so that each message of this kind really changes the
                    // state.
                    rig.publishing = !rig.publishing;
                    auto* flag = new engine::Arguments;
                    flag->addBool(rig.publishing);
                    manager.sendMessageToNode(rig.helper, EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, flag);
                    break;
                }
                default:
                    // Goes to the meter itself, while the record and the flag go to its helper.
                    manager.sendMessageToNode(rig.meter.get(), VuMeterNode::RESET_PEAK_HOLD_MESSAGE,
                                              new engine::Arguments);
                    break;
                }
            }
            publish();
            // Gives the audio thread a chance to run now and then, so that edits meet running
            // meters.
            if (action % 16 == 0) {
                std::this_thread::yield();
            }
        }

        // The disconnection: every node drops its record between two blocks.
        manager.beginBatch();
        // Sent to hidden meters too: switching publishing off does not give a record back, and
        // each record still in use has to be released.
        for (Rig& rig : rigs) {
            auto* none = new engine::Arguments;
            none->addPointer(nullptr);
            manager.sendMessageToNode(rig.helper, EngineSharedMemoryHelperNode::RECORD_MESSAGE, none);
        }
        publish();
        // Once the count has caught up, the null records are in place, and the header changes of
        // the release are done before the snapshot below is taken.
        while (applied.load(std::memory_order_acquire) < published) {
            std::this_thread::yield();
        }
        // offsetOf(32, 0) is 8 + 64 * 40 = 2568, so the copy covers the header and record of all
        // 64 slots.
        std::vector<unsigned char> after(bytes, bytes + offsetOf(METERS, 0));
        // Blocks after the disconnection write nothing.
        const std::uint64_t seen = applied.load();
        // An empty batch serves as a marker. The audio thread applies it at the top of a later
        // pass, so when the count rises above seen, a whole pass over the meters has run since the
        // disconnection.
        manager.beginBatch();
        publish();
        while (applied.load(std::memory_order_acquire) <= seen) {
            std::this_thread::yield();
        }
        stop.store(true, std::memory_order_release);
        // The join also makes the allocation count, a plain variable, readable here.
        audio.join();
        manager.deliverComponentMessages();

        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_EQ(std::memcmp(after.data(), bytes, after.size()), 0) << "nothing written after the disconnection";
        for (std::size_t m = 0; m < METERS; ++m) {
            for (int which = 0; which < 2; ++which) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + offsetOf(m, which) - 8, 8);
                // Record 0 was in use from the start and must read as released. Record 1 may never
                // have been chosen, and then its header still holds the word written at setup; any
                // other value has to be 0x18.
                const bool used = which == 0 || word != HEADER_WORD;
                if (used) {
                    EXPECT_EQ(word, 0x18u) << "meter " << m << " record " << which;
                }
            }
        }
    }
    NodeManager::setNodeEditsEnabled(false);
    setSharedMemoryClient(nullptr);
}

} // namespace
} // namespace kst::core::tests
