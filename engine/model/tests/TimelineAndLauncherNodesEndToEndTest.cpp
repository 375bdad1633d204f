// A track's launcher column, shared onset timelines, the arrangement's cue-marker timeline and a clip's content with
// its automation between the scripted front end and a client over real TCP, with the sequencer's own nodes: the node
// edits the served requests queue are recorded and applied to those nodes as the audio thread would, and the nodes
// must then stand as the model does, each node that leaves a list handed over for its own deletion rather than
// deleted by its list.
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/SequencerNodeFactories.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/PlaybackEvents.h"

#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/ArrangementCueMarkerTimeline.h"
#include "engine/model/core/InstrumentNoteClipContentTimeline.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/SharedOnsetTimelines.h"

#include "tools/frontend/RecordBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::EngineObjectNode;
using frontend::RecordBuilder;
using node_test::RecordingNodeManager;
using orrery::core::ModelObject;

// The items of a list take the ids right after their holder's, so SLOTS + 1 + index names a slot.
// Each block of ten leaves ids free for what the tests insert: 14 among the slots, 53 among the
// automation timelines.
constexpr std::int32_t SLOTS = 10;       // slots 11 to 13, slot 12 holding clip 20
constexpr std::int32_t CLIP = 20;
constexpr std::int32_t ONSETS = 30;      // timelines 31 to 33
constexpr std::int32_t CUE_MARKERS = 40;
constexpr std::int32_t CONTENT = 50;     // absolute automation 51 and 52

SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    // Each caller uses the result as a temporary, which holds the object only until the end of
    // that statement; a list or slot that is to keep the object must have taken hold of it by
    // then.
    return newCoreObject(schemaModel(), className, id);
}

SmartPtr<FamilyHolder> newTimelineAndLauncherNodesDocument(orrery::core::Model& model)
{
    // The callback tells the holder's objects apart by their C++ type. The cue-marker timeline
    // fits none of the branches and so stays as its class makes it.
    return newHolderOf(model, HOLDER_ID,
                       {{"matrix_track_slots", SLOTS}, {"shared_onset_timelines", ONSETS},
                        {"arrangement_cue_marker_timeline", CUE_MARKERS},
                        {"instrument_note_clip_content_timeline", CONTENT}},
                       [](ModelObject& object) {
                           if (auto* column = dynamic_cast<core::MatrixTrackSlots*>(&object)) {
                               // The id and the position grow together: positions 0, 1 and 2 hold
                               // slots 11, 12 and 13.
                               for (std::int32_t slot = 0; slot < 3; ++slot) {
                                   column->insertIntoSlots(make("matrix_slot", SLOTS + 1 + slot).get(),
                                                           static_cast<std::size_t>(slot));
                               }
                               // Position 1 is slot 12. The cast by reference throws on an item of
                               // another type, so a document built wrongly fails here and not
                               // later inside a test.
                               dynamic_cast<core::MatrixSlot&>(*column->getSlotsItem(1))
                                   .setClip(make("instrument_note_clip_event", CLIP).get());
                           } else if (auto* content = dynamic_cast<core::ClipContentTimeline*>(&object)) {
                               // The branch is chosen by the base type ClipContentTimeline, which
                               // has the automation list; ids 51 and 52 land at positions 0 and 1.
                               for (std::int32_t automation = 0; automation < 2; ++automation) {
                                   content->insertIntoAbsoluteAutomationTimelines(
                                       make("absolute_clip_automation_timeline", CONTENT + 1 + automation).get(),
                                       static_cast<std::size_t>(automation));
                               }
                           } else if (auto* timelines = dynamic_cast<core::SharedOnsetTimelines*>(&object)) {
                               for (std::int32_t timeline = 0; timeline < 3; ++timeline) {
                                   timelines->insertIntoTimelines(
                                       make("onset_event_timeline", ONSETS + 1 + timeline).get(),
                                       static_cast<std::size_t>(timeline));
                               }
                           }
                       });
}

