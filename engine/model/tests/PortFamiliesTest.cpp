// Ports, port observers and shared onset timelines between the scripted front end and a client over real TCP: the
// members an object cannot be read without, the defaults of the others, what the engine leaves out when it
// writes them, the front end's port edits, which only store, and the edits of the timelines' list at its bounds.
#include "engine/model/core/AudioPort.h"
#include "engine/model/core/BooleanPerDisplayPort.h"
#include "engine/model/core/DecimalPort.h"
#include "engine/model/core/IntegerPerDisplayPort.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PortObserver.h"
#include "engine/model/core/QuenchEventPort.h"
#include "engine/model/core/SharedOnsetTimelines.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"
#include "engine/model/tests/engine_objects/LoggingOnsetTimelines.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/TextEncoding.h"
#include "base/core/VectorOutputStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

// The three listed timelines take 21 to 23, so the next fixed id is 40. Tests insert objects under
// ids left free here, such as 24 to 27, 30 to 32, and 41 and 42.
enum : std::int32_t {
    VALUE_TYPE = 10,
    OTHER_VALUE_TYPE = 11,
    AUDIO_PORT = 12,
    DECIMAL_PORT = 13,
    TIMELINES = 20,
    LOGGING_TIMELINES = 40,
};
/// The ids of the three timelines the shared timelines hold, in order.
constexpr std::int32_t FIRST_TIMELINE = 21;

// The object lives in the schema model. Tests that send one turn it into JSON, and the client
// builds its own from that text.
SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

/// A port of className with the members a port cannot be read without.
SmartPtr<ModelObject> port(const char* className, std::int32_t id)
{
    SmartPtr<ModelObject> made = make(className, id);
    // Sets the member as reading would. The value is true so that a test can tell it from a false
    // default after the round trip.
    setAsRead<core::PortClass::IsInportAttributeDefinition>(*made, true);
    return made;
}

// Builds the document of each session test: two value types, an audio port, a decimal port that
// names the first value type, the timelines with three entries, and the logging timelines.
SmartPtr<FamilyHolder> newPortFamiliesDocument(orrery::core::Model& model)
{
    // This has to precede the lookup of engine_object_test.logging_onset_timelines in the model
    // further down, which finds the class by name.
    EngineObjectTestModule::registerIn(model);
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // Appends at the current count, so the holder's order is the order of the calls.
    const auto add = [&holder](const SmartPtr<ModelObject>& object) {
        holder->insertIntoObjects(object.get(), holder->getObjectsCount());
    };
    const auto valueType = make("decimal_value_type", VALUE_TYPE);
    add(valueType);
    add(make("decimal_value_type", OTHER_VALUE_TYPE));
    const auto audio = port("audio_port", AUDIO_PORT);
    // The name is set because the edit test first sends this same "In L" and then a different one.
    setAsRead<core::PortClass::NameAttributeDefinition>(*audio, String("In L"));
    setAsRead<core::SignalPortClass::ChannelCountAttributeDefinition>(*audio, &core::ChannelCount::STEREO);
    add(audio);
    const auto decimal = port("decimal_port", DECIMAL_PORT);
    // The port refers to a value type that the holder lists as well. That reference is what the
    // edit test later redirects to the second value type and measures by reference counts.
    orrery::core::replaceValue<core::DecimalPortClass::ValueTypeRelationshipDefinition>(*decimal, valueType.get());
    add(decimal);
    const auto timelines = make("shared_onset_timelines", TIMELINES);
    auto& list = dynamic_cast<core::SharedOnsetTimelines&>(*timelines);
    for (std::int32_t index = 0; index < 3; ++index) {
        // Inserting at 0, 1 and 2 leaves the ids 21, 22 and 23 in that order, which the list tests
        // take as their starting point.
        list.insertIntoTimelines(make("onset_event_timeline", FIRST_TIMELINE + index).get(),
                                 static_cast<std::size_t>(index));
    }
    add(timelines);
    // This class belongs to the test module, so the instance is made through its class in the
    // model and its properties and id are set by hand, without the helper used for the others.
    SmartPtr<ModelObject> logging(model.getClass(String("engine_object_test.logging_onset_timelines"))->newInstance());
    logging->initializeProperties();
    logging->setObjectId(LOGGING_TIMELINES);
    add(logging);
    return holder;
}

