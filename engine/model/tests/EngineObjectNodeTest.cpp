// The node manager between a document thread and an audio thread, played here by the test's one thread in
// turns (actions, chunks and ticks), on trees of engine objects whose nodes keep child lists.
#include "engine/model/tests/TreeFixture.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "base/core/Assert.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/OutputStream.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using Manager = core::NodeManager;

/// A counted value that a message argument holds.
SmartPtr<base::core::Object> token()
{
    // The caller's pointer is the first reference, so a count of 1 later on means that no message
    // holds the token any more.
    return new base::core::Object;
}

// Builds the arguments of a test message: its number in the sending order, a heap block and a
// counted object, which may be null. The receiver of the message takes them over, and a test can
// tell from the reference count of held whether they were released.
engine::Arguments* sequenced(std::int32_t sequence, base::core::Object* held = nullptr)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(sequence);
    arguments->addOwnedBlock(std::malloc(16));
    arguments->addCountedObject(held);
    return arguments;
}

class TreeTest : public TreeFixture {
protected:
    TreeTest()
    {
        mRoot = make();
        // The root's node is held here and not left to the manager, because no parent's list and
        // no delete record will take care of it.
        mRootNode.reset(mRoot->createNode<TreeNode>());
    }
    ~TreeTest() override
    {
        // Comes first: while an engine is set as running, the last reference to an object with a
        // node is not allowed to delete it at once, and the root has to go right here.
        Manager::setRunning(nullptr);
        // The root node belongs to the engine, here the test: released outside any action, the root object
        // leaves its node, which takes the rest of the nodes with it.
        mRoot = nullptr;
        mRootNode.reset();
    }

    /// One action of the document thread: a batch opened, f run, the batch published.
    template <typename F>
    void action(F&& f)
    {
        // The manager has to be current for all of f, since sendToCurrent and objects losing their
        // last reference look for it there. Calls must not be nested: a second beginBatch would
        // discard the batch that is open.
        const Manager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        f();
        mManager->publishBatch();
    }
    /// The audio thread's step before a chunk.
    std::size_t chunk() { return mManager->applyPublishedBatchesRtSafe(); }
    /// The document thread's tick, an action of its own.
    void tick()
    {
        // Being an action, a tick also publishes a batch of its own, which the next chunk applies
        // and counts.
        action([this] { mManager->deliverComponentMessages(); });
    }

    // Adds a new object to parent and returns a second reference to it. If the caller ignores the
    // result, the parent's list is the only owner, and removing the child there deletes it.
    SmartPtr<TreeObject> insert(TreeObject& parent, std::size_t index)
    {
        SmartPtr<TreeObject> child = make();
        parent.insertIntoChildren(child.get(), index);
        return child;
    }

    // Reads the children from the node and not from the object, which is the audio thread's view:
    // an edit shows here only after the chunk that applies it.
    static std::vector<std::uint32_t> ids(const TreeNode& node)
    {
        std::vector<std::uint32_t> result;
        for (std::size_t index = 0; index < node.getChildren().size(); ++index) {
            result.push_back(node.getChildren().at(index)->getId());
        }
        return result;
    }

    std::unique_ptr<TreeNode> mRootNode;
    SmartPtr<TreeObject> mRoot;
};

TEST_F(TreeTest, EveryActionPublishesABatchThatAppliesInPublicationOrder)
{
    action([] {});
    // The count is of batches, not of the edits in them.
    EXPECT_EQ(chunk(), 1u) << "an empty action still publishes";
    EXPECT_TRUE(mRootNode->getChildren().empty());

    // Applied in any other order, the removal would miss its child and a message would come early.
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    action([&] {
        first = insert(*mRoot, 0)->getId();
        Manager::sendToCurrent(mRootNode.get(), TreeNode::SEQUENCED_MESSAGE, sequenced(1));
    });
    action([&] {
        // Inserted in front, this moves the first child to index 1, which is where the next action
        // removes it. Applied in order, the lists run {first}, {second, first}, {second}.
        second = insert(*mRoot, 0)->getId();
        Manager::sendToCurrent(mRootNode.get(), TreeNode::SEQUENCED_MESSAGE, sequenced(2));
    });
    action([&] {
        mRoot->removeFromChildren(mRoot->getChild(1), 1, true);
        Manager::sendToCurrent(mRootNode.get(), TreeNode::SEQUENCED_MESSAGE, sequenced(3));
    });
    EXPECT_EQ(chunk(), 3u);
    EXPECT_EQ(ids(*mRootNode), std::vector<std::uint32_t>{second});
    EXPECT_EQ(mRootNode->getMessages(), 3);
    // The three messages carry 1, 2 and 3 in order of sending, so the node can tell if one
    // overtakes another.
    EXPECT_EQ(mRootNode->getMessagesOutOfOrder(), 0);
    tick();
    chunk();
    tick();
    // Exactly one deletion each: the further chunk and tick must not release the same object or
    // node again.
    EXPECT_EQ(mLog.objectDeletions.at(first), 1);
    EXPECT_EQ(mLog.nodeDeletions.at(first), 1);
}

