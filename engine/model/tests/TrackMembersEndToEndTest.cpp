// A track with everything it owns between the scripted front end and a client over real TCP, with the node edits
// recorded: which stores reach the track's node and when, the engine's own changes and launcher reports going to
// the front end alone, the clip the front end is about to remove reaching the node, and bad input refused with
// the stored value kept and the next record served. Then the relationships and lists, reading, and the
// prerequisite lists of a document whose tracks are deleted or moved.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NoteClipEvent.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/DocumentRootSession.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/track/Track.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using TrackClass = core::TrackClass;

constexpr std::int32_t TRACK = 10;
constexpr std::int32_t OTHER_TRACK = 11;
constexpr std::int32_t CLIP = 20;
constexpr std::int32_t NODELESS_CLIP = 21;

constexpr std::int32_t ARM = TrackClass::ArmAttributeDefinition::ID;
constexpr std::int32_t MONITOR = TrackClass::MonitorAttributeDefinition::ID;
constexpr std::int32_t AUTO_MONITOR = TrackClass::AutoMonitorAttributeDefinition::ID;
constexpr std::int32_t CONVERT = TrackClass::ConvertPitchBendToPitchExpressionsAttributeDefinition::ID;
constexpr std::int32_t RANGE_UP = TrackClass::PitchBendRangeUpAttributeDefinition::ID;
constexpr std::int32_t RANGE_DOWN = TrackClass::PitchBendRangeDownAttributeDefinition::ID;
constexpr std::int32_t NOTE_DELAY = TrackClass::NoteOutputCompensationDelayAttributeDefinition::ID;
constexpr std::int32_t TRACK_TYPE = TrackClass::TrackTypeAttributeDefinition::ID;
constexpr std::int32_t NOTE_LENGTH = TrackClass::DefaultNoteLengthAttributeDefinition::ID;
constexpr std::int32_t NOTE_VELOCITY = TrackClass::DefaultNoteOnVelocityAttributeDefinition::ID;
constexpr std::int32_t INPUT_DELAY = TrackClass::DelayAtInputRelativeToSequencerAttributeDefinition::ID;
constexpr std::int32_t SEQUENCER_DELAY = TrackClass::TrackSequencerDelayAttributeDefinition::ID;
constexpr std::int32_t FROZEN = TrackClass::IsFrozenAttributeDefinition::ID;
constexpr std::int32_t ARRANGEMENT_ACTIVE = TrackClass::IsArrangementActiveAttributeDefinition::ID;

SmartPtr<FamilyHolder> newTrackMembersDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"track", TRACK},
                        {"track", OTHER_TRACK},
                        {"instrument_note_clip_event", CLIP},
                        {"instrument_note_clip_event", NODELESS_CLIP}},
                       [](ModelObject&) {});
}

SmartPtr<ModelObject> objectArgument(std::int32_t id)
{
    return RecordBuilder("pointer_protocol_value").set("pointer_id", id).build();
}

SmartPtr<ModelObject> invoke(std::int32_t operation, const SmartPtr<ModelObject>& argument)
{
    return RecordBuilder("invoke_operation_request")
        .set("object_id", TRACK)
        .set("operation_id", operation)
        .add("arguments", argument)
        .build();
}

SmartPtr<ModelObject> insertion(std::int32_t listId, std::int32_t index, const std::string& data)
{
    return RecordBuilder("insert_item_from_JSON_data_change_request")
        .set("object_id", TRACK)
        .set("relationship_id", listId)
        .set("insert_index", index)
        .set("object_data", base::core::String(data.c_str()))
        .build();
}

class TrackMembersEndToEndTest : public RecordedNodesTest {
protected:
    TrackMembersEndToEndTest() : RecordedNodesTest(&newTrackMembersDocument, HOLDER_ID) {}

    core::Track& track() const { return object<core::Track>(TRACK); }

