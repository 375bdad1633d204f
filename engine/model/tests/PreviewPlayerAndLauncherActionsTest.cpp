// The preview note player, the MIDI parameter container, the launcher actions and the named keys between the
// scripted front end and a client over real TCP: which messages the player's commands send to its node, which note
// events its real node makes of them block by block under the real node manager, how the container's list keeps
// its atoms, which data the actions and keys read from, and the edits refused.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LaunchClipFromBeatTimeQueuedMatrixAction.h"
#include "engine/model/core/LaunchClipQuantizedQueuedMatrixAction.h"
#include "engine/model/core/MidiParameterAtom.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/NamedKey.h"
#include "engine/model/core/RecordIntoSlotQueuedMatrixAction.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/NodeFamilySession.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/notes/PreviewNotePlayer.h"
#include "engine/notes/PreviewNotePlayerNode.h"
#include "engine/track/MidiParameterContainer.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include "engine/graph/Context.h"
#include "engine/graph/NoteEvent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Player = core::PreviewNotePlayerClass;

// Object ids of the test document, fixed so that requests can name their targets over the wire.
// Objects built only inside a test use other ids (50 to 53, 60, 70 to 74, 90 and 91). A new entry
// here must stay clear of those, because some tests expect such an id to be unknown to the client
// afterwards.
enum : std::int32_t {
    CLIP = 10,
    SLOT = 11,
    PLAYER = 20,
    NODELESS_PLAYER = 21,
    CONTAINER = 22,
    QUANTIZED = 30,
    FROM_BEAT = 31,
    RECORD = 32,
    STOP = 33,
    WITHOUT_CLIP = 34,
    KEY = 40,
};

// Looks the relationship up through the object's own class definition and writes the target
// directly, not by a change request. That matters because the clip and slot relationships set this
// way refuse edits once the object is in a document. A null target is allowed and leaves the
// relationship empty.
template <typename Definition>
void setWeak(ModelObject& object, ModelObject* target)
{
    Definition::in(*object.getClassDefinition()).replaceValue(object, target);
}

// The values 9, 36 and "Kick" are read back at the end of the test of refused edits, so a change
// here has to be made there too. They are set as a reader would set them, because change requests
// on these three attributes are refused.
SmartPtr<ModelObject> newNamedKey(std::int32_t id)
{
    const auto key = newBareCoreObject(schemaModel(), "named_key", id);
    setAsRead<core::NamedKeyClass::ChannelAttributeDefinition>(*key, 9);
    setAsRead<core::NamedKeyClass::KeyAttributeDefinition>(*key, 36);
    setAsRead<core::NamedKeyClass::NameAttributeDefinition>(*key, String("Kick"));
    return key;
}

// Beat time 4.5 and the quantize flag are the values later tests expect to find unchanged. The
// clip may be null, which the cases with a missing member use: their data is to be refused for the
// member alone, not for the clip.
SmartPtr<ModelObject> newFromBeatAction(std::int32_t id, ModelObject* clip)
{
    using Action = core::LaunchClipFromBeatTimeQueuedMatrixActionClass;
    const auto action = newBareCoreObject(schemaModel(), "launch_clip_from_beat_time_queued_matrix_action", id);
    // The clip relationship is defined on the abstract launch clip class, so the same definition
    // serves this action and the quantized one.
    setWeak<core::LaunchClipQueuedMatrixActionClass::ClipRelationshipDefinition>(*action, clip);
    setAsRead<Action::BeatTimeAttributeDefinition>(*action, 4.5);
    setAsRead<Action::ShouldQuantizeAttributeDefinition>(*action, true);
    return action;
}

// Builds the replica's starting content under one holder, which owns each object by its list. The
// actions hold their clip or slot weakly, so the clip and slot have to be list members in their
// own right; data whose weak target nobody owns is refused, as a later test shows.
SmartPtr<FamilyHolder> newPreviewPlayerAndLauncherActionsDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // Appends at the current count, so the order of the calls below is the order of the objects in
    // the holder's list.
    const auto add = [&holder](const SmartPtr<ModelObject>& object) {
        holder->insertIntoObjects(object.get(), holder->getObjectsCount());
    };
    // The clip and the slot come before the actions that name them.
    const auto clip = newCoreObject(schemaModel(), "instrument_note_clip_event", CLIP);
    add(clip);
    const auto slot = newCoreObject(schemaModel(), "matrix_slot", SLOT);
    add(slot);
    add(newCoreObject(schemaModel(), "preview_note_player", PLAYER));
    add(newCoreObject(schemaModel(), "preview_note_player", NODELESS_PLAYER));
    add(newCoreObject(schemaModel(), "midi_parameter_container", CONTAINER));
    const auto quantized = newBareCoreObject(schemaModel(), "launch_clip_quantized_queued_matrix_action", QUANTIZED);
    setWeak<core::LaunchClipQueuedMatrixActionClass::ClipRelationshipDefinition>(*quantized, clip.get());
    add(quantized);
    add(newFromBeatAction(FROM_BEAT, clip.get()));
    const auto record = newBareCoreObject(schemaModel(), "record_into_slot_queued_matrix_action", RECORD);
    setWeak<core::RecordIntoSlotQueuedMatrixActionClass::SlotRelationshipDefinition>(*record, slot.get());
    add(record);
    add(newBareCoreObject(schemaModel(), "stop_track_queued_matrix_action", STOP));
    // This action gets no clip on purpose. It shows that a launch action is readable with an empty
    // clip, and it gives the test of refused edits a target whose clip could go from null to an
    // object.
    add(newBareCoreObject(schemaModel(), "launch_clip_quantized_queued_matrix_action", WITHOUT_CLIP));
    add(newNamedKey(KEY));
    return holder;
}

