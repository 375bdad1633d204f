// A track's launcher slots, the MIDI clock master and follower, the timecode sender, the note latch and the
// arpeggiators between the scripted front end and a client over real TCP, with the node records queued: what they
// hold when read without their optional members, from the front end or from a file, each setting reaching its node
// on every change request, the slot's clip, the slot list mirrored in child list 0, the weak destination list, the
// request to release notes, and the members no change request may set.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/MidiClockMasterComponent.h"
#include "engine/model/core/MidiClockSlaveComponent.h"
#include "engine/model/core/MidiTimecodeComponent.h"
#include "engine/model/core/NoteLatchComponent.h"
#include "engine/model/core/NoteSourceArpeggiatorComponent.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/NodeLogSession.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/TextEncoding.h"
#include "base/core/VectorOutputStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Slot = core::MatrixSlotClass;
using Slots = core::MatrixTrackSlotsClass;
using Master = core::MidiClockMasterComponentClass;
using Follower = core::MidiClockSlaveComponentClass;
using Timecode = core::MidiTimecodeComponentClass;
using Latch = core::NoteLatchComponentClass;
using Arpeggiator = core::NoteSourceArpeggiatorComponentClass;

constexpr std::int32_t SLOTS = 10; // slots 11 and 12
// The ids up to 60 belong to objects the document starts with. Objects that a test adds take other
// ids, mostly from 100 upwards, so that an insert meets no id already in use.
constexpr std::int32_t MASTER = 20;
constexpr std::int32_t FOLLOWER = 30;
constexpr std::int32_t SOURCE = 31;
constexpr std::int32_t TIMECODE = 40;
constexpr std::int32_t DESTINATION = 41;
constexpr std::int32_t LATCH = 50;
constexpr std::int32_t ARPEGGIATOR = 60;
// Base of the arpeggiator's message ids. The log prints ids in decimal, so K + 5 appears as
// 268435461.
constexpr std::int32_t K = 0x10000000;

// Takes the class name without its module and gives the object its id at once, since the tests
// address objects by id in their requests.
SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

// Builds the document the session starts from: a holder that owns one object of each kind under
// test, with two empty slots already in the slot list. The session calls it through the pointer
// given to the fixture's base class.
SmartPtr<FamilyHolder> newLauncherAndMidiComponentsDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const SmartPtr<ModelObject> slots = make("matrix_track_slots", SLOTS);
    // Slot 0 gets id 11 and slot 1 gets id 12. Each new slot is held by a temporary that ends with
    // the statement, so from then on the list keeps it alive.
    for (std::int32_t slot = 0; slot < 2; ++slot) {
        dynamic_cast<core::MatrixTrackSlots&>(*slots).insertIntoSlots(make("matrix_slot", SLOTS + 1 + slot).get(),
                                                                      static_cast<std::size_t>(slot));
    }
    // The source and the destination are here as targets for the follower's pointer and the
    // timecode's list; they have to be in the document to be found by id.
    const SmartPtr<ModelObject> objects[] = {
        slots, make("midi_clock_master_component", MASTER), make("midi_clock_slave_component", FOLLOWER),
        make("direct_midi_note_source", SOURCE), make("midi_timecode_component", TIMECODE),
        make("direct_midi_note_destination", DESTINATION), make("note_latch_component", LATCH),
        make("note_source_arpeggiator_component", ARPEGGIATOR),
    };
    std::size_t index = 0;
    // Each object goes in at the current end, so the holder keeps the order of the array. When the
    // array goes out of scope the holder keeps the objects.
    for (const SmartPtr<ModelObject>& object : objects) {
        holder->insertIntoObjects(object.get(), index++);
    }
    return holder;
}

/// The wire key "name(id)" of a member.
template <typename Definition>
std::string key()
{
    // Both halves come from the definition's constants, so a renumbered member needs no edit in
    // the tests.
    return std::string(Definition::NAME) + "(" + std::to_string(Definition::ID) + ")";
}

// Chooses the write options: FILE takes the defaults, which leave transient members out, and
// FRONT_END writes all properties.
enum class Form { FRONT_END, FILE };

// Writes one object as UTF-8 JSON with the options its form calls for, and returns the raw bytes
// so that a test can search them or read them back.
std::vector<std::uint8_t> written(ModelObject& object, Form form)
{
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::ObjectOutput> output =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectOutput(
            base::core::makeSmart<base::core::VectorOutputStream>(bytes, &base::core::TextEncoding::UTF8));
    orrery::core::writeObject(object, *output,
                              form == Form::FILE ? *orrery::core::WriteOptions::DEFAULT
                                                 : *orrery::core::WriteOptions::ALL_PROPERTIES);
    // The stream writes into the local vector, so text still held back in the output has to be
    // flushed before the vector is returned; the output is destroyed only after that.
    output->flush();
    return bytes;
}

