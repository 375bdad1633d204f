// The file preview player's node over the real node manager, with real track-group and transport nodes: what it
// offers of its preview group's tracks, with which context, and when its own transport steps; the contexts of
// the transport's oversampled rates; the messages of its setters; and the nodes of a player, its group and its
// transport going once each, together or apart.
#include "engine/track/FilePreviewPlayerNode.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/TrackNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/transport/PreviewTransport.h"
#include "engine/transport/PreviewTransportNode.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportNodes.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include "engine/model/core/FilePreviewPlayer.h"
#include "engine/model/core/NodeFactories.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace kst::track_test {
namespace {

using core::FilePreviewPlayerNode;
using core::PreviewTransportNode;
using core::TransportNode;

// Drives one preview player block by block and reads its decisions off three things: the nodes
// offered in the list, the context beside each, and the beat position of its transport before and
// after. player() builds the model objects and then their nodes. edit() changes a model object and
// delivers the messages, and collect() plays the part of one block. The block context stays the
// same from block to block, so a transport that moves has been stepped by the player. Track nodes
// are replaced by a counting one, so the tests can also see which tracks ran and with what
// context.
constexpr std::uint32_t FRAMES = 128;
constexpr std::int32_t LATENCY = 64;

/// A track node with the real node's choices that counts its runs and keeps the context of the last.
class ContextTrackNode final : public core::TrackNode {
public:
    using TrackNode::TrackNode;

    // Installed as the factory for "kestrel_core.track", so the track objects the fixture makes
    // get this node and the cast in nodeOf<ContextTrackNode> succeeds.
    static core::EngineObjectNode* make(core::EngineObject& track) { return new ContextTrackNode(track); }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override
    {
        // The real node is asked first and a null choice is passed on, so a track it would not run
        // is not counted here either. Its own function is then replaced by run(), which makes no
        // sound.
        if (TrackNode::chooseProcessFunc(options).isNull()) {
            return {};
        }
        return engine::ProcessableAndProcessFunc::of(this, &ContextTrackNode::run);
    }
    void run(const engine::Context* context)
    {
        // Keeps the address, not a copy: the tests compare it with the address of the context the
        // player should have handed out.
        lastContext = context;
        runs.fetch_add(1);
    }

    std::atomic<int> runs{0};
    const engine::Context* lastContext = nullptr;
};

// Holds references to the model objects of one player, so that a test can let them go one at a
// time or together by assigning an empty Player. The node is a plain pointer and keeps nothing
// alive.
struct Player {
    SmartPtr<ModelObject> object;
    SmartPtr<core::TrackGroup> group;
    SmartPtr<core::PreviewTransport> preview;
    SmartPtr<core::Transport> transport;
    FilePreviewPlayerNode* node = nullptr;

    // Both accessors dereference without a check, so they need a player whose transports are still
    // attached. A test that takes the transport away must ask getTransportNode() itself and
    // compare with null.
    PreviewTransportNode& previewNode() const { return *node->getPreviewTransportNode(); }
    TransportNode& transportNode() const { return *previewNode().getTransportNode(); }
};

class FilePreviewPlayerNodeTest : public TrackTreeFixture {
protected:
    // The factories must be in place before player() makes its nodes. The list reserves its room
    // here, which lets a later test demand that filling it makes no heap call.
    FilePreviewPlayerNodeTest()
    {
        core::installTransportNodeFactories();
        core::installNodeFactory("kestrel_core.track", ContextTrackNode::make);
        mBlock.sampleRate = 48000.0;
        mBlock.inverseSampleRate = 1.0 / mBlock.sampleRate;
        mBlock.blockFrames = FRAMES;
        mBlock.inverseBlockFrames = 1.0f / FRAMES;
        mBlock.samplePosition = 4800;
        // Not 0, so that the tests can tell a delay that was carried into the preview's own
        // context, and scaled in its oversampled forms, from one left at its default.
        mBlock.processingDelay = LATENCY;
        mList.reserve();
    }

