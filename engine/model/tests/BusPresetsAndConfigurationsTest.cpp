// Routing presets and hardware bus configurations between the scripted front end and a client over real TCP: the
// objects arrive with their members, the reader refuses what lacks a member or holds a null device, the front end
// changes the bus type and the track's UUID but none of the members fixed once read, and a copy keeps everything.
#include "engine/model/core/ControlScriptNoteSourceBusConfiguration.h"
#include "engine/model/core/DeviceAudioSourceInDocumentPreset.h"
#include "engine/model/core/DeviceChainNoteSourceInDocumentPreset.h"
#include "engine/model/core/HardwareNoteBusConfiguration.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/TrackAudioDestinationPreset.h"
#include "engine/model/core/TrackPreFaderAudioSourcePreset.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/UUID.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using base::core::UUID;
using orrery::core::ModelObject;

// Builds one document with a device, presets and bus configurations, and checks how their members
// survive reading, change requests and copying. The enumerators serve both as object ids in that
// document and as the kinds from which one factory picks a class, so a test can build a second
// object of a kind under another id. Tests on the session send records and then look at the
// client's objects on the document thread, while the last two work directly on the schema's model
// without a connection. The factory's values are the ones the checks expect, so the two must
// change together.
enum : std::int32_t { DEVICE = 10, SOURCE = 11, DEVICE_SOURCE = 12, CHAIN_NOTES = 13, BUS = 14, SCRIPT = 15, INPUT = 16 };

// Both track presets get this value, and the change test replaces it in one of them with a UUID
// that differs in the last byte.
const UUID TRACK{String("00112233-4455-6677-8899-aabbccddeeff")};

// The class is looked up in schemaModel(), whichever model the calling builder was given.
SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

// Fills the three string members of either configuration class. The two classes share the names
// user_name and machine_id but declare them separately, so each branch goes through its own
// class's definitions.
SmartPtr<ModelObject> newConfiguration(const char* className, std::int32_t id)
{
    using Bus = core::HardwareNoteBusConfigurationClass;
    using Script = core::ControlScriptNoteSourceBusConfigurationClass;
    SmartPtr<ModelObject> configuration = make(className, id);
    // Any class name other than this one is taken for the script configuration.
    if (std::string(className) == "hardware_note_bus_configuration") {
        // These members are written as a reader would write them, since a change request for such
        // a member is refused, as the change test shows.
        setAsRead<Bus::UserNameAttributeDefinition>(*configuration, String("ann"));
        setAsRead<Bus::MachineIdAttributeDefinition>(*configuration, String("m1"));
        setAsRead<Bus::MidiBusNameAttributeDefinition>(*configuration, String("IAC Bus 1"));
    } else {
        setAsRead<Script::UserNameAttributeDefinition>(*configuration, String("ann"));
        setAsRead<Script::MachineIdAttributeDefinition>(*configuration, String("m1"));
        setAsRead<Script::ScriptNameAttributeDefinition>(*configuration, String("pads"));
    }
    return configuration;
}

