#include "engine/node/ComponentNode.h"
#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/ComponentSettingsNode.h"

#include "engine/node/tests/RecordingNodeManager.h"
#include "engine/node/tests/TestComponentNodes.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/tests/TestEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kst::node_test {
namespace {

using ::testing::ElementsAreArray;

/// A settings node that counts how many of its kind were destroyed.
class CountedSettingsNode : public core::ComponentSettingsNode {
public:
    CountedSettingsNode() noexcept : ComponentSettingsNode(nullptr, false) {}
    ~CountedSettingsNode() override { ++destroyed; }
    static inline int destroyed = 0;
};

void sendSettingsNode(core::ComponentNode& node, core::EngineObjectNode* settings)
{
    engine::Arguments arguments;
    arguments.addEngineObject(settings);
    node.handleMessage(core::ComponentNode::SETTINGS_NODE_MESSAGE, &arguments);
}

TEST(ComponentNodeTest, BaseMessagesSetTheVoiceCountAndTheSettingsNodeAndIgnoreOtherIds)
{
    LeafNode node(0);
    EXPECT_EQ(node.getVoiceCount(), 1u);
    const struct {
        std::uint32_t messageId;
        std::int32_t count;
        std::uint32_t expected;
    } voiceCounts[] = {{core::ComponentNode::VOICE_COUNT_MESSAGE, 8, 8},
                       {core::ComponentNode::VOICE_COUNT_MESSAGE, 1, 1},
                       {0x10000003, 5, 1},
                       {0, 5, 1}};
    for (const auto& row : voiceCounts) {
        engine::Arguments arguments;
        arguments.addInt32(row.count);
        node.handleMessage(row.messageId, &arguments);
        EXPECT_EQ(node.getVoiceCount(), row.expected) << row.messageId << " " << row.count;
    }
}

TEST(ComponentNodeTest, ANewSettingsNodeReplacesTheOldOneWhichItsObjectsDeletionRecordDeletes)
{
    CountedSettingsNode::destroyed = 0;
    auto* first = new CountedSettingsNode;
    auto* second = new CountedSettingsNode;
    {
        LeafNode node(0);
        sendSettingsNode(node, first);
        sendSettingsNode(node, first);   // the same node again: nothing changes, nothing goes
        EXPECT_EQ(node.getSettingsNode(), first);
        EXPECT_EQ(CountedSettingsNode::destroyed, 0);

        // The settings object that goes queues its node's deletion before the message that replaces it.
        first->setDeletionQueued();
        sendSettingsNode(node, second);
        EXPECT_EQ(node.getSettingsNode(), second);
        EXPECT_EQ(CountedSettingsNode::destroyed, 0) << "never deleted on the audio thread";
    }
    EXPECT_EQ(CountedSettingsNode::destroyed, 1) << "the held node goes with the component node";
    delete first;   // as the document thread does after the release
}

TEST(ComponentNodeTest, ChildEditsSetOwnersOnlyForOwnedListsAndClearingResetsEveryOwner)
{
    ListNode parent({.asList = true, .processChildren = true, .ownedLists = 0b101});
    LeafNode* children[ListNode::LISTS];
    for (std::uint32_t list = 0; list < ListNode::LISTS; ++list) {
        children[list] = parent.append(list, new LeafNode(static_cast<int>(list)));
    }
    const bool owned[] = {true, false, true};
    for (std::uint32_t list = 0; list < ListNode::LISTS; ++list) {
        SCOPED_TRACE(list);
        EXPECT_EQ(children[list]->getOwner(), owned[list] ? &parent : nullptr);
        EXPECT_EQ(children[list]->getProcessFunc().isNull(), !owned[list]) << "chosen with the owner";
    }

    // A child of an unowned list that has an owner elsewhere loses it when its list is cleared.
    children[1]->setOwner(&parent);
    for (std::uint32_t list = 0; list < ListNode::LISTS; ++list) {
        parent.clearChildNodes(list);
        EXPECT_EQ(children[list]->getOwner(), nullptr) << list;
        delete children[list];
    }
    EXPECT_EQ(parent.getChildContainer(0)->size(), 0u);

    auto* removed = parent.append(2, new LeafNode(9));
    parent.removeChildNode(2, removed, 0);
    EXPECT_EQ(removed->getOwner(), nullptr);
    delete removed;
}

/// A root whose lists hold leaves 0 and 1, a nested flat-list node with leaves 2 and 3 (which processes them),
/// leaf 4, a nested flat-list node with leaf 90 that does not process them, and a node that keeps its children
/// to itself with leaves 5 and 6; then, in the second list, leaf 7.
struct Tree {
    explicit Tree(bool rootAsList) : root({.asList = rootAsList})
    {
        root.append(0, new LeafNode(0, &log));
        root.append(0, new LeafNode(1, &log));
        auto* nested = root.append(0, new ListNode({}));
        nested->append(0, new LeafNode(2, &log));
        nested->append(1, new LeafNode(3, &log));
        root.append(0, new LeafNode(4, &log));
        auto* asleep = root.append(0, new ListNode({.processChildren = false}));
        asleep->append(0, new LeafNode(90, &log));
        auto* own = root.append(0, new ListNode({.asList = false}));
        own->append(0, new LeafNode(5, &log));
        own->append(2, new LeafNode(6, &log));
        root.append(1, new LeafNode(7, &log));
        auto* unchosen = root.append(1, new LeafNode(91, &log));
        unchosen->setDisabled(true);
        unchosen->refreshProcessFunc();
        root.refresh();
    }
    RunLog log;
    ListNode root;
};

TEST(ComponentNodeTest, TheFlatListIsDepthFirstInContainerOrderAndRunsInThatOrderWithTheSwitchOff)
{
    engine::tests::TestEngine engine(64);
    engine.setParallelProcessing(false);
    const engine::Context context;
    const struct {
        bool asList;
        std::vector<int> order;
    } rows[] = {
        {true, {0, 1, 2, 3, 4, 5, 6, 7}},
        // List by list, a nested node runs as its own process function: whether it would be flattened does not
        // matter.
        {false, {0, 1, 2, 3, 4, 90, 5, 6, 7}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asList ? "flat list" : "list by list");
        Tree tree(row.asList);
        {
            const engine::tests::AllocationCounter allocations;
            tree.root.processChildren(&context);
            EXPECT_EQ(allocations.getCount(), 0u);
        }
        EXPECT_THAT(tree.log.ids(), ElementsAreArray(row.order));
    }

    Tree tree(true);
    core::ProcessingList list;
    list.reserve();
    tree.root.collectProcessingEntries(&context, list);
    ASSERT_EQ(list.size(), 7u) << "leaves 0 to 4, the node that keeps its children, leaf 7";
    EXPECT_TRUE(list.begin()[5].node->asComponentNode()->hasChildNodes());
    for (const core::ProcessingEntry& entry : list) {
        EXPECT_EQ(entry.context, &context);
    }
}

TEST(ComponentNodeTest, AFlatListReachedFromAPoolTaskRunsOnThatWorker)
{
    engine::tests::TestEngine engine(64);
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 2, base::core::Thread::NORMAL));
    const engine::Context context;
    RunLog log;
    ListNode root({});
    // A second entry sends the root's list to the pool: one alone would run on this thread. The first ready
    // entry runs on this thread too, so the node with the nested list comes second.
    root.append(0, new LeafNode(9));
    auto* own = root.append(0, new ListNode({.asList = false}));
    auto* nested = own->append(0, new ListNode({}));
    nested->refresh();
    std::vector<LeafNode*> leaves;
    for (int id = 0; id < 3; ++id) {
        leaves.push_back(nested->append(id % 2, new LeafNode(id, &log)));
    }
    root.refresh();
    root.processChildren(&context);   // waiting on the pool from its own worker would never return
    EXPECT_THAT(log.ids(), ElementsAreArray({0, 2, 1}));
    for (const LeafNode* leaf : leaves) {
        EXPECT_EQ(leaf->getThread(), leaves[0]->getThread()) << leaf->getId();
    }
    EXPECT_NE(leaves[0]->getThread(), std::this_thread::get_id()) << "the list ran on the pool";
}