    /// A player as the reader fills one: a preview group with trackCount main tracks and a master, a preview
    /// transport whose transport plays from the start, marked by the preview transport's after-read hook.
    Player player(std::size_t trackCount, bool shown = true, bool useDocumentTransport = false)
    {
        Player made;
        made.object = make("file_preview_player");
        made.group = group(true, "preview_track_group");
        for (std::size_t index = 0; index < trackCount; ++index) {
            made.group->insertIntoOwnedMainTracks(track().get(), index);
        }
        made.transport = make<core::Transport>("transport");
        // Stored silently, before a node exists to be told: the node takes its first state from
        // the object when it is built and initialized, not from a message. The same holds for the
        // two other flags below.
        orrery::core::definitionIn<core::TransportClass::IsPlayingAttributeDefinition>(*made.transport)
            .setValueSilently(*made.transport, true);
        made.preview = make<core::PreviewTransport>("preview_transport");
        orrery::core::definitionIn<core::PreviewTransportClass::UseDocumentTransportAttributeDefinition>(
            *made.preview)
            .setValueSilently(*made.preview, useDocumentTransport);
        orrery::core::replaceValue<core::PreviewTransportClass::TransportRelationshipDefinition>(
            *made.preview, made.transport.get());
        // Must follow the line that attaches the transport, since the hook has to find it there to
        // mark it. Without the mark, setIsPlaying would not reach the transport's node.
        made.preview->onRead();
        orrery::core::definitionIn<core::FilePreviewPlayerClass::IsShownAttributeDefinition>(*made.object)
            .setValueSilently(*made.object, shown);
        orrery::core::replaceValue<core::FilePreviewPlayerClass::PreviewTrackGroupRelationshipDefinition>(
            *made.object, made.group.get());
        orrery::core::replaceValue<core::FilePreviewPlayerClass::PreviewTransportRelationshipDefinition>(
            *made.object, made.preview.get());
        // Comes last, when the group and the transports are attached, so that the player's node
        // finds the finished tree.
        made.node = makeRoot<FilePreviewPlayerNode>(made.object);
        made.node->initialize();
        return made;
    }

    /// One block's flat list of the player: the nodes offered, each with the context checked to be expected.
    std::vector<core::EngineObjectNode*> collect(FilePreviewPlayerNode& node, const engine::Context* expected)
    {
        // The list is reused between blocks, and entries left from the last one would be counted
        // again.
        mList.clear();
        node.collectProcessingEntries(&mBlock, mList);
        std::vector<core::EngineObjectNode*> nodes;
        for (const core::ProcessingEntry& entry : mList) {
            nodes.push_back(entry.node);
            // Callers that expect an empty list pass null: with no entries nothing is compared,
            // and an entry that did turn up would have to carry a null context to match.
            EXPECT_EQ(entry.context, expected);
        }
        return nodes;
    }

    /// The player's setters inside an action, then the audio thread applies their messages.
    template <typename F>
    void edit(F&& f)
    {
        // The setter alone leaves the node on its old value; the node changes when the batch is
        // applied. Both steps are done here so that the caller can check the node right after.
        action(f);
        applyOnAudioThread();
    }

    engine::Context mBlock;
    core::ProcessingList mList;
};

TEST_F(FilePreviewPlayerNodeTest, AHiddenOrEmptyPlayerOffersNothingAndKeepsItsTransportWhereItIs)
{
    struct Case {
        const char* name;
        std::size_t tracks;
        bool shown;
    };
    // The second case still has a master track in its group, yet nothing is offered: a master
    // without main tracks is not worth a block.
    for (const Case& c : {Case{"hidden", 2, false}, Case{"no main tracks", 0, true}, Case{"both", 0, false}}) {
        SCOPED_TRACE(c.name);
        const Player made = player(c.tracks, c.shown);
        const std::int64_t start = made.transportNode().getBeatPosition();
        for (int block = 0; block < 10; ++block) {
            EXPECT_TRUE(collect(*made.node, nullptr).empty());
        }
        EXPECT_EQ(made.transportNode().getBeatPosition(), start);
        // Still 0 frames after ten blocks: the transport was not given a block at all, which says
        // more than a position that happens to stand still.
        EXPECT_EQ(made.transportNode().getBlockFrames(), 0u);
    }
}

TEST_F(FilePreviewPlayerNodeTest, IsShownReachesTheNodeOnEveryStoreAndRenderingResumesAtTheNextBlock)
{
    const Player made = player(2, false);
    auto& object = dynamic_cast<core::FilePreviewPlayer&>(*made.object);
    const std::int64_t start = made.transportNode().getBeatPosition();
    EXPECT_TRUE(collect(*made.node, nullptr).empty());

    // Becoming visible moves nothing by itself. The transport steps in the collect() that follows,
    // and the list then carries the preview's own context.
    edit([&] { object.setIsShown(true); });
    EXPECT_TRUE(made.node->isShown());
    const std::vector<core::EngineObjectNode*> offered = collect(*made.node, &made.previewNode().getContext());
    // Two main tracks and the master, in flat-list order.
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0], nodeOf(made.group->getOwnedMainTracksItem(0)));
    EXPECT_EQ(offered[2], nodeOf(made.group->getMasterTrack()));
    const std::int64_t afterOne = made.transportNode().getBeatPosition();
    EXPECT_GT(afterOne, start);

    edit([&] { object.setIsShown(false); });
    EXPECT_TRUE(collect(*made.node, nullptr).empty());
    // The block spent hidden leaves the position where the one visible block put it, so showing
    // the player again would go on from there.
    EXPECT_EQ(made.transportNode().getBeatPosition(), afterOne);
    // The value stored already still reaches the node: here the node was told otherwise in between.
    engine::Arguments shown;
    shown.addBool(true);
    // Sent past the object, which still stores false while the node now holds true. A setter that
    // skipped equal values would leave the node shown after the next edit.
    made.node->handleMessage(FilePreviewPlayerNode::IS_SHOWN_MESSAGE, &shown);
    ASSERT_TRUE(made.node->isShown());
    edit([&] { object.setIsShown(false); });
    EXPECT_FALSE(made.node->isShown());
}

