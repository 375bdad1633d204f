// Markers, loop regions, value events, onsets and time-signature events: the ranges their numbers declare (the
// class catalogue holds the rest of their tables), the abstract ones refused, what a file keeps of them; then,
// between the scripted front end and a client over real TCP with the node edits recorded, which stores reach an
// event's node as which message, the indexed value event's item position among them, and the engine's own changes
// reaching the front end.
#include "engine/sequencer/IndexedValueEvent.h"
#include "engine/sequencer/TimeSignatureEvent.h"

#include "engine/model/core/AutomationTimeline.h"
#include "engine/model/core/BoolValueEvent.h"
#include "engine/model/core/DecimalValueEvent.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/IntegerValueEvent.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/OnsetEvent.h"
#include "engine/model/core/StartMarker.h"
#include "engine/model/core/ValueAtom.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/ObjectFiles.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// Each indexed value event sits in an event timeline (its id less 1) inside an automation timeline (less 2),
// except the one in a value timeline straight in the holder.
constexpr std::int32_t INTEGER = 10;
// The plain events 10 to 15 sit straight in the holder, in no timeline, and are addressed by these
// ids in the requests and in the recorded lines: "#11" is this one.
constexpr std::int32_t FLAG = 11;
constexpr std::int32_t DECIMAL = 12;
constexpr std::int32_t TEMPO = 13;
constexpr std::int32_t ONSET = 14;
constexpr std::int32_t SIGNATURE = 15;
// The two value atoms that automations can name: one with a list of items, one of another kind
// that has none.
constexpr std::int32_t INDEXED_ATOM = 20;
constexpr std::int32_t DECIMAL_ATOM = 21;
// Event 32 lies in event timeline 31 inside automation 30. The steps of ten keep the derived ids
// of the four indexed events from meeting.
constexpr std::int32_t INDEXED = 32;
constexpr std::int32_t WITHOUT_ATOM = 42;
constexpr std::int32_t OTHER_ATOM = 52;
constexpr std::int32_t IN_VALUE_TIMELINE = 62;
// The object id of the first item; the four items take 70 to 73. These are not the ids that an
// indexed value event stores.
constexpr std::int32_t FIRST_ITEM = 70;
/// The ids of the indexed atom's items, in order: 5 twice.
constexpr std::int32_t TIMELINE_ITEM_IDS[] = {7, 5, 9, 5};

SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

/// The events of an automation whose value atom is atom (none for null), its indexed value event event.
SmartPtr<ModelObject> automationHolding(std::int32_t event, ModelObject* atom)
{
    // For event 32 this makes timeline 31, and automation 30 below. Both ids are derived, so an
    // event's id must leave the two before it free.
    const SmartPtr<ModelObject> events = make("enum_automation_event_timeline", event - 1);
    dynamic_cast<core::EventTimeline&>(*events).insertIntoEvents(make("indexed_value_event", event).get(), 0);
    const SmartPtr<ModelObject> automation = make("arrangement_automation_timeline", event - 2);
    auto& timeline = dynamic_cast<core::AutomationTimeline&>(*automation);
    timeline.setAutomationEventTimeline(events.get());
    // A null atom is passed on as it is; this is how the automation around event 42 comes to have
    // none.
    timeline.setValueAtom(atom);
    return automation;
}

