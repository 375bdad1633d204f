// The node manager under load: a seeded, time-bounded document thread edits a tree of engine objects at random
// while an audio thread applies the published batches before each simulated chunk and its nodes, with the
// workers of a thread pool, send messages back. After every drain the graph must be the document's tree as the
// last applied batch left it; every argument is released once, every object and node deleted once, no object
// before its node's release, no message delivered to an object awaiting deletion, and the audio thread makes
// no heap call.
#include "engine/model/tests/TreeFixture.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using Manager = core::NodeManager;

constexpr std::uint32_t SEED = 0x5eed35;
constexpr auto DURATION = std::chrono::milliseconds(1500);
// A loaded machine (sanitizers, parallel test runs) still gets this many actions, however long they take.
constexpr std::uint64_t MIN_ACTIONS = 200;
constexpr std::size_t MAX_NODES = 200;
constexpr std::size_t SNAPSHOTS = 64;
/// Queued only in batches that are dropped: a node that receives it counts it out of order.
constexpr std::uint32_t DROPPED_MESSAGE = 2;
constexpr std::uint32_t NODE_MESSAGE = 9;

/// A counted message argument that counts its deletions.
class Token final : public base::core::Object {
public:
    Token() { ++made; }
    ~Token() override { ++deleted; }
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> deleted{0};
};

/// Preorder, id and child count per object: the form TreeNode::describe gives its subtree.
void describe(const TreeObject& object, std::vector<std::uint32_t>& out)
{
    out.push_back(object.getId());
    out.push_back(static_cast<std::uint32_t>(object.getChildrenCount()));
    for (std::size_t index = 0; index < object.getChildrenCount(); ++index) {
        describe(*object.getChild(index), out);
    }
}

void collect(TreeNode& node, std::vector<TreeNode*>& out)
{
    if (out.size() < out.capacity()) {
        out.push_back(&node);
    }
    for (std::size_t index = 0; index < node.getChildren().size(); ++index) {
        collect(*node.getChildren().at(index), out);
    }
}

void sendToObject(TreeNode& node)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(static_cast<std::int32_t>(node.getId()));
    Manager::sendMessageToComponent(node.getObject(), NODE_MESSAGE, arguments);
}

/// A pool worker's share of a chunk: messages from the nodes the audio thread picked.
class SendTask final : public base::core::ThreadPool::Task {
public:
    bool run() override
    {
        for (TreeNode* node : picked) {
            sendToObject(*node);
        }
        return false;
    }
    std::vector<TreeNode*> picked;   // written by the audio thread before the task is added
};

/// The audio side: drains before each chunk, checks the graph, then processes by sending messages.
struct AudioSide {
    Manager& manager;
    TreeNode& root;
    const std::array<std::vector<std::uint32_t>, SNAPSHOTS>& snapshots;
    std::atomic<std::uint64_t> verified{0};   // batches applied and checked; pairs with the document's waits
    std::atomic<bool> stop{false};
    /// Raised by the document thread after each delivery of component messages. A device paces the chunks of
    /// a real engine; here the audio side sends messages for at most CHUNKS_PER_DELIVERY chunks between two
    /// deliveries, so the arguments in flight stay within the fixed-block pool and never fall back to the heap.
    std::atomic<std::uint64_t> deliveries{0};
    static constexpr int CHUNKS_PER_DELIVERY = 32;
    static constexpr std::uint64_t MIN_CHUNKS = 100;
    int mismatches = 0;
    std::uint64_t chunks = 0;
    std::size_t allocations = 0;