TEST_F(TreeTest, BeginningABatchFreesTheOpenOneUnapplied)
{
    const SmartPtr<base::core::Object> held = token();
    const Manager::CurrentScope scope(mManager.get());
    mManager->beginBatch();
    mManager->sendMessageToNode(mRootNode.get(), TreeNode::SEQUENCED_MESSAGE, sequenced(1, held.get()));
    // One reference is the test's and one belongs to the arguments in the open batch.
    EXPECT_EQ(held->getRefCount(), 2);
    mManager->beginBatch();
    EXPECT_EQ(held->getRefCount(), 1) << "the lost record's arguments are released";
    // Only the second, empty batch is published. That is why one batch applies and the node has
    // seen no message.
    mManager->publishBatch();
    EXPECT_EQ(chunk(), 1u);
    EXPECT_EQ(mRootNode->getMessages(), 0);
}

TEST_F(TreeTest, ABatchDroppedUnappliedPassesItsChildEditsAndDeletionsToTheNextOne)
{
    SmartPtr<TreeObject> child;
    action([&] { child = insert(*mRoot, 0); });
    chunk();
    // Fetched while the child still exists, because the checks below look at the node after the
    // last reference to its object is gone.
    TreeNode* node = child->getTreeNode();
    const std::uint32_t id = child->getId();
    {
        const Manager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        mRoot->removeFromChildren(child.get(), 0, true);
        child = nullptr;
        // Discards the batch that holds the removal and the deletion. Unlike a message, these
        // cannot simply be lost: the model no longer has the child, so nothing would ask for them
        // again, and the node would stay in its parent's list.
        mManager->beginBatch();
        mManager->publishBatch();
    }
    EXPECT_EQ(chunk(), 1u);
    // The node may still be looked at here. Applying its delete record only releases it; it is
    // deleted together with its object on the tick.
    EXPECT_TRUE(node->isReleased()) << "the delete record went out with the next batch";
    EXPECT_TRUE(ids(*mRootNode).empty()) << "and the removal before it";
    tick();
    EXPECT_EQ(mLog.objectDeletions.at(id), 1);
    EXPECT_EQ(mLog.nodeDeletions.at(id), 1);
    EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
}

TEST_F(TreeTest, AMessageToAnObjectAwaitingDeletionOrBelowOneIsDroppedWithItsArguments)
{
    SmartPtr<TreeObject> branch;
    SmartPtr<TreeObject> leaf;
    action([&] {
        branch = insert(*mRoot, 0);
        leaf = insert(*branch, 0);
    });
    chunk();
    // Plain pointers, because the test gives up its references below and then still asks about the
    // objects. They remain valid as long as the objects wait for deletion.
    TreeObject* branchObject = branch.get();
    TreeObject* leafObject = leaf.get();
    const std::uint32_t branchId = branch->getId();
    const std::uint32_t leafId = leaf->getId();
    action([&] {
        mRoot->removeFromChildren(branchObject, 0, true);
        // Leaves the branch as the leaf's only owner. The leaf has no deletion of its own queued,
        // so it has to be recognised as pending through the branch above it.
        leaf = nullptr;
        branch = nullptr;   // the last reference: its node's deletion is queued
    });
    EXPECT_TRUE(mManager->isPendingDeletion(branchObject));
    EXPECT_TRUE(mManager->isPendingDeletion(leafObject)) << "its owner awaits deletion";
    EXPECT_FALSE(mManager->isPendingDeletion(mRoot.get()));

    const SmartPtr<base::core::Object> held = token();
    for (TreeObject* object : {branchObject, leafObject, mRoot.get()}) {
        Manager::sendMessageToComponent(object, 5, sequenced(1, held.get()));
    }
    // The test's own reference and one for each of the three messages. Messages to pending objects
    // are accepted when sent and are sorted out only when the tick delivers them.
    EXPECT_EQ(held->getRefCount(), 4);
    tick();
    EXPECT_EQ(mLog.messagesDelivered, 1) << "only the root's message";
    EXPECT_EQ(mLog.messagesToPendingObjects, 0);
    // Delivered or dropped, each message has given up its arguments by the end of the tick.
    EXPECT_EQ(held->getRefCount(), 1);

    // The delete record is applied first, and only the tick after it may free the objects. The
    // branch takes the leaf with it, so both are counted.
    chunk();
    tick();
    EXPECT_EQ(mLog.objectDeletions.at(branchId), 1);
    EXPECT_EQ(mLog.objectDeletions.at(leafId), 1);
}