/// The object of id as the document holds it; the in-document presets point at device.
SmartPtr<ModelObject> newObject(std::int32_t kind, std::int32_t id, ModelObject* device)
{
    using InDocument = core::DeviceRelatedAudioSourceInDocumentPresetClass;
    using NotesInDocument = core::DeviceRelatedNoteSourceInDocumentPresetClass;
    // The kind picks the class and the id is given apart from it: the document passes the same
    // number for both, while the refusal test passes a kind such as SOURCE with id 60.
    switch (kind) {
    case SOURCE: {
        auto source = make("track_pre_fader_audio_source_preset", id);
        // A cast to a reference throws std::bad_cast if the class name yields another type, so a
        // wrong name fails here and not later as a bad value.
        auto& pre = dynamic_cast<core::TrackPreFaderAudioSourcePreset&>(*source);
        pre.setAudioBusType(&core::AudioBusType::STEREO);
        pre.setTrackUUID(TRACK);
        return source;
    }
    case DEVICE_SOURCE: {
        auto preset = make("device_audio_source_in_document_preset", id);
        // The device is set through the relationship's definition, looked up in the preset's own
        // class. The front end has no such way in: its request to clear the pointer is answered
        // with "not settable".
        InDocument::TopLevelDeviceRelationshipDefinition::in(*preset->getClassDefinition())
            .replaceValue(*preset, device);
        setAsRead<InDocument::PathToSourceInDeviceAttributeDefinition>(*preset, String("chain/2/out"));
        // Mono here against stereo on the track preset lets the checks tell the two presets' bus
        // types apart.
        dynamic_cast<core::DeviceAudioSourceInDocumentPreset&>(*preset).setAudioBusType(&core::AudioBusType::MONO);
        return preset;
    }
    case CHAIN_NOTES: {
        auto preset = make("device_chain_note_source_in_document_preset", id);
        // Note presets have their own relationship and path definitions, so those of the audio
        // preset above cannot be reused although the names match.
        NotesInDocument::TopLevelDeviceRelationshipDefinition::in(*preset->getClassDefinition())
            .replaceValue(*preset, device);
        setAsRead<NotesInDocument::PathToSourceInDeviceAttributeDefinition>(*preset, String("notes"));
        return preset;
    }
    case BUS:
        return newConfiguration("hardware_note_bus_configuration", id);
    case SCRIPT:
        return newConfiguration("control_script_note_source_bus_configuration", id);
    // INPUT arrives here, as would any kind not listed above. The bus type is left at its default,
    // and the change test later sets it by request.
    default: {
        auto input = make("track_audio_destination_preset", id);
        dynamic_cast<core::TrackAudioDestinationPreset&>(*input).setTrackUUID(TRACK);
        return input;
    }
    }
}

SmartPtr<FamilyHolder> newBusPresetsAndConfigurationsDocument(orrery::core::Model& model)
{
    // The given model supplies the holder's class; the objects put into it come from make and so
    // from schemaModel().
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // One device is shared by both in-document presets. The holder takes it at index 0, ahead of
    // the presets that point at it, and the copy test relies on that place when it starts at index
    // 1.
    const SmartPtr<ModelObject> device = make("native_device", DEVICE);
    holder->insertIntoObjects(device.get(), 0);
    // The kind is passed twice, as kind and as id, which is why object(SOURCE) later finds the
    // preset with id 11.
    for (std::int32_t kind : {SOURCE, DEVICE_SOURCE, CHAIN_NOTES, BUS, SCRIPT, INPUT}) {
        holder->insertIntoObjects(newObject(kind, kind, device.get()).get(), holder->getObjectsCount());
    }
    return holder;
}

class BusPresetsAndConfigurationsTest : public FamilySessionTest {
protected:
    BusPresetsAndConfigurationsTest() : FamilySessionTest(&newBusPresetsAndConfigurationsDocument, HOLDER_ID) {}
};

TEST_F(BusPresetsAndConfigurationsTest, PresetsAndConfigurationsArriveWithTheirMembers)
{
    // The client's objects are looked at on the document thread, here and in the other session
    // tests.
    mSession.onDocumentThread([&] {
        const auto& source = object<core::TrackPreFaderAudioSourcePreset>(SOURCE);
        EXPECT_EQ(source.getAudioBusType(), &core::AudioBusType::STEREO);
        EXPECT_EQ(source.getTrackUUID(), TRACK);
        EXPECT_EQ(object<core::TrackAudioDestinationPreset>(INPUT).getTrackUUID(), TRACK);

        // The presets hold the document's own device, counted, without becoming its owner.
        ModelObject& device = object(DEVICE);
        const auto& deviceSource = object<core::DeviceAudioSourceInDocumentPreset>(DEVICE_SOURCE);
        // Comparing addresses shows that the reference was resolved to the client's object with id
        // 10; an equal but separate device would fail.
        EXPECT_EQ(deviceSource.getTopLevelDevice(), &device);
        EXPECT_EQ(deviceSource.getPathToSourceInDevice(), String("chain/2/out"));
        EXPECT_EQ(deviceSource.getAudioBusType(), &core::AudioBusType::MONO);
        const auto& chainNotes = object<core::DeviceChainNoteSourceInDocumentPreset>(CHAIN_NOTES);
        EXPECT_EQ(chainNotes.getTopLevelDevice(), &device);
        EXPECT_EQ(chainNotes.getPathToSourceInDevice(), String("notes"));
        // The owner is the client's replica of the holder, so being pointed at by two presets has
        // not moved the device.
        EXPECT_EQ(device.getOwner(), &mFamily.replica());

        const auto& bus = object<core::HardwareNoteBusConfiguration>(BUS);
        EXPECT_EQ(bus.getUserName(), String("ann"));
        EXPECT_EQ(bus.getMachineId(), String("m1"));
        EXPECT_EQ(bus.getMidiBusName(), String("IAC Bus 1"));
        EXPECT_EQ(object<core::ControlScriptNoteSourceBusConfiguration>(SCRIPT).getScriptName(), String("pads"));
    });
}