    void run()
    {
        base::core::ThreadPool pool(base::core::String("node senders"), 2, base::core::Thread::NORMAL);
        const SmartPtr<SendTask> task(new SendTask);
        task->picked.reserve(4);
        std::vector<std::uint32_t> graph;
        graph.reserve(2 * MAX_NODES + 8);
        std::vector<TreeNode*> nodes;
        nodes.reserve(MAX_NODES + 8);
        std::minstd_rand random(SEED + 1);
        std::uint64_t applied = 0;
        std::uint64_t lastDelivery = 0;
        int chunksSinceDelivery = 0;
        const engine::tests::AllocationCounter counter;
        // A loaded machine may finish the document's actions before this thread got far: it runs its share of
        // chunks whatever the timing, so the count checked at the end says nothing about the scheduler.
        while (!stop.load() || chunks <= MIN_CHUNKS) {
            if (const std::size_t count = manager.applyPublishedBatchesRtSafe()) {
                applied += count;
                graph.clear();
                root.describe(graph);
                mismatches += graph != snapshots[applied % SNAPSHOTS] ? 1 : 0;
                verified.store(applied, std::memory_order_release);   // pairs with the acquire in waitForRoom
            }
            ++chunks;
            if (const std::uint64_t delivered = deliveries.load(std::memory_order_acquire); delivered != lastDelivery) {
                lastDelivery = delivered;
                chunksSinceDelivery = 0;
            }
            if (++chunksSinceDelivery > CHUNKS_PER_DELIVERY) {
                std::this_thread::yield();
                continue;
            }
            nodes.clear();
            collect(root, nodes);
            sendToObject(*nodes[random() % nodes.size()]);
            task->picked.clear();
            for (int message = 0; message < 3; ++message) {
                task->picked.push_back(nodes[random() % nodes.size()]);
            }
            pool.addTask(task.get(), false);
            pool.wakeWorkers(1);
            pool.waitUntilIdle();
        }
        allocations = counter.getCount();
    }
};

class NodeManagerConcurrencyTest : public TreeFixture {
protected:
    NodeManagerConcurrencyTest()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        for (auto& snapshot : mSnapshots) {
            snapshot.reserve(2 * MAX_NODES + 8);
        }
    }

    engine::Arguments* arguments(std::int32_t sequence)
    {
        auto* result = new engine::Arguments;
        result->addInt32(sequence);
        const SmartPtr<Token> token(new Token);
        result->addCountedObject(token.get());
        result->addOwnedBlock(std::malloc(24));
        return result;
    }

    /// Publishes the open batch with the tree it leaves, once the audio side (while it runs) has checked far
    /// enough back that the snapshot's slot is free.
    void publish()
    {
        const std::uint64_t sequence = mPublished + 1;
        while (mAudio != nullptr && sequence - mAudio->verified.load(std::memory_order_acquire) >= SNAPSHOTS) {
            std::this_thread::yield();
        }
        std::vector<std::uint32_t>& snapshot = mSnapshots[sequence % SNAPSHOTS];
        snapshot.clear();
        if (mRoot) {
            describe(*mRoot, snapshot);
        }
        mManager->publishBatch();
        mPublished = sequence;
    }

    template <typename F>
    void action(F&& f)
    {
        const Manager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        f();
        publish();
    }

    struct Place {
        TreeObject* object;
        TreeObject* parent;
        std::size_t index;
    };
    void places(TreeObject& object, TreeObject* parent, std::size_t index, std::vector<Place>& out)
    {
        out.push_back({&object, parent, index});
        for (std::size_t child = 0; child < object.getChildrenCount(); ++child) {
            places(*object.getChild(child), &object, child, out);
        }
    }

    /// One random edit inside an action.
    void edit(std::minstd_rand& random)
    {
        std::vector<Place> tree;
        places(*mRoot, nullptr, 0, tree);
        const Place& place = tree[random() % tree.size()];
        TreeObject& object = *place.object;
        switch (random() % 6) {
        case 0:
        case 1:
            if (tree.size() < MAX_NODES && object.getChildrenCount() < TreeNode::MAX_CHILDREN) {
                object.insertIntoChildren(make().get(), random() % (object.getChildrenCount() + 1));
            }
            break;
        case 2:
            if (place.parent != nullptr) {
                if (random() % 4 == 0) {
                    mHeld.emplace_back(&object);   // released later, maybe outside any action
                }
                place.parent->removeFromChildren(&object, place.index, true);
            }
            break;
        case 3:
            if (object.getChildrenCount() <= 2) {
                object.removeAllChildren();
            }
            break;
        default:
            Manager::sendToCurrent(object.getNode(), TreeNode::SEQUENCED_MESSAGE, arguments(++mSent[object.getId()]));
            break;
        }
    }

    std::array<std::vector<std::uint32_t>, SNAPSHOTS> mSnapshots;
    SmartPtr<TreeObject> mRoot;
    std::vector<SmartPtr<TreeObject>> mHeld;
    std::unordered_map<std::uint32_t, std::int32_t> mSent;   // the last sequence number sent, by object id
    std::uint64_t mPublished = 0;
    const AudioSide* mAudio = nullptr;   // while the audio thread runs
};