class TimelineAndLauncherNodesEndToEndTest : public ::testing::Test {
protected:
    TimelineAndLauncherNodesEndToEndTest()
    {
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            // Only the four holders get a node here. The tests read the nodes of slots, clip and
            // timelines without making any, so they rely on a holder's createNode to make its
            // children's nodes too.
            for (const std::int32_t id : {SLOTS, ONSETS, CUE_MARKERS, CONTENT}) {
                mRoots.emplace_back(object<core::EngineObject>(id).createNode<EngineObjectNode>());
            }
        });
    }
    // The resets are spelled out because members alone would go in reverse order of declaration:
    // mRoots first, then the replica while mAction still made mNodes the current manager.
    ~TimelineAndLauncherNodesEndToEndTest() override
    {
        // The replica goes with no manager current, its objects leaving their nodes to the roots, which delete the
        // nodes still in their lists; the manager deletes those handed over to it, each after its object.
        mAction.reset();
        mFamily.reset();
        mRoots.clear();
    }

    template <typename T = ModelObject>
    T& object(std::int32_t id) const
    {
        // The id must be in the client's replica, since the result is dereferenced unchecked; an
        // object of another type throws std::bad_cast. The tests call this on the document thread
        // only.
        return dynamic_cast<T&>(*mFamily->session.client->getObjectById(id));
    }
    template <typename T>
    T& node(std::int32_t id) const
    {
        // Works only for an object that has a node at the moment: after a removal the id no longer
        // leads to one, so the tests fetch such node pointers beforehand.
        return dynamic_cast<T&>(*object<core::EngineObject>(id).getNode());
    }

    /// Serves record, then applies what it queued to the nodes as the audio thread would.
    void serveAndApply(ModelObject& record)
    {
        mFamily->sendAndServe(record);
        mFamily->session.onDocumentThread([&] {
            // mApplied remembers how far earlier calls got, as the records stay in the list for
            // later checks. If the first request queued two records, the second call starts at
            // index 2 and applies none of them twice.
            for (; mApplied < mNodes.records.size(); ++mApplied) {
                node_test::applyAsAudioThread(mNodes.records[mApplied]);
            }
        });
    }
    /// The nodes of the items of a list of engine objects, in the model's order.
    template <typename List, typename Item>
    std::vector<EngineObjectNode*> modelNodes(const List& list, std::size_t count, Item item) const
    {
        std::vector<EngineObjectNode*> nodes;
        for (std::size_t index = 0; index < count; ++index) {
            // item is a pointer to the list's getter by index, which lets one helper serve slots
            // and automation timelines alike. The result is compared with a node's own list, so
            // position matters as much as membership.
            nodes.push_back(dynamic_cast<core::EngineObject&>(*(list.*item)(index)).getNode());
        }
        return nodes;
    }
    /// Whether node was handed over for deletion with its object.
    bool handedOver(const EngineObjectNode* node) const
    {
        // Only addresses are compared and node is never dereferenced. Each entry's second member
        // is the node.
        return std::any_of(mNodes.deleted.begin(), mNodes.deleted.end(),
                           [node](const auto& entry) { return entry.second == node; });
    }

    // Declared first, so the factories are in place before the constructor makes a node and go
    // away after every other member.
    const SequencerNodeFactories mFactories;
    const node_test::NodeEditsEnabled mEdits;
    RecordingNodeManager mNodes;
    // Optional so that the destructor can end the scope early, while mNodes itself lives on until
    // the members are destroyed.
    std::optional<core::NodeManager::CurrentScope> mAction{&mNodes};
    const SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    std::optional<FamilySession> mFamily{std::in_place, mModel, newTimelineAndLauncherNodesDocument(*mModel),
                                         HOLDER_ID};
    // Owns the four holders' nodes; the nodes below them belong to their lists until an edit takes
    // them out.
    std::vector<std::unique_ptr<EngineObjectNode>> mRoots;
    std::size_t mApplied = 0;
};

SmartPtr<ModelObject> listEdit(const char* className, std::int32_t holder, std::int32_t list)
{
    // Names just the holder and its list, which is enough for a request that acts on the whole
    // list, such as the removal of all items.
    return RecordBuilder(className).set("object_id", holder).set("relationship_id", list).build();
}