TEST_F(BusPresetsAndConfigurationsTest, TheReaderRefusesAMissingMemberOrANullDeviceAndDefaultsTheScriptName)
{
    // The reports name the class that declares the member.
    const auto missing = [](const char* member, const char* className) {
        // For example, track_UUID left out of a track_pre_fader_audio_source_preset is reported
        // under track_audio_source_preset, the class where it is declared.
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    // The key is the member's name with its id, as the JSON line spells it. An empty replacement
    // takes the member out; other text becomes its value, so "7" tests an unknown enum value and
    // "null" a missing device. The id is needed because a name can recur: track_UUID is 4499 in
    // the source preset and 4495 in the destination preset.
    const struct {
        std::int32_t original;
        const char* key;
        const char* replacement;
        std::string report;
    } rows[] = {
        {SOURCE, "track_UUID(4499)", "", missing("track_UUID", "track_audio_source_preset")},
        {SOURCE, "audio_bus_type(4497)", "", missing("audio_bus_type", "audio_source_preset")},
        {SOURCE, "audio_bus_type(4497)", "7",
         "Property audio_bus_type in class kestrel_core.audio_source_preset: Unknown enum value"},
        {DEVICE_SOURCE, "path_to_source_in_device(5190)", "",
         missing("path_to_source_in_device", "device_related_audio_source_in_document_preset")},
        {DEVICE_SOURCE, "top_level_device(5202)", "null",
         "Null value is not allowed for relationship top_level_device in class "
         "kestrel_core.device_related_audio_source_in_document_preset."},
        {CHAIN_NOTES, "path_to_source_in_device(5657)", "",
         missing("path_to_source_in_device", "device_related_note_source_in_document_preset")},
        {BUS, "midi_bus_name(4519)", "", missing("midi_bus_name", "hardware_note_bus_configuration")},
        {SCRIPT, "user_name(4963)", "", missing("user_name", "hardware_note_source_bus_configuration")},
        {INPUT, "track_UUID(4495)", "", missing("track_UUID", "track_audio_destination_preset")},
    };
    // The nine rows use ids 60 to 68 for the presets and 1060 to 1068 for their devices, clear of
    // the document's 10 to 16 and of the 70 used below.
    std::int32_t id = 60;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.replacement);
        // A device of its own, with ids of its own, travels inside the preset's data.
        const SmartPtr<ModelObject> device = make("native_device", id + 1000);
        // The object is built complete and the damage is done to its JSON text, so the one altered
        // member is what the reader can object to. Kinds without a device ignore the one passed
        // in.
        const std::string data =
            withMember(frontend::toJSONLine(*newObject(row.original, id, device.get())), row.key, row.replacement);
        ::testing::internal::CaptureStderr();
        // The refusal is read from stderr, so serving has to happen between the start and the end
        // of the capture. GoogleTest allows one stderr capture at a time, which is why each round
        // ends its own before the next begins.
        sendAndServe(*insertData(data));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(row.report));
        // A report alone would not prove a refusal: the lookup by id must also find that no object
        // was left behind.
        mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(id), nullptr); });
        ++id;
    }

    // Unlike user_name in the table above, a missing script_name does not stop the read. The
    // object is found under id 70, and its user name shows that the other members were still taken
    // from the data.
    const auto script = newConfiguration("control_script_note_source_bus_configuration", 70);
    sendAndServe(*insertData(withoutMember(*script, "script_name(7436)")));
    mSession.onDocumentThread([&] {
        const auto& read = object<core::ControlScriptNoteSourceBusConfiguration>(70);
        EXPECT_EQ(read.getScriptName(), String(""));
        EXPECT_EQ(read.getUserName(), String("ann"));
    });
}