// Builds the exact report of a failed read. The class named is the one that declares the member,
// not the one sent: an audio_port without is_inport gives "Required property is_inport in class
// kestrel_core.port not found."
std::string missing(const char* member, const char* declaringClass)
{
    return std::string("Required property ") + member + " in class kestrel_core." + declaringClass + " not found.";
}

// Each test gets its own session on a fresh document, so edits made by one are not seen by the
// next.
class PortFamiliesTest : public FamilySessionTest {
protected:
    PortFamiliesTest() : FamilySessionTest(&newPortFamiliesDocument, HOLDER_ID) {}

    // Builds an edit of a timelines list from the record's class name. A removal uses the index
    // and ignores timelineId, clearing ignores both, and an insert uses both; callers pass 0 for
    // what is ignored. The list is the plain one unless listId says otherwise.
    static SmartPtr<ModelObject> timelinesEdit(const char* className, std::int32_t index, std::int32_t timelineId,
                                               std::int32_t listId = TIMELINES)
    {
        RecordBuilder edit(className);
        edit.set("object_id", listId)
            .set("relationship_id", core::SharedTimelinesClass::TimelinesRelationshipDefinition::ID);
        // Wrapping the name in std::string compares the characters; comparing two const char*
        // would compare addresses.
        if (std::string(className) == "remove_item_change_request") {
            edit.set("index_to_remove", index);
        } else if (std::string(className) != "remove_all_items_change_request") {
            edit.set("insert_index", index)
                .set("object_data", String(frontend::toJSONLine(*make("onset_event_timeline", timelineId)).c_str()));
        }
        return edit.build();
    }
    /// The ids of the listed timelines, in order.
    std::vector<std::int32_t> timelineIds()
    {
        std::vector<std::int32_t> ids;
        // The objects are read on the document thread, and the ids are copied out so that the
        // caller can compare them on its own.
        mSession.onDocumentThread([&] {
            const auto& list = object<core::SharedOnsetTimelines>(TIMELINES);
            for (std::size_t index = 0; index < list.getTimelinesCount(); ++index) {
                ids.push_back(list.getTimelinesItem(index)->getObjectId());
            }
        });
        return ids;
    }
};

// Sends each object with one required member cut from its JSON and expects a report on stderr and
// no object in the client. The same member is tried on several classes because it is inherited
// from the declaring one.
TEST_F(PortFamiliesTest, ObjectsLackingARequiredMemberAreUnreadable)
{
    const struct {
        const char* className;
        const char* key;
        const char* member;
        const char* declaringClass;
    } rows[] = {
        {"audio_port", "is_inport(500)", "is_inport", "port"},
        {"midi_port", "is_inport(500)", "is_inport", "port"},
        {"decimal_port", "is_inport(500)", "is_inport", "port"},
        {"audio_port", "channel_count(372)", "channel_count", "signal_port"},
        {"double_audio_port", "channel_count(372)", "channel_count", "signal_port"},
        {"continuous_parameter_port", "channel_count(372)", "channel_count", "signal_port"},
        {"event_port_observer", "engine_object(6459)", "engine_object", "port_observer"},
        {"discrete_parameter_port_observer", "port_index(6460)", "port_index", "port_observer"},
        {"audio_port_observer", "engine_shared_memory_helper(6461)", "engine_shared_memory_helper", "port_observer"},
    };
    // A fresh id per row, 60, 160, 260 and so on, makes the lookup at the end speak for that row
    // alone.
    std::int32_t id = 60;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " without " + row.key);
        // Observers have no is_inport, so they are made without the port helper, which would set
        // it.
        const bool observer = std::string(row.declaringClass) == "port_observer";
        const SmartPtr<ModelObject> sent = observer ? make(row.className, id) : port(row.className, id);
        ::testing::internal::CaptureStderr();
        // The capture is opened just before sending and read right after, so the report found
        // belongs to this record.
        sendAndServe(*insertData(withoutMember(*sent, row.key)));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::HasSubstr(missing(row.member, row.declaringClass)));
        // A record that cannot be read leaves nothing behind under its id.
        mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(id), nullptr); });
        id += 100;
    }
}

