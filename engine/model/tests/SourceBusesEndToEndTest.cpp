// The routing's sources between the scripted front end and a client over real TCP, with the node edits recorded:
// the delays, the MIDI channel and the control script's include flag reach the nodes on every store, the name
// is only stored, a store without a node is kept, the engine's own changes go back to the front end alone, and
// what the front end may not change or send is refused with the stored value kept. Then what copies keep and how
// owned children and the mute list tell their listeners.
#include "engine/model/core/ComputerKeyboardSource.h"
#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/DeviceRelatedAudioSource.h"
#include "engine/model/core/DeviceRelatedNoteSource.h"
#include "engine/model/core/DirectMidiNoteSource.h"
#include "engine/model/core/EngineHardwareAudioSource.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/SelectableAudioSource.h"
#include "engine/model/core/SelectableNoteSource.h"
#include "engine/model/core/SendAudioSource.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using AudioSourceClass = core::SelectableAudioSourceClass;
using NoteSourceClass = core::SelectableNoteSourceClass;
using ScriptClass = core::ControlScriptNoteSourceClass;

// Object ids within the test document. A recorded message begins with the id of its object, so a
// store to AUDIO is expected as "#10 ...", and a line sent to the front end names it as "10/4950".
// Objects that a test inserts later take 500 and 600, which must stay clear of these.
constexpr std::int32_t AUDIO = 10;
constexpr std::int32_t NOTE = 20;
constexpr std::int32_t SCRIPT = 30;
constexpr std::int32_t HARDWARE = 40;
constexpr std::int32_t DIRECT = 50;
constexpr std::int32_t DEVICE_NOTE = 60;
constexpr std::int32_t SEND = 70;
constexpr std::int32_t MIXER = 80;
constexpr std::int32_t TRACK_NOTE = 90;
constexpr std::int32_t TRACK_PRE_FADER = 95;

// Values the document is built with. The refused requests ask for 6 and 3 instead of 5 and 2, so a
// request that got through would show in the values read afterwards.
constexpr std::int32_t INPUT_ID = 5;
constexpr std::int32_t DEVICE_INDEX = 2;
constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();

// Property ids taken from the class definitions. The test of engine-side changes spells the same
// ids out as digits in its expected lines: 4950 for the audio delay, 5072 for the channel, 7230
// for the note delay and 10624 for the include flag.
constexpr std::int32_t AUDIO_DELAY = AudioSourceClass::AbsoluteDelayForRecordingCompensationAttributeDefinition::ID;
constexpr std::int32_t NOTE_DELAY = NoteSourceClass::AbsoluteDelayForRecordingCompensationAttributeDefinition::ID;
constexpr std::int32_t CHANNEL = NoteSourceClass::MidiChannelAttributeDefinition::ID;
constexpr std::int32_t INCLUDE = ScriptClass::IncludeInAllInputsAttributeDefinition::ID;
constexpr std::int32_t NAME = core::IoBusClass::NameAttributeDefinition::ID;

SmartPtr<FamilyHolder> newSourceBusesDocument(orrery::core::Model& model)
{
    // Ten entries, and the reading test counts on that number: it expects 10 objects after its
    // refused inserts and 12 after two accepted ones. An entry added here changes both counts.
    return newHolderOf(
        model, HOLDER_ID,
        {{"selectable_audio_source", AUDIO}, {"selectable_note_source", NOTE}, {"control_script_note_source", SCRIPT},
         {"engine_hardware_audio_source", HARDWARE}, {"direct_midi_note_source", DIRECT},
         {"device_note_source", DEVICE_NOTE}, {"send_audio_source", SEND}, {"track_mixer_module", MIXER},
         {"track_note_source", TRACK_NOTE}, {"track_pre_fader_audio_source", TRACK_PRE_FADER}},
        [](ModelObject& object) {
            // Runs on the objects as they are built and fills in members that the front end is
            // refused to change later, which is why they go through setAsRead and not through a
            // request. An object of another class passes all three casts and is left as it is.
            if (auto* script = dynamic_cast<core::ControlScriptNoteSource*>(&object)) {
                setAsRead<ScriptClass::ControlSurfaceNoteInputIdAttributeDefinition>(*script, INPUT_ID);
            } else if (auto* direct = dynamic_cast<core::DirectMidiNoteSource*>(&object)) {
                setAsRead<core::DirectMidiNoteSourceClass::MidiDeviceIndexAttributeDefinition>(*direct, DEVICE_INDEX);
            } else if (auto* hardware = dynamic_cast<core::EngineHardwareAudioSource*>(&object)) {
                // The routing {0, 1} has to differ from the {3} of the refused request and from
                // the long routing inserted in the reading test, because both tests check that
                // this object still holds it.
                setAsRead<core::EngineHardwareAudioSourceClass::ChannelRoutingAttributeDefinition>(
                    *hardware, std::vector<std::uint8_t>{0, 1});
            }
        });
}