TEST_F(BusPresetsAndConfigurationsTest, TheFrontEndChangesBusTypesAndTracksButNoMemberFixedOnceRead)
{
    // Only the last byte differs.
    const UUID other{String("00112233-4455-6677-8899-aabbccddeefe")};
    using Source = core::TrackAudioSourcePresetClass;
    sendAndServe(*change("UUID_value_change_request", SOURCE, Source::TrackUUIDAttributeDefinition::ID, "value", other));
    // The id -1 is accepted and gives UNSUPPORTED, and 1 gives STEREO in the next request; 2 is
    // refused further down as unknown.
    sendAndServe(*change("enum_value_change_request", SOURCE,
                         core::AudioSourcePresetClass::AudioBusTypeAttributeDefinition::ID, "enum_value_id", -1));
    sendAndServe(*change("enum_value_change_request", INPUT,
                         core::AudioDestinationPresetClass::AudioBusTypeAttributeDefinition::ID, "enum_value_id", 1));
    mSession.onDocumentThread([&] {
        const auto& source = object<core::TrackPreFaderAudioSourcePreset>(SOURCE);
        EXPECT_EQ(source.getTrackUUID(), other);
        EXPECT_EQ(source.getAudioBusType(), &core::AudioBusType::UNSUPPORTED);
        EXPECT_EQ(object<core::TrackAudioDestinationPreset>(INPUT).getAudioBusType(), &core::AudioBusType::STEREO);
    });

    using InDocument = core::DeviceRelatedAudioSourceInDocumentPresetClass;
    // The note presets' path has its own id, 5657 in the JSON keys against 5190 for the audio
    // presets, so the two path cases need different numbers.
    constexpr std::int32_t NOTE_PATH =
        core::DeviceRelatedNoteSourceInDocumentPresetClass::PathToSourceInDeviceAttributeDefinition::ID;
    // Each case holds a label, a request and the report expected for it. Four aim at string
    // members fixed once read, one at the device pointer, and the last at a changeable member with
    // a value that does not exist.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"path", change("string_value_change_request", DEVICE_SOURCE,
                        InDocument::PathToSourceInDeviceAttributeDefinition::ID, "value", String("elsewhere")),
         "The value of the path_to_source_in_device attribute cannot be changed"},
        {"note path", change("string_value_change_request", CHAIN_NOTES, NOTE_PATH, "value",
                             String("elsewhere")),
         "The value of the path_to_source_in_device attribute cannot be changed"},
        {"device", frontend::RecordBuilder("set_pointer_value_to_null_change_request")
                       .set("object_id", DEVICE_SOURCE)
                       .set("property_id", InDocument::TopLevelDeviceRelationshipDefinition::ID)
                       .build(),
         "top_level_device is not settable"},
        {"bus name", change("string_value_change_request", BUS,
                            core::HardwareNoteBusConfigurationClass::MidiBusNameAttributeDefinition::ID, "value",
                            String("other")),
         "The value of the midi_bus_name attribute cannot be changed"},
        {"script user", change("string_value_change_request", SCRIPT,
                               core::ControlScriptNoteSourceBusConfigurationClass::UserNameAttributeDefinition::ID,
                               "value", String("bob")),
         "The value of the user_name attribute cannot be changed"},
        {"bus type", change("enum_value_change_request", SOURCE,
                            core::AudioSourcePresetClass::AudioBusTypeAttributeDefinition::ID, "enum_value_id", 2),
         "The enumeration audio_bus_type has no value with id 2"},
    };
    // The helper is given the way to send a record, so it can go through the cases without knowing
    // this fixture.
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // After the refusals, the values set by the builder must still stand, and the preset must
    // still point at the same device object.
    mSession.onDocumentThread([&] {
        const auto& deviceSource = object<core::DeviceAudioSourceInDocumentPreset>(DEVICE_SOURCE);
        EXPECT_EQ(deviceSource.getPathToSourceInDevice(), String("chain/2/out"));
        EXPECT_EQ(deviceSource.getTopLevelDevice(), &object(DEVICE));
        EXPECT_EQ(object<core::DeviceChainNoteSourceInDocumentPreset>(CHAIN_NOTES).getPathToSourceInDevice(),
                  String("notes"));
        EXPECT_EQ(object<core::HardwareNoteBusConfiguration>(BUS).getMidiBusName(), String("IAC Bus 1"));
        EXPECT_EQ(object<core::ControlScriptNoteSourceBusConfiguration>(SCRIPT).getUserName(), String("ann"));
        // UNSUPPORTED comes from the accepted request with -1 at the start of this test, not from
        // the builder, which set STEREO. The refused id 2 must leave it as it was, so the order of
        // the two parts matters.
        EXPECT_EQ(object<core::TrackPreFaderAudioSourcePreset>(SOURCE).getAudioBusType(),
                  &core::AudioBusType::UNSUPPORTED);
    });
}