// Arguments travel as typed value records, and the type has to match the parameter: a float record
// for an int32 parameter is refused even when its value is whole, such as 1.0.
SmartPtr<ModelObject> intArgument(std::int32_t value)
{
    return RecordBuilder("int32_protocol_value").set("value", value).build();
}

SmartPtr<ModelObject> floatArgument(float value)
{
    return RecordBuilder("float_protocol_value").set("value", value).build();
}

/// An invocation of operation on object with three arguments: two int32 and a float, or three int32.
SmartPtr<ModelObject> invoke(std::int32_t object, std::int32_t operation, std::int32_t first, std::int32_t second,
                             SmartPtr<ModelObject> third)
{
    // Arguments are matched to parameters by position, so the order of the three add calls is the
    // order in the operation's signature. The third comes ready built because its type depends on
    // the operation: an int32 for a MIDI message, a float for the note commands.
    return RecordBuilder("invoke_operation_request")
        .set("object_id", object)
        .set("operation_id", operation)
        .add("arguments", intArgument(first))
        .add("arguments", intArgument(second))
        .add("arguments", third)
        .build();
}

/// One of the player's commands with its three arguments, as a row of a table.
struct PlayerCommand {
    const char* name;
    std::int32_t operation;
    std::int32_t first;
    std::int32_t second;
    // Built once per row and then shared by each invocation made from that row, so the same value
    // record goes to more than one player.
    SmartPtr<ModelObject> third;

    SmartPtr<ModelObject> to(std::int32_t object) const { return invoke(object, operation, first, second, third); }
};

// Runs the document with a node for one of its two players, so that a command can be sent both to
// a player with a node and to one without.
class PreviewPlayerAndLauncherActionsTest : public NodeFamilySessionTest {
protected:
    PreviewPlayerAndLauncherActionsTest()
        : NodeFamilySessionTest(&newPreviewPlayerAndLauncherActionsDocument, HOLDER_ID) {}

    void SetUp() override
    {
        NodeFamilySessionTest::SetUp();
        // The base set-up has to come first, since the node is made for a player of the document
        // it brings up. NODELESS_PLAYER is left out of the list deliberately; adding it would
        // break the checks that its commands produce no message.
        makeNodes({PLAYER});
    }
};

