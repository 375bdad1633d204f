// A child list that the front end grows without bound: the document thread queues a thousand inserts (and some
// removals) through the real node manager while a test audio thread applies the batches. The list must end as
// the document has it, and the audio thread, which moves the entries into storage made for it, must make no
// heap call; the old storage comes back with the applied batches and is freed on the document thread.
#include "engine/node/NodeManager.h"
#include "engine/node/NodeWithChildList.h"
#include "engine/node/PerChildStorage.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace kst::node_test {
namespace {

using RoomParent = core::NodeWithChildList<IdleNode, IdleNode>;

constexpr std::size_t ROOM_INSERTS = 1000;
constexpr std::size_t ROOM_LAG = 3;

/// Applies the published batches until stopped, counting its own heap calls.
class RoomAudioThread {
public:
    explicit RoomAudioThread(core::NodeManager& manager) : mManager(manager), mThread([this] { run(); }) {}
    ~RoomAudioThread() { stop(); }

    void stop()
    {
        mStop.store(true);
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    void waitForApplied(std::size_t batches) const
    {
        while (mApplied.load() < batches) {
            std::this_thread::yield();
        }
    }
    std::size_t getAllocations() const noexcept { return mAllocations.load(); }
    std::size_t getApplied() const noexcept { return mApplied.load(); }

private:
    void run()
    {
        while (!mStop.load()) {
            const engine::tests::AllocationCounter counter;
            const std::size_t applied = mManager.applyPublishedBatchesRtSafe();
            mAllocations.fetch_add(counter.getCount());
            mApplied.fetch_add(applied);
            if (applied == 0) {
                std::this_thread::yield();
            }
        }
    }

    core::NodeManager& mManager;
    std::atomic<bool> mStop{false};
    std::atomic<std::size_t> mAllocations{0};
    std::atomic<std::size_t> mApplied{0};
    std::thread mThread;
};

TEST(NodeChildRoomConcurrencyTest, AThousandInsertsAllocateNothingOnTheAudioThread)
{
    struct Case {
        const char* name;
        std::size_t builtChildren;   // adopted while the parent is built
        std::size_t insertsPerBatch;
        bool atFront;                // insert before the first child rather than after the last
        std::size_t removeEvery;     // after every this many inserts, the middle child goes; 0: never
    };
    const Case cases[] = {
        {"one insert a batch, at the end", 0, 1, false, 0},
        {"a batch of 50 at the front", 0, 50, true, 0},
        {"past a build-time list", 40, 7, false, 0},
        {"with removals", 3, 3, false, 5},
    };
    const NodeEditsEnabled edits;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        core::NodeManager manager;
        auto* parent = new RoomParent();
        std::vector<core::EngineObjectNode*> expected;
        for (std::size_t index = 0; index < test.builtChildren; ++index) {
            expected.push_back(new IdleNode());
            parent->adopt(expected.back());
        }
        const std::size_t builtCapacity = parent->getChildren().capacity();
        RoomAudioThread audio(manager);
        std::size_t published = 0;
        for (std::size_t insert = 0; insert < ROOM_INSERTS;) {
            manager.beginBatch();
            for (std::size_t inBatch = 0; inBatch < test.insertsPerBatch && insert < ROOM_INSERTS; ++inBatch) {
                auto* child = new IdleNode();
                const std::size_t index = test.atFront ? 0 : expected.size();
                manager.queueAddChildNode(parent, 0, child, index);
                expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(index), child);
                ++insert;
                if (test.removeEvery != 0 && insert % test.removeEvery == 0) {
                    const std::size_t middle = expected.size() / 2;
                    core::EngineObjectNode* removed = expected[middle];
                    manager.queueRemoveChildNode(parent, 0, removed, middle);
                    manager.queueDeleteNode(nullptr, removed);
                    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(middle));
                }
            }
            manager.publishBatch();
            ++published;
            // The audio thread may lag a few batches behind, so that it sometimes applies several at once.
            audio.waitForApplied(published - std::min<std::size_t>(published, ROOM_LAG));
            manager.deliverComponentMessages();
        }
        audio.waitForApplied(published);
        audio.stop();
        manager.deliverComponentMessages();

        EXPECT_EQ(audio.getAllocations(), 0u);
        EXPECT_EQ(audio.getApplied(), published);
        EXPECT_GT(parent->getChildren().capacity(), builtCapacity);
        ASSERT_EQ(parent->getChildren().size(), expected.size());
        for (std::size_t index = 0; index < expected.size(); ++index) {
            ASSERT_EQ(parent->getChildren().at(index), expected[index]) << "at " << index;
            EXPECT_EQ(expected[index]->getOwnerNode(), parent);
        }
        EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
        delete parent;
    }
}

// An action's open batch that a new one replaces carries its inserts, and with them the storage they hand over;
// a batch never applied frees its storage with the manager.
TEST(NodeChildRoomConcurrencyTest, StorageTravelsWithCarriedInsertsAndIsFreedUnapplied)
{
    const NodeEditsEnabled edits;
    auto* parent = new RoomParent();
    std::vector<core::EngineObjectNode*> expected;
    {
        core::NodeManager manager;
        manager.beginBatch();
        for (std::size_t index = 0; index < 3 * RoomParent::RESERVED_CHILDREN; ++index) {
            expected.push_back(new IdleNode());
            manager.queueAddChildNode(parent, 0, expected.back(), index);
        }
        manager.beginBatch();
        manager.publishBatch();
        {
            const engine::tests::AllocationCounter counter;
            EXPECT_EQ(manager.applyPublishedBatchesRtSafe(), 1u);
            EXPECT_EQ(counter.getCount(), 0u);
        }
        ASSERT_EQ(parent->getChildren().size(), expected.size());
        for (std::size_t index = 0; index < expected.size(); ++index) {
            EXPECT_EQ(parent->getChildren().at(index), expected[index]);
        }

    }
    delete parent;

    // Queued and published, never applied: the manager frees the storage with the batch (the leak check sees
    // it otherwise).
    RoomParent unappliedParent;
    std::vector<IdleNode*> unapplied;
    {
        const auto manager = std::make_unique<core::NodeManager>();
        manager->beginBatch();
        for (std::size_t index = 0; index < 3 * RoomParent::RESERVED_CHILDREN; ++index) {
            unapplied.push_back(new IdleNode());
            manager->queueAddChildNode(&unappliedParent, 0, unapplied.back(), index);
        }
        manager->publishBatch();
    }
    EXPECT_TRUE(unappliedParent.getChildren().empty());
    for (IdleNode* node : unapplied) {
        delete node;
    }
}

