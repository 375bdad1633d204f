// The per-user settings' and the document state's nodes over the real node manager: players built from the model
// and kept in step by the settings' list edits, each with its preview group's tracks; the timelines' node made
// with the document state's and deleted with it.
#include "engine/process/DocumentStateNode.h"
#include "engine/process/PerUserEngineSettingsNode.h"
#include "engine/process/ProjectNodes.h"

#include "engine/sequencer/TimelineNodes.h"

#include "engine/track/FilePreviewPlayerNode.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/model/core/DocumentState.h"
#include "engine/model/core/FilePreviewPlayer.h"
#include "engine/model/core/PerUserEngineSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace kst::track_test {
namespace {

using core::EngineObjectNode;
using core::FilePreviewPlayerNode;
using core::PerUserEngineSettings;
using core::PerUserEngineSettingsNode;

// Builds the model side and the expected values for the node tests: player makes file preview
// players with a chosen number of tracks, while playersOf and tracksOf turn nodes and model
// objects into vectors of base pointers that the tests compare by identity. The expected nodes are
// looked up from the model objects, so a node built twice or for the wrong object shows as a
// mismatch.
class ProjectNodesTest : public TrackTreeFixture {
protected:
    // Runs after the base fixture is constructed and before the test body, so whatever objects and
    // nodes a test makes come after the installation.
    ProjectNodesTest() { core::installProjectNodes(); }

    /// A shown player whose preview group holds trackCount main tracks besides its master.
    SmartPtr<ModelObject> player(std::size_t trackCount)
    {
        SmartPtr<ModelObject> made = make("file_preview_player");
        orrery::core::definitionIn<core::FilePreviewPlayerClass::IsShownAttributeDefinition>(*made)
            .setValueSilently(*made, true);
        const auto previewGroup = group(true, "preview_track_group");
        for (std::size_t index = 0; index < trackCount; ++index) {
            // Inserting at index appends, so the group's main tracks stand in the order they were
            // made. The temporary pointer to the track ends with this statement; from then on the
            // group must keep the track alive.
            previewGroup->insertIntoOwnedMainTracks(track().get(), index);
        }
        // The local previewGroup pointer goes at the return, so the player's relationship is what
        // holds the group for the rest of the test.
        orrery::core::replaceValue<core::FilePreviewPlayerClass::PreviewTrackGroupRelationshipDefinition>(
            *made, previewGroup.get());
        return made;
    }
    static std::vector<EngineObjectNode*> playersOf(const PerUserEngineSettingsNode& node)
    {
        return {node.getPlayers().begin(), node.getPlayers().end()};
    }
    /// The nodes of the tracks of the players' preview groups, in the order of a flat list; a group without main
    /// tracks offers none.
    static std::vector<EngineObjectNode*> tracksOf(std::initializer_list<ModelObject*> players)
    {
        std::vector<EngineObjectNode*> tracks;
        for (ModelObject* object : players) {
            // Each object must be a file preview player with a core track group set: a different
            // class makes the reference cast throw, and the group is used below without a null
            // test.
            auto* group = dynamic_cast<core::TrackGroup*>(dynamic_cast<core::FilePreviewPlayer&>(*object)
                                                              .getPreviewTrackGroup());
            if (group->getOwnedMainTracksCount() == 0) {
                continue;
            }
            for (std::size_t index = 0; index < group->getOwnedMainTracksCount(); ++index) {
                tracks.push_back(nodeOf(group->getOwnedMainTracksItem(index)));
            }
            // The master track follows its group's main tracks, so a player with two main tracks
            // gives main 0, main 1, master.
            tracks.push_back(nodeOf(group->getMasterTrack()));
        }
        return tracks;
    }
};

// The players are in the settings before the node exists, so it has to build them from the list as
// it stands, without any list edit to follow.
TEST_F(ProjectNodesTest, SettingsWithTwoPlayersBuildBothInModelOrderBeforeEnteringTheGraph)
{
    const auto settings = make<PerUserEngineSettings>("per_user_engine_settings");
    const auto first = player(2);
    const auto second = player(1);
    settings->insertIntoFilePreviewPlayers(first.get(), 0);
    settings->insertIntoFilePreviewPlayers(second.get(), 1);
    auto* node = makeRoot<PerUserEngineSettingsNode>(settings);
    node->initialize();

    EXPECT_THAT(playersOf(*node), ::testing::ElementsAre(nodeOf<EngineObjectNode>(first.get()),
                                                        nodeOf<EngineObjectNode>(second.get())));
    EXPECT_EQ(node->getPlayers().at(0)->getOwner(), node);
    // The first player gives two main tracks and a master, the second one main track and a master:
    // five nodes, with the first player's ahead of the second's.
    EXPECT_THAT(collectFlatList(*node), ::testing::ElementsAreArray(tracksOf({first.get(), second.get()})));
    core::PreviewTrackGroupNode* previewGroup = node->getPlayers().at(0)->getPreviewTrackGroupNode();
    ASSERT_NE(previewGroup, nullptr);
    EXPECT_TRUE(previewGroup->isInitialized());

    // The root that takes the settings in reaches the players built before it was known.
    int root = 0;
    // The pointer is only an identity to compare. No KestrelDocumentNode stands behind it, so the
    // nodes may store it and pass it on, but code that dereferences it on this path would break
    // the test.
    auto* documentNode = reinterpret_cast<core::KestrelDocumentNode*>(&root);
    node->setDocumentNode(documentNode);
    EXPECT_EQ(previewGroup->getDocumentNode(), documentNode);
    // The master track is one level below the group, so this shows that the pointer is passed down
    // the tree and doesn't stop at the group's node.
    EXPECT_EQ(previewGroup->getMasterTrackNode()->getDocumentNode(), documentNode);
}

// The reverse order of the test above: the node is initialized with an empty list and knows its
// document node before a player arrives, so both the players and the document pointer must come
// through the list edits.
TEST_F(ProjectNodesTest, PlayerEditsReachListZeroAndRemovedPlayersGoThroughTheirDeleteRecords)
{
    const auto settings = make<PerUserEngineSettings>("per_user_engine_settings");
    auto* node = makeRoot<PerUserEngineSettingsNode>(settings);
    node->initialize();
    int root = 0;
    auto* documentNode = reinterpret_cast<core::KestrelDocumentNode*>(&root);
    node->setDocumentNode(documentNode);

    SmartPtr<ModelObject> first = player(1);
    SmartPtr<ModelObject> second = player(2);
    SmartPtr<ModelObject> third = player(0);
    // All three inserts go in one batch, and the indexes refer to the list as it grows: first
    // alone, then second and first, then second, first and third.
    action([&] {
        settings->insertIntoFilePreviewPlayers(first.get(), 0);
        settings->insertIntoFilePreviewPlayers(second.get(), 0);
        settings->insertIntoFilePreviewPlayers(third.get(), 2);
    });
    applyOnAudioThread();
    EXPECT_THAT(playersOf(*node), ::testing::ElementsAre(nodeOf<EngineObjectNode>(second.get()),
                                                        nodeOf<EngineObjectNode>(first.get()),
                                                        nodeOf<EngineObjectNode>(third.get())));
    // This player was made after setDocumentNode was called, so the settings' node must hand on
    // the pointer it remembered.
    EXPECT_EQ(node->getPlayers().at(1)->getPreviewTrackGroupNode()->getDocumentNode(), documentNode);
    // The third player has no main tracks and adds nothing, not even its master. What is left is
    // second's two tracks and master, then first's track and master, five nodes in all.
    EXPECT_THAT(collectFlatList(*node), ::testing::ElementsAreArray(tracksOf({second.get(), first.get(), third.get()})));

    // The test drops its own references so that they can't keep a removed player alive. The raw
    // pointer only names the object for the removal and must not be used after it.
    ModelObject* removed = first.get();
    first = nullptr;
    second = nullptr;
    third = nullptr;
    // Index 1 is where first stands, behind second, which was inserted in front of it.
    action([&] { settings->removeFromFilePreviewPlayers(removed, 1, true); });
    applyOnAudioThread();
    EXPECT_EQ(node->getPlayers().size(), 2u);
    // Deletion takes two steps: the audio side applies the removal, then the tick deletes what was
    // released. The pending count is therefore read only after the tick.
    tick();
    EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);