    /// The clip whose node each message 17 to the track's node carries, by id.
    std::vector<std::int32_t> nodeArguments() const
    {
        std::vector<std::int32_t> ids;
        mSession.onDocumentThread([&] {
            for (const auto& record : nodes.records) {
                if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE &&
                    record.messageId == core::Track::ABOUT_TO_REMOVE_LAUNCHER_CLIP_MESSAGE) {
                    auto* node = static_cast<core::EngineObjectNode*>(record.arguments->getEngineObject(0));
                    ids.push_back(node->getObject()->getModelObject().getObjectId());
                }
            }
        });
        return ids;
    }
};

TEST_F(TrackMembersEndToEndTest, StoresReachTheNodeAsTheirMarksSay)
{
    createNodes({TRACK});
    const struct {
        const char* name;
        std::int32_t member;
        SmartPtr<ModelObject> record;
        const char* message; // "" when nothing goes to the node
        double stored;
    } rows[] = {
        {"arm as it is", ARM, boolStoreRequest(TRACK, ARM, false), "", 0},
        {"arm", ARM, boolStoreRequest(TRACK, ARM, true), "1073742066 bool true", 1},
        {"arm again", ARM, boolStoreRequest(TRACK, ARM, true), "", 1},
        {"monitor as it is", MONITOR, boolStoreRequest(TRACK, MONITOR, false), "", 0},
        {"monitor", MONITOR, boolStoreRequest(TRACK, MONITOR, true), "1073744550 bool true", 1},
        {"auto monitor as it is", AUTO_MONITOR, boolStoreRequest(TRACK, AUTO_MONITOR, true), "", 1},
        {"auto monitor off", AUTO_MONITOR, boolStoreRequest(TRACK, AUTO_MONITOR, false), "1073744551 bool false", 0},
        {"convert as it is", CONVERT, boolStoreRequest(TRACK, CONVERT, true), "12 bool true", 1},
        {"convert off", CONVERT, boolStoreRequest(TRACK, CONVERT, false), "12 bool false", 0},
        {"range up as it is", RANGE_UP, int32StoreRequest(TRACK, RANGE_UP, 2), "13 int32 2", 2},
        {"range up highest", RANGE_UP, int32StoreRequest(TRACK, RANGE_UP, 24), "13 int32 24", 24},
        {"range up lowest", RANGE_UP, int32StoreRequest(TRACK, RANGE_UP, 1), "13 int32 1", 1},
        {"range down as it is", RANGE_DOWN, int32StoreRequest(TRACK, RANGE_DOWN, -2), "14 int32 -2", -2},
        {"range down lowest", RANGE_DOWN, int32StoreRequest(TRACK, RANGE_DOWN, -24), "14 int32 -24", -24},
        {"range down highest", RANGE_DOWN, int32StoreRequest(TRACK, RANGE_DOWN, -1), "14 int32 -1", -1},
        {"note delay as it is", NOTE_DELAY, int32StoreRequest(TRACK, NOTE_DELAY, 0), "21 int32 0", 0},
        {"negative note delay", NOTE_DELAY, int32StoreRequest(TRACK, NOTE_DELAY, -64), "21 int32 -64", -64},
        {"track type", TRACK_TYPE, change("enum_value_change_request", TRACK, TRACK_TYPE, "enum_value_id", 2), "", 2},
        {"note length", NOTE_LENGTH, doubleStoreRequest(TRACK, NOTE_LENGTH, 0.25), "", 0.25},
        {"note velocity", NOTE_VELOCITY, doubleStoreRequest(TRACK, NOTE_VELOCITY, 0.75), "", 0.75},
        {"input delay", INPUT_DELAY, int32StoreRequest(TRACK, INPUT_DELAY, 10), "20 int32 10 int32 0", 10},
        {"sequencer delay", SEQUENCER_DELAY, int32StoreRequest(TRACK, SEQUENCER_DELAY, 64), "20 int32 10 int32 64", 64},
        {"frozen", FROZEN, boolStoreRequest(TRACK, FROZEN, true), "", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> lines = serveAndRecord(*row.record);
        if (*row.message == '\0') {
            EXPECT_THAT(lines, ::testing::IsEmpty());
        } else {
            EXPECT_THAT(lines, ::testing::ElementsAre("#" + std::to_string(TRACK) + " " + row.message));
        }
        EXPECT_EQ(stored(TRACK, row.member), row.stored);
    }
}

TEST_F(TrackMembersEndToEndTest, EngineSideChangesAndLauncherReportsReachTheFrontEndInOrderAndSendNothing)
{
    createNodes({TRACK});
    mSession.onDocumentThread([&] {
        nodes.records.clear();
        core::Track& changed = track();
        changed.setIsFrozenAndReport(true);
        changed.setIsArrangementActiveAndReport(false);
        changed.setArmAndReport(true);
        changed.setMonitorAndReport(true);
        changed.setAutoMonitorAndReport(false);
        changed.setConvertPitchBendToPitchExpressionsAndReport(false);
    });
    const auto change = [](std::int32_t member, const char* value) {
        return "| bool_value_change_request " + std::to_string(TRACK) + "/" + std::to_string(member) + " = " + value;
    };
    EXPECT_THAT(orrery::client::testing::receiveLines(7, [&] { return mSession.receive(); }),
                ::testing::UnorderedElementsAre("composite_request", change(FROZEN, "true"),
                                                change(ARRANGEMENT_ACTIVE, "false"), change(ARM, "true"),
                                                change(MONITOR, "true"), change(AUTO_MONITOR, "false"),
                                                change(CONVERT, "false")));
    mSession.onDocumentThread([&] {
        EXPECT_TRUE(track().getIsFrozen());
        EXPECT_FALSE(track().getIsArrangementActive());
        EXPECT_TRUE(track().getArm());
        EXPECT_TRUE(track().getMonitor());
        EXPECT_FALSE(track().getAutoMonitor());
        EXPECT_FALSE(track().getConvertPitchBendToPitchExpressions());

        auto* clip = &object<core::NoteClipEvent>(CLIP);
        core::Track& reporting = track();
        reporting.launchedOnEngine(clip);
        reporting.queuedMatrixActionLaunchedOnEngine();
        reporting.queuedOnEngine(clip);
        reporting.queuedStopOnEngine(true);
        reporting.queuedReturnToArrangementOnEngine(false);
        reporting.slotRecordOnEngine();
        reporting.stoppedOnEngine();
        reporting.returnToArrangementOnEngine();
    });
    const auto call = [](std::int32_t operation, const std::string& argument) {
        return "| invoke_operation_request " + std::to_string(TRACK) + "." + std::to_string(operation) + "(" +
               argument + ")";
    };
    const std::string clip = "pointer_protocol_value = " + std::to_string(CLIP);
    EXPECT_THAT(orrery::client::testing::receiveLines(9, [&] { return mSession.receive(); }),
                ::testing::ElementsAre("composite_request", call(TrackClass::LaunchedOnEngineOperationDefinition::ID, clip),
                                       call(TrackClass::QueuedMatrixActionLaunchedOnEngineOperationDefinition::ID, ""),
                                       call(TrackClass::QueuedOnEngineOperationDefinition::ID, clip),
                                       call(TrackClass::QueuedStopOnEngineOperationDefinition::ID,
                                            "bool_protocol_value = true"),
                                       call(TrackClass::QueuedReturnToArrangementOnEngineOperationDefinition::ID,
                                            "bool_protocol_value = false"),
                                       call(TrackClass::SlotRecordOnEngineOperationDefinition::ID, ""),
                                       call(TrackClass::StoppedOnEngineOperationDefinition::ID, ""),
                                       call(TrackClass::ReturnToArrangementOnEngineOperationDefinition::ID, "")));
    EXPECT_THAT(messages(), ::testing::IsEmpty());

    mSession.connection->send(*invoke(TrackClass::LaunchedOnEngineOperationDefinition::ID, objectArgument(CLIP)));
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre(call(TrackClass::LaunchedOnEngineOperationDefinition::ID, clip).substr(2)));
}