TEST_F(TimelineAndLauncherNodesEndToEndTest, ASlotInsertedAtZeroLandsFirstAndAnEmptiedSlotLetsItsClipsNodeGoWithTheClip)
{
    // The slots 11, 12 and 13 become 14, 11, 12, 13. The new slot travels as JSON text inside the
    // request, so it is the client that makes the object and its node.
    serveAndApply(*RecordBuilder("insert_item_from_JSON_data_change_request")
                       .set("object_id", SLOTS)
                       .set("relationship_id", core::MatrixTrackSlotsClass::SlotsRelationshipDefinition::ID)
                       .set("insert_index", 0)
                       .set("object_data", String(frontend::toJSONLine(*make("matrix_slot", 14)).c_str()))
                       .build());
    mFamily->session.onDocumentThread([&] {
        const auto& column = object<core::MatrixTrackSlots>(SLOTS);
        const auto& slots = node<core::MatrixTrackSlotsNode>(SLOTS).getSlots();
        EXPECT_EQ(std::vector<EngineObjectNode*>(slots.begin(), slots.end()),
                  modelNodes(column, column.getSlotsCount(), &core::MatrixTrackSlots::getSlotsItem));
        EXPECT_EQ(slots.at(0)->getObject(), &object<core::EngineObject>(14));
        // Slot 12 has moved from position 1 to 2 and must still have its clip's node: the
        // insertion shifts nodes without making them anew.
        EXPECT_EQ(slots.at(2)->getClipNode(), object<core::EngineObject>(CLIP).getNode());
    });

    EngineObjectNode* clipNode = nullptr;
    // Fetched before the store, because clip 20 leaves the replica with it and could not be looked
    // up by id afterwards.
    mFamily->session.onDocumentThread([&] { clipNode = object<core::EngineObject>(CLIP).getNode(); });
    // SLOTS + 2 is slot 12, the one slot with a clip; ids, unlike positions, are untouched by the
    // insertion above.
    serveAndApply(*nullPointerStoreRequest(SLOTS + 2, core::MatrixSlotClass::ClipRelationshipDefinition::ID));
    mFamily->session.onDocumentThread([&] {
        EXPECT_EQ(node<core::MatrixSlotNode>(SLOTS + 2).getClipNode(), nullptr);
        EXPECT_TRUE(handedOver(clipNode)) << "the clip's node goes with the clip, not with the slot";
    });
}