TEST_F(NodeManagerConcurrencyTest, RandomActionsKeepTheGraphTheDocumentsAndDeleteEverythingOnceInTurn)
{
    SCOPED_TRACE(SEED);
    const int tokensBefore = Token::made.load();
    const std::uint64_t droppedBefore = Manager::getDroppedMessageCount();
    mRoot = make();
    const std::uint32_t firstId = mRoot->getId();
    TreeNode* rootNode = mRoot->createNode<TreeNode>();
    mSnapshots[0].clear();
    describe(*mRoot, mSnapshots[0]);

    AudioSide audio{*mManager, *rootNode, mSnapshots};
    mAudio = &audio;
    std::thread audioThread([&audio] { audio.run(); });
    std::minstd_rand random(SEED);
    const auto end = std::chrono::steady_clock::now() + DURATION;
    std::uint64_t actions = 0;
    while (actions < MIN_ACTIONS || std::chrono::steady_clock::now() < end) {
        ++actions;
        const unsigned choice = random() % 20;
        if (choice < 2) {
            action([this] { mManager->deliverComponentMessages(); });
            audio.deliveries.fetch_add(1, std::memory_order_release);
        } else if (choice < 3) {
            action([] {});
        } else if (choice < 4) {
            action([&] {
                Manager::sendToCurrent(rootNode, DROPPED_MESSAGE, arguments(0));
                mManager->beginBatch();
            });
        } else if (choice < 5 && !mHeld.empty()) {
            if (random() % 2 == 0) {
                mHeld.pop_back();   // outside any action: the deletion waits for the next one
            } else {
                action([this] { mHeld.pop_back(); });
            }
        } else {
            action([&] {
                for (unsigned edits = 1 + random() % 4; edits > 0; --edits) {
                    edit(random);
                }
            });
        }
    }
    audio.stop.store(true);
    audioThread.join();
    mAudio = nullptr;

    // The test thread takes the audio side over: everything goes, the root last.
    const auto drain = [&] {
        for (int round = 0; round < 3; ++round) {
            mManager->applyPublishedBatchesRtSafe();
            action([this] { mManager->deliverComponentMessages(); });
        }
    };
    action([this] {
        mHeld.clear();
        mRoot->removeAllChildren();
    });
    drain();
    action([this] { mRoot = nullptr; });
    drain();
    const std::uint32_t lastId = make()->getId();   // deleted at once: it has no node
    Manager::setRunning(nullptr);
    mManager.reset();

    EXPECT_GT(actions, 100u);
    EXPECT_GT(audio.chunks, AudioSide::MIN_CHUNKS);
    EXPECT_EQ(audio.mismatches, 0);
    EXPECT_EQ(audio.allocations, 0u) << "heap calls on the audio thread";
    EXPECT_GT(mLog.messagesDelivered, 0);
    EXPECT_EQ(mLog.messagesToPendingObjects, 0);
    EXPECT_EQ(mLog.objectsDeletedBeforeRelease, 0);
    EXPECT_EQ(mLog.messagesOutOfOrder, 0);
    EXPECT_EQ(Token::deleted.load(), Token::made.load());
    EXPECT_GT(Token::made.load(), tokensBefore);
    EXPECT_EQ(Manager::getDroppedMessageCount(), droppedBefore);
    int wrong = 0;
    for (std::uint32_t id = firstId; id <= lastId; ++id) {
        const int objects = id < mLog.objectDeletions.size() ? mLog.objectDeletions[id] : 0;
        const int nodes = id < mLog.nodeDeletions.size() ? mLog.nodeDeletions[id] : 0;
        // Every object of the tree had a node; only the last was made without one.
        wrong += objects != 1 || nodes != (id == lastId ? 0 : 1) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0) << "objects or nodes not deleted exactly once, of " << lastId - firstId + 1;
}

