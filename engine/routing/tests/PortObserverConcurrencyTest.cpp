// Data arrays and port observers under load (TSan): the document thread stores "data" on component A 300 times,
// every value again included, and delivers what the nodes sent, while an audio thread applies the batches between
// blocks, runs A's node into B's and 64 audio observers over ports it writes. B's component ends with A's last
// array, nothing arriving is dropped, and the audio thread makes no heap call. Then observers of 64 ports come and
// go and move between two records each on the document thread, through the node manager's batches, while the audio
// thread observes and a reader thread polls every record of a real segment through the front end's own mapping:
// each read holds figures, an index, entries and a flag that a sine of amplitude 1 can give.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/DataArrayComponent.h"
#include "engine/analysis/DataArrayComponentNode.h"
#include "engine/routing/PortObserverNodes.h"
#include "engine/routing/tests/PortObserverTestNodes.h"

#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/graph/Arguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/NodeManager.h"
#include "engine/node/SharedMemorySlotHolder.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kst::core {
namespace {

constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;
constexpr std::uint32_t OBSERVERS = 64;
constexpr std::int32_t FLOATS = 16;

using tests::OutportsNode;
using tests::RecordHelper;

// arrayOf(7) holds 7.00, 7.01 and so on up to 7.15. The fractions stay below 1, so arrays of
// different edits differ in every element and the final comparison shows which edit arrived.
std::vector<float> arrayOf(int edit)
{
    std::vector<float> values(FLOATS);
    for (std::int32_t k = 0; k < FLOATS; ++k) {
        values[static_cast<std::size_t>(k)] = static_cast<float>(edit) + 0.01f * static_cast<float>(k);
    }
    return values;
}

/// The observed ports, mono and stereo by turns, each in a node of its own, and the block context.
struct SinePorts {
    SinePorts()
    {
        for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
            // Even indices are mono and odd ones stereo.
            ports.push_back(std::make_unique<engine::AudioOutport>(BLOCK, k % 2 == 0 ? 1 : 2));
            // The node holds a plain pointer to the outport, which stays valid as ports grows
            // because each outport is a heap object of its own.
            observed.push_back(std::make_unique<OutportsNode>(std::vector<engine::Outport*>{ports.back().get()}));
        }
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
    }
    /// Each port's block from frame on: a sine of amplitude 1, shifted by the port's index. Audio thread.
    void fill(std::uint32_t frame)
    {
        for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
            engine::AudioBuffer& buffer = *ports[k]->getBuffer();
            const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
            // Runs over all samples, not frames: a stereo port has 128 per block, with i counting
            // across both channels. The sine keeps every sample within -1 and 1, which is the
            // bound the tests check in the records.
            for (std::uint32_t i = 0; i < BLOCK * channels; ++i) {
                buffer.getSamples()[i] = std::sin(0.01f * static_cast<float>(frame + i + k));
            }
            // Matches the interleaved layout just written, one step per channel.
            buffer.setStride(static_cast<std::int32_t>(channels));
        }
    }

    // Declared before observed, so the outports outlive the nodes that point at them.
    std::vector<std::unique_ptr<engine::AudioOutport>> ports;
    std::vector<std::unique_ptr<OutportsNode>> observed;
    engine::Context context;
};