// Each expected message is a number for the command, from 0 for start to 7 for pressure, followed
// by the three arguments. The player passes values through unaltered: 0x1B0 arrives as 432, and
// 300 and -5 stay as they are. Masking and clamping are the node's work, tested further down with
// the real node.
TEST_F(PreviewPlayerAndLauncherActionsTest, EachCommandOfThePlayerReachesItsNodeWithTheValuesAsSent)
{
    const struct {
        // The rows are written flat: the first five values of a row fill this member and the sixth
        // is the message. A field added to PlayerCommand would therefore shift the values in each
        // row.
        PlayerCommand command;
        const char* message;
    } rows[] = {
        {"start", Player::DoStartPlayingNoteOperationDefinition::ID, 1, 60, floatArgument(0.5F), "0 1 60 0.500000f"},
        {"stop", Player::DoStopPlayingNoteOperationDefinition::ID, 1, 60, floatArgument(0.0F), "1 1 60 0.000000f"},
        {"note on", Player::DoSendMidiOperationDefinition::ID, 0x90, 60, intArgument(100), "2 144 60 100"},
        {"clock", Player::DoSendMidiOperationDefinition::ID, 0xF8, 0, intArgument(0), "2 248 0 0"},
        {"data out of range", Player::DoSendMidiOperationDefinition::ID, 0x1B0, 300, intArgument(-5),
         "2 432 300 -5"},
        {"transpose", Player::DoUpdateNoteTransposeOperationDefinition::ID, 17, 200, floatArgument(300.0F),
         "3 17 200 300.000000f"},
        {"amplitude", Player::DoUpdateNoteAmplitudeOperationDefinition::ID, 2, 61, floatArgument(-1.0F),
         "4 2 61 -1.000000f"},
        {"pan", Player::DoUpdateNotePanOperationDefinition::ID, 2, 61, floatArgument(0.25F), "5 2 61 0.250000f"},
        {"timbre", Player::DoUpdateNoteTimbreOperationDefinition::ID, 2, 61, floatArgument(12.0F),
         "6 2 61 12.000000f"},
        {"pressure", Player::DoUpdateNotePressureOperationDefinition::ID, 2, 61, floatArgument(0.75F),
         "7 2 61 0.750000f"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command.name);
        sendAndServe(*row.command.to(PLAYER));
        // Taking the messages also clears them, which the check below relies on when it expects
        // none after the command to the player without a node.
        EXPECT_EQ(takeMessages(), std::vector<std::string>{row.message});
        // A player without a node sends nothing, reports nothing, and the next record is served.
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one capture of stderr at a time, so the capture begun above has to be
        // ended by the read below before the next row starts another.
        sendAndServe(*row.command.to(NODELESS_PLAYER));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(takeMessages(), std::vector<std::string>{});
    }

    // Two starts of the same key, sent together, arrive as two messages in their order.
    mSession.connection->send(
        *invoke(PLAYER, Player::DoStartPlayingNoteOperationDefinition::ID, 1, 60, floatArgument(0.25F)));
    // The first start was sent without waiting for it to be served. Serving this second one
    // implies the first was handled too, since both use one connection, and the differing values
    // 0.25 and 1.0 tell which came first.
    sendAndServe(*invoke(PLAYER, Player::DoStartPlayingNoteOperationDefinition::ID, 1, 60, floatArgument(1.0F)));
    EXPECT_THAT(takeMessages(), ::testing::ElementsAre("0 1 60 0.250000f", "0 1 60 1.000000f"));
}

// Covers a wrong type in the first place, a wrong type in the last place and a missing argument.
// Reports count arguments from 1, so the float given for data2 is argument 3.
TEST_F(PreviewPlayerAndLauncherActionsTest, APlayerCommandWithWrongArgumentsIsRefusedBeforeAnyMessage)
{
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"string channel",
         RecordBuilder("invoke_operation_request")
             .set("object_id", PLAYER)
             .set("operation_id", Player::DoStartPlayingNoteOperationDefinition::ID)
             .add("arguments", RecordBuilder("string_protocol_value").set("value", String("one")).build())
             .add("arguments", intArgument(60))
             .add("arguments", floatArgument(1.0F))
             .build(),
         "Argument 1 of operation kestrel_core.preview_note_player.do_start_playing_note does not fit parameter "
         "channel of type int32"},
        {"two arguments",
         RecordBuilder("invoke_operation_request")
             .set("object_id", PLAYER)
             .set("operation_id", Player::DoStopPlayingNoteOperationDefinition::ID)
             .add("arguments", intArgument(1))
             .add("arguments", intArgument(60))
             .build(),
         "Operation kestrel_core.preview_note_player.do_stop_playing_note takes 3 arguments, not 2"},
        {"float data byte", invoke(PLAYER, Player::DoSendMidiOperationDefinition::ID, 0x90, 60, floatArgument(1.0F)),
         "Argument 3 of operation kestrel_core.preview_note_player.do_send_midi does not fit parameter data2 of "
         "type int32"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // No message at all may have come through, not even one built from the arguments that did fit,
    // such as the valid 0x90 and 60 ahead of the float data byte.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{});
}

// The caller chooses an id the document does not yet hold: 50 to 52 for atoms sent to the client,
// 91 for the one kept apart from it.
SmartPtr<ModelObject> newParameter(std::int32_t id)
{
    const auto parameter = newCoreObject<core::MidiParameterAtom>(schemaModel(), "midi_parameter_atom", id);
    parameter->setMidiValueType(&core::MidiParameterType::CHANNEL_CONTROLLER);
    return parameter;
}

/// The insertion of the JSON data of item into the list listId of the object objectId at index.
SmartPtr<ModelObject> insertData(std::int32_t objectId, std::int32_t listId, std::int32_t index, ModelObject& item)
{
    // The item goes over as text, so the client builds an object of its own from it. The object
    // passed in does not become part of the document, and tests have to find the inserted one by
    // its id, not by the pointer they started from.
    return RecordBuilder("insert_item_from_JSON_data_change_request")
        .set("object_id", objectId)
        .set("relationship_id", listId)
        .set("insert_index", index)
        .set("object_data", String(frontend::toJSONLine(item).c_str()))
        .build();
}