TEST_F(TrackMembersEndToEndTest, TheClipAboutToGoReachesTheNodeOnlyWithANode)
{
    createNodes({TRACK, CLIP});
    clearRecords();
    sendAndServe(*invoke(TrackClass::AboutToRemoveLauncherClipOperationDefinition::ID, objectArgument(CLIP)));
    sendAndServe(*invoke(TrackClass::AboutToRemoveLauncherClipOperationDefinition::ID, objectArgument(NODELESS_CLIP)));
    sendAndServe(*invoke(TrackClass::AboutToRemoveLauncherClipOperationDefinition::ID,
                         RecordBuilder("null_protocol_value").build()));
    EXPECT_THAT(messages(), ::testing::ElementsAre("#10 17 node set"));
    EXPECT_THAT(nodeArguments(), ::testing::ElementsAre(CLIP));
    mSession.onDocumentThread([&] { EXPECT_EQ(object<core::EngineObject>(NODELESS_CLIP).getNode(), nullptr); });
}

TEST_F(TrackMembersEndToEndTest, BadInputIsRefusedAndTheValueStays)
{
    createNodes({TRACK});
    std::vector<ModelObject*> held;
    mSession.onDocumentThread([&] {
        for (const auto& member : track().getClassDefinition()->getMembers()) {
            if (auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get())) {
                held.push_back(single->getValue(track()));
            }
        }
    });
    struct Case {
        std::string name;
        SmartPtr<ModelObject> record;
        std::string report;
    };
    std::vector<Case> cases;
    for (const auto& [member, name] : std::initializer_list<std::pair<std::int32_t, const char*>>{
             {TrackClass::TimelineRelationshipDefinition::ID, "timeline"},
             {TrackClass::TrackSourceRelationshipDefinition::ID, "track_source"},
             {TrackClass::MatrixSlotsRelationshipDefinition::ID, "matrix_slots"},
             {TrackClass::DeviceChainRelationshipDefinition::ID, "device_chain"},
             {TrackClass::MixerRelationshipDefinition::ID, "mixer"},
             {TrackClass::PreFaderSourceRelationshipDefinition::ID, "pre_fader_source"},
             {TrackClass::PostFaderSourceRelationshipDefinition::ID, "post_fader_source"},
             {TrackClass::PostFaderSourceWithDelayRelationshipDefinition::ID, "post_fader_source_with_delay"},
             {TrackClass::PostFxNoteSourceRelationshipDefinition::ID, "post_fx_note_source"},
             {TrackClass::PostFxNoteSourceWithDelayRelationshipDefinition::ID, "post_fx_note_source_with_delay"},
             {TrackClass::TrackRecorderRelationshipDefinition::ID, "track_recorder"},
             {TrackClass::MidiParameterContainerRelationshipDefinition::ID, "midi_parameter_container"}}) {
        // Every fixed relationship refuses a change, to null as to another object.
        cases.push_back({name, nullPointerStoreRequest(TRACK, member), std::string(name) + " is not settable"});
    }
    cases.push_back({"range up zero", int32StoreRequest(TRACK, RANGE_UP, 0), "pitch_bend_range_up"});
    cases.push_back({"range up above", int32StoreRequest(TRACK, RANGE_UP, 25), "pitch_bend_range_up"});
    cases.push_back({"range down zero", int32StoreRequest(TRACK, RANGE_DOWN, 0), "pitch_bend_range_down"});
    cases.push_back({"range down below", int32StoreRequest(TRACK, RANGE_DOWN, -25), "pitch_bend_range_down"});
    cases.push_back({"no input summation point",
                     nullPointerStoreRequest(TRACK, TrackClass::InputSummationPointRelationshipDefinition::ID),
                     "input_summation_point must hold an object"});
    cases.push_back({"a prerequisite outside the document",
                     insertion(TrackClass::PrerequisiteTracksRelationshipDefinition::ID, 0,
                               frontend::toJSONLine(*newCoreObject(schemaModel(), "track", 70))),
                     "is not in the document, and a weak link cannot keep it"});
    cases.push_back({"a lane past the list",
                     insertion(TrackClass::AutomationLanesRelationshipDefinition::ID, 1,
                               frontend::toJSONLine(*newCoreObject(schemaModel(), "permanent_automation_lane", 80))),
                     "The insert index 1 lies outside 0 to 0"});
    cases.push_back({"a track as the clip",
                     invoke(TrackClass::AboutToRemoveLauncherClipOperationDefinition::ID, objectArgument(OTHER_TRACK)),
                     "about_to_remove_launcher_clip"});
    clearRecords();
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty()) << "a refused value reaches no node";
    mSession.onDocumentThread([&] {
        EXPECT_EQ(track().getPitchBendRangeUp(), 2);
        EXPECT_EQ(track().getPitchBendRangeDown(), -2);
        EXPECT_EQ(track().getPrerequisiteTracksCount(), 0u);
        EXPECT_EQ(track().getAutomationLanesCount(), 0u);
        std::size_t index = 0;
        for (const auto& member : track().getClassDefinition()->getMembers()) {
            if (auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get())) {
                EXPECT_EQ(single->getValue(track()), held[index++]) << single->getName().toUtf8();
            }
        }
    });
}