/// The object read back from what the engine writes into a file: its transient members left out and skipped.
SmartPtr<ModelObject> throughAFile(ModelObject& object)
{
    // The input reads from this buffer. It is declared before the input and so outlives it.
    const std::vector<std::uint8_t> bytes = written(object, Form::FILE);
    const SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size(),
                                                                 &base::core::TextEncoding::UTF8));
    // Reading starts at the common object class, since the data itself names the class to create.
    // Callers cast the result to the class they wrote.
    return schemaModel().getCoreModule()->getObjectClass()->readObject(*input, *orrery::core::ReadOptions::DEFAULT);
}

// Adds builders for the change requests to a session whose document is the one above. The builders
// only make records; nothing happens until a test passes one to served() or sendAndServe().
class LauncherAndMidiComponentsEndToEndTest : public NodeLogSessionTest {
protected:
    LauncherAndMidiComponentsEndToEndTest() : NodeLogSessionTest(&newLauncherAndMidiComponentsDocument, HOLDER_ID) {}

    static SmartPtr<ModelObject> invoke(std::int32_t objectId, std::int32_t operationId)
    {
        return RecordBuilder("invoke_operation_request")
            .set("object_id", objectId)
            .set("operation_id", operationId)
            .build();
    }
    // Points a member at an object that the document already has. Clearing the member takes
    // another record class, so setToNull() stands beside this one instead of an id that means
    // none.
    static SmartPtr<ModelObject> pointTo(std::int32_t objectId, std::int32_t memberId, std::int32_t target)
    {
        return RecordBuilder("set_pointer_value_to_object_change_request")
            .set("object_id", objectId)
            .set("property_id", memberId)
            .set("to_object_id", target)
            .build();
    }
    static SmartPtr<ModelObject> setToNull(std::int32_t objectId, std::int32_t memberId)
    {
        return RecordBuilder("set_pointer_value_to_null_change_request")
            .set("object_id", objectId)
            .set("property_id", memberId)
            .build();
    }
    // For list requests that need no more than the object and the list, such as removing all
    // items. Requests that also carry an index or an item are built in the tests.
    static SmartPtr<ModelObject> listEdit(const char* className, std::int32_t objectId, std::int32_t listId)
    {
        return RecordBuilder(className).set("object_id", objectId).set("relationship_id", listId).build();
    }
};