/// Storage that counts the live ones and notes the thread that freed the last.
class CountedChildStorage final : public core::PerChildStorage {
public:
    CountedChildStorage() { live.fetch_add(1); }
    ~CountedChildStorage() override
    {
        live.fetch_sub(1);
        freedOn.store(std::this_thread::get_id());
    }

    static inline std::atomic<int> live{0};
    static inline std::atomic<std::thread::id> freedOn{};
};

/// Keeps one storage per child of list 0, as a container keeps each chain's buffers.
class StorageParent final : public RoomParent {
public:
    StorageParent() { mKept.reserve(RESERVED_CHILDREN); }
    ~StorageParent() override
    {
        for (const auto& kept : mKept) {
            delete kept.second;
        }
        delete mHanded;
        core::PerChildStorage::deleteChain(mReleased);
    }

    core::PerChildStorage* makeChildStorage(std::uint32_t childList) override
    {
        return childList == 0 ? new CountedChildStorage : nullptr;
    }
    void takeChildStorage(std::uint32_t, core::PerChildStorage* storage) noexcept override { mHanded = storage; }
    core::PerChildStorage* releaseChildStorage(std::uint32_t) noexcept override
    {
        if (mHanded != nullptr) {
            mReleased = core::PerChildStorage::link(std::exchange(mHanded, nullptr), mReleased);
        }
        return std::exchange(mReleased, nullptr);
    }
    std::size_t keptCount() const noexcept { return mKept.size(); }

protected:
    void childAdded(IdleNode& child) override { mKept.emplace_back(&child, std::exchange(mHanded, nullptr)); }
    void childRemoved(IdleNode& child) override
    {
        const auto kept =
            std::find_if(mKept.begin(), mKept.end(), [&](const auto& entry) { return entry.first == &child; });
        if (kept != mKept.end()) {
            if (kept->second != nullptr) {
                mReleased = core::PerChildStorage::link(kept->second, mReleased);
            }
            mKept.erase(kept);
        }
    }

private:
    std::vector<std::pair<IdleNode*, core::PerChildStorage*>> mKept;
    core::PerChildStorage* mHanded = nullptr;
    core::PerChildStorage* mReleased = nullptr;
};

// What a parent keeps beside each child is made where the insert is queued, carried by the record (also into the
// batch that replaces an open one), and what an edit lets go is freed with the applied batch on the document
// thread, never on the audio thread; a batch never applied frees its storage with the manager.
TEST(NodeChildRoomConcurrencyTest, PerChildStorageIsMadeAndFreedOnTheDocumentThreadOnly)
{
    const NodeEditsEnabled edits;
    CountedChildStorage::live.store(0);
    StorageParent parent;
    std::vector<IdleNode*> children;
    {
        core::NodeManager manager;
        const auto applyOnAudioThread = [&] {
            manager.publishBatch();
            std::thread([&] { manager.applyPublishedBatchesRtSafe(); }).join();
        };
        manager.beginBatch();
        for (std::size_t index = 0; index < 3; ++index) {
            children.push_back(new IdleNode());
            manager.queueAddChildNode(&parent, 0, children.back(), index);
        }
        manager.beginBatch();   // the inserts and their storage go on in the new batch
        applyOnAudioThread();
        ASSERT_EQ(parent.getChildren().size(), 3u);
        EXPECT_EQ(parent.keptCount(), 3u);
        EXPECT_EQ(CountedChildStorage::live.load(), 3);

        manager.beginBatch();
        manager.queueRemoveChildNode(&parent, 0, children[1], 1);
        manager.queueDeleteNode(nullptr, children[1]);
        applyOnAudioThread();
        EXPECT_EQ(CountedChildStorage::live.load(), 3) << "nothing is freed on the audio thread";
        manager.deliverComponentMessages();
        EXPECT_EQ(CountedChildStorage::live.load(), 2);
        EXPECT_EQ(CountedChildStorage::freedOn.load(), std::this_thread::get_id());

        manager.beginBatch();
        manager.queueClearChildNodes(&parent, 0);
        applyOnAudioThread();
        EXPECT_EQ(CountedChildStorage::live.load(), 2);
        manager.deliverComponentMessages();
        EXPECT_EQ(CountedChildStorage::live.load(), 0);
        EXPECT_EQ(parent.keptCount(), 0u);

        manager.beginBatch();
        manager.queueAddChildNode(&parent, 0, children[0], 0);
        manager.publishBatch();
        EXPECT_EQ(CountedChildStorage::live.load(), 1);
    }
    EXPECT_EQ(CountedChildStorage::live.load(), 0) << "the unapplied batch frees its storage";
    EXPECT_TRUE(parent.getChildren().empty());
    delete children[0];
    delete children[2];
}

} // namespace
} // namespace kst::node_test