SmartPtr<FamilyHolder> newTimelineEventsDocument(orrery::core::Model& model)
{
    const SmartPtr<ModelObject> indexedAtom = make("indexed_value_atom", INDEXED_ATOM);
    // The atom must come with its value type already in place, because the type is dereferenced
    // here and only its items are added.
    auto& type = dynamic_cast<core::IndexedValueType&>(*dynamic_cast<core::ValueAtom&>(*indexedAtom).getValueType());
    std::int32_t itemObject = FIRST_ITEM;
    for (const std::int32_t id : TIMELINE_ITEM_IDS) {
        const SmartPtr<ModelObject> item = make("indexed_value_item", itemObject++);
        // The item's own id, unlike its object id, may occur twice: objects 71 and 73 both get 5.
        dynamic_cast<core::IndexedValueItem&>(*item).setId(id);
        // Appending keeps the array's order, and the expected messages are positions in it: id 7
        // is at 0, 5 at 1 and again at 3, 9 at 2.
        type.insertIntoItems(item.get(), type.getItemsCount());
    }
    const SmartPtr<ModelObject> decimalAtom = make("decimal_value_atom", DECIMAL_ATOM);
    // Timeline 61 goes into the holder without an automation around it, so event 62 has no value
    // atom to be looked up through.
    const SmartPtr<ModelObject> valueTimeline = make("integer_automation_event_timeline", IN_VALUE_TIMELINE - 1);
    dynamic_cast<core::EventTimeline&>(*valueTimeline)
        .insertIntoEvents(make("indexed_value_event", IN_VALUE_TIMELINE).get(), 0);

    // The holder's class belongs to a test module, which has to be registered in the model before
    // an instance can be made.
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // The atoms come before the timelines that name them.
    const SmartPtr<ModelObject> objects[] = {
        indexedAtom,
        decimalAtom,
        make("integer_value_event", INTEGER),
        make("bool_value_event", FLAG),
        make("decimal_value_event", DECIMAL),
        make("tempo_value_event", TEMPO),
        make("onset_event", ONSET),
        make("time_signature_event", SIGNATURE),
        automationHolding(INDEXED, indexedAtom.get()),
        automationHolding(WITHOUT_ATOM, nullptr),
        automationHolding(OTHER_ATOM, decimalAtom.get()),
        valueTimeline,
    };
    for (const SmartPtr<ModelObject>& object : objects) {
        // Appending keeps the array's order, which the comment above it depends on.
        holder->insertIntoObjects(object.get(), holder->getObjectsCount());
    }
    return holder;
}

orrery::core::ClassDefinition& coreClass(const std::string& name)
{
    // The name is given without its module and must exist, since the class is dereferenced
    // unchecked.
    return *schemaModel().getClass(base::core::String(("kestrel_core." + name).c_str()));
}

// Abstract classes are listed too: their members are read from the class definition, for which no
// object has to be made.
const char* const EVENT_CLASSES[] = {
    "temporal_event",      "enduring_event",      "simple_marker_event", "cue_marker",
    "start_marker",        "stop_marker",         "launch_marker",       "titled_cue_marker",
    "loop_region",         "value_event",         "integer_value_event", "bool_value_event",
    "decimal_value_event", "tempo_value_event",   "indexed_value_event", "onset_event",
    "time_signature_event"};

TEST(TimelineEventClassesTest, EveryNumberDeclaresItsRangeAndNoOther)
{
    // Every 32-bit integer has an exact double, so the bounds can be compared for equality below.
    constexpr double LOWEST = std::numeric_limits<std::int32_t>::min();
    constexpr double HIGHEST = std::numeric_limits<std::int32_t>::max();
    const std::pair<double, double> whole{LOWEST, HIGHEST};
    // Stands for "declares no range" in the table. A real range from 0 to 0 could therefore not be
    // written there.
    const std::pair<double, double> none{0.0, 0.0};
    // By member id: "value" has one per class. Ids, times, lengths, decimals and intensities declare no range.
    const std::map<std::int32_t, std::pair<double, double>> ranges = {
        {14, none},     {687, none},  {38, none},    {3133, whole}, {4732, whole}, {655, none},
        {2982, {-1.0, 1.0}}, {251, whole}, {1795, none},  {227, whole},  {7319, whole}, {7497, whole},
        {7362, whole},  {7371, whole}, {7372, whole}, {7373, whole}, {7374, whole}, {7363, whole},
        {7364, whole}};
    // Goes from the classes to the table, so a numeric member added to one of these classes fails
    // the test until its id has an entry.
    for (const char* name : EVENT_CLASSES) {
        for (const auto& member : coreClass(name).getMembers()) {
            // Members that are not numbers, such as relationships or booleans, give null here and
            // are passed over.
            auto* number = dynamic_cast<orrery::core::NumericAttributeDefinition*>(member.get());
            if (number == nullptr) {
                continue;
            }
            SCOPED_TRACE(std::string(name) + "." + member->getName().toUtf8());
            // Asserted, since at() below would throw for an id that is missing; the trace names
            // the class and the member.
            ASSERT_EQ(ranges.count(member->getId()), 1u);
            const std::pair<double, double>& range = ranges.at(member->getId());
            const bool bounded = range != none;
            // A bound must be there exactly when the table gives a range. These two checks have to
            // stop the test, because the bounds are dereferenced next.
            ASSERT_EQ(number->getMinimum() != nullptr, bounded);
            ASSERT_EQ(number->getMaximum() != nullptr, bounded);
            if (bounded) {
                EXPECT_EQ(number->getMinimum()->doubleValue(), range.first);
                EXPECT_EQ(number->getMaximum()->doubleValue(), range.second);
            }
        }
    }
}