TEST_F(FilePreviewPlayerNodeTest, FollowingTheDocumentsTransportOffersTheBlocksContextAndNeverStepsItsOwn)
{
    const Player made = player(1, true, true);
    const std::int64_t start = made.transportNode().getBeatPosition();
    for (int block = 0; block < 10; ++block) {
        // One main track and the master make two entries, each with the address of the block's own
        // context.
        EXPECT_EQ(collect(*made.node, &mBlock).size(), 2u);
    }
    EXPECT_EQ(made.transportNode().getBeatPosition(), start);
    EXPECT_EQ(made.transportNode().getBlockFrames(), 0u);

    // Its own transport again, by the setter's message: the next block steps it and offers its context.
    edit([&] { made.preview->setUseDocumentTransport(false); });
    EXPECT_FALSE(made.previewNode().usesDocumentTransport());
    // The position rises here for the first time, after ten blocks in which it stood still, so the
    // step belongs to the change of the flag.
    EXPECT_EQ(collect(*made.node, &made.previewNode().getContext()).size(), 2u);
    EXPECT_GT(made.transportNode().getBeatPosition(), start);
    edit([&] { made.preview->setUseDocumentTransport(true); });
    EXPECT_TRUE(made.previewNode().usesDocumentTransport());
}

TEST_F(FilePreviewPlayerNodeTest, TheOwnContextAndItsOversampledFormsAreFilledInPlaceWithoutAHeapCall)
{
    const Player made = player(1);
    // Some blocks first, so that the transport's time in samples is not 0.
    for (int block = 0; block < 4; ++block) {
        // A position of 0 would equal its own multiple at each rate, and the comparison of
        // transportPosition below would prove nothing.
        collect(*made.node, &made.previewNode().getContext());
    }
    mList.clear();
    {
        // The counter lives just around the collecting call, so the vectors that collect() builds
        // for the checks are kept out of the count.
        const engine::tests::AllocationCounter counter;
        made.node->collectProcessingEntries(&mBlock, mList);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    ASSERT_EQ(mList.size(), 2u);
    const engine::Context& own = made.previewNode().getContext();
    EXPECT_TRUE(own.playing);
    const auto* beats = reinterpret_cast<const engine::BeatTime*>(made.transportNode().getBeatTimePerSample());
    // Compares addresses: the context points at the transport node's own table instead of holding
    // a copy.
    EXPECT_EQ(own.beatTables[0], beats);
    EXPECT_EQ(own.processingDelay, LATENCY);
    ASSERT_GT(own.transportPosition, 0u);
    // At shift 1 the factor is 2: the delay of 64 samples becomes 128, a block has twice the
    // frames, and one sample lasts half as long. The shift itself is added, not multiplied.
    for (std::uint32_t shift = 1; shift <= engine::Context::MAX_OVERSAMPLING_SHIFT; ++shift) {
        SCOPED_TRACE(shift);
        const std::uint32_t factor = 1u << shift;
        const engine::Context* form = own.atShift(shift);
        ASSERT_NE(form, nullptr);
        EXPECT_DOUBLE_EQ(form->sampleRate, own.sampleRate * factor);
        EXPECT_DOUBLE_EQ(form->inverseSampleRate, own.inverseSampleRate / factor);
        EXPECT_EQ(form->transportPosition, own.transportPosition * factor);
        EXPECT_EQ(form->blockFrames, own.blockFrames * factor);
        EXPECT_EQ(form->processingDelay, own.processingDelay * static_cast<std::int32_t>(factor));
        EXPECT_EQ(form->oversamplingShift, own.oversamplingShift + shift);
        // The beat table is shared by the forms unscaled, unlike the sample counts above.
        EXPECT_EQ(form->beatTables[0], own.beatTables[0]);
        // A form refers to no further forms, so a rate is looked up from the own context and not
        // from one of its forms.
        for (const engine::Context* pointer : form->oversampled) {
            EXPECT_EQ(pointer, nullptr);
        }
    }
}

TEST_F(FilePreviewPlayerNodeTest, AnOverflowingListRunsEveryTrackOnceAndStepsTheTransportOnce)
{
    // A player that fits the list gives the position after exactly one step, against which the
    // large player's is measured.
    const Player reference = player(1);
    const Player large = player(core::ProcessingList::CAPACITY + 20);
    reference.node->processChildren(&mBlock);
    large.node->processChildren(&mBlock);

    // CAPACITY + 20 main tracks and the master make CAPACITY + 21 nodes, so 21 find no room in the
    // list.
    EXPECT_EQ(large.node->getOverflowedEntryCount(), 21u);
    EXPECT_EQ(large.transportNode().getBeatPosition(), reference.transportNode().getBeatPosition());
    // Rules out that the two positions agree because neither transport moved.
    EXPECT_GT(large.transportNode().getBeatPosition(), 0);
    std::vector<ModelObject*> tracks{large.group->getMasterTrack()};
    for (std::size_t index = 0; index < large.group->getOwnedMainTracksCount(); ++index) {
        tracks.push_back(large.group->getOwnedMainTracksItem(index));
    }
    for (ModelObject* track : tracks) {
        const auto* node = nodeOf<ContextTrackNode>(track);
        ASSERT_NE(node, nullptr);
        // Tracks that did not fit must run all the same, once, and with the same context as those
        // in the list. The loop makes no difference between them.
        ASSERT_EQ(node->runs.load(), 1);
        ASSERT_EQ(node->lastContext, &large.previewNode().getContext());
    }
}

TEST_F(FilePreviewPlayerNodeTest, OnlyAReadPreviewTransportsTransportTakesIsPlayingToItsNode)
{
    const Player made = player(1);
    EXPECT_TRUE(made.transport->isPreviewTransport());
    // The transport plays from the start, so it is stopped first; starting it again then shows
    // that both values arrive.
    edit([&] { made.transport->setIsPlaying(false); });
    EXPECT_FALSE(made.transportNode().isPlaying());
    edit([&] { made.transport->setIsPlaying(true); });
    EXPECT_TRUE(made.transportNode().isPlaying());

    const auto plain = make<core::Transport>("transport");
    // A transport's own after-read hook does not mark it; the mark comes from the preview
    // transport that holds it. The object takes the new value here while its node stays stopped.
    plain->onRead();
    EXPECT_FALSE(plain->isPreviewTransport());
    auto* plainNode = makeRoot<TransportNode>(plain);
    edit([&] { plain->setIsPlaying(true); });
    EXPECT_FALSE(plainNode->isPlaying());
}

TEST_F(FilePreviewPlayerNodeTest, APlayerItsGroupAndItsTransportGoOnceEachTogetherOrApart)
{
    // Apart: the transport's object goes first, then the group's; the player follows the block's context, then
    // offers nothing, and never reads a node that went.
    {
        Player made = player(1);
        TransportNode* transportNode = &made.transportNode();
        // Two references hold the transport, the relationship and the Player. Both must go inside
        // the action, or the object would live on.
        edit([&] {
            orrery::core::replaceValue<core::PreviewTransportClass::TransportRelationshipDefinition>(*made.preview,
                                                                                                    nullptr);
            made.transport = nullptr;
        });
        tick();
        EXPECT_EQ(made.previewNode().getTransportNode(), nullptr);
        EXPECT_NE(transportNode, nullptr);
        // With its own transport gone the player still offers its tracks, now with the block's
        // context, although the document's transport was not asked for.
        EXPECT_EQ(collect(*made.node, &mBlock).size(), 2u);

        edit([&] {
            orrery::core::replaceValue<core::FilePreviewPlayerClass::PreviewTrackGroupRelationshipDefinition>(
                *made.object, nullptr);
            made.group = nullptr;
        });
        tick();
        EXPECT_EQ(made.node->getPreviewTrackGroupNode(), nullptr);
        EXPECT_TRUE(collect(*made.node, nullptr).empty());
        EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
    }
    // Together: the player's object goes with its group's and its transports', in one batch.
    {
        Player made = player(2);
        // After this action made.node is null and the accessors of Player may no longer be used;
        // what is left to check is that the manager has no deletion pending.
        edit([&] {
            made = Player{};
            mRoots.clear();
        });
        tick();
        EXPECT_EQ(mManager->getPendingDeletionCount(), 0u);
    }
}

} // namespace
} // namespace kst::track_test
