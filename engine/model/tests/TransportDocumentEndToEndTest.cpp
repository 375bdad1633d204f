// The transport's document objects (transport, groove, tempo and time-signature atoms, tonal space, metronome),
// the timeline events and clips and the sampler resources: every member set away from its default survives
// compact data and JSON, narrow fields hold the whole declared range, and between the scripted front end and a
// client over real TCP a bad value, a change of a fixed member, a wrong class or an operation that no record
// performs yet is refused with a report while the stored value stays and the next record is served.
#include "engine/transport/AbletonLinkComponent.h"
#include "engine/model/core/ArrangementTimeline.h"
#include "engine/model/core/Groove.h"
#include "engine/model/core/TimeSignatureValueAtom.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/transport/Metronome.h"
#include "engine/transport/Transport.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

// newTransportDocument gives these ids to the objects it inserts, and the session tests address
// their requests by them.
enum : std::int32_t { TRANSPORT = 10, GROOVE = 11, ZONE = 12, METRONOME = 13, SIGNATURE = 14, TIMELINE = 15 };

/// Sets every attribute of object but its id away from its default and inside its declared range; reads each
/// number back, so that a field narrower than the range shows.
void setEveryAttribute(ModelObject& object)
{
    // The definition's type picks the branch. A member that matches none of the casts, such as a
    // pointer to another object, keeps the value it was created with.
    for (const auto& member : object.getClassDefinition()->getMembers()) {
        SCOPED_TRACE(member->getName().toUtf8());
        // The object therefore keeps the id passed at its creation, and the last test relies on
        // that when it looks for "object_id : 1".
        if (member->getId() == 14) {
            continue;
        }
        if (auto* number = dynamic_cast<orrery::core::Int32AttributeDefinition*>(member.get())) {
            const base::core::Number* maximum = number->getMaximum();
            // When the default is already the maximum, setting the maximum would change nothing,
            // so the minimum is used instead. For a range of 0 to 127, a default of 127 gives 0
            // and a default of 0 gives 127.
            const bool maximumIsDefault = maximum && number->getDefaultValue() &&
                                          number->getDefaultValue()->doubleValue() == maximum->doubleValue();
            // A missing maximum or INT32_MAX counts as no declared bound and gives 77. The minimum
            // is read when the default equals the maximum, so such a member has to declare one.
            const double bound = maximum == nullptr || maximum->doubleValue() == INT32_MAX ? 77.0
                                 : maximumIsDefault ? number->getMinimum()->doubleValue()
                                                    : maximum->doubleValue();
            const auto value = static_cast<std::int32_t>(bound);
            number->setValueSilently(object, value);
            // A value too wide for its field comes back changed: 128 kept in a signed 8-bit field
            // would read as -128.
            EXPECT_EQ(number->getValue(object), value);
        } else if (auto* wide = dynamic_cast<orrery::core::Int64AttributeDefinition*>(member.get())) {
            // 2 to the power 40 has 32 zero bits at its low end, so a field or cast of 32 bits
            // would read back 0 instead of 1099511627776.
            wide->setValueSilently(object, std::int64_t{1} << 40);
            EXPECT_EQ(wide->getValue(object), std::int64_t{1} << 40);
        } else if (auto* real = dynamic_cast<orrery::core::DoubleAttributeDefinition*>(member.get())) {
            const base::core::Number* maximum = real->getMaximum();
            const bool maximumIsDefault = maximum && real->getDefaultValue() &&
                                          real->getDefaultValue()->doubleValue() == maximum->doubleValue();
            // The same choice as for the 32-bit numbers, with 2.5 when no maximum is declared, so
            // that a loss of the fraction would show. Doubles are not read back here; the round
            // trip compares them in their written form.
            const double value = maximum == nullptr ? 2.5
                                 : maximumIsDefault ? real->getMinimum()->doubleValue()
                                                    : maximum->doubleValue();
            real->setValueSilently(object, value);
        } else if (auto* flag = dynamic_cast<orrery::core::BoolAttributeDefinition*>(member.get())) {
            // A flag without a declared default counts as false and is set to true.
            flag->setValueSilently(object, !(flag->getDefaultValue() && flag->getDefaultValue()->boolValue()));
        } else if (auto* text = dynamic_cast<orrery::core::StringAttributeDefinition*>(member.get())) {
            // The last character lies outside ASCII and takes two bytes in UTF-8, so the text also
            // exercises the encoding of both formats.
            text->setValueSilently(object, base::core::String("set \u00e9"));
        } else if (auto* choice = dynamic_cast<orrery::core::EnumAttributeDefinition*>(member.get())) {
            const orrery::core::EnumDefinition& enumeration = *choice->getEnumDefinition();
            const orrery::core::EnumValueDefinition* last = enumeration.getValue(enumeration.getValueCount() - 1);
            // The last value is taken unless it is the default, in which case the first one is. An
            // enumeration with a single value therefore stays at that value.
            choice->setValueSilently(object, (last == choice->getDefaultValue() ? enumeration.getValue(0) : last)
                                                 ->getEnumValue());
        } else if (auto* bytes = dynamic_cast<orrery::core::ByteArrayAttributeDefinition*>(member.get())) {
            // 250 does not fit a signed byte, so a format that mixed up signed and unsigned bytes
            // would change it.
            bytes->setValueSilently(object, std::vector<std::uint8_t>{1, 2, 250});
        } else if (auto* reals = dynamic_cast<orrery::core::DoubleArrayAttributeDefinition*>(member.get())) {
            reals->setValueSilently(object, std::vector<double>{120.0, 0.5});
        }
    }
}