TEST(BusPresetsAndConfigurations, ACopyKeepsEveryMemberWithACopyOfTheDevice)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<FamilyHolder> document = newBusPresetsAndConfigurationsDocument(model);
    // Index 0 is the device itself, so the loop starts at 1 and visits the six presets and
    // configurations.
    for (std::size_t index = 1; index < document->getObjectsCount(); ++index) {
        ModelObject* original = document->getObjectsItem(index);
        const std::int32_t id = original->getObjectId();
        const SmartPtr<ModelObject> copy = original->getClassDefinition()->copy(*original);
        // Going through the class's members covers the strings of all six classes without naming
        // them. The cast gives null for other kinds of definition, which are skipped; the UUID,
        // bus types and device are checked by id below.
        for (const auto& member : original->getClassDefinition()->getMembers()) {
            if (auto* text = dynamic_cast<orrery::core::StringAttributeDefinition*>(member.get())) {
                EXPECT_EQ(text->getValue(*copy), text->getValue(*original)) << member->getName().toUtf8();
            }
        }
        if (id == SOURCE) {
            const auto& read = dynamic_cast<core::TrackPreFaderAudioSourcePreset&>(*copy);
            EXPECT_EQ(read.getTrackUUID(), TRACK);
            EXPECT_EQ(read.getAudioBusType(), &core::AudioBusType::STEREO);
        }
        if (id == DEVICE_SOURCE) {
            // A device outside the copied preset is copied with it.
            const auto& read = dynamic_cast<core::DeviceAudioSourceInDocumentPreset&>(*copy);
            ModelObject* device = dynamic_cast<core::DeviceAudioSourceInDocumentPreset&>(*original).getTopLevelDevice();
            // The assertion ends the test on a null device, before the class comparison below
            // would dereference it.
            ASSERT_TRUE(read.getTopLevelDevice());
            // The copy must point at another device object of the same class. A shared address
            // would mean that the reference was copied and the device was not.
            EXPECT_NE(read.getTopLevelDevice(), device);
            EXPECT_EQ(read.getTopLevelDevice()->getClassDefinition(), device->getClassDefinition());
            EXPECT_EQ(read.getAudioBusType(), &core::AudioBusType::MONO);
        }
    }
}

TEST(BusPresetsAndConfigurations, SiblingClassesAnswerTheirOwnDefinitionsOfAWireName)
{
    orrery::core::Model& model = schemaModel();
    // Looks a member up by its number in one named class; for a number that the class does not
    // have, the answer is null, as the last check expects.
    const auto member = [&model](const char* className, std::int32_t id) {
        return model.getClass(String("kestrel_core.") + className)->getMember(id);
    };
    orrery::core::MemberDefinition* plain = member("device_audio_source_preset", 5190);
    orrery::core::MemberDefinition* inDocument = member("device_audio_source_in_document_preset", 5190);
    ASSERT_TRUE(plain && inDocument);
    // Both classes answer to 5190 with the same name, yet with separate definition objects, so a
    // definition has to be taken from the class of the object at hand.
    EXPECT_NE(plain, inDocument);
    EXPECT_EQ(plain->getName(), inDocument->getName());
    EXPECT_EQ(member("hardware_note_bus_configuration", 4517)->getName(), String("user_name"));
    EXPECT_EQ(member("control_script_note_source_bus_configuration", 4963)->getName(), String("user_name"));
    // The name user_name has number 4517 in one configuration class and 4963 in the other. Asking
    // the script class for 4517 must find nothing, which shows that the shared name does not make
    // the numbers interchangeable.
    EXPECT_EQ(member("control_script_note_source_bus_configuration", 4517), nullptr);
}

} // namespace
} // namespace kst::model_test