// Inserting 50 and then 51, both at index 0, leaves the list as 51, 50. An insert index may equal
// the count, here 2, but not exceed it, so index 3 is refused.
TEST_F(PreviewPlayerAndLauncherActionsTest, TheParametersListCountsAndOwnsItsAtomsAndTellsOfEachChangeInOrder)
{
    const std::int32_t list = core::MidiParameterContainerClass::ParametersRelationshipDefinition::ID;
    const SmartPtr<ModelObject> removeAll = RecordBuilder("remove_all_items_change_request")
                                                .set("object_id", CONTAINER)
                                                .set("relationship_id", list)
                                                .build();
    // Objects of the replica are reached on the document thread, the one that applies the incoming
    // records. The listener is attached before the first insertion so that the log holds the whole
    // history of the list.
    mSession.onDocumentThread([&] { object(CONTAINER).addModelChangeListener(&mLog); });
    sendAndServe(*insertData(CONTAINER, list, 0, *newParameter(50)));
    sendAndServe(*insertData(CONTAINER, list, 0, *newParameter(51)));
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"beyond the count", insertData(CONTAINER, list, 3, *newParameter(52)),
         "The insert index 3 lies outside 0 to 2"},
        {"not a MIDI parameter",
         insertData(CONTAINER, list, 0, *newCoreObject(schemaModel(), "decimal_value_atom", 53)),
         "is not of the class that parameters holds"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });

    mSession.onDocumentThread([&] {
        auto& container = object<core::MidiParameterContainer>(CONTAINER);
        // A failed ASSERT leaves only this lambda, not the test. It guards the indexed reads
        // below, while the removals after the lambda run in either case.
        ASSERT_EQ(container.getParametersCount(), 2u);
        EXPECT_EQ(container.getParametersItem(0)->getObjectId(), 51);
        EXPECT_EQ(container.getParametersItem(1)->getObjectId(), 50);
        EXPECT_EQ(container.getParametersItem(1)->getOwner(), &container);
        EXPECT_EQ(container.indexOfParameters(&object(PLAYER)), 2u) << "an absent atom is at the count";
        // The refused insertion left nothing behind: the client does not know the atom by its id,
        // and the list still has its two members.
        EXPECT_EQ(mSession.client->getObjectById(52), nullptr);
    });
    sendAndServe(*RecordBuilder("remove_item_change_request")
                      .set("object_id", CONTAINER)
                      .set("relationship_id", list)
                      .set("index_to_remove", 0)
                      .build());
    // Index 0 held 51, the atom inserted last. The client still finds it by id after its removal,
    // but the list no longer owns it.
    mSession.onDocumentThread([&] { EXPECT_EQ(object(51).getOwner(), nullptr); });
    sendAndServe(*removeAll);
    // Emptying a list that is already empty is accepted and tells listeners nothing, which is why
    // the log below ends with a single "emptied" although the request is sent twice.
    sendAndServe(*removeAll);
    mSession.onDocumentThread([&] {
        // Four lines for four effective edits. The two refused insertions and the second emptying
        // add none.
        EXPECT_EQ(mLog.lines, (std::vector<std::string>{"added #50", "added #51", "removed #51", "emptied"}));
        EXPECT_EQ(object<core::MidiParameterContainer>(CONTAINER).getParametersCount(), 0u);
        // Detached while the log still exists, so that the container is not left with a pointer to
        // a listener that ends with the test.
        object(CONTAINER).removeModelChangeListener(&mLog);
    });

    // Apart from any document, whose client records the edits: the list counts what it holds and lets go of it.
    const auto container =
        newBareCoreObject<core::MidiParameterContainer>(schemaModel(), "midi_parameter_container", 90);
    const SmartPtr<ModelObject> parameter = newParameter(91);
    container->insertIntoParameters(parameter.get(), 0);
    // One count is the local smart pointer's and the other the list's. Removal takes the count
    // back to 1 and clears the owner. A container inside the document would not give such plain
    // numbers, as the client keeps edited objects too.
    EXPECT_EQ(parameter->getRefCount(), 2);
    EXPECT_EQ(parameter->getOwner(), container.get());
    container->removeFromParameters(parameter.get(), 0, false);
    EXPECT_EQ(parameter->getRefCount(), 1);
    EXPECT_EQ(parameter->getOwner(), nullptr);
}