/// object in format with every member, or with those that options write.
std::vector<std::uint8_t> bytesOf(
    ModelObject& object, orrery::io::SerializationFormat& format,
    orrery::core::WriteOptions& options = *orrery::core::WriteOptions::ALL_PROPERTIES)
{
    // The stream created below writes into this vector, which is why the output is flushed before
    // the vector is returned.
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::ObjectOutput> output =
        format.createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    orrery::core::writeObject(object, *output, options);
    // Without the flush, data that the output still buffers could be missing from the returned
    // bytes.
    output->flush();
    return bytes;
}

// Reads through the general object class of the schema model, so the concrete class has to come
// from the data itself; the round trip test checks that it is the one written. The input works on
// the caller's bytes, which have to stay alive during the call.
SmartPtr<ModelObject> read(const std::vector<std::uint8_t>& bytes, orrery::io::SerializationFormat& format)
{
    const SmartPtr<orrery::io::ObjectInput> input =
        format.createObjectInput(base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()));
    return schemaModel().getCoreModule()->getObjectClass()->readObject(*input,
                                                                      *orrery::core::ReadOptions::ALL_PROPERTIES);
}

// Each object is written, read back and written again, and the two byte sequences have to match.
// Comparing the written forms covers all classes in the list without code that knows their
// members.
TEST(TransportDocumentTest, EveryMemberSetAwayFromItsDefaultRoundTripsThroughCompactDataAndJSON)
{
    // Both formats are used with ALL_PROPERTIES for writing and reading, so members that a file
    // leaves out take part in the round trip too.
    const SmartPtr<orrery::io::SerializationFormat> compact(new orrery::core::CompactBinarySerializationFormat(
        sharedSchemaModel(), orrery::core::ReadOptions::ALL_PROPERTIES));
    const SmartPtr<orrery::io::SerializationFormat> json = orrery::json_io::JSONSerializationFormat::getInstance();
    for (const char* name :
         {"transport", "groove", "metronome", "twelve_tone_space", "equal_tempered_tuning", "tempo_value_atom",
          "crossfade_value_atom", "ableton_link_tempo_value_atom", "groove_shuffle_rate_value_atom",
          "groove_enabled_value_atom", "time_signature_value_atom", "loop_region", "titled_cue_marker",
          "simple_marker_event", "integer_value_event", "bool_value_event", "decimal_value_event", "tempo_value_event",
          "indexed_value_event", "onset_event", "time_signature_event", "audio_note_clip_event",
          "instrument_note_clip_event", "single_sample_resource", "multisample_zone", "multisample_resource"}) {
        SCOPED_TRACE(name);
        // A fresh object stands alone with id 1, outside any document, so nothing carries over
        // from one class name to the next.
        const SmartPtr<ModelObject> object = newCoreObject(schemaModel(), name, 1);
        setEveryAttribute(*object);
        for (orrery::io::SerializationFormat* format : {compact.get(), json.get()}) {
            const std::vector<std::uint8_t> bytes = bytesOf(*object, *format);
            const SmartPtr<ModelObject> copy = read(bytes, *format);
            // The assertion ends the test on an empty result, since the next lines dereference the
            // copy.
            ASSERT_TRUE(copy);
            // Original and copy come from the same schema model, so the same class means the same
            // definition.
            EXPECT_EQ(copy->getClassDefinition(), object->getClassDefinition());
            EXPECT_EQ(bytesOf(*copy, *format), bytes);
        }
    }
}

