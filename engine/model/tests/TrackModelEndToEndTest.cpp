// The track between the scripted front end and a client over real TCP, with the node records logged: which of the
// front end's settings reach the track's node and with which values, the queued launcher action told apart by its
// class, the automation lanes and prerequisite tracks mirrored into the node's child lists in order with the
// model's announcements, and the node's launcher reports and automatic monitoring delivered by the real node
// manager and reaching the front end as the track's operations and changes. Bad values are refused before any
// record goes out.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LaunchClipFromBeatTimeQueuedMatrixAction.h"
#include "engine/model/core/LaunchClipQueuedMatrixAction.h"
#include "engine/model/core/RecordIntoSlotQueuedMatrixAction.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/NodeLogSession.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/track/Track.h"

#include "engine/node/NodeManager.h"
#include "engine/node/TrackSequencerOwner.h"

#include "engine/graph/Arguments.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using TrackClass = core::TrackClass;
using ChannelClass = core::ChannelClass;

// The log names a node by its object's id, so CLIP is the "#20" in "message 0 node #20", and most
// expected lines spell such numbers out. Changing an id here means changing those strings too.
constexpr std::int32_t TRACK = 10;
constexpr std::int32_t NODELESS_TRACK = 11;
constexpr std::int32_t FIRST_PREREQUISITE = 12;
constexpr std::int32_t SECOND_PREREQUISITE = 13;
constexpr std::int32_t CLIP = 20;
constexpr std::int32_t NODELESS_CLIP = 21;
constexpr std::int32_t SLOT = 22;
constexpr std::int32_t LATER_CLIP = 23;
// The lanes are not part of the starting document. They come into being through laneInsertion,
// which carries the whole lane as JSON, so their ids must stay apart from those of the objects
// already there.
constexpr std::int32_t FIRST_LANE = 30;
constexpr std::int32_t SECOND_LANE = 31;

// The ids are taken from the schema classes and serve twice: a request names the member it changes
// by one, and stored() reads the same member back by it.
constexpr std::int32_t ACTIVE = ChannelClass::ActiveAttributeDefinition::ID;
constexpr std::int32_t LATENCY = ChannelClass::CompensationLatencyInSamplesAttributeDefinition::ID;
constexpr std::int32_t FILTER = ChannelClass::FilterNoteChannelAttributeDefinition::ID;
constexpr std::int32_t OVERRIDE = ChannelClass::OverrideNoteChannelAttributeDefinition::ID;
constexpr std::int32_t INPUT_DELAY = TrackClass::DelayAtInputRelativeToSequencerAttributeDefinition::ID;
constexpr std::int32_t SEQUENCER_DELAY = TrackClass::TrackSequencerDelayAttributeDefinition::ID;
constexpr std::int32_t ARRANGEMENT = TrackClass::IsArrangementActiveAttributeDefinition::ID;
constexpr std::int32_t MONITOR = TrackClass::MonitorAttributeDefinition::ID;
constexpr std::int32_t QUEUED_ACTION = TrackClass::QueuedMatrixActionRelationshipDefinition::ID;
constexpr std::int32_t LANES = TrackClass::AutomationLanesRelationshipDefinition::ID;
constexpr std::int32_t PREREQUISITES = TrackClass::PrerequisiteTracksRelationshipDefinition::ID;

// The order of this list is part of the tests: the deletion rows address objects by their position
// in it. The tracks take 0 to 3, CLIP 4, NODELESS_CLIP 5, SLOT 6 and LATER_CLIP 7, so an object
// put in before them shifts those rows.
SmartPtr<FamilyHolder> newTrackDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"track", TRACK},
                        {"track", NODELESS_TRACK},
                        {"track", FIRST_PREREQUISITE},
                        {"track", SECOND_PREREQUISITE},
                        {"instrument_note_clip_event", CLIP},
                        {"instrument_note_clip_event", NODELESS_CLIP},
                        {"matrix_slot", SLOT},
                        {"instrument_note_clip_event", LATER_CLIP}},
                       [](ModelObject&) {});
}