// Each object is built locally, turned into text, stripped of optional members and inserted
// through the session. Where a member is first given a value other than its default, a default
// read back can't be a value that slipped through.
TEST_F(LauncherAndMidiComponentsEndToEndTest, ObjectsReadWithoutOptionalMembersTakeTheirDefaults)
{
    // These helpers look the member up by id in the object's own class and set it without telling
    // listeners. The cast is to a reference, so a helper used on a member of another type throws.
    const auto setBool = [](ModelObject& object, std::int32_t memberId, bool value) {
        dynamic_cast<orrery::core::BoolAttributeDefinition&>(*object.getClassDefinition()->getMember(memberId))
            .setValueSilently(object, value);
    };
    const auto setDouble = [](ModelObject& object, std::int32_t memberId, double value) {
        dynamic_cast<orrery::core::DoubleAttributeDefinition&>(*object.getClassDefinition()->getMember(memberId))
            .setValueSilently(object, value);
    };
    const auto setInt32 = [](ModelObject& object, std::int32_t memberId, std::int32_t value) {
        dynamic_cast<orrery::core::Int32AttributeDefinition&>(*object.getClassDefinition()->getMember(memberId))
            .setValueSilently(object, value);
    };
    const SmartPtr<ModelObject> slot = make("matrix_slot", 100);
    // All three values are the opposite of what is expected after reading: false, false and true.
    setBool(*slot, Slot::IsPreviewingClipDeletionAttributeDefinition::ID, true);
    setBool(*slot, Slot::IsRecordingQueuedAttributeDefinition::ID, true);
    setBool(*slot, Slot::HasStopButtonAttributeDefinition::ID, false);
    std::string slotData = frontend::toJSONLine(*slot);
    // Each pass edits the text left by the pass before, so the changes add up in slotData.
    for (const std::string& member : {key<Slot::ClipRelationshipDefinition>(),
                                      key<Slot::IsPreviewingClipDeletionAttributeDefinition>(),
                                      key<Slot::IsRecordingQueuedAttributeDefinition>(),
                                      key<Slot::HasStopButtonAttributeDefinition>()}) {
        slotData = withMember(slotData, member, "");
    }

    const SmartPtr<ModelObject> latch = make("note_latch_component", 101);
    // The threshold is set to 1 because 64 is the value expected back.
    setInt32(*latch, Latch::VelocityThresholdAttributeDefinition::ID, 1);
    std::string latchData = withMember(withoutMember(*latch, key<Latch::VelocityThresholdAttributeDefinition>()),
                                       key<Latch::ModeAttributeDefinition>(), "");

    // Nothing is set beforehand here: the arpeggiator's text is edited just as a new object gives
    // it, one member after another.
    const SmartPtr<ModelObject> arpeggiator = make("note_source_arpeggiator_component", 102);
    std::string arpeggiatorData = frontend::toJSONLine(*arpeggiator);
    for (const std::string& member :
         {key<Arpeggiator::ModeAttributeDefinition>(), key<Arpeggiator::OctavesAttributeDefinition>(),
          key<Arpeggiator::RateAttributeDefinition>(), key<Arpeggiator::GateLengthAttributeDefinition>(),
          key<Arpeggiator::HumanizeAttributeDefinition>(), key<Arpeggiator::ShuffleAttributeDefinition>(),
          key<Arpeggiator::UsePressureToVelocityAttributeDefinition>(),
          key<Arpeggiator::EnableOverlappingNotesAttributeDefinition>(), key<Arpeggiator::EnabledAttributeDefinition>(),
          key<Arpeggiator::IsFreeRunningAttributeDefinition>(),
          key<Arpeggiator::TerminateNoteImmediatelyAttributeDefinition>()}) {
        arpeggiatorData = withMember(arpeggiatorData, member, "");
    }
    const SmartPtr<ModelObject> follower = make("midi_clock_slave_component", 103);
    // 0.9 differs from the expected 0.5, so the smoothness read back has to come from the default.
    setDouble(*follower, Follower::SmoothnessAttributeDefinition::ID, 0.9);
    const SmartPtr<ModelObject> master = make("midi_clock_master_component", 104);
    // Again the reverse of the defaults, which are true for start and stop and false for the song
    // position.
    setBool(*master, Master::EnableStartStopAttributeDefinition::ID, false);
    setBool(*master, Master::EnableSongPositionPointerAttributeDefinition::ID, true);

    // The five requests are served one after another, and the session then holds objects 100 to
    // 104.
    sendAndServe(*insertData(slotData));
    sendAndServe(*insertData(latchData));
    sendAndServe(*insertData(arpeggiatorData));
    sendAndServe(*insertData(withoutMember(*follower, key<Follower::SmoothnessAttributeDefinition>())));
    sendAndServe(*insertData(withMember(withoutMember(*master, key<Master::EnableStartStopAttributeDefinition>()),
                                        key<Master::EnableSongPositionPointerAttributeDefinition>(), "")));

    // Model objects belong to the document thread, so they are read in a function run there and
    // not from the test's own thread.
    mSession.onDocumentThread([&] {
        const auto& readSlot = object<core::MatrixSlot>(100);
        EXPECT_EQ(readSlot.getClip(), nullptr);
        EXPECT_TRUE(readSlot.getHasStopButton());
        EXPECT_FALSE(readSlot.getIsPreviewingClipDeletion());
        EXPECT_FALSE(readSlot.getIsRecordingQueued());
        const auto& readLatch = object<core::NoteLatchComponent>(101);
        EXPECT_EQ(readLatch.getVelocityThreshold(), 64);
        EXPECT_EQ(readLatch.getMode()->getName().toUtf8(), "chord");
        const auto& readArpeggiator = object<core::NoteSourceArpeggiatorComponent>(102);
        EXPECT_EQ(readArpeggiator.getMode()->getName().toUtf8(), "up");
        // The mode is checked by name and by integer, so a default that points to the wrong
        // enumeration value shows either way.
        EXPECT_EQ(readArpeggiator.getMode()->getValue(), 1);
        EXPECT_EQ(readArpeggiator.getOctaves(), 1);
        // The expected numbers, 0.25, 0.5 and 0.0, have exact binary forms, so they are compared
        // without a tolerance.
        EXPECT_EQ(readArpeggiator.getRate(), 0.25);
        EXPECT_EQ(readArpeggiator.getGateLength(), 0.5);
        EXPECT_EQ(readArpeggiator.getHumanize(), 0.0);
        EXPECT_TRUE(readArpeggiator.getShuffle());
        EXPECT_TRUE(readArpeggiator.getUsePressureToVelocity());
        EXPECT_TRUE(readArpeggiator.getEnableOverlappingNotes());
        EXPECT_FALSE(readArpeggiator.getEnabled());
        EXPECT_FALSE(readArpeggiator.getIsFreeRunning());
        EXPECT_FALSE(readArpeggiator.getTerminateNoteImmediately());
        EXPECT_EQ(object<core::MidiClockSlaveComponent>(103).getSmoothness(), 0.5);
        EXPECT_TRUE(object<core::MidiClockMasterComponent>(104).getEnableStartStop());
        EXPECT_FALSE(object<core::MidiClockMasterComponent>(104).getEnableSongPositionPointer());
    });
}