TEST_F(TrackMembersEndToEndTest, AMissingMixerIsRefusedAndTheOptionalMembersReadAsNone)
{
    const std::string withoutMixer = dataWith("track", 5, "mixer(357)", "null");
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"no mixer", insertData(withoutMixer),
         "Null value is not allowed for relationship mixer in class kestrel_core.track."},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });

    std::string optional = dataWith("track", 6, "transport(400)", "");
    for (const char* key : {"active_matrix_clip(351)", "queued_matrix_clip(6732)", "queued_matrix_action(352)"}) {
        optional = withMember(optional, key, "");
    }
    sendAndServe(*insertData(optional));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mSession.client->getObjectById(5), nullptr);
        const auto& read = object<core::Track>(6);
        EXPECT_EQ(read.getTransport(), nullptr);
        EXPECT_EQ(read.getActiveMatrixClip(), nullptr);
        EXPECT_EQ(read.getQueuedMatrixClip(), nullptr);
        EXPECT_EQ(read.getQueuedMatrixAction(), nullptr);
        EXPECT_NE(read.getMixer(), nullptr);
    });
}

TEST(TrackRelationshipsTest, StrongValuesAreOwnedSharedClipsCountedAndTheListsKeepTheirKinds)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::Track> track = newCoreObject<core::Track>(model, "track", 1);
    ChangeCounter counter;
    track->addModelChangeListener(&counter);

    const SmartPtr<ModelObject> oldPoint(track->getInputSummationPoint());
    const SmartPtr<ModelObject> newPoint = newCoreObject(model, "track_audio_destination", 2);
    expectStrongReplacement(*track, *oldPoint, *newPoint, counter,
                            [&](ModelObject* value) { track->setInputSummationPoint(value); });

    const SmartPtr<ModelObject> clip = newCoreObject(model, "instrument_note_clip_event", 3);
    track->setActiveMatrixClip(clip.get());
    track->setQueuedMatrixClip(clip.get());
    EXPECT_EQ(clip->getRefCount(), 3);
    EXPECT_EQ(clip->getOwner(), nullptr) << "a shared reference owns nothing";
    track->setActiveMatrixClip(nullptr);
    track->setQueuedMatrixClip(nullptr);
    EXPECT_EQ(clip->getRefCount(), 1);

    track->removeAllAutomationLanes();
    track->removeAllPrerequisiteTracks();
    EXPECT_EQ(counter.emptied, 0) << "emptying an empty list tells no listener";

    const SmartPtr<ModelObject> lane = newCoreObject(model, "permanent_automation_lane", 4);
    const SmartPtr<ModelObject> other = newCoreObject(model, "track", 5);
    track->insertIntoAutomationLanes(lane.get(), 0);
    track->insertIntoPrerequisiteTracks(other.get(), 0);
    EXPECT_EQ(lane->getOwner(), track.get());
    EXPECT_EQ(lane->getRefCount(), 2);
    EXPECT_EQ(other->getOwner(), nullptr) << "a prerequisite is neither owned";
    EXPECT_EQ(other->getRefCount(), 1) << "nor counted";
    track->removeAllAutomationLanes();
    track->removeAllPrerequisiteTracks();
    EXPECT_EQ(counter.emptied, 2);
    EXPECT_EQ(lane->getOwner(), nullptr);
    EXPECT_EQ(lane->getRefCount(), 1);
    EXPECT_EQ(other->getRefCount(), 1);
    track->removeModelChangeListener(&counter);
}