/// The front end's new queued action for track, of className; a launch names the clip, a recording the slot with
/// targetId, as the front end names an object its document holds elsewhere (0: none).
SmartPtr<ModelObject> queuedAction(std::int32_t track, const char* className, std::int32_t targetId)
{
    // Each action an id of its own: the one it replaces is still in the document while the new one is read.
    static std::int32_t nextId = 900;
    // The counter is static, so it runs on from one call to the next and across tests in the same
    // process. An expected line therefore cannot rely on an action's id, and none here does.
    const SmartPtr<ModelObject> action = newBareCoreObject(schemaModel(), className, nextId++);
    const std::string name = className;
    if (name == "launch_clip_from_beat_time_queued_matrix_action") {
        using FromBeat = core::LaunchClipFromBeatTimeQueuedMatrixActionClass;
        // 4.5 has an exact binary form, so the node's message can be compared as the text
        // "4.500000" without any rounding to allow for.
        setAsRead<FromBeat::BeatTimeAttributeDefinition>(*action, 4.5);
        setAsRead<FromBeat::ShouldQuantizeAttributeDefinition>(*action, true);
    }
    // The action is built apart from the document and so has no target to point at. The reference
    // is added to its JSON text instead: for CLIP the value is an ext_object_ref of "20", under
    // the slot's key for a recording and the clip's key for a launch. A stop names neither, and
    // its target of 0 skips the step.
    std::string data = frontend::toJSONLine(*action);
    if (targetId != 0) {
        data = withMember(data, name == "record_into_slot_queued_matrix_action" ? "slot(1311)" : "clip(1310)",
                          "{ext_object_ref : \"" + std::to_string(targetId) + "\"}");
    }
    // The track is a parameter, unlike in the list requests below, because the same action is also
    // sent to NODELESS_TRACK to show that no message follows.
    return RecordBuilder("set_pointer_value_from_JSON_data_change_request")
        .set("object_id", track)
        .set("property_id", QUEUED_ACTION)
        .set("object_data", base::core::String(data.c_str()))
        .build();
}

// The request carries no index or item, so it suits only operations on a whole list, such as
// removing all items.
SmartPtr<ModelObject> listRequest(const char* className, std::int32_t listId)
{
    return RecordBuilder(className).set("object_id", TRACK).set("relationship_id", listId).build();
}

// A lane is sent as a complete object because the document does not hold it yet, whereas
// prerequisites are inserted by id, being tracks that already exist. The index is passed on
// unchecked, which lets the refusal test send -1.
SmartPtr<ModelObject> laneInsertion(std::int32_t laneId, std::int32_t index)
{
    return RecordBuilder("insert_item_from_JSON_data_change_request")
        .set("object_id", TRACK)
        .set("relationship_id", LANES)
        .set("insert_index", index)
        .set("object_data",
             base::core::String(
                 frontend::toJSONLine(*newCoreObject(schemaModel(), "permanent_automation_lane", laneId)).c_str()))
        .build();
}

/// The line of an operation the track invokes on the front end, as the front end receives it.
std::string operationLine(std::int32_t operationId, const std::string& argument = "")
{
    // For an operation id of 7 and the argument "bool_protocol_value = true" this gives
    // "invoke_operation_request 10.7(bool_protocol_value = true)". Without an argument the
    // parentheses stay, empty.
    return "invoke_operation_request " + std::to_string(TRACK) + "." + std::to_string(operationId) + "(" + argument +
           ")";
}

// The fixture starts each test with the document of newTrackDocument. No node is assumed at that
// point: each test names in createNodes the objects that are to have one, and what it leaves out
// serves as the nodeless case.
class TrackModelEndToEndTest : public NodeLogSessionTest {
protected:
    TrackModelEndToEndTest() : NodeLogSessionTest(&newTrackDocument, HOLDER_ID) {}