// The same kind of gap has two outcomes. Data from the front end that lacks a required member is
// refused as a whole with a report, while a file that lacks it reads normally and leaves the
// member null.
TEST_F(LauncherAndMidiComponentsEndToEndTest, RequiredMembersComeFromTheFrontEndButNotFromAFile)
{
    // Each row takes one required relationship out of an otherwise complete object, so the report
    // can be about nothing else.
    const struct {
        const char* className;
        std::string key;
        const char* report;
    } rows[] = {
        {"note_latch_component", key<Latch::EngineAnalysisHelperRelationshipDefinition>(),
         "Required property engine_analysis_helper in class kestrel_core.note_latch_component not found."},
        {"midi_clock_master_component", key<Master::SourceToPullRelationshipDefinition>(),
         "Required property source_to_pull in class kestrel_core.midi_clock_master_component not found."},
        {"midi_timecode_component", key<Timecode::SourceToPullRelationshipDefinition>(),
         "Required property source_to_pull in class kestrel_core.midi_timecode_component not found."},
    };
    // Each row gets its own id, 110 to 112, so the lookup after it can't find an object from
    // another row.
    std::int32_t id = 110;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        ::testing::internal::CaptureStderr();
        // The request has to be served before the captured text is fetched, because the report is
        // written while the object is being read.
        sendAndServe(*insertData(withoutMember(*make(row.className, id), row.key)));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(row.report));
        // No half-read object may stay behind: the client must not know the id at all.
        mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(id), nullptr); });
        ++id;
    }

    // A file holds none of the transient members, and reading one asks for none.
    const SmartPtr<ModelObject> latch = make("note_latch_component", 120);
    // This is the member whose absence refused the first row above. Here the object is read all
    // the same, and the member is null.
    const SmartPtr<ModelObject> readLatch = throughAFile(*latch);
    ASSERT_NE(readLatch, nullptr);
    EXPECT_EQ(dynamic_cast<core::NoteLatchComponent&>(*readLatch).getEngineAnalysisHelper(), nullptr);

    const SmartPtr<ModelObject> slot = make("matrix_slot", 121);
    // The flag is set to true first, so a false read back shows that the value was dropped on the
    // way through the file and not merely carried over.
    dynamic_cast<orrery::core::BoolAttributeDefinition&>(
        *slot->getClassDefinition()->getMember(Slot::IsRecordingQueuedAttributeDefinition::ID))
        .setValueSilently(*slot, true);
    const std::vector<std::uint8_t> file = written(*slot, Form::FILE);
    // The search is for the member's name in the raw text, so this fails even if the reader would
    // have skipped the member.
    EXPECT_THAT(std::string(file.begin(), file.end()),
                ::testing::Not(::testing::HasSubstr(Slot::IsRecordingQueuedAttributeDefinition::NAME)));
    EXPECT_FALSE(dynamic_cast<core::MatrixSlot&>(*throughAFile(*slot)).getIsRecordingQueued());
}