// Builds the starting document of the session tests: a holder with one object for each of the ids
// above. The values set here are the ones that the refusal test later expects to find unchanged.
SmartPtr<FamilyHolder> newTransportDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const auto add = [&](const char* className, std::int32_t id) {
        const SmartPtr<ModelObject> object = newCoreObject(model, className, id);
        // Inserting at the current count appends, so the objects stand in the holder in the order
        // of the calls below.
        holder->insertIntoObjects(object.get(), holder->getObjectsCount());
        return object;
    };
    add("transport", TRANSPORT);
    add("groove", GROOVE);
    const SmartPtr<ModelObject> zone = add("multisample_zone", ZONE);
    // The zone starts with keys 36 to 48. After a refused change of the low key, 36 tells the kept
    // value apart from both the refused 128 and a reset to 0.
    setAsRead<core::MultisampleZoneClass::LowKeyAttributeDefinition>(*zone, 36);
    setAsRead<core::MultisampleZoneClass::HighKeyAttributeDefinition>(*zone, 48);
    add("metronome", METRONOME);
    add("time_signature_value_atom", SIGNATURE);
    add("arrangement_timeline", TIMELINE);
    return holder;
}

// The base fixture gets the function that builds the document and the id of its holder. GoogleTest
// constructs a fixture for each test, so changes made by one test do not reach the next.
class TransportDocumentSessionTest : public FamilySessionTest {
protected:
    TransportDocumentSessionTest() : FamilySessionTest(&newTransportDocument, HOLDER_ID) {}
};

TEST_F(TransportDocumentSessionTest, NarrowFieldsHoldTheWholeDeclaredRangeFromTheFrontEnd)
{
    using Zone = core::MultisampleZoneClass;
    // 128 is the top of the crossfade range, since the refusal test below sees 129 turned down. It
    // is one more than a signed 8-bit field can hold, while the keys stop at 127.
    sendAndServe(*change("int32_value_change_request", ZONE, Zone::LowKeyCfAttributeDefinition::ID, "value", 128));
    // The high key rises from 48 to 127 before the low key drops from 36 to 0, so the low key
    // stays below the high key after each step.
    sendAndServe(*change("int32_value_change_request", ZONE, Zone::HighKeyAttributeDefinition::ID, "value", 127));
    sendAndServe(*change("int32_value_change_request", ZONE, Zone::LowKeyAttributeDefinition::ID, "value", 0));
    sendAndServe(*change("int32_value_change_request", ZONE, Zone::LowVelocityAttributeDefinition::ID, "value", 127));
    // The values are read from the zone's own fields through its typed getters, so a field too
    // narrow for its range would show a wrong number here.
    mSession.onDocumentThread([&] {
        const auto& zone = object<core::MultisampleZone>(ZONE);
        EXPECT_EQ(zone.getLowKeyCf(), 128);
        EXPECT_EQ(zone.getHighKey(), 127);
        EXPECT_EQ(zone.getLowKey(), 0);
        EXPECT_EQ(zone.getLowVelocity(), 127);
    });
}