// The first four cases take one required member out of otherwise valid data; the fifth is complete
// but names a clip that nobody owns. Then the document's own actions are checked for what a weak
// relationship means for owner and count.
TEST_F(PreviewPlayerAndLauncherActionsTest, ActionsAndKeysReadOnlyWithTheirRequiredMembersAndTargetsInTheDocument)
{
    // Builds the expected report from the bare member name. The string handed to withoutMember
    // also carries the number in parentheses, so the two spellings of one member differ within a
    // row.
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    // Not inserted anywhere, so it has no owner. The local pointer keeps it alive while action 74
    // is written out, because the action's weak relationship does not count it.
    const auto clip = newCoreObject(schemaModel(), "instrument_note_clip_event", 60);
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"beat time", mFamily.insertData(withoutMember(*newFromBeatAction(70, nullptr), "beat_time(4824)")),
         missing("beat_time", "launch_clip_from_beat_time_queued_matrix_action")},
        {"should quantize",
         mFamily.insertData(withoutMember(*newFromBeatAction(71, nullptr), "should_quantize(4832)")),
         missing("should_quantize", "launch_clip_from_beat_time_queued_matrix_action")},
        {"key name", mFamily.insertData(withoutMember(*newNamedKey(72), "name(4309)")), missing("name", "named_key")},
        {"key channel", mFamily.insertData(withoutMember(*newNamedKey(73), "channel(9863)")),
         missing("channel", "named_key")},
        {"clip outside the document", mFamily.insertData(frontend::toJSONLine(*newFromBeatAction(74, clip.get()))),
         "An object of class kestrel_core.instrument_note_clip_event is held only by a weak relationship"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        // A refused insertion must leave no trace, so none of the ids 70 to 74 may resolve, and
        // neither may clip 60, which was named only by the refused action 74.
        for (std::int32_t id = 70; id <= 74; ++id) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
        EXPECT_EQ(mSession.client->getObjectById(60), nullptr);
        // The actions of the document name its clip and slot without counting or owning them.
        ModelObject& documentClip = object(CLIP);
        EXPECT_EQ(documentClip.getOwner(), &mFamily.replica());
        // The other player is the yardstick: it sits in the same holder and no action names it.
        // Two actions name the clip, so if weak relationships counted, its count would be higher
        // by two.
        EXPECT_EQ(documentClip.getRefCount(), object(NODELESS_PLAYER).getRefCount()) << "only its owner counts it";
        EXPECT_EQ(object<core::LaunchClipFromBeatTimeQueuedMatrixAction>(FROM_BEAT).getClip(), &documentClip);
        EXPECT_EQ(object<core::LaunchClipQuantizedQueuedMatrixAction>(QUANTIZED).getClip(), &documentClip);
        EXPECT_EQ(object<core::LaunchClipQuantizedQueuedMatrixAction>(WITHOUT_CLIP).getClip(), nullptr);
        EXPECT_EQ(object<core::RecordIntoSlotQueuedMatrixAction>(RECORD).getSlot(), &object(SLOT));
        EXPECT_EQ(object(SLOT).getOwner(), &mFamily.replica());
        const auto& fromBeat = object<core::LaunchClipFromBeatTimeQueuedMatrixAction>(FROM_BEAT);
        EXPECT_EQ(fromBeat.getBeatTime(), 4.5);
        EXPECT_TRUE(fromBeat.getShouldQuantize());
    });
}