// One request and what it must leave behind. The rows of a table run in order against the same
// document, so stored carries the values of the rows before it: after a delay of 12, the row that
// sets channel 9 expects "12 9 0 true". Moving a row means recalculating the stored texts after
// it.
struct Store {
    const char* name;
    std::int32_t object;
    std::int32_t member;
    std::int32_t value;   // a bool member takes value != 0
    const char* message;  // "" when nothing goes to the node
    const char* stored;   // storedValues() afterwards
};

// Holds the table-driven half of the tests. The base class gets the document builder and the
// holder's id, and each test decides with createNodes which objects have a node; without that call
// the same stores are expected to send nothing.
class SourceBusesEndToEndTest : public RecordedNodesTest {
protected:
    SourceBusesEndToEndTest() : RecordedNodesTest(&newSourceBusesDocument, HOLDER_ID) {}

    /// The delays, channel and flag of the three sources, in that order, as text.
    std::string storedValues() const
    {
        // The text lists the audio delay, the note channel, the note delay and the include flag,
        // so "12 9 -4 false" has 9 as the channel and -4 as the note delay. All four are read in
        // one visit to the document thread and form one snapshot. The lambda writes to a local by
        // reference, so the visit has to be over before the return.
        std::string text;
        mSession.onDocumentThread([&] {
            const auto& audio = object<core::SelectableAudioSource>(AUDIO);
            const auto& note = object<core::SelectableNoteSource>(NOTE);
            text = std::to_string(audio.getAbsoluteDelayForRecordingCompensation()) + " " +
                   std::to_string(note.getMidiChannel()) + " " +
                   std::to_string(note.getAbsoluteDelayForRecordingCompensation()) + " " +
                   (object<core::ControlScriptNoteSource>(SCRIPT).getIncludeInAllInputs() ? "true" : "false");
        });
        return text;
    }

    /// The stores of the table, each checked for its messages and the values it leaves.
    void expectStores(const std::vector<Store>& rows)
    {
        // Each row is sent, served and checked before the next one goes out, so a message that
        // comes too often or on the wrong object is charged to the row named in the trace.
        for (const Store& row : rows) {
            SCOPED_TRACE(row.name);
            // The member id picks the kind of request, as INCLUDE is the one bool among the
            // members in the tables. Another bool member in a table would need its own condition
            // here, or it would go out as an int32 request.
            const SmartPtr<ModelObject> record =
                row.member == INCLUDE
                    ? change("bool_value_change_request", row.object, row.member, "value", row.value != 0)
                    : int32StoreRequest(row.object, row.member, row.value);
            // The lines are those the nodes got for this one request, hence the two exact checks
            // below: an empty message allows no line at all, and any other allows exactly one.
            const std::vector<std::string> lines = serveAndRecord(*record);
            if (*row.message == '\0') {
                EXPECT_THAT(lines, ::testing::IsEmpty());
            } else {
                // The prefix is added here and not in the table: the row of object 10 with "0
                // int32 0" expects "#10 0 int32 0".
                EXPECT_THAT(lines, ::testing::ElementsAre("#" + std::to_string(row.object) + " " + row.message));
            }
            // Compares all four values and not just the stored one, so a store that also touched
            // another source or member fails too.
            EXPECT_EQ(storedValues(), row.stored);
        }
    }
};

