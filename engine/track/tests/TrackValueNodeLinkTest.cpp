// A value node finds the track its atom lies in: the track's node at once when there is one, else a place on the
// track's list of value nodes waiting for it; and an atom with a node that reaches the document below a track with
// a node sends its node that track's node, and null when it leaves. A track's new node reaches the nodes still
// waiting.
#include "engine/track/tests/TrackTree.h"

#include "engine/control/tests/TestValueNodes.h"

#include "engine/track/Track.h"
#include "engine/track/TrackNode.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/MixerModule.h"
#include "engine/model/core/ValueAtom.h"

#include "engine/node/TrackNodeLink.h"
#include "engine/node/ValueAtomNode.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kst::track_test {
namespace {

class TrackValueNodeLinkTest : public TrackTreeFixture {
protected:
    TrackValueNodeLinkTest()
    {
        // No engine runs: an atom that goes is deleted at once and leaves its node to the fixture, which keeps
        // the nodes until after the atoms (an engine would hold the atom until its node's release).
        core::NodeManager::setRunning(nullptr);
        core::installNodeFactory("kestrel_core.decimal_value_atom", [](core::EngineObject& object) {
            return static_cast<core::EngineObjectNode*>(
                new control_test::TestDecimalNode(dynamic_cast<core::ValueAtom&>(object), 0.0, 1.0));
        });
    }
    ~TrackValueNodeLinkTest() override { core::installNodeFactory("kestrel_core.decimal_value_atom", nullptr); }

    /// A group whose master track's mixer holds a volume atom.
    SmartPtr<core::TrackGroup> groupWithVolume()
    {
        SmartPtr<core::TrackGroup> made = group();
        mMixer = make("track_mixer_module");
        mVolume = make("decimal_value_atom");
        orrery::core::replaceValue<core::MixerModuleClass::VolumeRelationshipDefinition>(*mMixer, mVolume.get());
        orrery::core::replaceValue<core::TrackClass::MixerRelationshipDefinition>(*masterOf(*made), mMixer.get());
        return made;
    }
    static core::Track* masterOf(core::TrackGroup& group)
    {
        return dynamic_cast<core::Track*>(group.getMasterTrack());
    }
    /// The volume atom's node; the fixture keeps every one made until after the atoms have gone.
    control_test::TestDecimalNode& volumeNode()
    {
        mVolumeNodes.emplace_back(
            dynamic_cast<core::EngineObject&>(*mVolume).createNode<control_test::TestDecimalNode>());
        return *mVolumeNodes.back();
    }

    /// The track node pointers that recording's messages 20 gave node, in order.
    static std::vector<core::EngineObjectNode*> trackNodesSent(const node_test::RecordingNodeManager& recording,
                                                               const core::EngineObjectNode& node)
    {
        std::vector<core::EngineObjectNode*> sent;
        for (const auto& record : recording.records) {
            if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && record.node == &node &&
                record.messageId == core::ValueAtomNode::TRACK_NODE_MESSAGE) {
                sent.push_back(static_cast<core::EngineObjectNode*>(record.arguments->getEngineObject(0)));
            }
        }
        return sent;
    }

    std::vector<std::unique_ptr<control_test::TestDecimalNode>> mVolumeNodes;
    SmartPtr<ModelObject> mMixer;
    SmartPtr<ModelObject> mVolume;
};

TEST_F(TrackValueNodeLinkTest, ATrackWithANodeLinksAtOnceAndOneWithoutKeepsTheValueNodeWaiting)
{
    const SmartPtr<core::TrackGroup> withNode = groupWithVolume();
    core::Track* track = masterOf(*withNode);
    auto* trackNode = makeRoot<core::TrackNode>(SmartPtr<ModelObject>(track));
    EXPECT_EQ(volumeNode().getTrackNode(), static_cast<core::TrackNodeLink*>(trackNode));
    EXPECT_TRUE(track->getPendingValueAtomNodes().empty());

    const SmartPtr<core::TrackGroup> withoutNode = groupWithVolume();
    control_test::TestDecimalNode& waiting = volumeNode();
    EXPECT_EQ(waiting.getTrackNode(), nullptr);
    EXPECT_EQ(masterOf(*withoutNode)->getPendingValueAtomNodes(),
              std::vector<core::ValueAtomNode*>{&waiting});
}