// Two kinds of refusal are expected: attributes report that their value cannot be changed,
// relationships that they are not settable. The latter holds in both directions, from null to a
// clip and from a clip or slot to null.
TEST_F(PreviewPlayerAndLauncherActionsTest, NoMemberOfAnActionOrANamedKeyChangesOnceRead)
{
    using FromBeat = core::LaunchClipFromBeatTimeQueuedMatrixActionClass;
    using Key = core::NamedKeyClass;
    const auto toNull = [](std::int32_t objectId, std::int32_t memberId) {
        return RecordBuilder("set_pointer_value_to_null_change_request")
            .set("object_id", objectId)
            .set("property_id", memberId)
            .build();
    };
    // Each new value differs from the present one, for instance 8.0 against 4.5 and key 37 against
    // 36. An edit that was reported as refused but still applied would thus show in the reads at
    // the end.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"beat time", change("double_value_change_request", FROM_BEAT, FromBeat::BeatTimeAttributeDefinition::ID,
                             "value", 8.0),
         "The value of the beat_time attribute cannot be changed"},
        {"should quantize", change("bool_value_change_request", FROM_BEAT,
                                   FromBeat::ShouldQuantizeAttributeDefinition::ID, "value", false),
         "The value of the should_quantize attribute cannot be changed"},
        {"clip", change("set_pointer_value_to_object_change_request", WITHOUT_CLIP,
                        core::LaunchClipQueuedMatrixActionClass::ClipRelationshipDefinition::ID, "to_object_id", CLIP),
         "clip is not settable"},
        {"clip to null", toNull(QUANTIZED, core::LaunchClipQueuedMatrixActionClass::ClipRelationshipDefinition::ID),
         "clip is not settable"},
        {"slot to null", toNull(RECORD, core::RecordIntoSlotQueuedMatrixActionClass::SlotRelationshipDefinition::ID),
         "slot is not settable"},
        {"key channel", change("int32_value_change_request", KEY, Key::ChannelAttributeDefinition::ID, "value", 1),
         "The value of the channel attribute cannot be changed"},
        {"key key", change("int32_value_change_request", KEY, Key::KeyAttributeDefinition::ID, "value", 37),
         "The value of the key attribute cannot be changed"},
        {"key name", change("string_value_change_request", KEY, Key::NameAttributeDefinition::ID, "value",
                            String("Snare")),
         "The value of the name attribute cannot be changed"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        const auto& fromBeat = object<core::LaunchClipFromBeatTimeQueuedMatrixAction>(FROM_BEAT);
        EXPECT_EQ(fromBeat.getBeatTime(), 4.5);
        EXPECT_TRUE(fromBeat.getShouldQuantize());
        EXPECT_EQ(object<core::LaunchClipQuantizedQueuedMatrixAction>(WITHOUT_CLIP).getClip(), nullptr);
        EXPECT_EQ(object<core::LaunchClipQuantizedQueuedMatrixAction>(QUANTIZED).getClip(), &object(CLIP));
        EXPECT_EQ(object<core::RecordIntoSlotQueuedMatrixAction>(RECORD).getSlot(), &object(SLOT));
        const auto& key = object<core::NamedKey>(KEY);
        EXPECT_EQ(key.getChannel(), 9);
        EXPECT_EQ(key.getKey(), 36);
        EXPECT_EQ(key.getName(), String("Kick"));
    });
}

/// An owner that counts its children's changes of process function.
class ProcessFuncChanges final : public core::EngineObjectNode {
public:
    // Only counts and chooses nothing, so the tests can compare counts from before and after a
    // block to see when the node gained or lost its process function.
    void updateProcessFunc(engine::Processable*) override { ++changes; }
    int changes = 0;
};

/// The player's real node, its records applied by the engine's node manager one batch per block, as its owner
/// runs it at the start of the block and then reads its outport.
class PreviewNotePlayerNodeTest : public ::testing::Test {
protected:
    // The factory has to be installed before the player's node is asked for, since it decides
    // which class of node the player gets. The node is fetched on the document thread, and the raw
    // pointer kept here does not own it.
    PreviewNotePlayerNodeTest()
    {
        core::installNodeFactory("kestrel_core.preview_note_player", &core::newNodeOf<core::PreviewNotePlayerNode>);
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            auto& player = mFamily->object<core::EngineObject>(PLAYER);
            mNode = dynamic_cast<core::PreviewNotePlayerNode*>(core::EngineObject::initializedNodeOf(&player));
        });
        mNode->setOwner(&mOwner);
    }
    ~PreviewNotePlayerNodeTest() override
    {
        // The order matters: the node lets go of the owner while both exist, then the family and
        // its document go, and only after that can the manager be expected to have nothing left to
        // settle. The factory is registered by class name outside this fixture, so it is taken out
        // again for the tests that follow.
        mNode->setOwner(nullptr);
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u);
        core::installNodeFactory("kestrel_core.preview_note_player", nullptr);
    }

    // Returns once the record has been handled, so the message it causes is ready for the next
    // publish. A test has to end its sends with one serve before it calls block.
    void serve(const SmartPtr<ModelObject>& record) { mFamily->sendAndServe(*record); }
    /// Sent without waiting: records sent so and then one served land in the same batch.
    void send(const SmartPtr<ModelObject>& record) { mFamily->session.connection->send(*record); }

    /// One block: the batch published since the last block is applied, the owner runs the node, then reads it.
    std::vector<engine::NoteEvent> block()
    {
        // Publishing comes before applying, or the messages would reach the node one block late.
        // It runs on the document thread, where the commands were handled, while applying and
        // running happen on the test's own thread, which plays the engine's part.
        mFamily->session.onDocumentThread([&] { mRunning.manager.publish(); });
        mRunning.manager.applyPublishedBatchesRtSafe();
        // Does nothing for a node whose process function is null. The outport is read all the
        // same, so a node that goes idle has to leave its buffer empty.
        mNode->runIfChosen(&mContext);
        const auto* notes = static_cast<const engine::EventBuffer<engine::NoteEvent>*>(mNode->getOutport(0)->findBuffer());
        std::vector<engine::NoteEvent> events;
        for (std::uint32_t index = 0; index < notes->getCount(); ++index) {
            // Events are copied out because the buffer is the node's own and is emptied for the
            // next block, while tests go on comparing the events of an earlier one.
            events.push_back((*notes)[index]);
        }
        return events;
    }

    // Declared ahead of the family so that the node manager exists before the session starts and
    // outlives it.
    RunningDeviceNodes<FrontEndBatches> mRunning;
    std::unique_ptr<FamilySession> mFamily =
        std::make_unique<FamilySession>(sharedSchemaModel(),
                                        newPreviewPlayerAndLauncherActionsDocument(schemaModel()), HOLDER_ID);
    core::PreviewNotePlayerNode* mNode = nullptr;
    ProcessFuncChanges mOwner;
    engine::Context mContext;
};