TEST_F(TreeTest, ANodeWorksUntilItsDeleteRecordAppliesAndItsObjectGoesOnTheTickAfter)
{
    SmartPtr<TreeObject> child;
    action([&] { child = insert(*mRoot, 0); });
    chunk();
    TreeNode* node = child->getTreeNode();
    const std::uint32_t id = child->getId();
    const SmartPtr<base::core::Object> held = token();
    action([&] {
        // Queued ahead of the removal and the deletion in the same batch, so the node must still
        // receive it.
        Manager::sendToCurrent(node, TreeNode::SEQUENCED_MESSAGE, sequenced(1));
        mRoot->removeFromChildren(child.get(), 0, true);
        TreeObject* object = child.get();
        child = nullptr;
        EXPECT_EQ(object->getNode(), node) << "kept while the object waits";
        // Queued after the delete record: the node may be gone by the time it would apply.
        Manager::sendToCurrent(node, TreeNode::SEQUENCED_MESSAGE, sequenced(2, held.get()));
        // The second message is refused when it is sent, and its arguments are released on the
        // spot and not when the batch applies.
        EXPECT_EQ(held->getRefCount(), 1);
    });
    // A tick without a chunk in between: the delete record has not been applied, so the audio
    // thread could still use the node, and nothing may be freed.
    tick();
    // The log has an entry for an id only once it has grown that far, so the size is checked
    // before the index is used.
    EXPECT_TRUE(mLog.objectDeletions.size() <= id || mLog.objectDeletions[id] == 0) << "not released yet";
    EXPECT_FALSE(node->isReleased());

    chunk();
    EXPECT_TRUE(node->isReleased());
    // The count stops at 1: the first message arrived, and the one sent after the deletion never
    // entered the batch.
    EXPECT_EQ(node->getMessages(), 1) << "the message before the delete record";
    EXPECT_TRUE(mLog.objectDeletions.size() <= id || mLog.objectDeletions[id] == 0) << "until the next tick";
    tick();
    EXPECT_EQ(mLog.objectDeletions.at(id), 1);
    EXPECT_EQ(mLog.nodeDeletions.at(id), 1);
    // The order matters as well as the counts: no object may be deleted before its node has been
    // released.
    EXPECT_EQ(mLog.objectsDeletedBeforeRelease, 0);
    EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
}

TEST_F(TreeTest, ADeleteListenerThatAnswersFalseIsNotAskedAgain)
{
    // Counts how often it is asked and gives a fixed answer. False means it is finished and is to
    // be dropped from the list, true that it wants to hear of further deletions.
    struct Listener final : core::DeleteEngineObjectListener {
        explicit Listener(bool answer) : answer(answer) {}
        bool onEngineObjectDeleted(core::EngineObjectInterface*) override
        {
            ++asked;
            return answer;
        }
        bool answer;
        int asked = 0;
    };
    Listener done(false);
    Listener staying(true);
    mManager->addDeleteListener(&done);
    mManager->addDeleteListener(&staying);
    // Each round takes one object through its whole life. The first round asks both listeners, the
    // second only the one that answered true, which gives 1 and 2.
    for (int round = 0; round < 2; ++round) {
        action([&] { insert(*mRoot, 0); });
        chunk();
        action([&] { mRoot->removeFromChildren(mRoot->getChild(0), 0, true); });
        chunk();
        tick();
    }
    EXPECT_EQ(done.asked, 1);
    EXPECT_EQ(staying.asked, 2);
}