TEST(TimelineEventClassesTest, TheConcreteClassesMakeTheirRecords)
{
    // The definition is asked by name, and the cast then shows that it makes the matching C++
    // class and not merely some base of it.
    const SmartPtr<ModelObject> start(coreClass("start_marker").newInstance());
    EXPECT_NE(dynamic_cast<core::StartMarker*>(start.get()), nullptr);
    const SmartPtr<ModelObject> indexed(coreClass("indexed_value_event").newInstance());
    EXPECT_NE(dynamic_cast<core::IndexedValueEvent*>(indexed.get()), nullptr);
    const SmartPtr<ModelObject> signature(coreClass("time_signature_event").newInstance());
    EXPECT_NE(dynamic_cast<core::TimeSignatureEvent*>(signature.get()), nullptr);
}

TEST(TimelineEventClassesDeathTest, TheAbstractClassesMakeNoObject)
{
    // In this style the death test's child process runs the test binary anew instead of going on
    // from a bare fork, which matters where other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* name : {"temporal_event", "enduring_event", "cue_marker", "value_event"}) {
        // The statement runs in a child process, so the loop goes on to the next name after each
        // expected death. The text must appear in the child's error output.
        EXPECT_DEATH(coreClass(name).newInstance(),
                     "Illegal state: Cannot allocate an instance of a class that is abstract")
            << name;
    }
}

TEST(TimelineEventFilesTest, AFileKeepsTheTimeAndTheValueOfATimeSignatureEventAndNothingTransient)
{
    const SmartPtr<ModelObject> event = make("time_signature_event", 5);
    auto& signature = dynamic_cast<core::TimeSignatureEvent&>(*event);
    // Time and value are the two members expected in the file. Those set after them are transient,
    // and get values so that their absence is not just that of members never set.
    signature.setTime(2.0);
    signature.setValue(0x1234);
    signature.setMeasure(3);
    signature.setTicks(2);
    signature.setNumerator(7);
    signature.setSubNumerator1(3);
    signature.setSubNumerator2(2);
    signature.setSubNumerator3(2);
    signature.setSubNumerator4(0);
    signature.setDenominator(8);
    signature.setTickRate(8);
    signature.setPreviewIndex(2);
    // The original event is a second object, so a file that followed this relationship would show
    // its member name.
    signature.setOriginalEvent(make("time_signature_event", 6).get());

    const std::string written = writtenToAFile(*event);
    // The member's id is part of the text searched for, as the word "time" alone also occurs in
    // the class name time_signature_event.
    EXPECT_THAT(written, ::testing::HasSubstr("time(687)"));
    EXPECT_THAT(written, ::testing::HasSubstr("value(227)"));
    // The names are looked for as substrings: "sub_numerator_" stands for all four numbered
    // members, and "numerator" would match these as well.
    for (const char* left : {"measure", "ticks", "numerator", "sub_numerator_", "denominator", "tick_rate",
                             "preview_index", "original_event"}) {
        EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr(left))) << left;
    }
}