TEST_F(PreviewNotePlayerNodeTest, EachCommandBecomesOneEventAtTheBlocksStartMaskedAndClamped)
{
    using engine::NoteEvent;
    const struct {
        PlayerCommand command;
        std::int32_t kind;
        // The channel is cut to four bits: 17 & 0x0F gives 1. A controller message 0xB3 takes its
        // channel 3 from the low bits of the status byte, but the clock 0xF8 is a system message
        // without a channel and gives 0, not 8.
        std::int32_t channel;
        // The key is cut to seven bits, so 130 & 0x7F gives 2. Wrapped MIDI messages leave it at
        // 0.
        std::int32_t key;
        // Expression values are clamped to the range of their kind: pan 3.5 becomes 1, amplitude
        // -2 becomes 0, transpose 200 becomes 128, timbre -11 becomes -10 and pressure 2 becomes
        // 1.
        float value;
        // Holds the three bytes with the status lowest: 0xF8, then 0x1234 cut to 0x34, then 0x155
        // cut to 0x55 make 0x5534F8. Likewise 0xB3, 7 and 100 (0x64) make 0x6407B3. It stays 0 for
        // the other events.
        std::int32_t midiMessage;
    } rows[] = {
        {"start", Player::DoStartPlayingNoteOperationDefinition::ID, 17, 130, floatArgument(0.5F), NoteEvent::NOTE_ON,
         1, 2, 0.5F, 0},
        {"stop", Player::DoStopPlayingNoteOperationDefinition::ID, 3, 60, floatArgument(0.25F), NoteEvent::NOTE_OFF, 3,
         60, 0.25F, 0},
        {"pan", Player::DoUpdateNotePanOperationDefinition::ID, 1, 61, floatArgument(3.5F), NoteEvent::PAN_EXPRESSION,
         1, 61, 1.0F, 0},
        {"amplitude", Player::DoUpdateNoteAmplitudeOperationDefinition::ID, 1, 61, floatArgument(-2.0F),
         NoteEvent::GAIN_EXPRESSION, 1, 61, 0.0F, 0},
        {"transpose", Player::DoUpdateNoteTransposeOperationDefinition::ID, 1, 61, floatArgument(200.0F),
         NoteEvent::TUNING_EXPRESSION, 1, 61, 128.0F, 0},
        {"timbre", Player::DoUpdateNoteTimbreOperationDefinition::ID, 1, 61, floatArgument(-11.0F),
         NoteEvent::TIMBRE_EXPRESSION, 1, 61, -10.0F, 0},
        {"pressure", Player::DoUpdateNotePressureOperationDefinition::ID, 1, 61, floatArgument(2.0F),
         NoteEvent::PRESSURE_EXPRESSION, 1, 61, 1.0F, 0},
        {"clock, data cut to bytes", Player::DoSendMidiOperationDefinition::ID, 0xF8, 0x1234, intArgument(0x155),
         NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0F, 0x5534F8},
        {"controller", Player::DoSendMidiOperationDefinition::ID, 0xB3, 7, intArgument(100),
         NoteEvent::WRAPPED_MIDI_EVENT, 3, 0, 0.0F, 0x6407B3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command.name);
        serve(row.command.to(PLAYER));
        const std::vector<NoteEvent> events = block();
        ASSERT_EQ(events.size(), 1u);
        const NoteEvent& event = events[0];
        EXPECT_EQ(event.time, 0);
        EXPECT_EQ(event.eventType, row.kind);
        EXPECT_EQ(event.channel, row.channel);
        EXPECT_EQ(event.key, row.key);
        // Exact comparison is sound here because the expected values, such as 0.25 and 128, have
        // exact float representations.
        EXPECT_EQ(event.value, row.value);
        EXPECT_EQ(event.midiMessage, row.midiMessage);
        EXPECT_EQ(event.count, 1);
        // This extra block also lets the node go idle, so each row starts with a node that its
        // command has to wake.
        EXPECT_TRUE(block().empty()) << "the events of one block are gone in the next";
    }
    // No range holds a value that is no number: the command is dropped and counted.
    serve(invoke(PLAYER, Player::DoUpdateNotePanOperationDefinition::ID, 1, 61,
                 floatArgument(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(block().empty());
    // The count stands at 1 for the one value that is no number. The masked and clamped commands
    // of the rows above did not count as dropped.
    EXPECT_EQ(mNode->getDroppedCount(), 1u);
}

// Follows the node through one cycle: running with two events, idle after a block without any,
// still idle, then woken by a new command.
TEST_F(PreviewNotePlayerNodeTest, CommandsOfOneBatchShareABlockInOrderAndTheIdleNodeWakesForTheNext)
{
    send(invoke(PLAYER, Player::DoStartPlayingNoteOperationDefinition::ID, 0, 60, floatArgument(1.0F)));
    serve(invoke(PLAYER, Player::DoStopPlayingNoteOperationDefinition::ID, 0, 60, floatArgument(0.5F)));
    std::vector<engine::NoteEvent> events = block();
    ASSERT_EQ(events.size(), 2u);
    // Both events carry time 0, so their place in the buffer alone says that the note starts
    // before it stops.
    EXPECT_EQ(events[0].eventType, engine::NoteEvent::NOTE_ON);
    EXPECT_EQ(events[1].eventType, engine::NoteEvent::NOTE_OFF);
    EXPECT_EQ(events[0].time, 0);
    EXPECT_EQ(events[1].time, 0);

    // Taken after the first block, because getting the node to run has already caused changes.
    // From here the expected steps are one change on going idle, none while idle and one on
    // waking.
    const int changesBefore = mOwner.changes;
    EXPECT_TRUE(block().empty());
    EXPECT_TRUE(mNode->getProcessFunc().isNull()) << "a node with nothing to send is not run";
    EXPECT_EQ(mOwner.changes, changesBefore + 1);
    EXPECT_TRUE(block().empty());
    EXPECT_EQ(mOwner.changes, changesBefore + 1) << "an idle node stays quiet";

    serve(invoke(PLAYER, Player::DoStartPlayingNoteOperationDefinition::ID, 0, 62, floatArgument(1.0F)));
    // The command wakes the node while the batch is applied, before the owner runs it, so its
    // event appears in this very block and not in the one after.
    events = block();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, 62);
    EXPECT_FALSE(mNode->getProcessFunc().isNull());
    EXPECT_EQ(mOwner.changes, changesBefore + 2) << "the owner chooses again for the woken node";
}

TEST_F(PreviewNotePlayerNodeTest, MoreCommandsBeforeOneBlockThanItsRoomAllArriveInOrder)
{
    // More than three times the initial room, so making room just once by a small amount would not
    // be enough. All but the last command are sent without waiting; serving the last makes sure
    // the rest were handled, so that they share one batch.
    constexpr std::int32_t COUNT = 3 * core::PreviewNotePlayerNode::INITIAL_CAPACITY + 8;
    for (std::int32_t key = 0; key < COUNT - 1; ++key) {
        send(invoke(PLAYER, Player::DoStartPlayingNoteOperationDefinition::ID, 0, key, floatArgument(1.0F)));
    }
    serve(invoke(PLAYER, Player::DoStartPlayingNoteOperationDefinition::ID, 0, COUNT - 1, floatArgument(1.0F)));
    const std::vector<engine::NoteEvent> events = block();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(COUNT));
    for (std::int32_t key = 0; key < COUNT; ++key) {
        // The running number serves as the key, which shows both loss and disorder. Numbers past
        // 127 come back masked, for example 130 as 2.
        EXPECT_EQ(events[static_cast<std::size_t>(key)].key, key & 0x7F);
    }
    // Running out of the initial room must not be dealt with by dropping, and this count would
    // reveal it.
    EXPECT_EQ(mNode->getDroppedCount(), 0u);
    EXPECT_TRUE(block().empty());
}

TEST(LauncherActionDeathTest, TheAbstractActionClassesMakeNoInstance)
{
    // In this style GoogleTest starts the test program afresh for the dying statement instead of
    // only forking, which matters in a process where other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* name : {"queued_matrix_action", "launch_clip_queued_matrix_action"}) {
        orrery::core::ClassDefinition* actionClass = schemaModel().getClass(String("kestrel_core.") + name);
        // Stops the test here if the class is not found, since calling newInstance through a null
        // pointer could end the child process for a reason other than the one tested.
        ASSERT_NE(actionClass, nullptr) << name;
        EXPECT_DEATH(actionClass->newInstance(),
                     "Illegal state: Cannot allocate an instance of a class that is abstract")
            << name;
    }
}

} // namespace
} // namespace kst::model_test