TEST_F(TreeTest, CreatingANodeTwiceMakesRefreshesAndAnnouncesItOnce)
{
    // Made on its own and not put into the tree, so the node's initial state can be checked before
    // a parent's list has changed it.
    const SmartPtr<TreeObject> object = make();
    TreeNode* node = object->createNode<TreeNode>();
    // The second call must return the existing node and skip the steps that go with making one,
    // which the three counts below confirm.
    EXPECT_EQ(object->createNode<TreeNode>(), node);
    EXPECT_EQ(object->getNodesMade(), 1);
    EXPECT_EQ(node->getRefreshes(), 1);
    EXPECT_EQ(object->getNodeAnnouncements(), 1);
    EXPECT_TRUE(node->isStarted());
    EXPECT_EQ(node->getOwner(), nullptr);
    EXPECT_TRUE(node->getProcessFunc().isNull());
    EXPECT_EQ(node->getObject(), object.get());
    // Into the graph, so that the root node takes it along at the end.
    action([&] { mRoot->insertIntoChildren(object.get(), 0); });
    chunk();
}

TEST_F(TreeTest, TheLastReferenceGoesAtOnceUnlessAnEngineMayStillUseTheNode)
{
    struct Case {
        const char* name;
        // The three conditions that decide the outcome. An object without a node goes at once in
        // any case here. One with a node goes at once only outside an action and with no engine
        // running.
        bool withNode;
        bool inAction;
        bool engineRunning;
        bool deletedAtOnce;
    };
    const Case cases[] = {
        {"in an action", true, true, true, false},
        {"outside an action while the engine runs", true, false, true, false},
        {"outside an action without an engine", true, false, false, true},
        {"without a node", false, true, true, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmartPtr<TreeObject> child;
        action([&] { child = test.withNode ? insert(*mRoot, 0) : make(); });
        chunk();
        // Null in the row without a node. It is fetched now because the object may be gone after
        // its last reference is dropped.
        TreeNode* node = child->getTreeNode();
        const std::uint32_t id = child->getId();
        if (test.withNode) {
            // Takes the child out of the root's list first, so that the test's own reference is
            // the last one and dropping it is what the row measures.
            action([&] {
                // Out of the graph but still referenced: the root's list gives up its reference.
                mRoot->removeFromChildren(child.get(), 0, true);
            });
            chunk();
        }
        // Set after the preparations, so that it affects only the release that follows.
        Manager::setRunning(test.engineRunning ? mManager.get() : nullptr);
        if (test.inAction) {
            action([&] { child = nullptr; });
        } else {
            child = nullptr;
        }
        // Zero when the log has not yet grown to this id, which is the case while nothing with
        // such an id has been deleted.
        const auto deletions = [&] { return mLog.objectDeletions.size() > id ? mLog.objectDeletions[id] : 0; };
        EXPECT_EQ(deletions(), test.deletedAtOnce ? 1 : 0);
        Manager::setRunning(mManager.get());
        // A posted deletion goes out with the next batch.
        action([] {});
        chunk();
        tick();
        // For an object deleted at once the total stays 1, and for one that had to wait it goes
        // from 0 to 1 during this empty action, chunk and tick.
        EXPECT_EQ(deletions(), 1);
        if (test.withNode && test.deletedAtOnce) {
            delete node;   // left where it was: in no list
        }
    }
    EXPECT_EQ(mLog.objectsDeletedBeforeRelease, 0);
}

TEST_F(TreeTest, AMessageToAnObjectWithoutANodeReleasesItsArguments)
{
    const SmartPtr<base::core::Object> held = token();
    action([&] {
        // The owned block would be reported by the sanitizer build if it were not freed.
        core::EngineObject::sendMessageToNode(nullptr, TreeNode::SEQUENCED_MESSAGE, sequenced(1, held.get()));
    });
    // With no node the message goes nowhere, but the call has taken over the arguments and must
    // still release them.
    EXPECT_EQ(held->getRefCount(), 1);
}

TEST_F(TreeTest, MessagesWithNowhereToGoAreDroppedWithTheirArguments)
{
    const SmartPtr<base::core::Object> held = token();
    std::string lines;
    // The listener is shared by the whole process, so the previous one is kept and put back before
    // the checks. Otherwise later assertions would write into a string that no longer exists.
    const SmartPtr<base::core::OutputStream> previous = base::core::assertionListener;
    base::core::assertionListener = new base::core::StdStringOutputStream(lines);
    {
        // A manager current, but no batch open.
        const Manager::CurrentScope scope(mManager.get());
        Manager::sendToCurrent(mRootNode.get(), TreeNode::SEQUENCED_MESSAGE, sequenced(1, held.get()));
    }
    base::core::assertionListener = previous;
    EXPECT_NE(lines.find("No edit batch is open"), std::string::npos);
    EXPECT_EQ(held->getRefCount(), 1);

    // No engine runs to take a node's message: counted, not lost silently.
    const std::uint64_t dropped = Manager::getDroppedMessageCount();
    Manager::setRunning(nullptr);
    Manager::sendMessageToComponent(mRoot.get(), 5, sequenced(1, held.get()));
    EXPECT_EQ(Manager::getDroppedMessageCount(), dropped + 1);
    EXPECT_EQ(held->getRefCount(), 1);
}

// Nodes on many threads at once while the document thread lags: every message is queued or dropped and counted,
// and no sending thread calls the heap, its first message included, with the queue and the pool both run out.
class NodeMessageStormConcurrencyTest : public TreeTest {};

// The threads send far more than the queue and the pool can hold while no tick takes anything out,
// so the test covers the path where a message has to be dropped as well as the normal one.
TEST_F(NodeMessageStormConcurrencyTest, EightThreadsAtOnceCallTheHeapOnNoneOfThem)
{
    // The engine's pools, as its start-up makes them; the node manager's concurrency test makes them the same way.
    static std::once_flag pools;
    std::call_once(pools, [] { base::core::createFixedBlockPools(); });
    Manager::setRunning(mManager.get());
    constexpr int THREADS = 8;
    // 96,000 in all: beyond the 32-byte pool's blocks and the queue's slots.
    constexpr int MESSAGES = 12'000;
    const std::uint64_t dropped = Manager::getDroppedMessageCount();
    std::atomic<int> ready{0};
    // Starts at 1 and not at the expected 0, so a thread that never stored its result fails the
    // test.
    std::vector<std::size_t> heapCalls(THREADS, 1);
    std::vector<std::thread> senders;
    for (int thread = 0; thread < THREADS; ++thread) {
        // thread is captured by value because the loop changes it while the senders are already
        // running. The rest is shared by reference and stays in place until the threads are
        // joined.
        senders.emplace_back([&, thread] {
            ready.fetch_add(1);
            // Each thread waits until the last one has started, so that the sends really overlap
            // and creating the threads lies outside the measurement.
            while (ready.load() < THREADS) {
            }
            // Begins before the first send, so anything set up on a thread's first message is
            // counted too.
            const engine::tests::AllocationCounter counter;
            for (int message = 0; message < MESSAGES; ++message) {
                // Sent without arguments, since building them would call the heap in the test
                // itself and hide what sending does.
                Manager::sendMessageToComponent(mRoot.get(), 5, nullptr);
            }
            // Each thread writes to its own element, so no lock is needed, and the test reads them
            // only after the joins.
            heapCalls[static_cast<std::size_t>(thread)] = counter.getCount();
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(heapCalls, std::vector<std::size_t>(THREADS, 0));
    const std::uint64_t droppedNow = Manager::getDroppedMessageCount() - dropped;
    // Makes sure that the limits were really reached. Without a drop the run would have shown
    // nothing about a full queue.
    EXPECT_GT(droppedNow, 0u);
    tick();
    // The tick delivers what was queued, and together with the drops it must come to 96,000: no
    // message is lost uncounted and none arrives twice.
    EXPECT_EQ(static_cast<std::uint64_t>(mLog.messagesDelivered) + droppedNow, std::uint64_t{THREADS} * MESSAGES);
}

TEST_F(TreeTest, PrintTreeIndentsThreeBlanksPerLevel)
{
    action([&] {
        // Gives a tree with a root, a branch with one child, and a second child of the root after
        // the branch. Printed parent first, the indents are 0, 3, 6 and 3 blanks.
        const SmartPtr<TreeObject> branch = insert(*mRoot, 0);
        insert(*branch, 0);
        insert(*mRoot, 1);
    });
    chunk();
    ::testing::internal::CaptureStdout();
    mRootNode->printTree(0);
    // The tree is written through the library's own stream, so it must be flushed before the
    // captured text is collected.
    base::core::System::getOutputStream()->flush();
    std::istringstream lines(::testing::internal::GetCapturedStdout());
    // The text of a type's name depends on the compiler, so the expected lines are built from the
    // same call and not written out.
    const std::string name = typeid(TreeNode).name();
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);) {
        printed.push_back(line);
    }
    EXPECT_EQ(printed, (std::vector<std::string>{name, "   " + name, "      " + name, "   " + name}));
}

TEST_F(TreeTest, EngineAssertionsReportMisuseWhenOnAndLeaveNoRecordEitherWay)
{
    std::string lines;
    const SmartPtr<base::core::OutputStream> previous = base::core::assertionListener;
    base::core::assertionListener = new base::core::StdStringOutputStream(lines);
    TreeNode* node = mRootNode.get();
    // Twelve misuses: nine inside an action, then three outside it. It runs once with assertions
    // off and once with them on, and must refuse the calls in the same way both times.
    const auto misuse = [&] {
        action([&] {
            mManager->queueAddChildNode(nullptr, 0, node, 0);
            mManager->queueAddChildNode(node, 0, nullptr, 0);
            mManager->queueAddChildNode(node, 0, node, 0);
            mManager->queueRemoveChildNode(nullptr, 0, node, 0);
            mManager->queueRemoveChildNode(node, 0, nullptr, 0);
            mManager->queueRemoveChildNode(node, 0, node, 0);
            mManager->queueClearChildNodes(nullptr, 0);
            mManager->sendMessageToNode(nullptr, 1, sequenced(1));
            mManager->queueDeleteNode(nullptr, nullptr);
        });
        Manager::sendMessageToComponent(nullptr, 1, sequenced(1));
        EXPECT_EQ(node->getOutport(0), nullptr);
        node_test::IdleNode leaf;
        leaf.addChildNode(0, node, 0);
        // The batch of the action is still published and applied, but with no record from the
        // refused calls. The root's empty child list and its message count of 0 confirm this after
        // both runs.
        EXPECT_EQ(chunk(), 1u);
    };
    base::core::assertionsEnabled = false;
    misuse();
    EXPECT_EQ(lines, "");
    base::core::assertionsEnabled = true;
    misuse();
    base::core::assertionListener = previous;
    EXPECT_TRUE(mRootNode->getChildren().empty());
    EXPECT_EQ(mRootNode->getMessages(), 0);

    std::vector<std::string> reported;
    std::istringstream stream(lines);
    for (std::string line; std::getline(stream, line);) {
        // Cuts off the first two tab-separated fields of a reported line and keeps the rest, so
        // "a", "b", condition, message becomes condition, message. The comparison then does not
        // depend on what the leading fields contain.
        reported.push_back(line.substr(line.find('\t', line.find('\t') + 1) + 1));   // condition, message
    }
    // In the order of the calls in misuse, one entry for each. The first nine come from the
    // action, and the last three from the message to a null object, the outport and the child
    // added to a leaf.
    EXPECT_EQ(reported, (std::vector<std::string>{
                            "parent != nullptr\tparent cannot be null",
                            "child != nullptr\tchild cannot be null",
                            "parent != child\tCannot add node as child to itself",
                            "parent != nullptr\tparent cannot be null",
                            "child != nullptr\tchild cannot be null",
                            "parent != child\tCannot remove node as child from itself",
                            "parent != nullptr\tparent cannot be null",
                            "node != nullptr\tnode cannot be null",
                            "node != nullptr\tnode cannot be null",
                            "object != nullptr\tobject cannot be null",
                            "false\tNot implemented: This object is not connectable!",
                            "false\tNot implemented",
                        }));
}

} // namespace
} // namespace kst::model_test