TEST(PortObserverConcurrencyTest, ArraysRoundTripAndObserversPublishWhileTheDocumentEdits)
{
    // The pools are set up once per process, even if the test is repeated in the same run.
    static std::once_flag pools;
    std::call_once(pools, [] { base::core::createFixedBlockPools(); });
    const node_test::NodeEditsEnabled edits;
    const base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    registerKestrelCoreModule(*model);
    common_atoms::registerKestrelCommonAtomsModule(*model);
    installAnalysisNodeFactories();
    const engine::tests::TestEngine engine(BLOCK, 48000.0);
    NodeManager manager;
    // The manager is a local object, so this registration has to be taken back before the test
    // returns.
    NodeManager::setRunning(&manager);

    // Creates the component by its class name, which works only after the modules above are
    // registered with the model. The size is set before the data.
    const auto make = [&](const std::vector<float>& data) {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            model->getClass(base::core::String("kestrel_common_atoms.data_array_component"))->newInstance());
        object->initializeProperties();
        auto& component = dynamic_cast<common_atoms::DataArrayComponent&>(*object);
        component.setDataSizeAndReport(FLOATS);
        component.setData(data);
        return object;
    };
    auto a = make({});
    // Starts with values from -1.00 to -0.85, which no edit stores, so B cannot pass the final
    // comparison with its initial content.
    auto b = make(arrayOf(-1));
    auto& arrays = dynamic_cast<common_atoms::DataArrayComponent&>(*a);
    auto& received = dynamic_cast<common_atoms::DataArrayComponent&>(*b);
    // Filled on this thread before the audio thread starts. The audio thread uses the entries only
    // after it has applied the batch that created the nodes.
    common_atoms::DataArrayComponentNode* nodes[2] = {};
    {
        const NodeManager::CurrentScope scope(&manager);
        // This creation batch is the first one published, and the wait in the edit loop counts it.
        manager.beginBatch();
        nodes[0] = arrays.createNode<common_atoms::DataArrayComponentNode>();
        nodes[1] = received.createNode<common_atoms::DataArrayComponentNode>();
        manager.publishBatch();
    }

    SinePorts sines;
    // Sized once and not resized afterwards, because each helper keeps the address of its record.
    std::vector<std::array<std::byte, AudioPortObserverNode::RECORD_BYTES>> records(OBSERVERS);
    std::vector<std::unique_ptr<AudioPortObserverNode>> observers;
    for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
        observers.push_back(std::make_unique<AudioPortObserverNode>(nullptr, sines.observed[k].get(), 0,
                                                                    new RecordHelper(records[k].data())));
    }

    std::atomic<bool> stop{false};
    // Number of batches applied so far. The audio thread adds with release and the document thread
    // waits with acquire, so once the count is seen, the work done before it is visible too.
    std::atomic<int> applied{0};
    std::atomic<std::size_t> allocations{0};
    std::thread audio([&] {
        const engine::Context& context = sines.context;
        bool connected = false;
        std::uint32_t frame = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // A new counter for each pass, covering the applying of batches, both nodes, the sines
            // and all observers.
            const engine::tests::AllocationCounter counter;
            applied.fetch_add(static_cast<int>(manager.applyPublishedBatchesRtSafe()), std::memory_order_release);
            // The connection is made on the audio thread itself, between blocks and only once,
            // after the creation batch has been applied.
            if (!connected && applied.load(std::memory_order_relaxed) > 0) {
                nodes[1]->connectInport(0, nodes[0]->getOutport(0));
                connected = true;
            }
            if (connected) {
                // A runs before B, so an array that A emits can reach B in the same block.
                nodes[0]->runIfChosen(&context);
                nodes[1]->runIfChosen(&context);
            }
            sines.fill(frame);
            for (const auto& observer : observers) {
                observer->observe(&context);
            }
            frame += BLOCK;
            allocations.fetch_add(counter.getCount(), std::memory_order_relaxed);
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const NodeManager::CurrentScope scope(&manager);
            manager.beginBatch();
            // Every fifth edit stores the previous value again: edit 5 stores arrayOf(4), which
            // edit 4 already set. An unchanged array is therefore part of the load.
            arrays.setData(arrayOf(edit % 5 == 0 ? edit - 1 : edit));
            manager.deliverComponentMessages();
            manager.publishBatch();
        }
        // After edit n, n + 1 batches have been published, counting the one that created the
        // nodes. Waiting for all of them keeps the document from running ahead of the audio thread
        // by more than one batch.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
        // Some blocks for A to emit and B to hand it on.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last arrival reaches B's component.
    for (int round = 0; round < 50; ++round) {
        const NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        manager.deliverComponentMessages();
        manager.publishBatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    // The audio thread is gone, so this thread may apply the batches that were published after its
    // last pass.
    manager.applyPublishedBatchesRtSafe();

    // Edit 300 is a multiple of 5, so the last array stored is arrayOf(299), from 299.00 to
    // 299.15.
    EXPECT_EQ(received.getData(), arrayOf(EDITS % 5 == 0 ? EDITS - 1 : EDITS));
    EXPECT_EQ(nodes[1]->getDroppedArrivalCount(), 0u);
    EXPECT_EQ(allocations.load(), 0u);
    for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
        float figures[4];
        // The records are plain memory written by the audio thread; the join above makes reading
        // them here free of a race.
        std::memcpy(figures, records[k].data(), sizeof(figures));
        for (const float figure : figures) {
            EXPECT_TRUE(std::isfinite(figure) && std::fabs(figure) <= 1.0f) << k;
        }
    }

    // The observers hold plain pointers to the port nodes and record memory, so they go while both
    // still exist.
    observers.clear();
    {
        const NodeManager::CurrentScope scope(&manager);
        // The components are released inside a batch, and with no audio thread left, that batch is
        // applied by hand below.
        manager.beginBatch();
        a.reset();
        b.reset();
        manager.publishBatch();
    }
    manager.applyPublishedBatchesRtSafe();
    manager.deliverComponentMessages();
    manager.deliverComponentMessages();
    // Clears the pointer to the manager before the manager is destroyed at the end of the test.
    NodeManager::setRunning(nullptr);
}