TEST(TimelineEventFilesTest, AValueIsRequiredAndThePreviewIndexIsNot)
{
    const std::string data = frontend::toJSONLine(*make("integer_value_event", 5));
    std::string failure;
    // An empty replacement takes the member out of the JSON, so reading gives null and puts the
    // reason into failure.
    EXPECT_EQ(readFromAFile(withMember(data, "value(4732)", ""), failure), nullptr);
    EXPECT_THAT(failure,
                ::testing::HasSubstr("Required property value in class kestrel_core.integer_value_event not found."));

    // A file's preview index is the front end's transient state: left out or given, the event reads with none.
    for (const std::string& read :
         {withMember(data, "preview_index(3133)", ""), withMember(data, "preview_index(3133)", "4")}) {
        const SmartPtr<ModelObject> event = readFromAFile(read, failure);
        ASSERT_NE(event, nullptr) << failure;
        // -1 means no preview, and it is expected even where the file says 4: the reader does not
        // take the value over.
        EXPECT_EQ(dynamic_cast<core::IntegerValueEvent&>(*event).getPreviewIndex(), -1);
    }
}

class TimelineEventsEndToEndTest : public RecordedNodesTest {
protected:
    // The base builds the document by calling this function, whose signature has to match the one
    // it expects.
    TimelineEventsEndToEndTest() : RecordedNodesTest(&newTimelineEventsDocument, HOLDER_ID) {}

    void SetUp() override
    {
        RecordedNodesTest::SetUp();
        // Only events are listed, as theirs are the messages the tests look for. An event left out
        // here has no node and its stores send nothing, which the test with event 90 shows on
        // purpose.
        createNodes({INTEGER, FLAG, DECIMAL, TEMPO, ONSET, SIGNATURE, INDEXED, WITHOUT_ATOM, OTHER_ATOM,
                     IN_VALUE_TIMELINE});
    }
};