TEST(ComponentNodeTest, PrintingTheTreeIndentsEveryChildOfEveryContainerOneLevelDeeper)
{
    Tree tree(true);
    ::testing::internal::CaptureStdout();
    tree.root.printTree(1);
    std::istringstream lines(::testing::internal::GetCapturedStdout());
    std::vector<std::size_t> indents;
    for (std::string line; std::getline(lines, line);) {
        indents.push_back(line.find_first_not_of(' '));
    }
    // The root, leaves 0 and 1, the nested list with its two leaves, leaf 4, the asleep list with leaf 90, the
    // node with its own lists and its two leaves, then the second list's two leaves.
    EXPECT_THAT(indents, ElementsAreArray<std::size_t>({3, 6, 6, 6, 9, 9, 6, 6, 9, 6, 9, 9, 6, 6}));
}

TEST(ComponentNodeTest, EntriesBeyondTheListsRoomRunAfterThePassInCollectedOrderAndAreCounted)
{
    constexpr int LEAVES = static_cast<int>(core::ProcessingList::CAPACITY) + 6;
    engine::tests::TestEngine engine(64);
    const engine::Context context;
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        engine.setParallelProcessing(parallel);
        engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 2, base::core::Thread::NORMAL));
        RunLog log(2 * LEAVES);
        ListNode root({});
        for (int id = 0; id < LEAVES; ++id) {
            root.append(id % 2, new LeafNode(id, &log));
        }
        root.refresh();
        root.processChildren(&context);
        root.processChildren(&context);
        EXPECT_EQ(root.getOverflowedEntryCount(), 12u);

        std::vector<int> expected;   // the first list's leaves, then the second's
        for (const int first : {0, 1}) {
            for (int id = first; id < LEAVES; id += 2) {
                expected.push_back(id);
            }
        }
        std::vector<int> ran = log.ids();
        ASSERT_EQ(ran.size(), 2u * LEAVES);
        ran.resize(LEAVES);
        const auto stored = static_cast<long>(core::ProcessingList::CAPACITY);
        if (parallel) {
            std::sort(ran.begin(), ran.begin() + stored);
            std::sort(expected.begin(), expected.begin() + stored);
        }
        EXPECT_THAT(ran, ElementsAreArray(expected));
    }
}

} // namespace
} // namespace kst::node_test