    // Emptying the list clears list 0 and deletes nothing there: each player's node goes with its object.
    action([&] { settings->removeAllFilePreviewPlayers(); });
    applyOnAudioThread();
    EXPECT_TRUE(node->getPlayers().empty());
    tick();
    EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
}

TEST_F(ProjectNodesTest, TheTimelinesNodeIsMadeWithTheDocumentStatesAndDeletedWithIt)
{
    const auto state = make("document_state");
    const auto timelines = make("shared_onset_timelines");
    // The relationship is set before makeRoot, so the timelines are already there when the
    // document state's node is built.
    orrery::core::replaceValue<core::DocumentStateClass::SharedOnsetTimelinesRelationshipDefinition>(*state,
                                                                                                     timelines.get());
    auto* node = makeRoot<core::DocumentStateNode>(state);
    EXPECT_NE(dynamic_cast<core::SharedOnsetTimelinesNode*>(node->getSharedOnsetTimelinesNode()), nullptr);
    // The node held by the document state must be the one the model object itself refers to, not a
    // second one made for the same timelines.
    EXPECT_EQ(node->getSharedOnsetTimelinesNode(), nodeOf<EngineObjectNode>(timelines.get()));
    EXPECT_EQ(node->getSharedOnsetTimelinesNode()->getOwner(), node);

    // A document state may have no timelines; its node is still made and gives null for them.
    const auto empty = make("document_state");
    EXPECT_EQ(makeRoot<core::DocumentStateNode>(empty)->getSharedOnsetTimelinesNode(), nullptr);
}

} // namespace
} // namespace kst::track_test