TEST(TrackDeathTest, TheFrozenFlagRefusesTheDefinitionsEngineSideChange)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SmartPtr<core::Track> track = newCoreObject<core::Track>(schemaModel(), "track", 1);
    EXPECT_DEATH(TrackClass::IsFrozenAttributeDefinition::in(*track->getClassDefinition()).setValue(*track, true),
                 "Illegal state: The value of the is_frozen attribute cannot be changed");
}

/// A project whose top group holds tracks A and B and a second group; A lists B among its prerequisites.
class TrackPrerequisitesTest : public DocumentRootTest {
protected:
    static constexpr std::int32_t A = 3000;
    static constexpr std::int32_t B = 3001;
    static constexpr std::int32_t GROUP = 3002;

    TrackPrerequisitesTest()
    {
        std::int32_t nextId = 4000;
        auto& top = dynamic_cast<core::TrackGroup&>(*mDocument->getTrackGroup());
        for (const auto& [className, id] :
             {std::pair{"kestrel_core.track", A}, std::pair{"kestrel_core.track", B}, std::pair{"kestrel_core.track_group", GROUP}}) {
            const SmartPtr<ModelObject> made = newCompleteObject(schemaModel(), className, id, nextId);
            top.insertIntoOwnedMainTracks(made.get(), top.getOwnedMainTracksCount());
        }
        dynamic_cast<core::Track&>(*top.getOwnedMainTracksItem(0)).insertIntoPrerequisiteTracks(top.getOwnedMainTracksItem(1), 0);
    }