TEST_F(SourceBusesEndToEndTest, DelaysChannelAndFlagReachTheNodeOnEveryStoreWithTheirTag)
{
    // Only these three objects get a node, which is enough because every store below goes to one
    // of them.
    createNodes({AUDIO, NOTE, SCRIPT});
    // Rows that repeat the stored value still expect a message, so the setters must not skip an
    // unchanged store. The number before the type is the tag by which a node tells its members
    // apart: on the note source 0 is the channel and 1 the delay. The delays take the whole int32
    // range, both ends included, while the channel is tried at -1, 0 and 15, the outermost values
    // it accepts.
    const std::vector<Store> rows = {
        {"audio delay unchanged", AUDIO, AUDIO_DELAY, 0, "0 int32 0", "0 0 0 true"},
        {"audio delay lowest", AUDIO, AUDIO_DELAY, MIN, "0 int32 -2147483648", "-2147483648 0 0 true"},
        {"audio delay lowest again", AUDIO, AUDIO_DELAY, MIN, "0 int32 -2147483648", "-2147483648 0 0 true"},
        {"audio delay highest", AUDIO, AUDIO_DELAY, MAX, "0 int32 2147483647", "2147483647 0 0 true"},
        {"channel 15", NOTE, CHANNEL, 15, "0 int32 15", "2147483647 15 0 true"},
        {"channel 15 again", NOTE, CHANNEL, 15, "0 int32 15", "2147483647 15 0 true"},
        {"channel 0", NOTE, CHANNEL, 0, "0 int32 0", "2147483647 0 0 true"},
        // -1 plays every channel: the note nodes take it, so the front end must be able to set it.
        {"channel all", NOTE, CHANNEL, -1, "0 int32 -1", "2147483647 -1 0 true"},
        {"channel 0 after all", NOTE, CHANNEL, 0, "0 int32 0", "2147483647 0 0 true"},
        {"note delay highest", NOTE, NOTE_DELAY, MAX, "1 int32 2147483647", "2147483647 0 2147483647 true"},
        {"note delay lowest", NOTE, NOTE_DELAY, MIN, "1 int32 -2147483648", "2147483647 0 -2147483648 true"},
        {"note delay lowest again", NOTE, NOTE_DELAY, MIN, "1 int32 -2147483648", "2147483647 0 -2147483648 true"},
        {"include unchanged", SCRIPT, INCLUDE, 1, "0 bool true", "2147483647 0 -2147483648 true"},
        {"include off", SCRIPT, INCLUDE, 0, "0 bool false", "2147483647 0 -2147483648 false"},
        {"include off again", SCRIPT, INCLUDE, 0, "0 bool false", "2147483647 0 -2147483648 false"},
    };
    expectStores(rows);

    // The same name is stored twice to cover a changed and an unchanged store. The audio source
    // has a node here, so the empty list shows that the name is not passed on, not that there was
    // nobody to receive it.
    for (const char* text : {"in", "in"}) {
        EXPECT_THAT(serveAndRecord(*change("string_value_change_request", AUDIO, NAME, "value", String(text))),
                    ::testing::IsEmpty());
        mSession.onDocumentThread([&] { EXPECT_EQ(object<core::SelectableAudioSource>(AUDIO).getName(), String(text)); });
    }
}

TEST_F(SourceBusesEndToEndTest, StoresWithoutANodeAreKeptAndTheirMessagesDropped)
{
    // No createNodes call comes before these rows, hence the empty messages. The stored texts
    // still move on from the defaults "0 0 0 true", which shows that a store does not depend on a
    // node being there.
    const std::vector<Store> rows = {
        {"audio delay", AUDIO, AUDIO_DELAY, 12, "", "12 0 0 true"},
        {"channel", NOTE, CHANNEL, 9, "", "12 9 0 true"},
        {"note delay", NOTE, NOTE_DELAY, -4, "", "12 9 -4 true"},
        {"include", SCRIPT, INCLUDE, 0, "", "12 9 -4 false"},
    };
    expectStores(rows);
}

TEST_F(SourceBusesEndToEndTest, EngineSideChangesReachTheFrontEndAndSendNoMessage)
{
    // With the nodes in place, the empty message list at the end means that the changes were not
    // sent to them. Without nodes that check would hold for any behaviour.
    createNodes({AUDIO, NOTE, SCRIPT});
    mSession.onDocumentThread([&] {
        // Drops what was recorded up to this point, in the same visit as the changes, so that
        // messages() afterwards speaks for the four setters alone.
        nodes.records.clear();
        // The setters ending in AndReport stand for changes that start in the engine. Each value
        // differs from the default, so all four are real changes.
        object<core::SelectableAudioSource>(AUDIO).setAbsoluteDelayForRecordingCompensationAndReport(-7);
        object<core::SelectableNoteSource>(NOTE).setMidiChannelAndReport(9);
        object<core::SelectableNoteSource>(NOTE).setAbsoluteDelayForRecordingCompensationAndReport(64);
        object<core::ControlScriptNoteSource>(SCRIPT).setIncludeInAllInputsAndReport(false);
    });
    // Five lines are one composite request and its four parts, each written as object/property =
    // value: "20/7230 = 64" is the delay of the note source. The order of the parts is left open,
    // but the changes must arrive together under a single composite_request.
    EXPECT_THAT(orrery::client::testing::receiveLines(5, [&] { return mSession.receive(); }),
                ::testing::UnorderedElementsAre("composite_request", "| int32_value_change_request 10/4950 = -7",
                                                "| int32_value_change_request 20/5072 = 9",
                                                "| int32_value_change_request 20/7230 = 64",
                                                "| bool_value_change_request 30/10624 = false"));
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    // The report to the front end must not replace the store: the document itself holds the new
    // values as well.
    EXPECT_EQ(storedValues(), "-7 9 64 false");
}