TEST_F(TimelineEventsEndToEndTest, EachStoreFromTheFrontEndReachesTheEventsNodeAsItsMessage)
{
    using Integer = core::IntegerValueEventClass;
    using Decimal = core::DecimalValueEventClass;
    using Signature = core::TimeSignatureEventClass;
    // The time belongs to the common base class of the events, so one member id serves the integer
    // event and the time-signature event alike.
    constexpr std::int32_t TIME = core::TemporalEventClass::TimeAttributeDefinition::ID;
    constexpr std::int32_t INDEXED_VALUE = core::IndexedValueEventClass::ValueAttributeDefinition::ID;
    // NaN converts to no beat time, so a store of it is expected to send the plain time message
    // and not the second one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row lists all messages of its request, in order, as object id, message number, type and
    // value; an empty list means that the store reaches no node. A signature's time is sent a
    // second time as beat time, in units of 2 to the power -32: 2.5 gives 2.5 * 4294967296 =
    // 10737418240, and -0.25 gives -1073741824. At 2147483648 the product would be 2 to the power
    // 63, one more than a signed 64-bit integer holds, so only the double is sent.
    const struct {
        const char* name;
        SmartPtr<ModelObject> request;
        std::vector<std::string> messages;
    } cases[] = {
        {"integer value", int32StoreRequest(INTEGER, Integer::ValueAttributeDefinition::ID, -3), {"#10 4 int32 -3"}},
        {"bool value as stored", boolStoreRequest(FLAG, core::BoolValueEventClass::ValueAttributeDefinition::ID, false),
         {"#11 4 bool false"}},
        {"bool value", boolStoreRequest(FLAG, core::BoolValueEventClass::ValueAttributeDefinition::ID, true),
         {"#11 4 bool true"}},
        {"decimal value", doubleStoreRequest(DECIMAL, Decimal::ValueAttributeDefinition::ID, 0.5),
         {"#12 4 double 0.500000"}},
        {"decimal curvature", doubleStoreRequest(DECIMAL, Decimal::CurvatureAttributeDefinition::ID, -0.25),
         {"#12 6 double -0.250000"}},
        {"tempo value", doubleStoreRequest(TEMPO, Decimal::ValueAttributeDefinition::ID, 132.0),
         {"#13 4 double 132.000000"}},
        {"tempo curvature", doubleStoreRequest(TEMPO, Decimal::CurvatureAttributeDefinition::ID, 1.0),
         {"#13 6 double 1.000000"}},
        {"an event's time", doubleStoreRequest(INTEGER, TIME, 1.5), {"#10 0 double 1.500000"}},
        {"onset intensity", doubleStoreRequest(ONSET, core::OnsetEventClass::IntensityAttributeDefinition::ID, 0.5),
         {}},
        {"preview index", int32StoreRequest(INTEGER, core::ValueEventClass::PreviewIndexAttributeDefinition::ID, 3),
         {}},
        {"signature time", doubleStoreRequest(SIGNATURE, TIME, 2.5),
         {"#15 0 double 2.500000", "#15 5 beat time 10737418240"}},
        {"signature time before the start", doubleStoreRequest(SIGNATURE, TIME, -0.25),
         {"#15 0 double -0.250000", "#15 5 beat time -1073741824"}},
        {"signature time no beat time holds", doubleStoreRequest(SIGNATURE, TIME, nan), {"#15 0 double nan"}},
        {"signature time beyond beat time", doubleStoreRequest(SIGNATURE, TIME, 2147483648.0),
         {"#15 0 double 2147483648.000000"}},
        {"signature word", int32StoreRequest(SIGNATURE, Signature::ValueAttributeDefinition::ID, 0x0410),
         {"#15 4 int32 1040"}},
        {"signature measure", int32StoreRequest(SIGNATURE, Signature::MeasureAttributeDefinition::ID, 12),
         {"#15 6 int32 12"}},
        {"signature ticks", int32StoreRequest(SIGNATURE, Signature::TicksAttributeDefinition::ID, 3),
         {"#15 7 int32 3"}},
        {"signature numerator", int32StoreRequest(SIGNATURE, Signature::NumeratorAttributeDefinition::ID, 7), {}},
        {"signature tick rate", int32StoreRequest(SIGNATURE, Signature::TickRateAttributeDefinition::ID, 8), {}},
        {"the third item's id", int32StoreRequest(INDEXED, INDEXED_VALUE, 9), {"#32 4 int32 2"}},
        {"the same id again", int32StoreRequest(INDEXED, INDEXED_VALUE, 9), {"#32 4 int32 2"}},
        {"an id two items have", int32StoreRequest(INDEXED, INDEXED_VALUE, 5), {"#32 4 int32 1"}},
        {"an id no item has", int32StoreRequest(INDEXED, INDEXED_VALUE, 4), {"#32 4 int32 -1"}},
        {"an automation without an atom", int32StoreRequest(WITHOUT_ATOM, INDEXED_VALUE, 9), {"#42 4 int32 9"}},
        {"an atom of another kind", int32StoreRequest(OTHER_ATOM, INDEXED_VALUE, 9), {"#52 4 int32 9"}},
        {"an event outside an automation", int32StoreRequest(IN_VALUE_TIMELINE, INDEXED_VALUE, 9),
         {"#62 4 int32 9"}},
    };
    // For the indexed event the message has the position of the first item with the stored id: 9
    // gives 2, 5 gives 1 and not 3, and 4, which no item has, gives -1. Where there is no indexed
    // atom to ask, as for events 42, 52 and 62, the stored number itself goes out, here 9. The
    // rows share one document and run in order, so the checks after the loop see the last store to
    // each member.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The whole list is compared, so an extra message fails as well as a missing one. A value
        // equal to the stored one is still sent, as the rows for the unchanged bool and the
        // repeated id show.
        EXPECT_EQ(serveAndRecord(*row.request), row.messages);
    }
    EXPECT_EQ(stored(INTEGER, Integer::ValueAttributeDefinition::ID), -3);
    // This and the two checks below cover members whose stores sent no message: they are kept in
    // the model all the same.
    EXPECT_EQ(stored(ONSET, core::OnsetEventClass::IntensityAttributeDefinition::ID), 0.5);
    EXPECT_EQ(stored(INTEGER, core::ValueEventClass::PreviewIndexAttributeDefinition::ID), 3);
    EXPECT_EQ(stored(SIGNATURE, Signature::TickRateAttributeDefinition::ID), 8);
    EXPECT_EQ(stored(INDEXED, INDEXED_VALUE), 4) << "the id, not its item's position";
    mSession.onDocumentThread([&] {
        // The last time stored has no beat time, yet the model keeps it unchanged.
        EXPECT_EQ(object<core::TimeSignatureEvent>(SIGNATURE).getTime(), 2147483648.0);
        // Follows from the last id stored, 4, which no item has.
        EXPECT_EQ(object<core::IndexedValueEvent>(INDEXED).getItemIndex(), -1);
    });
}