/// An audio side that drains whenever asked to, until stopped. Its applies exclude those of the document thread
/// (applyExclusive), as the device's engine-slot lock does for a render.
class Drainer {
public:
    explicit Drainer(Manager& manager) : mThread([this, &manager] {
        while (!mStarted.load()) {
            std::this_thread::yield();
        }
        while (!mStop.load()) {
            applyExclusive(manager);
            std::this_thread::yield();
        }
    })
    {
    }
    ~Drainer()
    {
        mStarted.store(true);
        mStop.store(true);
        mThread.join();
    }
    void start() { mStarted.store(true); }
    std::size_t getApplied() const { return mApplied.load(); }
    void applyExclusive(Manager& manager)
    {
        const std::lock_guard lock(mLock);
        mApplied.fetch_add(manager.applyPublishedBatchesRtSafe());
    }

private:
    std::mutex mLock;
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mStop{false};
    std::atomic<std::size_t> mApplied{0};
    std::thread mThread;
};

// With the ring full the document thread applies the batches itself, where renders are kept out, instead of
// waiting for an audio side that may never come back; one that does come back goes on from there.
TEST_F(NodeManagerConcurrencyTest, PublishingIntoAFullRingAppliesInPlaceOfTheAudioSide)
{
    constexpr std::size_t BATCHES = 2 * base::core::PointerRing::CAPACITY + 1000;
    for (const bool audioReturns : {true, false}) {
        SCOPED_TRACE(audioReturns ? "the audio side returns once the ring is full" : "no audio side");
        std::atomic<std::size_t> published{0};
        std::atomic<std::size_t> appliedInPlace{0};
        Drainer audio(*mManager);
        mManager->setApplier([&](Manager& manager) {
            const std::size_t before = audio.getApplied();
            audio.applyExclusive(manager);
            appliedInPlace.fetch_add(audio.getApplied() - before);
        });
        std::thread starter([&] {
            while (audioReturns && published.load() < base::core::PointerRing::CAPACITY) {
                std::this_thread::yield();
            }
            if (audioReturns) {
                audio.start();
            }
        });
        for (std::size_t batch = 0; batch < BATCHES; ++batch) {
            action([] {});
            published.fetch_add(1);
        }
        starter.join();
        audio.applyExclusive(*mManager);
        EXPECT_GE(audio.getApplied(), BATCHES);
        if (!audioReturns) {
            EXPECT_GE(appliedInPlace.load(), 2u * base::core::PointerRing::CAPACITY) << "each time the ring filled";
        }
        action([this] { mManager->deliverComponentMessages(); });
        mManager->setApplier({});
    }
}

TEST_F(NodeManagerConcurrencyTest, PendingDeletionsStayBelowTheReleasedRingsSize)
{
    constexpr std::size_t OBJECTS = Manager::MAX_PENDING_DELETIONS + 10;
    for (const bool inAction : {true, false}) {
        for (const bool audioRuns : {true, false}) {
            SCOPED_TRACE(inAction ? "released in an action" : "released outside any action");
            SCOPED_TRACE(audioRuns ? "with an audio side" : "without an audio side");
            const std::uint32_t firstId = make()->getId() + 1;
            const auto releaseAll = [&] {
                for (std::size_t object = 0; object < OBJECTS; ++object) {
                    make()->createNode<TreeNode>();   // released at once: its deletion is queued or posted
                }
            };
            {
                Drainer audio(*mManager);
                mManager->setApplier([&audio](Manager& manager) { audio.applyExclusive(manager); });
                if (audioRuns) {
                    audio.start();
                }
                if (inAction) {
                    action(releaseAll);
                } else {
                    releaseAll();
                }
                EXPECT_LT(mManager->getPendingDeletionCount(), base::core::PointerRing::CAPACITY);
                if (!audioRuns) {
                    // What is left goes out with the next batch, which nothing applies but this.
                    action([] {});
                    audio.applyExclusive(*mManager);
                }
                while (mManager->getPendingDeletionCount() > 0) {
                    action([this] { mManager->deliverComponentMessages(); });
                }
                mManager->setApplier({});
            }
            EXPECT_EQ(mLog.objectsDeletedBeforeRelease, 0);
            int wrong = 0;
            for (std::uint32_t id = firstId; id < firstId + OBJECTS; ++id) {
                wrong += mLog.objectDeletions.at(id) != 1 || mLog.nodeDeletions.at(id) != 1 ? 1 : 0;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace
} // namespace kst::model_test