    // Use this only inside onDocumentThread, as the calls here do, since the object belongs to the
    // document that thread works on.
    core::Track& track() const { return object<core::Track>(TRACK); }

    /// As served, with the track's own announcements logged before the records and messages they come with.
    std::vector<std::string> servedToTrack(ModelObject& record)
    {
        // Clearing the log and adding the listener happen in one step before the request goes out,
        // so the lines hold this request's effects and nothing from the one before.
        mSession.onDocumentThread([&] {
            mLog.clear();
            track().addModelChangeListener(&mLog);
        });
        sendAndServe(record);
        std::vector<std::string> lines;
        // The listener is taken off again in each call, so served(), used by the other tests, sees
        // node records without model announcements. The lines are copied out here, still on the
        // document's thread, because the log is written there.
        mSession.onDocumentThread([&] {
            track().removeModelChangeListener(&mLog);
            lines = mLog.linesAndMessages();
        });
        return lines;
    }

    // A double holds every bool and 32-bit integer exactly, so one column of expected numbers can
    // cover both kinds: false reads as 0, true as 1, and -40 as -40.
    double stored(std::int32_t objectId, std::int32_t memberId) const
    {
        double value = 0.0;
        // The lambda writes to a local by reference, which relies on onDocumentThread returning
        // only after the lambda has run.
        mSession.onDocumentThread([&] { value = storedValue(object(objectId), memberId); });
        return value;
    }

    std::vector<std::string> receiveLines(std::size_t count)
    {
        return orrery::client::testing::receiveLines(count, [&] { return mSession.receive(); });
    }
};

