// The group node over the real node manager: flags read from the model and carried down by messages and edits,
// the child lists and their misuse, the document node, the master's output and the flat list of tracks.
#include "engine/track/TrackGroupNode.h"
#include "engine/track/TrackNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/ThreadPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <vector>

namespace kst::track_test {
namespace {

using core::EngineObjectNode;
using core::TrackGroup;
using core::TrackGroupNode;
using core::TrackNode;

/// A track node with the real node's choices whose runs, dependencies and delete record are observed.
class ObservedTrackNode final : public TrackNode {
public:
    using TrackNode::TrackNode;

    // Matches the signature core::installNodeFactory takes. Once a test installs it under
    // "kestrel_core.track", the tracks of the tree it builds get observed nodes, so
    // nodeOf<ObservedTrackNode> and the cast in run hold.
    static EngineObjectNode* make(core::EngineObject& track) { return new ObservedTrackNode(track); }

    // Asks the real node first and swaps in run only where that node would have run. A track under
    // an inactive group therefore keeps a null function here too, and its run count stays 0.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override
    {
        if (TrackNode::chooseProcessFunc(options).isNull()) {
            return {};
        }
        return engine::ProcessableAndProcessFunc::of(this, &ObservedTrackNode::run);
    }
    void run(const engine::Context*)
    {
        // The unchecked cast holds because dependOn is the only way into mDependencies and takes
        // observed nodes alone. A dependency still at 0 runs means this node was started too soon,
        // which works only if every count is reset before each pass.
        for (const core::ComponentNode* dependency : mDependencies) {
            if (static_cast<const ObservedTrackNode*>(dependency)->runs.load() == 0) {
                ranEarly = true;
            }
        }
        // Counted last, so a dependent that reads a nonzero count knows this node's whole run is
        // over.
        runs.fetch_add(1);
    }
    // Hands out the vector's own storage, which a later dependOn may move, so dependencies are
    // added before processing starts.
    core::ComponentNode* const* getDependencies(int& count) const override
    {
        count = static_cast<int>(mDependencies.size());
        return mDependencies.data();
    }
    void prepareForDelete() override
    {
        // Keeps the owner as it stands at this moment. A test can then tell whether the node had
        // already left its group's list when the record was applied.
        deleteRecordApplied = true;
        ownerAtDeleteRecord = getOwner();
    }
    // The count is shared by every observed node in the process, so a test compares it with a
    // value read beforehand and not with 0.
    ~ObservedTrackNode() override { ++deleted; }

    void dependOn(ObservedTrackNode* dependency) { mDependencies.push_back(dependency); }