// Walks through the settings of six objects. A request must reach the node with the right message
// id and arguments even when it changes nothing, and members that the node has no use for must be
// stored without a message.
TEST_F(LauncherAndMidiComponentsEndToEndTest, EverySettingReachesItsNodeOnEveryChangeRequest)
{
    const auto changeBool = [](std::int32_t object, std::int32_t member, bool value) {
        return change("bool_value_change_request", object, member, "value", value);
    };
    const auto changeDouble = [](std::int32_t object, std::int32_t member, double value) {
        return change("double_value_change_request", object, member, "value", value);
    };
    const auto changeInt32 = [](std::int32_t object, std::int32_t member, std::int32_t value) {
        return change("int32_value_change_request", object, member, "value", value);
    };
    // An enumeration travels as the integer of its value, under "enum_value_id" where the other
    // requests use "value".
    const auto changeEnum = [](std::int32_t object, std::int32_t member, std::int32_t value) {
        return change("enum_value_change_request", object, member, "enum_value_id", value);
    };
    // A setting that comes before the node exists is accepted but leaves no record. The same
    // request is repeated in the table once the node is there.
    EXPECT_THAT(served(*changeBool(LATCH, Latch::EnabledAttributeDefinition::ID, true)), ::testing::IsEmpty())
        << "no node yet";
    createNodes({SLOTS + 1, MASTER, FOLLOWER, TIMECODE, LATCH, ARPEGGIATOR});
    // Message ids count separately for each class, so id 0 is the master's offset, the follower's
    // source and the latch's enabled flag alike; the object in the request tells them apart. The
    // arpeggiator's ids start from K, from K + 5 for the enabled flag to K + 15 for ending notes
    // at once.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        // A line holds the message id and its arguments, with doubles in six decimals. The
        // timecode rate sends three: the exact rate, whole frames and the enumeration's integer.
        // Id 2 thus gives "29.970000 30 2" and id 3 gives "30.000000 30 3": both count 30 frames,
        // and the first argument tells them apart. An empty list means that the value is stored
        // without a message.
        std::vector<std::string> sent;
    } cases[] = {
        {"master offset", changeDouble(MASTER, Master::OffsetInMillisecondsAttributeDefinition::ID, 2.5),
         {"message 0 2.500000"}},
        {"master song position", changeBool(MASTER, Master::EnableSongPositionPointerAttributeDefinition::ID, false),
         {"message 1 false"}},
        {"master start and stop", changeBool(MASTER, Master::EnableStartStopAttributeDefinition::ID, true),
         {"message 2 true"}},
        {"follower offset", changeDouble(FOLLOWER, Follower::OffsetInMillisecondsAttributeDefinition::ID, -1.0),
         {"message 1 -1.000000"}},
        {"follower smoothness", changeDouble(FOLLOWER, Follower::SmoothnessAttributeDefinition::ID, 0.5),
         {"message 2 0.500000"}},
        {"follower source", pointTo(FOLLOWER, Follower::SelectedEngineSourceRelationshipDefinition::ID, SOURCE),
         {"message 0 pointer node #31"}},
        {"follower without source", setToNull(FOLLOWER, Follower::SelectedEngineSourceRelationshipDefinition::ID),
         {"message 0 pointer null"}},
        {"timecode fps29", changeEnum(TIMECODE, Timecode::MidiTimecodeRateAttributeDefinition::ID, 2),
         {"message 0 29.970000 30 2"}},
        {"timecode fps25", changeEnum(TIMECODE, Timecode::MidiTimecodeRateAttributeDefinition::ID, 1),
         {"message 0 25.000000 25 1"}},
        {"timecode fps30", changeEnum(TIMECODE, Timecode::MidiTimecodeRateAttributeDefinition::ID, 3),
         {"message 0 30.000000 30 3"}},
        {"timecode fps24", changeEnum(TIMECODE, Timecode::MidiTimecodeRateAttributeDefinition::ID, 0),
         {"message 0 24.000000 24 0"}},
        {"latch enabled", changeBool(LATCH, Latch::EnabledAttributeDefinition::ID, true), {"message 0 true"}},
        {"latch mode", changeEnum(LATCH, Latch::ModeAttributeDefinition::ID, 2), {"message 1 2"}},
        {"latch mono", changeBool(LATCH, Latch::IsMonoAttributeDefinition::ID, false), {"message 2 false"}},
        {"latch threshold", changeInt32(LATCH, Latch::VelocityThresholdAttributeDefinition::ID, 100),
         {"message 3 100"}},
        {"latch notes on", changeInt32(LATCH, Latch::NotesOnAttributeDefinition::ID, 3), {}},
        {"arpeggiator enabled", changeBool(ARPEGGIATOR, Arpeggiator::EnabledAttributeDefinition::ID, true),
         {"message " + std::to_string(K + 5) + " true"}},
        {"arpeggiator rate", changeDouble(ARPEGGIATOR, Arpeggiator::RateAttributeDefinition::ID, 0.125),
         {"message " + std::to_string(K + 6) + " 0.125000"}},
        {"arpeggiator shuffle", changeBool(ARPEGGIATOR, Arpeggiator::ShuffleAttributeDefinition::ID, false),
         {"message " + std::to_string(K + 7) + " false"}},
        {"arpeggiator gate", changeDouble(ARPEGGIATOR, Arpeggiator::GateLengthAttributeDefinition::ID, 0.75),
         {"message " + std::to_string(K + 8) + " 0.750000"}},
        {"arpeggiator mode", changeEnum(ARPEGGIATOR, Arpeggiator::ModeAttributeDefinition::ID, 16),
         {"message " + std::to_string(K + 9) + " 16"}},
        {"arpeggiator pressure",
         changeBool(ARPEGGIATOR, Arpeggiator::UsePressureToVelocityAttributeDefinition::ID, true),
         {"message " + std::to_string(K + 10) + " true"}},
        {"arpeggiator octaves", changeInt32(ARPEGGIATOR, Arpeggiator::OctavesAttributeDefinition::ID, 3),
         {"message " + std::to_string(K + 11) + " 3"}},
        {"arpeggiator free running", changeBool(ARPEGGIATOR, Arpeggiator::IsFreeRunningAttributeDefinition::ID, true),
         {"message " + std::to_string(K + 12) + " true"}},
        {"arpeggiator overlapping",
         changeBool(ARPEGGIATOR, Arpeggiator::EnableOverlappingNotesAttributeDefinition::ID, false),
         {"message " + std::to_string(K + 13) + " false"}},
        {"arpeggiator humanize", changeDouble(ARPEGGIATOR, Arpeggiator::HumanizeAttributeDefinition::ID, 0.1),
         {"message " + std::to_string(K + 14) + " 0.100000"}},
        {"arpeggiator terminate",
         changeBool(ARPEGGIATOR, Arpeggiator::TerminateNoteImmediatelyAttributeDefinition::ID, true),
         {"message " + std::to_string(K + 15) + " true"}},
        {"slot previewing", changeBool(SLOTS + 1, Slot::IsPreviewingClipDeletionAttributeDefinition::ID, true), {}},
        {"slot recording queued", changeBool(SLOTS + 1, Slot::IsRecordingQueuedAttributeDefinition::ID, true), {}},
        {"slot stop button", changeBool(SLOTS + 1, Slot::HasStopButtonAttributeDefinition::ID, false), {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The second pass sends the same record again. By then the value is already stored, so
        // equal lines from both passes prove that an unchanged value is sent too.
        for (int time = 0; time < 2; ++time) {
            EXPECT_EQ(served(*row.record), row.sent);
        }
    }
    // Checks what the rows left behind. The timecode's rate is 0 because fps24 was its last row,
    // and mode 16 reads as "pinky_down". The notes-on count and the slot's three flags sent
    // nothing above, so this is where they prove to be stored.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::NoteLatchComponent>(LATCH).getNotesOn(), 3);
        EXPECT_EQ(object<core::NoteSourceArpeggiatorComponent>(ARPEGGIATOR).getMode()->getName().toUtf8(),
                  "pinky_down");
        EXPECT_EQ(object<core::MidiTimecodeComponent>(TIMECODE).getMidiTimecodeRate()->getValue(), 0);
        const auto& slot = object<core::MatrixSlot>(SLOTS + 1);
        EXPECT_TRUE(slot.getIsPreviewingClipDeletion());
        EXPECT_TRUE(slot.getIsRecordingQueued());
        EXPECT_FALSE(slot.getHasStopButton());
    });

    // Not a number compares as different: stored and sent.
    const std::vector<std::string> sent = served(*changeDouble(
        MASTER, Master::OffsetInMillisecondsAttributeDefinition::ID, std::numeric_limits<double>::quiet_NaN()));
    // An assertion and not an expectation, as the next lines index the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(sent[0], ::testing::StartsWith("message 0 "));
    // Searching for "nan" leaves room for a sign in front of it, which the printed form may carry.
    EXPECT_THAT(sent[0], ::testing::HasSubstr("nan"));
    // Not a number is unequal even to itself, so the stored value is tested with isnan and not
    // compared.
    mSession.onDocumentThread(
        [&] { EXPECT_TRUE(std::isnan(object<core::MidiClockMasterComponent>(MASTER).getOffsetInMilliseconds())); });
}