TEST_F(TrackModelEndToEndTest, EachSettingReachesTheNodeWithItsStoredValueAsItsRuleSays)
{
    createNodes({TRACK});
    // The rows build on each other and must keep their order. Message 20 carries both delays, the
    // input's first: setting 100 sends "20 100 0", setting the sequencer's to -40 sends "20 100
    // -40", and sending 100 again repeats the -40 already stored.
    const struct {
        const char* name;
        std::int32_t member;
        SmartPtr<ModelObject> record;
        // Storing a value that is already there still sends its message, hence the "as it is"
        // rows. The arrangement flag is the exception in the other direction: only true sends
        // "message 6", while false is stored and leaves this empty.
        std::vector<std::string> sent;
        double stored;
    } rows[] = {
        {"active off", ACTIVE, boolStoreRequest(TRACK, ACTIVE, false), {"message 18 false"}, 0},
        {"active as it is", ACTIVE, boolStoreRequest(TRACK, ACTIVE, false), {"message 18 false"}, 0},
        {"active on", ACTIVE, boolStoreRequest(TRACK, ACTIVE, true), {"message 18 true"}, 1},
        {"latency", LATENCY, int32StoreRequest(TRACK, LATENCY, 128), {"message 19 128"}, 128},
        {"latency as it is", LATENCY, int32StoreRequest(TRACK, LATENCY, 128), {"message 19 128"}, 128},
        {"filter channel", FILTER, int32StoreRequest(TRACK, FILTER, 15), {"message 15 15"}, 15},
        {"no filter channel", FILTER, int32StoreRequest(TRACK, FILTER, -1), {"message 15 -1"}, -1},
        {"override channel", OVERRIDE, int32StoreRequest(TRACK, OVERRIDE, 3), {"message 16 3"}, 3},
        {"override as it is", OVERRIDE, int32StoreRequest(TRACK, OVERRIDE, 3), {"message 16 3"}, 3},
        {"input delay", INPUT_DELAY, int32StoreRequest(TRACK, INPUT_DELAY, 100), {"message 20 100 0"}, 100},
        {"sequencer delay", SEQUENCER_DELAY, int32StoreRequest(TRACK, SEQUENCER_DELAY, -40), {"message 20 100 -40"},
         -40},
        {"input delay as it is", INPUT_DELAY, int32StoreRequest(TRACK, INPUT_DELAY, 100), {"message 20 100 -40"},
         100},
        {"arrangement off", ARRANGEMENT, boolStoreRequest(TRACK, ARRANGEMENT, false), {}, 0},
        {"arrangement off again", ARRANGEMENT, boolStoreRequest(TRACK, ARRANGEMENT, false), {}, 0},
        {"arrangement on", ARRANGEMENT, boolStoreRequest(TRACK, ARRANGEMENT, true), {"message 6"}, 1},
        {"arrangement on again", ARRANGEMENT, boolStoreRequest(TRACK, ARRANGEMENT, true), {"message 6"}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The request has to be served before the value is read back, so this order shows both
        // what the node was told and what the model kept.
        EXPECT_EQ(served(*row.record), row.sent);
        EXPECT_EQ(stored(TRACK, row.member), row.stored);
    }

    // Without the node every value is stored and nothing is sent; the node reads them when it is built.
    for (const auto& record : {boolStoreRequest(NODELESS_TRACK, ACTIVE, false),
                               int32StoreRequest(NODELESS_TRACK, LATENCY, 64),
                               int32StoreRequest(NODELESS_TRACK, SEQUENCER_DELAY, 8),
                               boolStoreRequest(NODELESS_TRACK, ARRANGEMENT, false),
                               boolStoreRequest(NODELESS_TRACK, ARRANGEMENT, true)}) {
        // The arrangement is switched off and on again here because on is the value that sends a
        // message when there is a node. Without one even that stays silent.
        EXPECT_THAT(served(*record), ::testing::IsEmpty());
    }
    EXPECT_EQ(stored(NODELESS_TRACK, LATENCY), 64);
    EXPECT_EQ(stored(NODELESS_TRACK, SEQUENCER_DELAY), 8);
}

TEST_F(TrackModelEndToEndTest, TheQueuedActionReachesTheNodeByItsClassAndNullClearsIt)
{
    // The clip and the slot need nodes of their own because the track's message names the target's
    // node, not its model object. NODELESS_CLIP is left out on purpose, so its launch arrives as
    // "message 0 null".
    createNodes({TRACK, CLIP, SLOT});
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        // The action's class picks the message: 0 for a quantized launch, 1 for a launch from a
        // beat, 2 for a recording and 3 for a stop. Setting null sends 7, and sends it again when
        // no action is held.
        std::vector<std::string> sent;
    } rows[] = {
        {"quantized launch", queuedAction(TRACK, "launch_clip_quantized_queued_matrix_action", CLIP),
         {"message 0 node #20"}},
        {"launch from a beat", queuedAction(TRACK, "launch_clip_from_beat_time_queued_matrix_action", CLIP),
         {"message 1 node #20 4.500000 true"}},
        {"record into a slot", queuedAction(TRACK, "record_into_slot_queued_matrix_action", SLOT),
         {"message 2 node #22"}},
        {"stop", queuedAction(TRACK, "stop_track_queued_matrix_action", 0), {"message 3"}},
        {"none", nullPointerStoreRequest(TRACK, QUEUED_ACTION), {"message 7"}},
        {"none again", nullPointerStoreRequest(TRACK, QUEUED_ACTION), {"message 7"}},
        {"a launch of a clip without a node", queuedAction(TRACK, "launch_clip_quantized_queued_matrix_action",
                                                            NODELESS_CLIP),
         {"message 0 null"}},
        {"nothing for a track without a node",
         queuedAction(NODELESS_TRACK, "stop_track_queued_matrix_action", 0), {}},
        {"nor its none", nullPointerStoreRequest(NODELESS_TRACK, QUEUED_ACTION), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(served(*row.record), row.sent);
    }
    // The last rows went to NODELESS_TRACK, so this track still holds the launch of NODELESS_CLIP.
    // The model keeps the action even though the node was given null for its clip.
    mSession.onDocumentThread([&] {
        ModelObject* held = track().getQueuedMatrixAction();
        ASSERT_NE(held, nullptr);
        EXPECT_NE(dynamic_cast<core::LaunchClipQueuedMatrixAction*>(held), nullptr);
    });
}

TEST_F(TrackModelEndToEndTest, AQueuedActionWhoseTargetGoesHasTheNodeDropItsPendingAction)
{
    // Each target has a node here, so every action that is queued names a real one before the
    // target is deleted.
    createNodes({TRACK, CLIP, SLOT, LATER_CLIP});
    // The holder's list: the tracks, then the clips, then the slot, then the later clip; each row deletes one.
    const struct {
        const char* name;
        const char* className;
        std::int32_t target;
        // The position counts the deletions of earlier rows. CLIP goes from 4, which moves SLOT
        // from 6 to 5; once SLOT has gone from 5, LATER_CLIP, first at 7, stands at 5 as well.
        // Reordering or adding rows means working these out again.
        std::int32_t index;
        bool arrangementLaunchedSince;
        std::vector<std::string> sent;
    } rows[] = {
        {"launch", "launch_clip_quantized_queued_matrix_action", CLIP, 4, false, {"message 7"}},
        {"recording", "record_into_slot_queued_matrix_action", SLOT, 5, false, {"message 7"}},
        // The node's pending action is the arrangement's launch now, which names nothing that goes.
        {"launch, then the arrangement", "launch_clip_quantized_queued_matrix_action", LATER_CLIP, 5, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The message for the action is not compared here, as the test above covers it. The call
        // only puts the node into the state that the deletion needs.
        served(*queuedAction(TRACK, row.className, row.target));
        // Message 6 replaces what is pending in the node while the model still holds the launch.
        // The deletion must then send nothing, since a "message 7" would drop the arrangement's
        // launch instead of the clip's.
        if (row.arrangementLaunchedSince) {
            ASSERT_EQ(served(*boolStoreRequest(TRACK, ARRANGEMENT, true)), std::vector<std::string>{"message 6"});
        }
        // The front end deletes the target without first taking the action back: the node's pending action names
        // the target's node, which goes with the target.
        EXPECT_EQ(served(*deletion(HOLDER_ID, FamilyHolderClass::ObjectsRelationshipDefinition::ID, row.index)),
                  row.sent);
    }
}

// In the node's lines the first number is the list, 0 for lanes and 1 for prerequisites, and the
// second the position. So "add 1 0 #12" puts track 12 at the front of the prerequisites.
TEST_F(TrackModelEndToEndTest, LanesAndPrerequisitesKeepTheNodesListsInStepWithTheModel)
{
    createNodes({TRACK});
    EXPECT_EQ(servedToTrack(*laneInsertion(FIRST_LANE, 0)), (std::vector<std::string>{"added #30", "add 0 0 #30"}));
    EXPECT_EQ(servedToTrack(*laneInsertion(SECOND_LANE, 0)), (std::vector<std::string>{"added #31", "add 0 0 #31"}))
        << "the model first, then the node's list";
    // After two insertions at 0 the lanes stand as 31, 30, so index 1 is lane 30, the one inserted
    // first.
    EXPECT_EQ(servedToTrack(*deletion(TRACK, LANES, 1)),
              (std::vector<std::string>{"remove 0 1 #30", "removed #30"}))
        << "the node's list first, then the model";
    // Lane 31 is still in the list, yet no line names it: emptying a list is one clear for the
    // node and one announcement from the model, not a removal for each item.
    EXPECT_EQ(servedToTrack(*listRequest("remove_all_items_change_request", LANES)),
              (std::vector<std::string>{"clear 0", "emptied"}));

    EXPECT_EQ(servedToTrack(*insertionOfId(TRACK, PREREQUISITES, FIRST_PREREQUISITE, 0)),
              (std::vector<std::string>{"added #12", "add 1 0 #12"}));
    EXPECT_EQ(servedToTrack(*insertionOfId(TRACK, PREREQUISITES, SECOND_PREREQUISITE, 0)),
              (std::vector<std::string>{"added #13", "add 1 0 #13"}));
    // The list stands as 13, 12 here. A prerequisite is taken out with removal and not with
    // deletion as a lane is, because the track itself must live on.
    EXPECT_EQ(servedToTrack(*removal(TRACK, PREREQUISITES, 1)),
              (std::vector<std::string>{"remove 1 1 #12", "removed #12"}));
    // The track as its own prerequisite stays in the model only: the node's list counts its entries without it.
    EXPECT_EQ(servedToTrack(*insertionOfId(TRACK, PREREQUISITES, TRACK, 0)), (std::vector<std::string>{"added #10"}));
    // The model's list is 10, 13 and the node's only 13. Inserting at 2 in the model gives 10, 13,
    // 12, and since the track itself is skipped in the count, the node gets index 1.
    EXPECT_EQ(servedToTrack(*insertionOfId(TRACK, PREREQUISITES, FIRST_PREREQUISITE, 2)),
              (std::vector<std::string>{"added #12", "add 1 1 #12"}));
    EXPECT_EQ(servedToTrack(*removal(TRACK, PREREQUISITES, 0)), (std::vector<std::string>{"removed #10"}));
    // With track 10 gone both lists read 13, 12 and their positions agree again, so the model's
    // index 1 is the node's index 1.
    EXPECT_EQ(servedToTrack(*removal(TRACK, PREREQUISITES, 1)),
              (std::vector<std::string>{"remove 1 1 #12", "removed #12"}));
    EXPECT_EQ(servedToTrack(*listRequest("remove_all_items_change_request", PREREQUISITES)),
              (std::vector<std::string>{"clear 1", "emptied"}));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(track().getAutomationLanesCount(), 0u);
        EXPECT_EQ(track().getPrerequisiteTracksCount(), 0u);
        // The list only named them: both tracks stay where they live, with the nodes made for the list.
        for (const std::int32_t id : {FIRST_PREREQUISITE, SECOND_PREREQUISITE}) {
            // The owner is still the holder, which shows that neither inserting nor removing a
            // prerequisite moved it out of the holder's list.
            EXPECT_EQ(object(id).getOwner(), &mFamily.replica());
            EXPECT_NE(object<core::EngineObject>(id).getNode(), nullptr);
        }
    });

    // A track without a node keeps its lists in the model only.
    EXPECT_THAT(served(*insertionOfId(NODELESS_TRACK, PREREQUISITES, FIRST_PREREQUISITE, 0)), ::testing::IsEmpty());
}