    std::int32_t topId() const { return mDocument->getTrackGroup()->getObjectId(); }
    std::size_t prerequisites() const
    {
        std::size_t count = 0;
        mSession.onDocumentThread(
            [&] { count = dynamic_cast<core::Track&>(*mSession.client->getObjectById(A)).getPrerequisiteTracksCount(); });
        return count;
    }
    SmartPtr<ModelObject> removal(const char* className, std::int32_t index) const
    {
        return RecordBuilder(className)
            .set("object_id", topId())
            .set("relationship_id", core::TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID)
            .set("index_to_remove", index)
            .build();
    }
};

TEST_F(TrackPrerequisitesTest, ADeletedTrackLeavesThePrerequisiteListsAndAMovedOneStays)
{
    ASSERT_EQ(prerequisites(), 1u);
    mSession.connection->send(*removal("remove_item_change_request", 1));
    sendAndServe(RecordBuilder("insert_item_with_id_change_request")
                     .set("object_id", GROUP)
                     .set("relationship_id", core::TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID)
                     .set("insert_index", 0)
                     .set("object_id_to_insert", B)
                     .build());
    mSession.onDocumentThread([&] {
        auto& a = dynamic_cast<core::Track&>(*mSession.client->getObjectById(A));
        ASSERT_EQ(a.getPrerequisiteTracksCount(), 1u) << "a move keeps the track listed";
        EXPECT_EQ(a.getPrerequisiteTracksItem(0), mSession.client->getObjectById(B));
        EXPECT_EQ(mSession.client->getObjectById(B)->getOwner(), mSession.client->getObjectById(GROUP));
    });

    sendAndServe(deletion(GROUP, core::TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID, 0));
    EXPECT_EQ(prerequisites(), 0u) << "a deleted track leaves the list before it goes";
    mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(B), nullptr); });
}