// Follows one slot through all the ways its clip can change: from data, by pointer, to null and by
// release for a move. The node hears of each request that names or removes a clip, while listeners
// hear only of real replacements.
TEST_F(LauncherAndMidiComponentsEndToEndTest, ASlotsClipReachesItsNodeWhenSetClearedOrReleasedForAMove)
{
    // The first slot of the document, id 11. It starts without a clip.
    constexpr std::int32_t SLOT = SLOTS + 1;
    constexpr std::int32_t CLIP = 130;
    createNodes({SLOT});
    // The clip travels as a line of JSON inside a string member of the request, so this one record
    // both creates clip 130 and puts it into the slot. It is sent twice in this test.
    const SmartPtr<ModelObject> setFromData = RecordBuilder("set_pointer_value_from_JSON_data_change_request")
                                                  .set("object_id", SLOT)
                                                  .set("property_id", Slot::ClipRelationshipDefinition::ID)
                                                  .set("object_data", String(frontend::toJSONLine(
                                                                          *make("instrument_note_clip_event", CLIP))
                                                                          .c_str()))
                                                  .build();
    const SmartPtr<ModelObject> release = RecordBuilder("release_item_for_move_change_request")
                                              .set("object_id", SLOT)
                                              .set("property_id", Slot::ClipRelationshipDefinition::ID)
                                              .build();
    ChangeCounter counter;
    // The counter is a local while the slot belongs to the session, so it is taken off again at
    // the end. Adding and removing both happen on the document thread.
    mSession.onDocumentThread([&] { object(SLOT).addModelChangeListener(&counter); });

    EXPECT_THAT(served(*release), ::testing::IsEmpty()) << "an empty slot releases nothing";
    EXPECT_THAT(served(*setFromData), ::testing::ElementsAre("message 0 node #130"));
    // The clip is already in the slot. The node still gets its message again, but the counter
    // stays at 1.
    EXPECT_THAT(served(*pointTo(SLOT, Slot::ClipRelationshipDefinition::ID, CLIP)),
                ::testing::ElementsAre("message 0 node #130"));
    mSession.onDocumentThread([&] { EXPECT_EQ(counter.replaced, 1) << "the same clip again tells no listener"; });

    // Holds the clip beyond its removal from the slot; without this reference the old clip might
    // be gone before its owner can be checked.
    SmartPtr<ModelObject> clip;
    mSession.onDocumentThread([&] { clip = &object(CLIP); });
    EXPECT_THAT(served(*setToNull(SLOT, Slot::ClipRelationshipDefinition::ID)),
                ::testing::ElementsAre("message 0 null"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::MatrixSlot>(SLOT).getClip(), nullptr);
        EXPECT_EQ(clip->getOwner(), nullptr) << "the old clip is detached";
        EXPECT_EQ(counter.replaced, 2);
        // Drops the test's reference here, on the document thread, and before clip 130 arrives a
        // second time.
        clip = nullptr;
    });

    EXPECT_THAT(served(*setFromData), ::testing::ElementsAre("message 0 node #130"));
    // Releasing looks the same to the node as setting null: "message 0 null".
    EXPECT_THAT(served(*release), ::testing::ElementsAre("message 0 null"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::MatrixSlot>(SLOT).getClip(), nullptr);
        // The four replacements are the first clip, the null, the clip from data again and the
        // release. The release of the empty slot at the start and the repeated clip added none.
        EXPECT_EQ(counter.replaced, 4);
        object(SLOT).removeModelChangeListener(&counter);
    });
}