// The counterpart of the test before: these members may be absent, and the object is still read,
// with a default in their place.
TEST_F(PortFamiliesTest, MembersWithADefaultOrTransientMayBeMissing)
{
    // Cuts the keys from the JSON text one after the other, replacing each member with nothing.
    const auto without = [](const SmartPtr<ModelObject>& object, std::initializer_list<const char*> keys) {
        std::string data = frontend::toJSONLine(*object);
        for (const char* key : keys) {
            data = withMember(data, key, "");
        }
        return data;
    };
    // The members set here and on the next two ports have values unlike the expected defaults,
    // such as true, "x", 9 and 16. If cutting a member failed, its value would arrive and the
    // check would notice.
    const auto flag = port("boolean_per_display_port", 30);
    setAsRead<core::PortClass::IsOptionalAttributeDefinition>(*flag, true);
    setAsRead<core::PortClass::NameAttributeDefinition>(*flag, String("x"));
    setAsRead<core::BooleanPerDisplayPortClass::ValueAttributeDefinition>(*flag, true);
    const auto number = port("integer_per_display_port", 31);
    setAsRead<core::IntegerPerDisplayPortClass::ValueAttributeDefinition>(*number, 9);
    const auto quench = port("quench_event_port", 32);
    setAsRead<core::QuenchEventPortClass::EventDataSizeAttributeDefinition>(*quench, 16);
    setAsRead<core::QuenchEventPortClass::IsValuePortAttributeDefinition>(*quench, true);
    const char* const texts[] = {"name(498)", "description(4741)", "decorated_name(499)", "is_optional(1384)"};
    sendAndServe(*insertData(without(flag, {texts[0], texts[1], texts[2], texts[3], "value(4756)"})));
    sendAndServe(*insertData(without(number, {"value(4757)"})));
    sendAndServe(*insertData(without(quench, {"event_data_size(6538)", "is_value_port(7023)"})));

    mSession.onDocumentThread([&] {
        const auto& readFlag = object<core::BooleanPerDisplayPort>(30);
        EXPECT_EQ(readFlag.getName(), String(""));
        EXPECT_EQ(readFlag.getDescription(), String(""));
        EXPECT_EQ(readFlag.getDecoratedName(), String(""));
        EXPECT_FALSE(readFlag.getIsOptional());
        EXPECT_FALSE(readFlag.getValue());
        // The one member checked here that was left in the text, so its true shows that the rest
        // of the object was read normally.
        EXPECT_TRUE(readFlag.getIsInport());
        EXPECT_EQ(object<core::IntegerPerDisplayPort>(31).getValue(), 0);
        const auto& readQuench = object<core::QuenchEventPort>(32);
        EXPECT_EQ(readQuench.getEventDataSize(), 0);
        EXPECT_FALSE(readQuench.getIsValuePort());
    });
}

/// The object as the engine writes it to the front end, in the JSON format.
std::string writtenByTheEngine(ModelObject& object)
{
    // The stream writes into this vector by reference, so it has to outlive the output.
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::ObjectOutput> output =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectOutput(
            base::core::makeSmart<base::core::VectorOutputStream>(bytes, &base::core::TextEncoding::UTF8));
    orrery::core::writeObject(object, *output, *orrery::core::WriteOptions::DEFAULT);
    // Without the flush, text still held by the output could be absent from the bytes read next.
    output->flush();
    return {bytes.begin(), bytes.end()};
}