TEST_F(TimelineEventsEndToEndTest, WithoutANodeAStoreIsKeptAndSendsNothing)
{
    // Id 90 is not in the document and not among those given to createNodes; the event arrives by
    // an insert request and stays without a node.
    const SmartPtr<ModelObject> event = make("time_signature_event", 90);
    sendAndServe(*insertData(frontend::toJSONLine(*event)));
    // With a node the same store would send two messages, the time and the beat time, as the rows
    // for event 15 show.
    EXPECT_THAT(serveAndRecord(*doubleStoreRequest(90, core::TemporalEventClass::TimeAttributeDefinition::ID, 4.0)),
                ::testing::IsEmpty());
    EXPECT_EQ(stored(90, core::TemporalEventClass::TimeAttributeDefinition::ID), 4.0);
}

TEST_F(TimelineEventsEndToEndTest, EngineSideChangesReachTheFrontEndAndAreStoredButTheOriginalEventIsTheFrontEnds)
{
    constexpr std::int32_t ORIGINAL = core::ValueEventClass::OriginalEventRelationshipDefinition::ID;
    // The five changes are made in one go on the document thread, and the front end gets them
    // together in one composite request.
    mSession.onDocumentThread([&] {
        auto& integer = object<core::IntegerValueEvent>(INTEGER);
        // The reporting setters change the engine's own object and also tell the front end, so
        // both sides are checked below.
        integer.setValueAndReport(-8);
        object<core::BoolValueEvent>(FLAG).setValueAndReport(true);
        object<core::DecimalValueEvent>(DECIMAL).setCurvatureAndReport(0.75);
        object<core::TimeSignatureEvent>(SIGNATURE).setTimeAndReport(3.0);
        // This one goes through the relationship's definition and not through a reporting setter;
        // it ends up as a request to the front end only.
        core::ValueEventClass::OriginalEventRelationshipDefinition::in(*integer.getClassDefinition())
            .setValue(integer, &object(DECIMAL));
    });
    // Builds the text of one change inside the composite, such as "| int32_value_change_request
    // 10/4732 = -8". The pointer change passes an empty value, so its line tells the object and
    // the member but not the target.
    const auto line = [](const char* request, std::int32_t object, std::int32_t member, const char* value) {
        return "| " + std::string(request) + " " + std::to_string(object) + "/" + std::to_string(member) + value;
    };
    // Six lines are the composite's own line and its five changes. The order among them is left
    // open by the unordered match.
    EXPECT_THAT(orrery::client::testing::receiveLines(6, [&] { return mSession.receive(); }),
                ::testing::UnorderedElementsAre(
                    "composite_request",
                    line("int32_value_change_request", INTEGER,
                         core::IntegerValueEventClass::ValueAttributeDefinition::ID, " = -8"),
                    line("bool_value_change_request", FLAG, core::BoolValueEventClass::ValueAttributeDefinition::ID,
                         " = true"),
                    line("double_value_change_request", DECIMAL,
                         core::DecimalValueEventClass::CurvatureAttributeDefinition::ID, " = 0.75"),
                    line("double_value_change_request", SIGNATURE,
                         core::TemporalEventClass::TimeAttributeDefinition::ID, " = 3.0"),
                    line("set_pointer_value_to_object_change_request", INTEGER, ORIGINAL, "")));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::IntegerValueEvent>(INTEGER).getValue(), -8);
        EXPECT_TRUE(object<core::BoolValueEvent>(FLAG).getValue());
        EXPECT_EQ(object<core::DecimalValueEvent>(DECIMAL).getCurvature(), 0.75);
        EXPECT_EQ(object<core::TimeSignatureEvent>(SIGNATURE).getTime(), 3.0);
        // Unlike the four values above, the pointer stays unset on the engine's side after the
        // request has gone out.
        EXPECT_EQ(object<core::IntegerValueEvent>(INTEGER).getOriginalEvent(), nullptr) << "the front end decides";
    });
}

} // namespace
} // namespace kst::model_test