TEST_F(TrackModelEndToEndTest, TheNodesReportsReachTheFrontEndAsOperationsInOrderAndMonitoringAsAChange)
{
    createNodes({TRACK, CLIP});
    // The manager is a local that setRunning makes reachable for sendMessageToComponent, so it
    // must be unset before the test returns. An ASSERT in the test body would return past that
    // step, which is why the checks here are EXPECTs.
    core::NodeManager running;
    core::NodeManager::setRunning(&running);
    core::EngineObjectNode* clipNode = nullptr;
    core::EngineObjectInterface* trackObject = nullptr;
    // The pointer's declared type matters: it travels as a void pointer, and with multiple bases
    // the address of an EngineObjectInterface can differ from that of the derived object.
    core::EngineObjectInterface* clipObject = nullptr;
    mSession.onDocumentThread([&] {
        trackObject = &track();
        clipObject = &object<core::EngineObject>(CLIP);
        clipNode = object<core::EngineObject>(CLIP).getNode();
        // The log is cleared once, before the first report, so the check that it is empty at the
        // end covers the whole exchange.
        mLog.clear();
    });
    using Owner = core::TrackSequencerOwner;
    // The kind decides which of the two values is used and how it is packed. Kind 0 sends no
    // arguments object at all, which is not the same as kind 1 or 2 with a null value.
    struct Report {
        std::uint32_t id;
        int kind;   // 0 none, 1 pointer, 2 node, 3 bool
        void* value;
        bool flag;
    };
    // Sent as the track's node sends them, from another thread; the document's tick delivers them.
    const auto deliver = [&](const std::vector<Report>& reports) {
        // The thread is joined before the delivery, so all reports are waiting when the tick runs
        // and are handled in one go, in the order they were sent.
        std::thread([&] {
            for (const Report& report : reports) {
                engine::Arguments* arguments = report.kind == 0 ? nullptr : engine::Arguments::tryCreate();
                if (report.kind == 1) {
                    arguments->addPointer(report.value);
                } else if (report.kind == 2) {
                    arguments->addEngineObject(report.value);
                } else if (report.kind == 3) {
                    arguments->addBool(report.flag);
                }
                core::NodeManager::sendMessageToComponent(trackObject, report.id, arguments);
            }
        }).join();
        mSession.onDocumentThread([&] { running.deliverComponentMessages(); });
    };

    // A null value has a meaning of its own: a launch report with a null clip comes out as the
    // stopped operation, and a queued clip of null as the queued operation with a null argument.
    deliver({{Owner::LAUNCHED_REPORT, 1, clipObject, false},
             {Owner::LAUNCHED_REPORT, 1, nullptr, false},
             {Owner::SLOT_RECORDING_REPORT, 0, nullptr, false},
             {Owner::RETURNED_TO_ARRANGEMENT_REPORT, 3, nullptr, false},
             {Owner::QUEUED_CLIP_MESSAGE, 2, clipNode, false},
             {Owner::QUEUED_CLIP_MESSAGE, 2, nullptr, false},
             {Owner::QUEUED_STOP_MESSAGE, 3, nullptr, true},
             {Owner::QUEUED_RETURN_TO_ARRANGEMENT_MESSAGE, 3, nullptr, false},
             {Owner::PENDING_ACTION_LAUNCHED_MESSAGE, 0, nullptr, false},
             // Reports without the values they need, and an id the track does not know, do nothing.
             {Owner::LAUNCHED_REPORT, 0, nullptr, false},
             {Owner::QUEUED_STOP_MESSAGE, 2, nullptr, false},
             {99, 0, nullptr, false}});
    const std::string item = orrery::client::testing::ITEM;
    // The clip is reported once as an object and once as its node, and both reach the front end as
    // the same id, 20.
    const std::string clip = "pointer_protocol_value = " + std::to_string(CLIP);
    // Ten lines are the composite's head and one item for each of the first nine reports. A line
    // from any of the last three would be left over and turn up in the next receiveLines.
    EXPECT_THAT(receiveLines(10),
                ::testing::ElementsAre(
                    "composite_request", item + operationLine(TrackClass::LaunchedOnEngineOperationDefinition::ID, clip),
                    item + operationLine(TrackClass::StoppedOnEngineOperationDefinition::ID),
                    item + operationLine(TrackClass::SlotRecordOnEngineOperationDefinition::ID),
                    item + operationLine(TrackClass::ReturnToArrangementOnEngineOperationDefinition::ID),
                    item + operationLine(TrackClass::QueuedOnEngineOperationDefinition::ID, clip),
                    item + operationLine(TrackClass::QueuedOnEngineOperationDefinition::ID, "null_protocol_value"),
                    item + operationLine(TrackClass::QueuedStopOnEngineOperationDefinition::ID,
                                         "bool_protocol_value = true"),
                    item + operationLine(TrackClass::QueuedReturnToArrangementOnEngineOperationDefinition::ID,
                                         "bool_protocol_value = false"),
                    item + operationLine(TrackClass::QueuedMatrixActionLaunchedOnEngineOperationDefinition::ID)));

    // The automatic monitoring is the engine's change of "monitor", told once, and the node hears nothing back.
    deliver({{core::Track::MONITOR_NODE_MESSAGE, 3, nullptr, true}});
    // A single change arrives on its own, without a composite around it.
    EXPECT_THAT(receiveLines(1), ::testing::ElementsAre("bool_value_change_request " + std::to_string(TRACK) + "/" +
                                                        std::to_string(MONITOR) + " = true"));
    // This report is a marker: its line must be the very next one, so a second monitoring change
    // or anything left from before would show up in its place.
    deliver({{Owner::SLOT_RECORDING_REPORT, 0, nullptr, false}});
    EXPECT_THAT(receiveLines(1),
                ::testing::ElementsAre(operationLine(TrackClass::SlotRecordOnEngineOperationDefinition::ID)))
        << "nothing came between";
    EXPECT_EQ(stored(TRACK, MONITOR), 1);
    // A message to the track's node in answer to the monitoring change, or to any of the reports,
    // would stand in this log.
    mSession.onDocumentThread([&] { EXPECT_THAT(mLog.linesAndMessages(), ::testing::IsEmpty()); });
    core::NodeManager::setRunning(nullptr);
}