// Works on schema objects alone and needs no session. The members expected to be left out are set
// on the quench port and the decimal port, so their absence from the text does not come from an
// unset value.
TEST(PortWritingTest, TheEngineLeavesOutTheTransientMembers)
{
    const SmartPtr<ModelObject> quench = port("quench_event_port", 1);
    setAsRead<core::QuenchEventPortClass::EventDataSizeAttributeDefinition>(*quench, 16);
    setAsRead<core::QuenchEventPortClass::IsValuePortAttributeDefinition>(*quench, true);
    const SmartPtr<ModelObject> decimal = port("decimal_port", 2);
    const SmartPtr<ModelObject> valueType = make("decimal_value_type", 3);
    orrery::core::replaceValue<core::DecimalPortClass::ValueTypeRelationshipDefinition>(*decimal, valueType.get());
    const SmartPtr<ModelObject> observer = make("audio_port_observer", 4);
    setAsRead<core::PortObserverClass::PortIndexAttributeDefinition>(*observer, 3);
    // The kept members guard the other half: without them a text that is empty or cut short would
    // pass. The observer's engine_object is expected although it was not set here.
    const struct {
        // Plain pointers are enough because the smart pointers above hold the objects until the
        // test ends.
        ModelObject* object;
        std::vector<const char*> kept;
        std::vector<const char*> left;
    } rows[] = {
        {quench.get(), {"is_inport(500)", "is_optional(1384)"}, {"event_data_size(6538)", "is_value_port(7023)"}},
        {decimal.get(), {"is_inport(500)"}, {"value_type(426)"}},
        {observer.get(), {"engine_object(6459)", "port_index(6460)"}, {"engine_shared_memory_helper(6461)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.object->getClassDefinition()->getName().toUtf8());
        const std::string written = writtenByTheEngine(*row.object);
        // Members are searched as name and id together, as in "port_index(6460)", the form the
        // JSON uses for its keys.
        for (const char* member : row.kept) {
            EXPECT_THAT(written, ::testing::HasSubstr(member));
        }
        for (const char* member : row.left) {
            EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr(member)));
        }
    }
}

// Sends each port edits with equal and with different values. For the value type the difference is
// visible: naming the one already held must not count as a replacement, naming the other must
// count once and move one reference.
TEST_F(PortFamiliesTest, PortEditsFromTheFrontEndOnlyStoreAndReplaceTheValueTypeWhenItDiffers)
{
    ChangeCounter changes;
    // The document and its lists hold references too, so the counts are noted first and later
    // compared by difference.
    std::int32_t heldBefore = 0;
    std::int32_t otherHeldBefore = 0;
    mSession.onDocumentThread([&] {
        // The listener sits on the decimal port alone, so edits of the audio port do not reach its
        // counter.
        object(DECIMAL_PORT).addModelChangeListener(&changes);
        heldBefore = object(VALUE_TYPE).getRefCount();
        otherHeldBefore = object(OTHER_VALUE_TYPE).getRefCount();
    });
    const std::int32_t valueTypeId = core::DecimalPortClass::ValueTypeRelationshipDefinition::ID;
    // The port is already named "In L"; the edit must leave it so.
    sendAndServe(*change("string_value_change_request", AUDIO_PORT, core::PortClass::NameAttributeDefinition::ID,
                         "value", String("In L")));
    mSession.onDocumentThread([&] { EXPECT_EQ(object<core::AudioPort>(AUDIO_PORT).getName(), String("In L")); });
    sendAndServe(*change("string_value_change_request", AUDIO_PORT, core::PortClass::NameAttributeDefinition::ID,
                         "value", String("Left")));
    sendAndServe(*change("bool_value_change_request", AUDIO_PORT, core::PortClass::IsOptionalAttributeDefinition::ID,
                         "value", true));
    // VALUE_TYPE is what the document gave this port, so the counter stays at 0 after this edit.
    sendAndServe(*change("set_pointer_value_to_object_change_request", DECIMAL_PORT, valueTypeId, "to_object_id",
                         VALUE_TYPE));
    mSession.onDocumentThread([&] { EXPECT_EQ(changes.replaced, 0); });
    // A different value type this time, which gives the one replacement expected below.
    sendAndServe(*change("set_pointer_value_to_object_change_request", DECIMAL_PORT, valueTypeId, "to_object_id",
                         OTHER_VALUE_TYPE));

    mSession.onDocumentThread([&] {
        const auto& audio = object<core::AudioPort>(AUDIO_PORT);
        EXPECT_EQ(audio.getName(), String("Left"));
        EXPECT_TRUE(audio.getIsOptional());
        EXPECT_EQ(changes.replaced, 1);
        EXPECT_EQ(object<core::DecimalPort>(DECIMAL_PORT).getValueType(), &object(OTHER_VALUE_TYPE));
        // The port gave up its reference to the value type it no longer names and took one to the new one.
        EXPECT_EQ(object(VALUE_TYPE).getRefCount(), heldBefore - 1);
        EXPECT_EQ(object(OTHER_VALUE_TYPE).getRefCount(), otherHeldBefore + 1);
        // The counter is a local of the test, while the port lives on in the session, so it has to
        // be taken off before the test returns.
        object(DECIMAL_PORT).removeModelChangeListener(&changes);
    });
}