TEST_F(TimelineAndLauncherNodesEndToEndTest, ClearingSlotsOrOnsetTimelinesEmptiesListZeroLeavingEachNodeToItsObject)
{
    const struct {
        const char* name;
        std::int32_t holder;
        std::int32_t list;
        std::int32_t firstItem;
    } rows[] = {
        {"launcher slots", SLOTS, core::MatrixTrackSlotsClass::SlotsRelationshipDefinition::ID, SLOTS + 1},
        {"shared onset timelines", ONSETS, core::SharedOnsetTimelinesClass::TimelinesRelationshipDefinition::ID,
         ONSETS + 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<EngineObjectNode*> items;
        // The three nodes are collected before the clearing, after which their ids no longer
        // resolve.
        mFamily->session.onDocumentThread([&] {
            for (std::int32_t id = row.firstItem; id < row.firstItem + 3; ++id) {
                items.push_back(object<core::EngineObject>(id).getNode());
            }
        });
        serveAndApply(*listEdit("remove_all_items_change_request", row.holder, row.list));
        mFamily->session.onDocumentThread([&] {
            EngineObjectNode& holder = *object<core::EngineObject>(row.holder).getNode();
            // The two node classes share no accessor for their list, so the row's holder id picks
            // the cast.
            const std::size_t left = row.holder == SLOTS
                                         ? dynamic_cast<core::MatrixTrackSlotsNode&>(holder).getSlots().size()
                                         : dynamic_cast<core::SharedOnsetTimelinesNode&>(holder).getTimelines().size();
            EXPECT_EQ(left, 0u);
            for (EngineObjectNode* item : items) {
                EXPECT_TRUE(handedOver(item));
            }
        });
    }
}

TEST_F(TimelineAndLauncherNodesEndToEndTest, TheLoopSwitchTurnedOffReachesTheNodeWhichKeepsItsLoopRegion)
{
    const core::EventNode* region = nullptr;
    mFamily->session.onDocumentThread([&] {
        region = node<core::CueMarkerTimelineNode>(CUE_MARKERS).getLoopRegionNode();
        // The node is switched on by hand first, so that the false read at the end can only come
        // from the message applied in between.
        engine::Arguments on;
        on.addBool(true);
        node<core::CueMarkerTimelineNode>(CUE_MARKERS).handleMessage(core::CueMarkerTimelineNode::LOOP_ENABLED_MESSAGE,
                                                                     &on);
        // Drops what was recorded so far, so that the check below sees the store's message alone.
        mNodes.records.clear();
    });
    // Without this check the comparison at the end would also pass with no region before and none
    // after.
    ASSERT_NE(region, nullptr);
    // The cursor goes back together with the emptied list. Left above zero, it would make
    // serveAndApply pass over as many new records without applying them.
    mApplied = 0;
    serveAndApply(*boolStoreRequest(
        CUE_MARKERS, core::ArrangementCueMarkerTimelineClass::IsLoopEnabledAttributeDefinition::ID, false));
    mFamily->session.onDocumentThread([&] {
        // A line gives the object's id, the message's number, the type and the value; exactly one
        // message may come from the store.
        EXPECT_THAT(messageLines(mNodes), ::testing::ElementsAre("#40 1 bool false"));
        EXPECT_FALSE(node<core::CueMarkerTimelineNode>(CUE_MARKERS).isLoopEnabled());
        EXPECT_EQ(node<core::CueMarkerTimelineNode>(CUE_MARKERS).getLoopRegionNode(), region);
    });
}

TEST_F(TimelineAndLauncherNodesEndToEndTest, ClipAutomationFollowsItsChildListAndEachPlaybackEventsChangeInstallsAList)
{
    using Content = core::InstrumentNoteClipContentTimelineClass;
    const std::int32_t absolute = Content::AbsoluteAutomationTimelinesRelationshipDefinition::ID;
    // Timeline 53 goes in front of 51 and 52, so both the model and the node must give 53, 51, 52.
    serveAndApply(*RecordBuilder("insert_item_from_JSON_data_change_request")
                       .set("object_id", CONTENT)
                       .set("relationship_id", absolute)
                       .set("insert_index", 0)
                       .set("object_data",
                            String(frontend::toJSONLine(*make("absolute_clip_automation_timeline", 53)).c_str()))
                       .build());
    std::vector<EngineObjectNode*> automation;
    mFamily->session.onDocumentThread([&] {
        const auto& content = object<core::InstrumentNoteClipContentTimeline>(CONTENT);
        const auto& list = node<core::ClipContentTimelineNode>(CONTENT).getChildList(
            core::ClipContentTimeline::ABSOLUTE_AUTOMATION_CHILD_LIST);
        // Copied, since the node's own list is emptied by the removal below while these pointers
        // are still needed.
        automation.assign(list.begin(), list.end());
        EXPECT_EQ(automation, modelNodes(content, content.getAbsoluteAutomationTimelinesCount(),
                                         &core::ClipContentTimeline::getAbsoluteAutomationTimelinesItem));
        // Stops the test before automation[0] is read from a list that could be empty.
        ASSERT_EQ(automation.size(), 3u);
        EXPECT_EQ(automation[0]->getObject(), &object<core::EngineObject>(53));
        EXPECT_EQ(automation[0]->getOwnerNode(), &node<core::ClipContentTimelineNode>(CONTENT));
    });

    serveAndApply(*listEdit("remove_all_items_change_request", CONTENT, absolute));
    mFamily->session.onDocumentThread([&] {
        EXPECT_EQ(node<core::ClipContentTimelineNode>(CONTENT)
                      .getChildList(core::ClipContentTimeline::ABSOLUTE_AUTOMATION_CHILD_LIST)
                      .size(),
                  0u);
        for (EngineObjectNode* item : automation) {
            EXPECT_TRUE(handedOver(item)) << "the list lets go of each node, which goes with its object";
            // The nodes can still be read here because the manager keeps what is handed over to it
            // until the fixture ends.
            EXPECT_EQ(item->getOwnerNode(), nullptr);
        }
    });

    // One whole record, then none, then two: each a new list, counted, the old one left in its message.
    const std::vector<std::vector<std::uint8_t>> arrays{std::vector<std::uint8_t>(40, 1), {},
                                                        std::vector<std::uint8_t>(95, 2)};
    // Counts along with the node, which must give 1, 2 and 3: the empty array counts as a change
    // as well.
    std::uint32_t version = 0;
    const core::PlaybackEventList* previous = nullptr;
    for (const auto& bytes : arrays) {
        serveAndApply(*change("byte_array_value_change_request", CONTENT,
                              Content::EnginePlaybackEventsAttributeDefinition::ID, "value", bytes));
        mFamily->session.onDocumentThread([&] {
            const auto& content = node<core::NoteClipContentTimelineNode>(CONTENT);
            EXPECT_EQ(content.getPlaybackEventsVersion(), ++version);
            // The first pass compares with null and so only sets the start; from the second on, a
            // list refilled in place would be caught by its unchanged address.
            EXPECT_NE(&content.getPlaybackEvents(), previous);
            // The integer division drops an incomplete record at the end: the 95 bytes yield two
            // events, and the bytes left over yield none.
            EXPECT_EQ(content.getPlaybackEvents().getEvents().size(), bytes.size() / core::PlaybackEvent::SIZE);
            previous = &content.getPlaybackEvents();
        });
    }
}

} // namespace
} // namespace kst::model_test