TEST_F(TrackModelEndToEndTest, TheDocumentsStartUpReachesOnlyANode)
{
    createNodes({TRACK});
    mSession.onDocumentThread([&] {
        mLog.clear();
        // Both tracks are told within one log, so the single "message 26" shows at once that the
        // track with a node passes the start on and the other one stays silent.
        track().onDocumentNodeReady();
        object<core::Track>(NODELESS_TRACK).onDocumentNodeReady();
        EXPECT_EQ(mLog.linesAndMessages(), std::vector<std::string>{"message 26"});
    });
}

TEST_F(TrackModelEndToEndTest, BadValuesAndActionsAreRefusedBeforeAnyRecord)
{
    createNodes({TRACK, CLIP});
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        // This is the text that ties a refusal to its cause, a member's name or the index, so a
        // case cannot pass by being refused for another reason.
        const char* report;
    } cases[] = {
        {"filter channel above", int32StoreRequest(TRACK, FILTER, 16), "filter_note_channel"},
        {"filter channel below", int32StoreRequest(TRACK, FILTER, -2), "filter_note_channel"},
        {"override channel above", int32StoreRequest(TRACK, OVERRIDE, 16), "override_note_channel"},
        {"a clip as the queued action",
         RecordBuilder("set_pointer_value_from_JSON_data_change_request")
             .set("object_id", TRACK)
             .set("property_id", QUEUED_ACTION)
             .set("object_data",
                  base::core::String(
                      frontend::toJSONLine(*newCoreObject(schemaModel(), "instrument_note_clip_event", 95)).c_str()))
             .build(),
         "queued_matrix_action"},
        {"a lane at a negative index", laneInsertion(FIRST_LANE, -1), "insert index"},
        {"a prerequisite that is no track", insertionOfId(TRACK, PREREQUISITES, CLIP, 0), "prerequisite_tracks"},
    };
    // Clearing happens once ahead of all cases, so the empty log afterwards speaks for every one
    // of them.
    mSession.onDocumentThread([&] { mLog.clear(); });
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        EXPECT_THAT(mLog.linesAndMessages(), ::testing::IsEmpty()) << "a refused value reaches no node";
        // No case may leave a trace in the model either. The channels keep the -1 they start with,
        // and neither the action nor a list entry was taken in along the way.
        EXPECT_EQ(track().getFilterNoteChannel(), -1);
        EXPECT_EQ(track().getOverrideNoteChannel(), -1);
        EXPECT_EQ(track().getQueuedMatrixAction(), nullptr);
        EXPECT_EQ(track().getAutomationLanesCount(), 0u);
        EXPECT_EQ(track().getPrerequisiteTracksCount(), 0u);
    });
}

} // namespace
} // namespace kst::model_test