/// The document's list of observers as the audio thread sees it: message 0 {int32 slot, pointer observer or null}
/// puts an observer in a slot or takes it out, between blocks.
class ObserverSlots final : public ComponentNode {
public:
    static constexpr std::uint32_t SET_MESSAGE = 0;

    // Called while a batch is applied, on the same thread as observe and between blocks, so the
    // slot array needs no lock. The slot number must be below OBSERVERS.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        if (messageId == SET_MESSAGE) {
            mSlots[static_cast<std::size_t>(arguments->getInt32(0))] =
                static_cast<AudioPortObserverNode*>(arguments->getPointer(1));
        }
    }
    void observe(const engine::Context* context)
    {
        // Walks all 64 slots each block; a slot is null until an observer is set and again after
        // it is taken out.
        for (AudioPortObserverNode* observer : mSlots) {
            if (observer != nullptr) {
                observer->observe(context);
            }
        }
    }

private:
    // The slots do not own the observers. The test owns them and may delete one only after the
    // batch that clears its slot has been applied.
    std::array<AudioPortObserverNode*, OBSERVERS> mSlots{};
};

TEST(PortObserverConcurrencyTest, AReaderSeesWholeRecordsWhileObserversComeGoAndMove)
{
    // Two records per port, each after the front end's header word.
    constexpr std::int32_t STRIDE = 1056;
    tests::FrontEndMemory memory(40);
    std::vector<std::array<void*, 2>> records(OBSERVERS);
    // Records lie in a row, two per port: port 3's record 1 is the eighth, at 8 + 1056 × 7 = 7400.
    const auto offsetOf = [&](std::uint32_t port, int record) {
        return 8 + STRIDE * static_cast<std::int32_t>(2 * port + static_cast<std::uint32_t>(record));
    };
    // All 128 records are placed before any thread starts, so the reader can poll every one of
    // them from its first pass, including those no observer has written yet.
    for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
        for (int r = 0; r < 2; ++r) {
            records[k][r] = memory.placeRecord(offsetOf(k, r), AudioPortObserverNode::RECORD_BYTES);
            ASSERT_NE(records[k][r], nullptr);
        }
    }
    SinePorts sines;
    ObserverSlots slots;
    const node_test::NodeEditsEnabled edits;
    NodeManager manager;

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> applied{0};
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::size_t> allocations{0};
    std::thread audio([&] {
        std::uint32_t frame = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const engine::tests::AllocationCounter counter;
            applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
            sines.fill(frame);
            slots.observe(&sines.context);
            // Counted after the block's observing is done, so whoever sees the number grow knows
            // that those blocks have finished writing.
            blocks.fetch_add(1, std::memory_order_release);
            frame += BLOCK;
            allocations.fetch_add(counter.getCount(), std::memory_order_relaxed);
        }
    });

    std::atomic<std::uint64_t> checked{0};
    std::atomic<std::uint64_t> failures{0};
    std::thread reader([&] {
        std::array<std::byte, AudioPortObserverNode::RECORD_BYTES> copy;
        while (!stop.load(std::memory_order_acquire)) {
            for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
                for (int r = 0; r < 2; ++r) {
                    // Checks a private copy, so every test looks at the same bytes. The audio
                    // thread may write during the copy, which is why each field is held to its own
                    // limits and not compared with the others.
                    std::memcpy(copy.data(), memory.bytes(offsetOf(k, r)), copy.size());
                    float figures[4];
                    std::memcpy(figures, copy.data() + AudioPortObserverNode::FIGURES_OFFSET, sizeof(figures));
                    std::uint16_t index = 0;
                    std::memcpy(&index, copy.data() + AudioPortObserverNode::INDEX_OFFSET, sizeof(index));
                    bool whole = index < AudioPortObserverNode::RING_ENTRIES &&
                                 std::to_integer<int>(copy[AudioPortObserverNode::CONSTANT_OFFSET]) <= 1;
                    for (const float figure : figures) {
                        whole = whole && std::isfinite(figure) && std::fabs(figure) <= 1.0f;
                    }
                    for (std::uint32_t e = 0; e < AudioPortObserverNode::RING_ENTRIES; ++e) {
                        // Ring entries are signed bytes; -127 to 127 pass and only -128 is
                        // refused.
                        whole = whole && static_cast<std::int8_t>(copy[AudioPortObserverNode::RING_OFFSET + e]) != -128;
                    }
                    // Counts at most one failure per record read, however many of its fields are
                    // out of range.
                    failures.fetch_add(whole ? 0 : 1, std::memory_order_relaxed);
                    checked.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    });

    // Owned and touched by the document thread alone. A set entry means that the port has an
    // observer in its slot, and helpers and pointed have meaning only while it is set.
    std::array<std::unique_ptr<AudioPortObserverNode>, OBSERVERS> present;
    std::array<EngineSharedMemoryHelperNode*, OBSERVERS> helpers{};
    std::array<int, OBSERVERS> pointed{};
    std::uint64_t published = 0;
    // Sends one message in a batch of its own and returns only after the audio thread has applied
    // it. This wait is what allows the caller to delete an observer straight after taking it out
    // of its slot.
    const auto publish = [&](EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments) {
        {
            const NodeManager::CurrentScope scope(&manager);
            manager.beginBatch();
            manager.sendMessageToNode(node, messageId, arguments);
            manager.publishBatch();
        }
        ++published;
        // All batches of this manager come from this lambda, so applied reaching published means
        // that the latest one is in effect.
        while (applied.load(std::memory_order_acquire) < published) {
            std::this_thread::yield();
        }
        manager.deliverComponentMessages();
    };
    // The fixed seed gives the same sequence of adds, removals and moves on every run; only the
    // thread timing varies.
    std::minstd_rand random(0x0b5e);
    int added = 0;
    int removed = 0;
    int moved = 0;
    // 600 rounds over 64 ports touch each port about nine times, enough for additions, removals
    // and moves to alternate.
    for (int round = 0; round < 600; ++round) {
        const auto k = static_cast<std::uint32_t>(random() % OBSERVERS);
        auto* change = new engine::Arguments;
        // An empty port always gets an observer; an occupied one loses it in about one case of
        // three and otherwise moves to its other record.
        if (!present[k]) {
            pointed[k] = static_cast<int>(random() % 2);
            helpers[k] = new EngineSharedMemoryHelperNode(nullptr);
            // The address is set by a direct call, because the audio thread does not know this
            // helper yet. Once the observer is in its slot, a new address goes by message.
            helpers[k]->setSlotAddress(records[k][pointed[k]]);
            present[k] = std::make_unique<AudioPortObserverNode>(nullptr, sines.observed[k].get(), 0, helpers[k]);
            change->addInt32(static_cast<std::int32_t>(k));
            change->addPointer(present[k].get());
            publish(&slots, ObserverSlots::SET_MESSAGE, change);
            ++added;
        } else if (random() % 3 == 0) {
            change->addInt32(static_cast<std::int32_t>(k));
            change->addPointer(nullptr);
            publish(&slots, ObserverSlots::SET_MESSAGE, change);
            // Out of the audio thread's list since the batch was applied: the node and its helper go here.
            present[k].reset();
            ++removed;
        } else {
            // Flips between 0 and 1, so a move always changes to the record that is not in use.
            pointed[k] = 1 - pointed[k];
            change->addPointer(records[k][pointed[k]]);
            // Addressed to the helper, not to the slots: the observer stays in the audio thread's
            // list and only its target changes, between two blocks.
            publish(helpers[k], EngineSharedMemoryHelperNode::RECORD_MESSAGE, change);
            ++moved;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // A record that no observer points at any more stays as its last block left it.
    std::vector<std::vector<unsigned char>> idle;
    for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
        for (int r = 0; r < 2; ++r) {
            const unsigned char* bytes = memory.bytes(offsetOf(k, r));
            const bool written = present[k] && pointed[k] == r;
            // A record in use gets an empty vector, made from two null pointers, as the sign to
            // skip it. The entry is still added, so that port k's record r stays at index 2k + r.
            idle.emplace_back(written ? nullptr : bytes, written ? nullptr : bytes + AudioPortObserverNode::RECORD_BYTES);
        }
    }
    const std::uint64_t blocksBefore = blocks.load(std::memory_order_acquire);
    // No batch is published in these 20 blocks, while the sines move on. An observer still writing
    // to a record it has left would therefore show up as changed bytes.
    while (blocks.load(std::memory_order_acquire) < blocksBefore + 20) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    reader.join();
    for (std::uint32_t k = 0; k < OBSERVERS; ++k) {
        for (int r = 0; r < 2; ++r) {
            const std::vector<unsigned char>& before = idle[2 * k + static_cast<std::uint32_t>(r)];
            EXPECT_TRUE(before.empty() || std::memcmp(before.data(), memory.bytes(offsetOf(k, r)), before.size()) == 0)
                << "port " << k << ", record " << r << " is written without an observer pointing at it";
        }
    }
    // The audio thread has ended, so the plain pointers still in the slots are not followed again.
    for (auto& observer : present) {
        observer.reset();
    }

    EXPECT_EQ(failures.load(), 0u) << "of " << checked.load() << " records read";
    // Without at least one record read, zero failures would prove nothing; the three counts below
    // likewise show that each kind of change took place.
    EXPECT_GT(checked.load(), 0u);
    EXPECT_GT(added, 0);
    EXPECT_GT(removed, 0);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(allocations.load(), 0u);
}

} // namespace
} // namespace kst::core