TEST_F(SourceBusesEndToEndTest, BadValuesFixedMembersAndWrongListItemsAreRefusedAndTheValueStays)
{
    // The note source needs its node here, because a refused channel that leaked through would
    // otherwise leave no trace in messages().
    createNodes({NOTE});
    using Hardware = core::EngineHardwareAudioSourceClass;
    // Each case breaks one rule, and report is the text expected of its refusal. Channels 16 and
    // -2 lie one step outside the accepted range of -1 to 15. The two mute list cases are kept
    // apart: the first has a valid index but an audio source as the item, the second a real track
    // mixer but index 1, where an empty list allows only 0.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"channel 16", int32StoreRequest(NOTE, CHANNEL, 16), "midi_channel"},
        {"channel -2", int32StoreRequest(NOTE, CHANNEL, -2), "midi_channel"},
        {"channel routing",
         change("byte_array_value_change_request", HARDWARE, Hardware::ChannelRoutingAttributeDefinition::ID, "value",
                std::vector<std::uint8_t>{3}),
         "The value of the channel_routing attribute cannot be changed"},
        {"input id", int32StoreRequest(SCRIPT, ScriptClass::ControlSurfaceNoteInputIdAttributeDefinition::ID, 6),
         "The value of the control_surface_note_input_id attribute cannot be changed"},
        {"device index", int32StoreRequest(DIRECT, core::DirectMidiNoteSourceClass::MidiDeviceIndexAttributeDefinition::ID, 3),
         "The value of the midi_device_index attribute cannot be changed"},
        {"device item reference",
         RecordBuilder("set_pointer_value_to_null_change_request")
             .set("object_id", DEVICE_NOTE)
             .set("property_id", core::DeviceRelatedNoteSourceClass::DeviceItemReferenceRelationshipDefinition::ID)
             .build(),
         "device_item_reference is not settable"},
        {"mute list item that is no track mixer",
         RecordBuilder("insert_item_with_id_change_request")
             .set("object_id", SEND)
             .set("relationship_id", core::SendAudioSourceClass::TrackMixersToMuteFromRelationshipDefinition::ID)
             .set("insert_index", 0)
             .set("object_id_to_insert", AUDIO)
             .build(),
         "is not of the class that track_mixers_to_mute_from holds"},
        {"mute list index past the end",
         RecordBuilder("insert_item_with_id_change_request")
             .set("object_id", SEND)
             .set("relationship_id", core::SendAudioSourceClass::TrackMixersToMuteFromRelationshipDefinition::ID)
             .set("insert_index", 1)
             .set("object_id_to_insert", MIXER)
             .build(),
         "The insert index 1 lies outside 0 to 0"},
    };
    // Clears the records so that the empty messages() below covers the refused requests and
    // nothing from setting up the nodes.
    clearRecords();
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty()) << "a refused value reaches no node";
    mSession.onDocumentThread([&] {
        // 0 is the channel the document started with, so neither 16 nor -2 was stored or clamped
        // to the nearest valid value.
        EXPECT_EQ(object<core::SelectableNoteSource>(NOTE).getMidiChannel(), 0);
        EXPECT_EQ(object<core::EngineHardwareAudioSource>(HARDWARE).getChannelRouting(),
                  (std::vector<std::uint8_t>{0, 1}));
        EXPECT_EQ(object<core::ControlScriptNoteSource>(SCRIPT).getControlSurfaceNoteInputId(), INPUT_ID);
        EXPECT_EQ(object<core::DirectMidiNoteSource>(DIRECT).getMidiDeviceIndex(), DEVICE_INDEX);
        // The document builder gave this source a device item reference, and the request to null
        // it must leave it there.
        EXPECT_NE(object<core::DeviceRelatedNoteSource>(DEVICE_NOTE).getDeviceItemReference(), nullptr);
        // Still empty after both inserts, so neither the wrong item nor the wrong index added
        // anything before it was refused.
        EXPECT_EQ(object<core::SendAudioSource>(SEND).getTrackMixersToMuteFromCount(), 0u);
    });
}