    // Atomic, as are the early-run flags, because the parallel pass runs nodes on pool threads
    // while their dependents read the counts.
    std::atomic<int> runs{0};
    std::atomic<bool> ranEarly{false};
    bool deleteRecordApplied = false;
    engine::Processable* ownerAtDeleteRecord = nullptr;
    static inline int deleted = 0;

private:
    std::vector<core::ComponentNode*> mDependencies;
};

class TrackGroupNodeTest : public TrackTreeFixture {
protected:
    static TrackNode* master(const TrackGroup& group) { return nodeOf<TrackNode>(group.getMasterTrack()); }
    /// A group under a root, deactivated or activated by its message: whether its tracks run after.
    void checkActiveMessage(bool rootActive, bool groupActive, bool message, bool tracksRun);
};

TEST_F(TrackGroupNodeTest, ANestedGroupUnderAnInactiveGroupIsBuiltWithItsParentInactive)
{
    // Only the middle group is inactive. The inner group is active itself, so what its tracks do
    // must come from further up the tree.
    const auto root = group(true);
    const auto outer = group(false);
    const auto inner = group(true);
    const auto first = track();
    inner->insertIntoOwnedMainTracks(first.get(), 0);
    outer->insertIntoOwnedMainTracks(inner.get(), 0);
    root->insertIntoOwnedMainTracks(outer.get(), 0);
    // The model is complete before any node exists, so the flags checked below come from reading
    // it and not from messages.
    buildRoot(root);

    auto* outerNode = nodeOf<TrackGroupNode>(outer.get());
    auto* innerNode = nodeOf<TrackGroupNode>(inner.get());
    ASSERT_NE(innerNode, nullptr);
    EXPECT_TRUE(outerNode->isParentActive());
    EXPECT_FALSE(outerNode->isActive());
    EXPECT_TRUE(innerNode->isActive());
    EXPECT_FALSE(innerNode->isParentActive());
    // The inner group passes down its own flag combined with its parent's: active and not active
    // gives inactive, and the tracks get no process function.
    for (TrackNode* node : {nodeOf<TrackNode>(first.get()), master(*inner)}) {
        EXPECT_FALSE(node->isParentActive());
        EXPECT_TRUE(node->getProcessFunc().isNull());
    }

    // A track whose node was made outside the group learns the group's state when it is added.
    const auto late = track();
    // A node made on its own starts with its parent taken as active. The assertion below pins that
    // start, so the later false can only come from joining the group.
    auto* lateNode = dynamic_cast<core::EngineObject&>(*late).createNode<TrackNode>();
    ASSERT_TRUE(lateNode->isParentActive());
    action([&] { inner->insertIntoOwnedMainTracks(late.get(), 1); });
    applyOnAudioThread();
    ASSERT_EQ(innerNode->getMainTracks().size(), 2u);
    // The group takes in the node the track already had and makes no second one.
    EXPECT_EQ(innerNode->getMainTracks().at(1), lateNode);
    EXPECT_FALSE(lateNode->isParentActive());
    EXPECT_TRUE(lateNode->getProcessFunc().isNull());
}

TEST_F(TrackGroupNodeTest, TheActiveMessageReachesTheMasterMainAndEffectTracks)
{
    // The group starts with the opposite of the message in every row, so each message is a real
    // change. The tracks run only when the root and the message are both true, which is row two
    // alone.
    const struct {
        const char* name;
        bool rootActive;
        bool groupActive;
        bool message;
        bool tracksRun;
    } rows[] = {
        {"deactivated", true, true, false, false},
        {"reactivated under an active parent", true, false, true, true},
        {"activated under an inactive parent", false, false, true, false},
        {"deactivated under an inactive parent", false, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        checkActiveMessage(row.rootActive, row.groupActive, row.message, row.tracksRun);
        // Runs after checkActiveMessage has returned and dropped its model references, so each row
        // builds a fresh tree.
        releaseTree();
    }
}

void TrackGroupNodeTest::checkActiveMessage(bool rootActive, bool groupActive, bool message, bool tracksRun)
{
    {
        const auto root = group(rootActive);
        const auto inner = group(groupActive);
        const auto main = track();
        const auto effect = track();
        inner->insertIntoOwnedMainTracks(main.get(), 0);
        inner->insertIntoOwnedEffectTracks(effect.get(), 0);
        root->insertIntoOwnedMainTracks(inner.get(), 0);
        buildRoot(root, false);

        action([&] { inner->setActive(message); });
        applyOnAudioThread();
        // The group's own flag follows the message even under an inactive parent. In the third row
        // it becomes true while its tracks still see an inactive parent.
        EXPECT_EQ(nodeOf<TrackGroupNode>(inner.get())->isActive(), message);
        // The master, main and effect tracks are kept apart in the group, so each kind is checked
        // for the message reaching it.
        for (TrackNode* node : {master(*inner), nodeOf<TrackNode>(main.get()), nodeOf<TrackNode>(effect.get())}) {
            EXPECT_EQ(node->isParentActive(), tracksRun);
            EXPECT_EQ(!node->getProcessFunc().isNull(), tracksRun);
        }
    }
}

TEST_F(TrackGroupNodeTest, OnlyTheTopLevelGroupsMasterTrackIsTheProjectMaster)
{
    {
        const auto root = group();
        const auto inner = group();
        const auto main = track();
        const auto effect = track();
        root->insertIntoOwnedMainTracks(main.get(), 0);
        root->insertIntoOwnedMainTracks(inner.get(), 1);
        root->insertIntoOwnedEffectTracks(effect.get(), 0);
        TrackGroupNode& rootNode = buildRoot(root);
        // The flag belongs to the root group's master track. Neither the root group's own node nor
        // the nested group's master carries it.
        EXPECT_TRUE(master(*root)->isProjectMaster());
        EXPECT_FALSE(rootNode.isProjectMaster());
        for (ModelObject* other : {static_cast<ModelObject*>(main.get()), static_cast<ModelObject*>(effect.get()),
                                   static_cast<ModelObject*>(inner.get()), inner->getMasterTrack()}) {
            EXPECT_FALSE(nodeOf(other)->isProjectMaster());
        }
    }
    // The first tree's model handles ended with the block above, so the fixture lets that tree go
    // before a second root is built.
    releaseTree();
    const auto loose = group();
    buildRoot(loose, false);
    EXPECT_FALSE(master(*loose)->isProjectMaster()) << "a group outside any project";
}

TEST_F(TrackGroupNodeTest, AMainTrackInsertedAtIndexZeroComesFirst)
{
    const auto root = group();
    std::vector<SmartPtr<ModelObject>> tracks;
    for (std::size_t index = 0; index < 3; ++index) {
        tracks.push_back(track());
        // The indices 0, 1 and 2 each equal the current length, so these tracks are appended and
        // the list starts in creation order.
        root->insertIntoOwnedMainTracks(tracks.back().get(), index);
    }
    TrackGroupNode& rootNode = buildRoot(root);
    const auto first = track();
    action([&] { root->insertIntoOwnedMainTracks(first.get(), 0); });
    EXPECT_EQ(rootNode.getMainTracks().size(), 3u) << "nothing changes before the audio thread applies the batch";
    applyOnAudioThread();
    // The new track comes first and the three older ones follow in their old order, which shows
    // that the insertion shifted them and replaced none.
    std::vector<EngineObjectNode*> expected{nodeOf(first.get())};
    for (const auto& track : tracks) {
        expected.push_back(nodeOf(track.get()));
    }
    EXPECT_THAT(std::vector<EngineObjectNode*>(rootNode.getMainTracks().begin(), rootNode.getMainTracks().end()),
                ::testing::ElementsAreArray(expected));
    EXPECT_EQ(rootNode.getMainTracks().at(0)->getOwner(), &rootNode);
}

// The front end decides how many tracks a group gets: far past any room the lists had, the audio thread still
// inserts them without a heap call.
TEST_F(TrackGroupNodeTest, HundredsOfMainTracksJoinWithoutAHeapCallOnTheAudioThread)
{
    constexpr std::size_t MANY_TRACKS = 300;
    const auto root = group();
    TrackGroupNode& rootNode = buildRoot(root);
    std::vector<SmartPtr<ModelObject>> tracks;
    std::size_t allocations = 0;
    for (std::size_t index = 0; index < MANY_TRACKS; ++index) {
        tracks.push_back(track());
        // Half the current length puts each track in the middle: the positions run 0, 0, 1, 1, 2,
        // 2 and so on. Nearly every insertion has to move later entries, and the final order
        // differs from the order of creation.
        action([&] { root->insertIntoOwnedMainTracks(tracks.back().get(), index / 2); });
        // The counter is made inside the thread and covers only the call that applies the batch,
        // so the cost of starting the thread stays out. The join comes before the total is read or
        // the next edit begins, so a plain integer is enough.
        std::thread([&] {
            const engine::tests::AllocationCounter counter;
            mManager->applyPublishedBatchesRtSafe();
            allocations += counter.getCount();
        }).join();
        tick();
    }
    EXPECT_EQ(allocations, 0u);
    ASSERT_EQ(rootNode.getMainTracks().size(), MANY_TRACKS);
    // The model's list is the reference, since the middle insertions leave the tracks vector in
    // another order.
    for (std::size_t index = 0; index < MANY_TRACKS; ++index) {
        EXPECT_EQ(rootNode.getMainTracks().at(index), nodeOf(root->getOwnedMainTracksItem(index)));
    }
}

TEST_F(TrackGroupNodeTest, ARemovedEffectTrackLeavesTheGraphBeforeItsDeleteRecordApplies)
{
    // Has to come before buildRoot, which makes the track nodes. Nodes made earlier would be of
    // the plain class and nodeOf<ObservedTrackNode> would not find them.
    core::installNodeFactory("kestrel_core.track", ObservedTrackNode::make);
    const auto root = group();
    SmartPtr<ModelObject> kept = track();
    SmartPtr<ModelObject> removed = track();
    root->insertIntoOwnedEffectTracks(kept.get(), 0);
    root->insertIntoOwnedEffectTracks(removed.get(), 1);
    TrackGroupNode& rootNode = buildRoot(root);
    auto* removedNode = nodeOf<ObservedTrackNode>(removed.get());
    // The raw pointer names the object for the removal only. With the smart pointer cleared, that
    // removal drops the last reference, so the list edit and the delete record reach the audio
    // thread together.
    ModelObject* removedObject = removed.get();
    removed = nullptr;   // the group holds the last reference

    const int deletedBefore = ObservedTrackNode::deleted;
    action([&] { root->removeFromOwnedEffectTracks(removedObject, 1, true); });
    applyOnAudioThread();
    // The node can still be read here, because applying the record does not destroy it. The
    // destructor runs in the tick below, and removedNode must not be touched after that.
    ASSERT_TRUE(removedNode->deleteRecordApplied);
    EXPECT_EQ(removedNode->ownerAtDeleteRecord, nullptr) << "out of the group's list when its record applies";
    ASSERT_EQ(rootNode.getEffectTracks().size(), 1u);
    EXPECT_EQ(rootNode.getEffectTracks().at(0), nodeOf(kept.get()));
    tick();
    EXPECT_EQ(ObservedTrackNode::deleted, deletedBefore + 1);
}

TEST_F(TrackGroupNodeTest, TheDocumentNodeIsSetOnceAndTheGroupAnswersItsMastersOutput)
{
    const auto root = group();
    const auto inner = group();
    const auto main = track();
    root->insertIntoOwnedMainTracks(main.get(), 0);
    root->insertIntoOwnedMainTracks(inner.get(), 1);
    TrackGroupNode& rootNode = buildRoot(root);
    // Stand-ins for the project's root node: the nodes only store it.
    int first = 0;
    int second = 0;
    // The address of a local int serves as a distinct pointer value. It is compared and never
    // dereferenced.
    auto* firstRoot = reinterpret_cast<core::KestrelDocumentNode*>(&first);
    rootNode.setDocumentNode(firstRoot);
    // The second call must change nothing: the first document node stays, here and in the nodes
    // below.
    rootNode.setDocumentNode(reinterpret_cast<core::KestrelDocumentNode*>(&second));
    EXPECT_EQ(rootNode.getDocumentNode(), firstRoot);
    // One call on the root reaches the nested group, both masters and the main track.
    EXPECT_EQ(nodeOf<TrackGroupNode>(inner.get())->getDocumentNode(), firstRoot);
    for (TrackNode* node : {master(*root), master(*inner), nodeOf<TrackNode>(main.get())}) {
        EXPECT_EQ(node->getDocumentNode(), firstRoot);
    }
    const auto late = track();
    action([&] { inner->insertIntoOwnedEffectTracks(late.get(), 0); });
    applyOnAudioThread();
    EXPECT_EQ(nodeOf<TrackNode>(late.get())->getDocumentNode(), firstRoot) << "a track added later";

    // The index is not passed on: 7 still answers the master's outport 0.
    engine::Outport* output = rootNode.getOutport(7);
    EXPECT_EQ(output, master(*root)->getOutport(0));
    EXPECT_NE(output, nodeOf<TrackNode>(main.get())->getOutport(0));
    // Compares buffer addresses, not samples. The master shares the buffer of the silent stereo
    // outport until it has something of its own to play.
    EXPECT_EQ(output->findBuffer(), engine::AudioOutport::getSilentOutport(2)->getOwnBuffer()) << "silent for now";
}

TEST_F(TrackGroupNodeTest, AGroupWithoutAMasterTrackHasNoOutputAndRecordsItsOtherTracks)
{
    // Made directly, because the group helper used elsewhere gives a group with a master track.
    // The active flag is then set by hand.
    const auto root = make<TrackGroup>("track_group");
    setActiveAsRead(*root, true);
    const auto main = track();
    root->insertIntoOwnedMainTracks(main.get(), 0);
    TrackGroupNode& rootNode = buildRoot(root);
    EXPECT_EQ(rootNode.getMasterTrackNode(), nullptr);
    EXPECT_EQ(rootNode.getOutport(0), nullptr);
    ASSERT_EQ(rootNode.getMainTracks().size(), 1u);
    const engine::Context context;
    // Has to get past the missing master and still handle the one main track.
    rootNode.processRecording(&context);
    // buildRoot has already built the children, so a second call must not add the main track
    // again.
    rootNode.addChildNodesFromModel(true);
    EXPECT_EQ(rootNode.getMainTracks().size(), 1u) << "the subtree is built once";
}

TEST_F(TrackGroupNodeTest, TheFlatListIsDepthFirstAndRunsInParallelWithTheTracksDependencies)
{
    core::installNodeFactory("kestrel_core.track", ObservedTrackNode::make);
    const auto root = group();
    const auto active = group(true);
    const auto inactive = group(false);
    std::vector<SmartPtr<ModelObject>> tracks;
    // Appends by using the current count as the index and returns a raw pointer. The tracks vector
    // keeps the reference that holds the object alive.
    const auto add = [&](TrackGroup& to, bool effect) {
        tracks.push_back(track());
        if (effect) {
            to.insertIntoOwnedEffectTracks(tracks.back().get(), to.getOwnedEffectTracksCount());
        } else {
            to.insertIntoOwnedMainTracks(tracks.back().get(), to.getOwnedMainTracksCount());
        }
        return tracks.back().get();
    };
    ModelObject* before = add(*root, false);
    root->insertIntoOwnedMainTracks(active.get(), 1);
    ModelObject* nestedFirst = add(*active, false);
    ModelObject* nestedSecond = add(*active, false);
    ModelObject* nestedEffect = add(*active, true);
    root->insertIntoOwnedMainTracks(inactive.get(), 2);
    ModelObject* skipped = add(*inactive, false);
    ModelObject* after = add(*root, false);
    ModelObject* effect = add(*root, true);
    TrackGroupNode& rootNode = buildRoot(root);

    std::vector<ObservedTrackNode*> expected;
    // A nested group's tracks stand where the group stands among the main tracks. Within a group
    // the order is main tracks, effect tracks, then the master, so the root's master comes last.
    // The inactive group adds nothing, not even its master.
    for (ModelObject* object : {before, nestedFirst, nestedSecond, nestedEffect, active->getMasterTrack(), after,
                                effect, root->getMasterTrack()}) {
        expected.push_back(nodeOf<ObservedTrackNode>(object));
    }
    EXPECT_THAT(collectFlatList(rootNode), ::testing::ElementsAreArray(expected.begin(), expected.end()));

    // Track 5 waits for 1, and 7 waits for 5 and 6. Each dependency stands earlier in the list, so
    // the serial pass meets them by order alone, while the parallel pass has to wait for them.
    expected[5]->dependOn(expected[1]);
    expected[7]->dependOn(expected[5]);
    expected[7]->dependOn(expected[6]);
    const engine::Context context;
    engine::tests::TestEngine engine(64);
    // Two pool threads let independent tracks overlap. The pool is in place before parallel
    // processing is switched on.
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 2, base::core::Thread::NORMAL));
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        engine.setParallelProcessing(parallel);
        for (ObservedTrackNode* node : expected) {
            // Without this reset the counts of the serial pass would make every dependency look
            // finished in the parallel pass.
            node->runs = 0;
        }
        rootNode.processChildren(&context);
        for (ObservedTrackNode* node : expected) {
            EXPECT_EQ(node->runs.load(), 1);
            EXPECT_FALSE(node->ranEarly.load());
        }
        // These two are never reset, so a zero covers both passes.
        EXPECT_EQ(nodeOf<ObservedTrackNode>(skipped)->runs.load(), 0);
        EXPECT_EQ(nodeOf<ObservedTrackNode>(inactive->getMasterTrack())->runs.load(), 0);
    }
}

TEST_F(TrackGroupNodeTest, MisuseOfTheChildListsEndsTheProcess)
{
    const auto root = group();
    const auto main = track();
    root->insertIntoOwnedMainTracks(main.get(), 0);
    TrackGroupNode& rootNode = buildRoot(root);
    EngineObjectNode* mainNode = nodeOf(main.get());
    EngineObjectNode* masterNode = master(*root);
    // EXPECT_DEATH runs its statement in a child process, so each misuse starts from the same
    // intact tree and none of them changes it for the next.
    EXPECT_DEATH(rootNode.addChildNode(3, mainNode, 0), "Illegal state: Unknown track type");
    // The master is a fixed child: it can be neither removed nor cleared. Clearing an unknown type
    // such as 3 is refused with the same message, whereas adding one names the type.
    EXPECT_DEATH(rootNode.removeChildNode(TrackGroupNode::MASTER_TRACK, masterNode, 0), "Illegal state: verboten");
    EXPECT_DEATH(rootNode.clearChildNodes(TrackGroupNode::MASTER_TRACK), "Illegal state: verboten");
    EXPECT_DEATH(rootNode.clearChildNodes(3), "Illegal state: verboten");
}

} // namespace
} // namespace kst::track_test