TEST_F(TransportDocumentSessionTest, BadChangesAreRefusedAndTheStoredValuesKept)
{
    using Zone = core::MultisampleZoneClass;
    // These two objects are created along with the groove and the transport and have no constant
    // above, so their ids are looked up on the document thread before the records that need them
    // are built.
    std::int32_t enabledAtom = 0;
    std::int32_t link = 0;
    mSession.onDocumentThread([&] {
        enabledAtom = object<core::Groove>(GROOVE).getEnabled()->getObjectId();
        link = object<core::Transport>(TRANSPORT).getAbletonLinkComponent()->getObjectId();
    });
    // Each row breaks one rule. 128 is refused as a key although the crossfade accepts it, and the
    // crossfade refuses 129. The fixed member row sends the very atom that the groove already
    // holds, so the refusal comes from the member and not from the value. The wrong class row
    // offers a groove where a timeline belongs, and the last row passes NaN as the tempo.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"key above its 8 bits", change("int32_value_change_request", ZONE, Zone::LowKeyAttributeDefinition::ID,
                                        "value", 128),
         "Invalid value 128 for attribute low_key"},
        {"crossfade above its range",
         change("int32_value_change_request", ZONE, Zone::LowKeyCfAttributeDefinition::ID, "value", 129),
         "Invalid value 129 for attribute low_key_cf"},
        {"level below its range",
         change("double_value_change_request", METRONOME, core::MetronomeClass::LevelAttributeDefinition::ID, "value",
                -60.0),
         "for attribute level"},
        {"fixed member", RecordBuilder("set_pointer_value_to_object_change_request")
                             .set("object_id", GROOVE)
                             .set("property_id", core::GrooveClass::EnabledRelationshipDefinition::ID)
                             .set("to_object_id", enabledAtom)
                             .build(),
         "enabled is not settable"},
        {"wrong class", RecordBuilder("set_pointer_value_to_object_change_request")
                            .set("object_id", TRANSPORT)
                            .set("property_id", core::TransportClass::CurrentTimelineRelationshipDefinition::ID)
                            .set("to_object_id", GROOVE)
                            .build(),
         "is not of the class that current_timeline holds"},
        {"a Link tempo that is no number",
         RecordBuilder("invoke_operation_request")
             .set("object_id", link)
             .set("operation_id", core::AbletonLinkComponentClass::RequestSetTempoOperationDefinition::ID)
             .add("arguments",
                  RecordBuilder("double_protocol_value").set("value", std::numeric_limits<double>::quiet_NaN()).build())
             .build(),
         "The operation request_set_tempo needs a finite tempo"},
    };
    // The records go through the same sendAndServe path as the accepted changes, one after another
    // in one session, so a refusal that stopped the session would also fail the rows after it.
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // 36 was set by newTransportDocument, while 0 and -12.0 are the values that the zone and the
    // metronome started with. The current timeline is still null although the document contains a
    // timeline, so the accepted change below has a visible effect.
    mSession.onDocumentThread([&] {
        const auto& zone = object<core::MultisampleZone>(ZONE);
        EXPECT_EQ(zone.getLowKey(), 36);
        EXPECT_EQ(zone.getLowKeyCf(), 0);
        EXPECT_EQ(object<core::Metronome>(METRONOME).getLevel(), -12.0);
        EXPECT_EQ(object<core::Groove>(GROOVE).getEnabled()->getObjectId(), enabledAtom);
        EXPECT_EQ(object<core::Transport>(TRANSPORT).getCurrentTimeline(), nullptr);
    });
    // The narrowed relationship takes an object of its class.
    sendAndServe(*RecordBuilder("set_pointer_value_to_object_change_request")
                      .set("object_id", TRANSPORT)
                      .set("property_id", core::TransportClass::CurrentTimelineRelationshipDefinition::ID)
                      .set("to_object_id", TIMELINE)
                      .build());
    mSession.onDocumentThread([&] {
        // Compares addresses: the transport has to point at the timeline already in the document,
        // not at a copy of it.
        EXPECT_EQ(object<core::Transport>(TRANSPORT).getCurrentTimeline(), &object(TIMELINE));
    });
}