// Listener calls and node records go into one log, so the expected lines also fix their order. On
// an insert the listener is told before the node's child list changes; on a removal or a clear the
// node's list changes first.
TEST_F(LauncherAndMidiComponentsEndToEndTest, TheSlotsStandInChildListZeroOfTheListsNode)
{
    createNodes({SLOTS, SLOTS + 1, SLOTS + 2});
    // mLog comes from the base class and receives the listener's lines, such as "added #13",
    // beside the node's own.
    mSession.onDocumentThread([&] { object(SLOTS).addModelChangeListener(&mLog); });
    // The list holds slots 11 and 12, so index 2 is its end. In "add 0 2 #13" the 0 is the child
    // list and the 2 the position in it.
    EXPECT_THAT(served(*RecordBuilder("insert_item_from_JSON_data_change_request")
                            .set("object_id", SLOTS)
                            .set("relationship_id", Slots::SlotsRelationshipDefinition::ID)
                            .set("insert_index", 2)
                            .set("object_data", String(frontend::toJSONLine(*make("matrix_slot", 13)).c_str()))
                            .build()),
                ::testing::ElementsAre("added #13", "add 0 2 #13"))
        << "an insert at the count appends";
    // Index 0 is slot 11, which leaves 12 and 13 in the list for the next step.
    EXPECT_THAT(served(*RecordBuilder("remove_item_change_request")
                            .set("object_id", SLOTS)
                            .set("relationship_id", Slots::SlotsRelationshipDefinition::ID)
                            .set("index_to_remove", 0)
                            .build()),
                ::testing::ElementsAre("remove 0 0 #11", "removed #11"));
    // Two slots are still there, yet the node gets a single "clear 0" and the listener a single
    // "emptied", not a line for each slot.
    EXPECT_THAT(served(*listEdit("remove_all_items_change_request", SLOTS, Slots::SlotsRelationshipDefinition::ID)),
                ::testing::ElementsAre("clear 0", "emptied"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::MatrixTrackSlots>(SLOTS).getSlotsCount(), 0u);
        object(SLOTS).removeModelChangeListener(&mLog);
    });
}

// The list refers to its destination without holding it. Neither inserting nor the two ways of
// removing may change the destination's reference count or its owner, and the timecode's node
// hears of none of it.
TEST_F(LauncherAndMidiComponentsEndToEndTest, TheTimecodesDestinationsAreNeitherCountedNorOwned)
{
    createNodes({TIMECODE});
    // The count before the first insert is the measure for all later checks, so no absolute number
    // needs to be known here.
    std::int32_t references = 0;
    mSession.onDocumentThread([&] { references = object(DESTINATION).getRefCount(); });
    const std::int32_t list = Timecode::SelectedEngineDestinationsRelationshipDefinition::ID;
    // The node exists by now, so the empty result means that this list sends no message, not that
    // there was nobody to receive one.
    EXPECT_THAT(served(*RecordBuilder("insert_item_with_id_change_request")
                            .set("object_id", TIMECODE)
                            .set("relationship_id", list)
                            .set("insert_index", 0)
                            .set("object_id_to_insert", DESTINATION)
                            .build()),
                ::testing::IsEmpty());
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::MidiTimecodeComponent>(TIMECODE).getSelectedEngineDestinationsCount(), 1u);
        // An unchanged count shows that membership doesn't keep the destination alive; the holder
        // does that.
        EXPECT_EQ(object(DESTINATION).getRefCount(), references);
        EXPECT_EQ(object(DESTINATION).getOwner(), &object(HOLDER_ID));
    });
    // Removes the one entry by its index. The list is then empty, so the insert that follows
    // starts from the same state as the first.
    EXPECT_THAT(served(*RecordBuilder("remove_item_change_request")
                            .set("object_id", TIMECODE)
                            .set("relationship_id", list)
                            .set("index_to_remove", 0)
                            .build()),
                ::testing::IsEmpty());
    // Puts the destination back, so that removing all items has something to remove. The log of an
    // insert was checked above and is not looked at again.
    sendAndServe(*RecordBuilder("insert_item_with_id_change_request")
                      .set("object_id", TIMECODE)
                      .set("relationship_id", list)
                      .set("insert_index", 0)
                      .set("object_id_to_insert", DESTINATION)
                      .build());
    EXPECT_THAT(served(*listEdit("remove_all_items_change_request", TIMECODE, list)), ::testing::IsEmpty());
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::MidiTimecodeComponent>(TIMECODE).getSelectedEngineDestinationsCount(), 0u);
        // The object has to be there before the next two lines use it, so a missing one ends this
        // function at once.
        ASSERT_NE(mSession.client->getObjectById(DESTINATION), nullptr) << "not deleted";
        // Two inserts and two removals later the count is still the first one: a removal gives
        // back no reference, because the insert took none.
        EXPECT_EQ(object(DESTINATION).getRefCount(), references);
        EXPECT_EQ(object(DESTINATION).getOwner(), &object(HOLDER_ID));
    });
}