// Starts from three timelines. An insert may name any place up to the count, a removal only one
// below it, and clearing tells a listener just when there was something to clear.
TEST_F(PortFamiliesTest, TheTimelinesListTakesInsertsFromTheCountDownAndRefusesOnesBeyondIt)
{
    ChangeCounter changes;
    // Index 3 equals the count, so this is the last place allowed, and 24 is appended.
    sendAndServe(*timelinesEdit("insert_item_from_JSON_data_change_request", 3, 24));
    EXPECT_THAT(timelineIds(), ::testing::ElementsAre(21, 22, 23, 24));
    // Takes 24 out again, so that the insert at 0 starts from three entries.
    sendAndServe(*timelinesEdit("remove_item_change_request", 3, 0));
    sendAndServe(*timelinesEdit("insert_item_from_JSON_data_change_request", 0, 25));
    EXPECT_THAT(timelineIds(), ::testing::ElementsAre(25, 21, 22, 23));
    // Brings the count back to 3, which the two refused cases below rely on.
    sendAndServe(*timelinesEdit("remove_item_change_request", 0, 0));

    // With three entries, insert index 4 is one past the last place allowed, and removal index 3
    // is one past the last entry. The text is the part of the report that names the offending
    // index.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"insert beyond the end", timelinesEdit("insert_item_from_JSON_data_change_request", 4, 26),
         "The insert index 4"},
        {"removal at the count", timelinesEdit("remove_item_change_request", 3, 0), "The index 3"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // A refused edit must leave the list as it was.
    EXPECT_THAT(timelineIds(), ::testing::ElementsAre(21, 22, 23));

    mSession.onDocumentThread([&] {
        auto& list = object<core::SharedOnsetTimelines>(TIMELINES);
        const SmartPtr<ModelObject> absent = make("onset_event_timeline", 27);
        // An absent timeline is answered with the count, here 3, not with a negative number.
        // Callers have to compare with the count before they use the result as an index.
        EXPECT_EQ(list.indexOfTimelines(absent.get()), 3u);
        EXPECT_EQ(list.indexOfTimelines(list.getTimelinesItem(1)), 1u);
        // Added after the earlier edits, so the counter sees just the two clears.
        list.addModelChangeListener(&changes);
    });
    sendAndServe(*timelinesEdit("remove_all_items_change_request", 0, 0));
    sendAndServe(*timelinesEdit("remove_all_items_change_request", 0, 0));
    EXPECT_TRUE(timelineIds().empty());
    mSession.onDocumentThread([&] {
        // The second clear found the list empty and told the listener nothing.
        EXPECT_EQ(changes.emptied, 1);
        object(TIMELINES).removeModelChangeListener(&changes);
    });
}

// Sends the same kinds of edit to a list whose class logs the edits made on it, which shows that a
// front-end record goes through the object's own edit methods and not around them.
TEST_F(PortFamiliesTest, TheFrontEndsListEditsReachTheRecordsOwnEdits)
{
    sendAndServe(*timelinesEdit("insert_item_from_JSON_data_change_request", 0, 41, LOGGING_TIMELINES));
    // Also at index 0, so 42 goes in front of 41; the removal at 1 then takes 41, and clearing
    // takes the 42 that is left.
    sendAndServe(*timelinesEdit("insert_item_from_JSON_data_change_request", 0, 42, LOGGING_TIMELINES));
    sendAndServe(*timelinesEdit("remove_item_change_request", 1, 0, LOGGING_TIMELINES));
    sendAndServe(*timelinesEdit("remove_all_items_change_request", 0, 0, LOGGING_TIMELINES));
    mSession.onDocumentThread([&] {
        auto& list = object<LoggingOnsetTimelines>(LOGGING_TIMELINES);
        // One entry per record, in the order sent and with the index each one carried.
        EXPECT_THAT(list.edits, ::testing::ElementsAre("insert 0", "insert 0", "remove 1", "remove all"));
        EXPECT_EQ(list.getTimelinesCount(), 0u);
    });
}

} // namespace
} // namespace kst::model_test