TEST_F(TrackPrerequisitesTest, ATrackListingOneThatWaitsForItIsKeptAndTheCycleLogged)
{
    ::testing::internal::CaptureStderr();
    const auto b = [this] { return dynamic_cast<core::Track*>(mSession.client->getObjectById(B)); };
    sendUntil(RecordBuilder("insert_item_with_id_change_request")
                  .set("object_id", B)
                  .set("relationship_id", core::TrackClass::PrerequisiteTracksRelationshipDefinition::ID)
                  .set("insert_index", 0)
                  .set("object_id_to_insert", A)
                  .build(),
              [&] { return b()->getPrerequisiteTracksCount() == 1; });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, ::testing::HasSubstr("Track 3001 waits for track 3000, which waits for it: their prerequisite "
                                             "tracks form a cycle"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(b()->getPrerequisiteTracksItem(0), mSession.client->getObjectById(A))
            << "kept as the front end's document holds it";
    });
}

/// Whether expected and actual hold objects of the same classes in every single relationship, down the tree, and
/// the same value ranges.
void expectSameShape(ModelObject& expected, ModelObject& actual, const std::string& path)
{
    ASSERT_EQ(expected.getClassDefinition(), actual.getClassDefinition()) << path;
    for (const auto& member : expected.getClassDefinition()->getMembers()) {
        const std::string place = path + "/" + member->getName().toUtf8();
        if (auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get())) {
            ModelObject* expectedTarget = single->getValue(expected);
            ModelObject* actualTarget = single->getValue(actual);
            ASSERT_EQ(expectedTarget == nullptr, actualTarget == nullptr) << place;
            if (expectedTarget != nullptr && !single->isWeak()) {
                expectSameShape(*expectedTarget, *actualTarget, place);
            }
        } else if (member->getName() == base::core::String("max")) {
            if (auto* maximum = dynamic_cast<orrery::core::DoubleAttributeDefinition*>(member.get())) {
                EXPECT_EQ(maximum->getValue(expected), maximum->getValue(actual)) << place;
            }
        }
    }
}

TEST(CompleteTrackTest, TheDemoProjectsMasterTrackIsATrackAsTheFrontEndSendsOne)
{
    const SmartPtr<ModelObject> demo = frontend::readDocumentFile(
        schemaModel(), besideTestProgram(ENGINE_MODEL_DEMO_PROJECT).c_str(), frontend::JSONMembers::ALL);
    auto& document = dynamic_cast<core::KestrelDocument&>(*demo);
    auto& group = dynamic_cast<core::TrackGroup&>(*document.getTrackGroup());
    std::int32_t nextId = 3;
    const SmartPtr<ModelObject> built = newCompleteObject(schemaModel(), "kestrel_core.track", 1, nextId);
    // The master track owns the project's transport, which the document only refers to: the engine finds by id
    // only what an owner holds.
    const SmartPtr<ModelObject> transport = newCompleteObject(schemaModel(), "kestrel_core.transport", 2, nextId);
    dynamic_cast<core::Track&>(*built).setTransport(transport.get());
    auto& master = dynamic_cast<core::Track&>(*group.getMasterTrack());
    expectSameShape(*built, master, "master_track");
    EXPECT_EQ(master.getTransport(), document.getTransport());
    EXPECT_EQ(document.getTransport()->getOwner(), &master);
}

} // namespace
} // namespace kst::model_test