// The same operation is invoked before and after the node is created, first for the latch and then
// for the arpeggiator.
TEST_F(LauncherAndMidiComponentsEndToEndTest, ARequestToReleaseNotesReachesOnlyANodeThatExists)
{
    const struct {
        const char* name;
        std::int32_t object;
        std::int32_t operation;
        // The id expected once the node exists: 4 for the latch and K + 3, or 268435459, for the
        // arpeggiator. The arpeggiator's operation is declared by its abstract base class, so its
        // id is taken from there.
        std::uint32_t message;
    } rows[] = {
        {"latch", LATCH, Latch::RequestReleaseNotesOperationDefinition::ID, 4},
        {"arpeggiator", ARPEGGIATOR,
         core::AbstractArpeggiatorComponentClass::RequestReleaseNotesOperationDefinition::ID, K + 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        // Without a node the request does nothing, but it isn't an error: no record is queued, and
        // stderr must not say "not applied".
        EXPECT_THAT(served(*invoke(row.object, row.operation)), ::testing::IsEmpty());
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::Not(::testing::HasSubstr("not applied")));
        // Each row creates just its own node, so the arpeggiator is still without one when its
        // turn comes.
        createNodes({row.object});
        // The message is the bare id, since releasing the notes needs no argument.
        EXPECT_THAT(served(*invoke(row.object, row.operation)),
                    ::testing::ElementsAre("message " + std::to_string(row.message)));
    }
}

// Two kinds of refusal: requests for members that the front end may not set, and an object whose
// data holds an integer its enumeration doesn't know.
TEST_F(LauncherAndMidiComponentsEndToEndTest, FixedMembersAndUnknownEnumerationIntegersAreRefused)
{
    // Collects the pointers of the four fixed members. They are compared by address, so even an
    // equal new object in one of them would count as a change. It reads model objects, so it must
    // run on the document thread.
    const auto held = [&] {
        return std::vector<ModelObject*>{
            object<core::MidiClockMasterComponent>(MASTER).getSourceToPull(),
            object<core::MidiClockMasterComponent>(MASTER).getSelectedEngineDestination(),
            object<core::MidiTimecodeComponent>(TIMECODE).getSourceToPull(),
            object<core::NoteLatchComponent>(LATCH).getEngineAnalysisHelper(),
        };
    };
    std::vector<ModelObject*> before;
    mSession.onDocumentThread([&] { before = held(); });
    // Each row names the member in its report. Setting to null and pointing at another object are
    // both tried, so the refusal doesn't depend on the kind of request.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"master's source", setToNull(MASTER, Master::SourceToPullRelationshipDefinition::ID),
         "source_to_pull is not settable"},
        {"master's destination",
         pointTo(MASTER, Master::SelectedEngineDestinationRelationshipDefinition::ID, DESTINATION),
         "selected_engine_destination is not settable"},
        {"timecode's source", setToNull(TIMECODE, Timecode::SourceToPullRelationshipDefinition::ID),
         "source_to_pull is not settable"},
        {"latch's helper", setToNull(LATCH, Latch::EngineAnalysisHelperRelationshipDefinition::ID),
         "engine_analysis_helper is not settable"},
    };
    // Each record goes through the ordinary path of a front-end request, by way of this callback.
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // One comparison after all the rows is enough: any request that had been applied would leave a
    // different pointer in the list.
    mSession.onDocumentThread([&] { EXPECT_EQ(held(), before); });

    ::testing::internal::CaptureStderr();
    // The object is complete except that its mode is 7, which matches no value of that
    // enumeration. Reading doesn't fall back to the default "chord", as it does for an absent
    // mode.
    sendAndServe(*insertData(withMember(frontend::toJSONLine(*make("note_latch_component", 140)),
                                        key<Latch::ModeAttributeDefinition>(), "7")));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Unknown enum value"));
    // As with a missing required member, the whole object is refused and id 140 stays unknown.
    mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(140), nullptr); });
}

} // namespace
} // namespace kst::model_test