TEST_F(TransportDocumentSessionTest, ATransportWithoutItsTempoIsUnreadable)
{
    // Id 60 is not used in the document, so finding no object under it later means that the
    // insertion left nothing behind.
    const SmartPtr<ModelObject> transport = newCoreObject(schemaModel(), "transport", 60);
    ::testing::internal::CaptureStderr();
    // The transport is complete when created, and its tempo is then taken out of the data to be
    // inserted. The name and number in parentheses are the form in which the JSON output labels a
    // member. Capturing starts before the send, because the report is written while the record is
    // served.
    sendAndServe(*insertData(withoutMember(*transport, "tempo(529)")));
    // Fetching the captured text also ends the capture, so later output goes to the usual stream
    // again.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Required property tempo in class kestrel_core.transport not found."));
    // The lookup is made on the client's side, so the unreadable transport must not have appeared
    // there either.
    EXPECT_EQ(mSession.client->getObjectById(60), nullptr);
}

// Writes each object as JSON with the default options and searches the text for member labels. As
// the attributes were first set away from their defaults, a missing one cannot be explained by an
// unchanged value.
TEST(TransportDocumentTest, AFileLeavesOutTheTransientMembersOfTheTransportItsAtomsAndItsLinkComponent)
{
    // The number in the label keeps similar names apart: "tempo(529)" does not match
    // "tempo_map(11517)". The same member can differ by class: "value(712)" is kept for
    // tempo_value_atom and left out for ableton_link_tempo_value_atom. For the Link component, the
    // id line proves that the object was written at all, although the members listed beside it are
    // absent.
    const struct {
        const char* className;
        std::vector<const char*> kept;
        std::vector<const char*> left;
    } cases[] = {
        {"time_signature_value_atom",
         {"value(7358)", "value_type(702)"},
         {"numerator(7367)", "denominator(7368)", "tick_rate(7369)", "start_time(7331)", "start_measure(7332)",
          "start_ticks(7498)", "display_value(7376)"}},
        {"tempo_value_atom", {"value(712)"}, {"value_type(702)"}},
        {"ableton_link_tempo_value_atom", {"allow_automation(7489)"}, {"value(712)", "value_type(702)"}},
        {"groove", {"enabled(252)", "shuffle_rate(253)", "accent_phase(258)"}, {}},
        {"transport",
         {"tempo(529)", "playback_start_time(2839)", "loop_start_time_in_seconds(4947)", "punch_in(2101)",
          "automation_write_mode(2991)", "pre_roll_on_transport_start(4864)", "tempo_map(11517)"},
         {"playback_start_time_in_seconds(4945)", "playback_stop_after_duration(9681)", "is_playing(536)",
          "record(1088)", "engine_shared_memory_helper(3604)", "queued_arranger_launch_position(3683)",
          "queued_arranger_launch_position_is_quantized(9733)", "midi_clock_slave_component(7051)",
          "ableton_link_component(7133)"}},
        {"ableton_link_component",
         {"object_id : 1"},
         {"quantum(7138)", "num_peers(7280)", "tempo(7488)", "use_star_stop_sync(10533)", "offset_ms(11529)",
          "in_ports(228)", "out_ports(229)"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.className);
        const SmartPtr<ModelObject> object = newCoreObject(schemaModel(), row.className, 1);
        setEveryAttribute(*object);
        // The options make the difference from the round trip test: DEFAULT instead of
        // ALL_PROPERTIES, which bytesOf uses when none are passed.
        const std::vector<std::uint8_t> bytes = bytesOf(
            *object, *orrery::json_io::JSONSerializationFormat::getInstance(), *orrery::core::WriteOptions::DEFAULT);
        const std::string written(bytes.begin(), bytes.end());
        for (const char* member : row.kept) {
            EXPECT_THAT(written, ::testing::HasSubstr(member));
        }
        // An empty list, as for the groove, makes this loop do nothing; that row checks the kept
        // members alone.
        for (const char* member : row.left) {
            EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr(member)));
        }
    }
}

} // namespace
} // namespace kst::model_test