TEST_F(TrackValueNodeLinkTest, AnAtomReachingTheDocumentBelowATrackWithANodeSendsItsNodeTheTracksNode)
{
    const SmartPtr<core::TrackGroup> root = groupWithVolume();
    // The group's node takes the track's node when it is built.
    auto* trackNode = masterOf(*root)->createNode<core::TrackNode>();
    control_test::TestDecimalNode& node = volumeNode();
    node_test::RecordingNodeManager recording;
    {
        const core::NodeManager::CurrentScope scope(&recording);
        buildRoot(root);
    }
    EXPECT_EQ(trackNodesSent(recording, node), std::vector<core::EngineObjectNode*>{trackNode});

    // Leaving the track, the node lets go of its node, which may go first: each owner that observes the tree it
    // leaves, the track and then the document, tells it.
    recording.records.clear();
    {
        const core::NodeManager::CurrentScope scope(&recording);
        orrery::core::replaceValue<core::MixerModuleClass::VolumeRelationshipDefinition>(*mMixer, nullptr);
    }
    EXPECT_EQ(trackNodesSent(recording, node), (std::vector<core::EngineObjectNode*>{nullptr, nullptr}));
}

TEST_F(TrackValueNodeLinkTest, ATracksNewNodeReachesTheValueNodesStillWaitingAndNoneThatWent)
{
    const SmartPtr<core::TrackGroup> root = groupWithVolume();
    core::Track* track = masterOf(*root);
    auto gone = std::make_unique<control_test::TestDecimalNode>(dynamic_cast<core::ValueAtom&>(*mVolume), 0.0, 1.0);
    ASSERT_EQ(track->getPendingValueAtomNodes().size(), 1u);
    gone.reset();
    EXPECT_TRUE(track->getPendingValueAtomNodes().empty());
    control_test::TestDecimalNode& waiting = volumeNode();

    auto* trackNode = makeRoot<core::TrackNode>(SmartPtr<ModelObject>(track));
    EXPECT_EQ(waiting.getTrackNode(), static_cast<core::TrackNodeLink*>(trackNode));
    EXPECT_TRUE(track->getPendingValueAtomNodes().empty());

    // A track that goes first leaves no node waiting on it.
    SmartPtr<core::TrackGroup> other = groupWithVolume();
    control_test::TestDecimalNode& orphan = volumeNode();
    EXPECT_EQ(orphan.getWaitingTrack(), masterOf(*other));
    other = nullptr;
    EXPECT_EQ(orphan.getWaitingTrack(), nullptr);
}

// Without a document above it the track itself tells the atoms entering its tree: an atom with a node attached below
// a track with a node sends its node the track's node; below a track without one its node waits for the track's
// node, which onNodeCreated hands it.
TEST_F(TrackValueNodeLinkTest, TheTrackItselfTellsTheAtomsAttachedBelowItOfItsNode)
{
    const SmartPtr<ModelObject> withNode = track();
    auto* trackNode = makeRoot<core::TrackNode>(withNode);
    mMixer = make("track_mixer_module");
    orrery::core::replaceValue<core::TrackClass::MixerRelationshipDefinition>(*withNode, mMixer.get());
    mVolume = make("decimal_value_atom");
    control_test::TestDecimalNode& node = volumeNode();
    node_test::RecordingNodeManager recording;
    {
        const core::NodeManager::CurrentScope scope(&recording);
        orrery::core::replaceValue<core::MixerModuleClass::VolumeRelationshipDefinition>(*mMixer, mVolume.get());
    }
    EXPECT_EQ(trackNodesSent(recording, node), std::vector<core::EngineObjectNode*>{trackNode});

    const SmartPtr<ModelObject> withoutNode = track();
    auto& waitingTrack = dynamic_cast<core::Track&>(*withoutNode);
    const SmartPtr<ModelObject> otherMixer = make("track_mixer_module");
    orrery::core::replaceValue<core::TrackClass::MixerRelationshipDefinition>(*withoutNode, otherMixer.get());
    {
        const core::NodeManager::CurrentScope scope(&recording);
        orrery::core::replaceValue<core::MixerModuleClass::VolumeRelationshipDefinition>(*otherMixer, mVolume.get());
    }
    EXPECT_EQ(waitingTrack.getPendingValueAtomNodes(), std::vector<core::ValueAtomNode*>{&node});
    recording.records.clear();
    {
        const core::NodeManager::CurrentScope scope(&recording);
        auto* made = makeRoot<core::TrackNode>(withoutNode);
        EXPECT_EQ(trackNodesSent(recording, node), std::vector<core::EngineObjectNode*>{made});
    }
    EXPECT_TRUE(waitingTrack.getPendingValueAtomNodes().empty());
}

} // namespace
} // namespace kst::track_test