/// The JSON data of a new object of className whose "engine_source" names the object target of targetClass,
/// written as sourceClass, an unnarrowed class of the same members, and then renamed to className; without a
/// device item reference when withReference is false.
std::string sourceData(const char* sourceClass, std::int32_t sourceClassId, const char* className,
                       std::int32_t classId, const char* targetClass, std::int32_t target, bool withReference = true)
{
    // The note and the audio class each have an engine_source relationship with an id of its own.
    // The id is part of the key in the JSON text, so it has to match the class the object is
    // written as.
    const std::int32_t engineSourceId = sourceClassId == core::DeviceRelatedNoteSourceClass::ID
                                            ? core::DeviceRelatedNoteSourceClass::EngineSourceRelationshipDefinition::ID
                                            : core::DeviceRelatedAudioSourceClass::EngineSourceRelationshipDefinition::ID;
    orrery::core::Model& model = schemaModel();
    // The object gets id 500, the id under which the reading test finds it in the replica. The
    // target gets the id of an object already in the document.
    SmartPtr<ModelObject> object = newCoreObject(model, sourceClass, 500, 501);
    SmartPtr<ModelObject> engineSource = newBareCoreObject(model, targetClass, target);
    // Set through the general relationship definition, looked up by name, so one path serves both
    // the note and the audio class.
    dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(
        *object->getClassDefinition()->getMember(String("engine_source")))
        .setValueFromClient(*object, engineSource.get());
    std::string data = frontend::toJSONLine(*object);
    // The class appears in the text as name and id, such as
    // "kestrel_core.device_related_note_source(1556)", which becomes
    // "kestrel_core.device_note_source(1394)". Only the first occurrence is replaced.
    const std::string own = "kestrel_core." + std::string(sourceClass) + "(" + std::to_string(sourceClassId) + ")";
    const std::size_t found = data.find(own);
    // This has to be an EXPECT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value. On a miss the data is printed, and the replace below then throws
    // std::out_of_range.
    EXPECT_NE(found, std::string::npos) << data;
    data.replace(found, own.size(), "kestrel_core." + std::string(className) + "(" + std::to_string(classId) + ")");
    // The target is named by its id, as the front end names an object that its document holds elsewhere.
    data = withMember(data, "engine_source(" + std::to_string(engineSourceId) + ")",
                      "{ext_object_ref : \"" + std::to_string(target) + "\"}");
    return withReference ? data : withMember(data, "device_item_reference(5189)", "null");
}

TEST_F(SourceBusesEndToEndTest, ReadingChecksTheEngineSourcesClassAndTheDeviceReferenceAndKeepsLongRoutings)
{
    // Wraps the JSON text in the request that inserts it, so the refused and the accepted objects
    // take the same way into the document.
    const auto insert = [&](const std::string& data) { return mFamily.insertData(data); };
    // Both cases name the track note source as their target. The first is refused because a device
    // note source takes only an engine_device_note_source there; the second is a device chain note
    // source, whose report is about the missing device reference and not about the target.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"device note source naming a track note source",
         insert(sourceData("device_related_note_source", 1556, "device_note_source", 1394, "track_note_source",
                           TRACK_NOTE)),
         "Expected an object of type kestrel_core.engine_device_note_source but found an object of type "
         "kestrel_core.track_note_source"},
        {"no device item reference",
         insert(sourceData("device_related_note_source", 1556, "device_chain_note_source", 1555, "track_note_source",
                           TRACK_NOTE, false)),
         "Null value is not allowed for relationship device_item_reference"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // A refused object must not stay behind in part: the replica still has the ten objects it was
    // built with.
    mSession.onDocumentThread([&] { EXPECT_EQ(mFamily.replica().getObjectsCount(), 10u); });

    // A device's audio source may name any audio source, a track's before its fader too.
    sendAndServe(*insert(sourceData("device_related_audio_source", 1424, "device_audio_source", 1393,
                                    "track_pre_fader_audio_source", TRACK_PRE_FADER)));
    SmartPtr<ModelObject> hardware = newCoreObject(schemaModel(), "engine_hardware_audio_source", 600);
    // 100,000 bytes make the routing far longer than any the document starts with, so the whole
    // way through JSON, the connection and the reader is tried with a long value.
    setAsRead<core::EngineHardwareAudioSourceClass::ChannelRoutingAttributeDefinition>(
        *hardware, std::vector<std::uint8_t>(100000, 7));
    sendAndServe(*insert(frontend::toJSONLine(*hardware)));
    mSession.onDocumentThread([&] {
        // The ten objects of the document plus 500 and 600.
        EXPECT_EQ(mFamily.replica().getObjectsCount(), 12u);
        // Compares addresses: the id in the JSON must lead to the very object the document already
        // holds, not to a new one with the same id.
        EXPECT_EQ(object<core::DeviceRelatedAudioSource>(500).getEngineSource(), &object(TRACK_PRE_FADER));
        EXPECT_EQ(object<core::EngineHardwareAudioSource>(600).getChannelRouting(), std::vector<std::uint8_t>(100000, 7));
        EXPECT_EQ(object<core::EngineHardwareAudioSource>(HARDWARE).getChannelRouting(),
                  (std::vector<std::uint8_t>{0, 1}));
    });
}

/// A new object of the class with the front end's edits of its members that copies leave out.
SmartPtr<ModelObject> edited(const char* className)
{
    orrery::core::Model& model = schemaModel();
    SmartPtr<ModelObject> object = newCoreObject(model, className, 1);
    // Stands apart from the chain below because a source can be an IoBus and one of the selectable
    // classes at once, and then needs both edits.
    if (auto* bus = dynamic_cast<core::IoBus*>(object.get())) {
        bus->setName(String("in"));
    }
    // The edits are values other than the defaults of 0 and true, since a member left at its
    // default could not show whether a copy resets it.
    if (auto* audio = dynamic_cast<core::SelectableAudioSource*>(object.get())) {
        audio->setAbsoluteDelayForRecordingCompensation(5);
    } else if (auto* note = dynamic_cast<core::SelectableNoteSource*>(object.get())) {
        note->setMidiChannel(7);
        note->setAbsoluteDelayForRecordingCompensation(5);
    } else if (auto* script = dynamic_cast<core::ControlScriptNoteSource*>(object.get())) {
        // The pointer returned by newCoreObject is a temporary that lets go at the end of the
        // statement, so the child lives on only through the reference its new owner takes.
        script->setNoteLed(newCoreObject(model, "note_led_atom", 2).get());
        script->setNoteLatch(newCoreObject(model, "note_latch_component", 3).get());
        script->setArpeggiator(newCoreObject(model, "note_source_arpeggiator_component", 4).get());
        script->setIncludeInAllInputs(false);
    } else if (auto* keyboard = dynamic_cast<core::ComputerKeyboardSource*>(object.get())) {
        keyboard->setNoteLed(newCoreObject(model, "note_led_atom", 2).get());
    }
    return object;
}

TEST(SourceBusCopyTest, CopiesResetWhatIsNotCopied)
{
    const SmartPtr<ModelObject> mixer = newCoreObject(schemaModel(), "track_mixer_module", 9);
    const SmartPtr<ModelObject> send = edited("send_audio_source");
    // The mute list refers to a mixer that the test itself holds. The copy must start with an
    // empty list, and the count of 1 on the source shows that copying did not take the entry away
    // from it.
    dynamic_cast<core::SendAudioSource&>(*send).insertIntoTrackMixersToMuteFrom(mixer.get(), 0);
    const SmartPtr<ModelObject> sendCopy = send->copy();
    EXPECT_EQ(dynamic_cast<core::SendAudioSource&>(*sendCopy).getTrackMixersToMuteFromCount(), 0u);
    EXPECT_EQ(dynamic_cast<core::SendAudioSource&>(*send).getTrackMixersToMuteFromCount(), 1u);

    // The edited object is a temporary and is released at the end of this statement, so the checks
    // read a copy that stands on its own.
    const SmartPtr<ModelObject> audio = edited("track_post_fader_audio_source")->copy();
    EXPECT_EQ(dynamic_cast<core::IoBus&>(*audio).getName(), String(""));
    EXPECT_EQ(dynamic_cast<core::SelectableAudioSource&>(*audio).getAbsoluteDelayForRecordingCompensation(), 0);

    const SmartPtr<ModelObject> note = edited("engine_device_note_source")->copy();
    EXPECT_EQ(dynamic_cast<core::IoBus&>(*note).getName(), String(""));
    EXPECT_EQ(dynamic_cast<core::SelectableNoteSource&>(*note).getMidiChannel(), 0);
    EXPECT_EQ(dynamic_cast<core::SelectableNoteSource&>(*note).getAbsoluteDelayForRecordingCompensation(), 0);

    // The script source leaves its three owned children behind, and its flag goes back to true,
    // the default, and not to false.
    const SmartPtr<ModelObject> script = edited("control_script_note_source")->copy();
    const auto& scriptCopy = dynamic_cast<core::ControlScriptNoteSource&>(*script);
    EXPECT_EQ(scriptCopy.getNoteLed(), nullptr);
    EXPECT_EQ(scriptCopy.getNoteLatch(), nullptr);
    EXPECT_EQ(scriptCopy.getArpeggiator(), nullptr);
    EXPECT_TRUE(scriptCopy.getIncludeInAllInputs());

    // The counterpart to the script source: here the note LED is copied along. The original stays
    // in a variable because the two LEDs are compared below.
    const SmartPtr<ModelObject> keyboard = edited("computer_keyboard_source");
    const SmartPtr<ModelObject> keyboardCopy = keyboard->copy();
    ModelObject* led = dynamic_cast<core::ComputerKeyboardSource&>(*keyboardCopy).getNoteLed();
    // An ASSERT, because led is dereferenced two lines further on.
    ASSERT_NE(led, nullptr);
    EXPECT_NE(led, dynamic_cast<core::ComputerKeyboardSource&>(*keyboard).getNoteLed()) << "a copy of its own";
    EXPECT_EQ(led->getOwner(), keyboardCopy.get());
}

TEST(SourceBusChildrenTest, OwnedChildrenAndTheMuteListTellTheirListenersOnlyOfChanges)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<ModelObject> script = newCoreObject(model, "control_script_note_source", 1);
    auto& source = dynamic_cast<core::ControlScriptNoteSource&>(*script);
    const SmartPtr<ModelObject> led = newCoreObject(model, "note_led_atom", 2);
    // The child is set before the listener is added, so the counter starts at 0 and sees only the
    // repeated call, which must neither report nor disturb the owner.
    source.setNoteLed(led.get());
    ChangeCounter counter;
    script->addModelChangeListener(&counter);
    source.setNoteLed(led.get());
    EXPECT_EQ(counter.replaced, 0) << "the same child again";
    EXPECT_EQ(led->getOwner(), script.get());

    const SmartPtr<ModelObject> hardware = newCoreObject(model, "engine_hardware_audio_source", 3);
    auto& input = dynamic_cast<core::EngineHardwareAudioSource&>(*hardware);
    SmartPtr<ModelObject> meter = newCoreObject(model, "vu_meter_atom", 4);
    input.setVuMeter(meter.get());
    // Taken while both the source and the local pointer hold the meter. Clearing the child must
    // give back exactly one reference, and the local pointer keeps the meter alive so that its
    // count can still be read.
    const auto countBefore = meter->getRefCount();
    hardware->addModelChangeListener(&counter);
    input.setVuMeter(nullptr);
    // One counter listens to both sources, so this 1 is the cleared meter alone and the repeated
    // LED has still added nothing.
    EXPECT_EQ(counter.replaced, 1);
    EXPECT_EQ(input.getVuMeter(), nullptr);
    EXPECT_EQ(meter->getOwner(), nullptr);
    EXPECT_EQ(meter->getRefCount(), countBefore - 1) << "released";

    const SmartPtr<ModelObject> send = newCoreObject(model, "send_audio_source", 5);
    send->addModelChangeListener(&counter);
    // Emptying a list that is already empty is no change and must not be reported as one.
    dynamic_cast<core::SendAudioSource&>(*send).removeAllTrackMixersToMuteFrom();
    EXPECT_EQ(counter.emptied, 0);
    // The counter is a local that goes away before the script source, which was declared earlier,
    // so it is taken off every object before the test ends.
    script->removeModelChangeListener(&counter);
    hardware->removeModelChangeListener(&counter);
    send->removeModelChangeListener(&counter);
}

} // namespace
} // namespace kst::model_test
