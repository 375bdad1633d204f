// Value types, indexed value items and values between the scripted front end and a client over real TCP: which
// edits of a decimal (or tempo) value type reach the node of the value atom that owns it, what the items list of
// an indexed value type does with its edits, which data the value types and values read from, the edits refused,
// and the engine's own reports as the front end receives them.
#include "engine/model/core/BooleanValueType.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DecimalValueType.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/IntegerValue.h"
#include "engine/model/core/IntegerValueType.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/StringValue.h"
#include "engine/model/core/StringValueType.h"
#include "engine/model/core/TempoValueType.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/NodeFamilySession.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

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

// Requests and assertions name objects by these numbers, so each must be unique in the document.
// The objects that tests add take numbers outside the set, such as 33 to 36 for items, 50 to 72
// for types and values, and 50000 upwards for the long list. Keep those ranges free when adding a
// fixture object here.
enum : std::int32_t {
    // Decimal value atoms with a node: one owns a decimal value type, one a tempo value type.
    DECIMAL_ATOM = 10,
    TEMPO_ATOM = 11,
    // A decimal value atom that never gets a node.
    NODELESS_ATOM = 12,
    DECIMAL_TYPE = 20,
    TEMPO_TYPE = 21,
    NODELESS_TYPE = 22,
    // A decimal value type that the holder owns.
    LOOSE_TYPE = 23,
    INDEXED_TYPE = 30,
    FIRST_ITEM = 31,
    SECOND_ITEM = 32,
    INTEGER_TYPE = 40,
    STRING_TYPE = 41,
    INTEGER_VALUE = 42,
    STRING_VALUE = 43,
};

/// A decimal value type of className ("decimal_value_type" or "tempo_value_type") with every member that has no
/// default given a value.
SmartPtr<core::DecimalValueType> newDecimalType(const char* className, std::int32_t id)
{
    // One helper serves both classes because a tempo value type is handled as a DecimalValueType
    // throughout. Only className decides which one is built.
    const auto type = newBareCoreObject<core::DecimalValueType>(schemaModel(), className, id);
    // These starting values matter to the tests. The edits in the first test use other numbers,
    // such as -2 for min and 4 for max, so a stored edit can be told from an untouched member, and
    // the refused domain edits are checked against LINEAR still being in place.
    type->setMin(0.0);
    type->setMax(1.0);
    type->setDefaultValue(0.5);
    type->setDomain(&core::NumericDomain::LINEAR);
    type->setEngineDomain(&core::NumericDomain::LINEAR);
    type->setUnit(&core::NumericUnit::NONE);
    return type;
}

// The two ids are separate things: id is the object id that requests and lookups use, while itemId
// is the item's own id attribute, read back through getId(). FIRST_ITEM, for example, is object 31
// with item id 100.
SmartPtr<ModelObject> newItem(std::int32_t id, std::int32_t itemId)
{
    const auto item = newBareCoreObject(schemaModel(), "indexed_value_item", id);
    setAsRead<core::IndexedValueItemClass::IdAttributeDefinition>(*item, itemId);
    return item;
}

// The range 0 to 10 holds the integer values the tests store in the document: 7 at the start, then
// 8 or 9. The maximum of 10 is also read back later to show that the type outlives a value that
// refers to it.
SmartPtr<ModelObject> newIntegerType(std::int32_t id)
{
    const auto type = newBareCoreObject(schemaModel(), "integer_value_type", id);
    setAsRead<core::IntegerValueTypeClass::MinAttributeDefinition>(*type, 0);
    setAsRead<core::IntegerValueTypeClass::MaxAttributeDefinition>(*type, 10);
    return type;
}

/// A value of className whose "value_type" is type and "value" is value, as the reader sets them.
template <typename ValueDefinition, typename Value>
SmartPtr<ModelObject> newValue(const char* className, std::int32_t id, ModelObject& type, Value value)
{
    // The relationship is declared on the value class but looked up through the new object's own
    // class definition, so the same lines work for integer and string values. It is filled
    // directly through its definition because value_type cannot be set by a request, as a later
    // test shows.
    const auto object = newBareCoreObject(schemaModel(), className, id);
    core::ValueClass::ValueTypeRelationshipDefinition::in(*object->getClassDefinition()).replaceValue(*object, &type);
    setAsRead<ValueDefinition>(*object, value);
    return object;
}

// Builds the document that each test starts from. The holder's class comes from the test module,
// which is registered in the given model, while the value types and values are created from
// schemaModel().
SmartPtr<FamilyHolder> newValueTypesDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // The insert index is the current count, so each call appends and the order of the add calls
    // below is the order of the holder's list.
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };
    const struct {
        std::int32_t atom;
        std::int32_t type;
        const char* typeClass;
    } atoms[] = {{DECIMAL_ATOM, DECIMAL_TYPE, "decimal_value_type"},
                 {TEMPO_ATOM, TEMPO_TYPE, "tempo_value_type"},
                 {NODELESS_ATOM, NODELESS_TYPE, "decimal_value_type"}};
    // The first two atoms differ only in the class of their type, and the third differs from the
    // first only in ids. A difference between the first and third in the node messages can
    // therefore come only from whether the owning atom has a node.
    for (const auto& owned : atoms) {
        const auto atom = newCoreObject<core::DecimalValueAtom>(schemaModel(), "decimal_value_atom", owned.atom);
        // Makes the atom, not the holder, the owner of the type. The smart pointer returned by
        // newDecimalType is a temporary that lasts until the end of this statement, so the atom
        // has to take its reference within it.
        core::ValueAtomClass::ValueTypeRelationshipDefinition::in(*atom->getClassDefinition())
            .replaceValue(*atom, newDecimalType(owned.typeClass, owned.type).get());
        add(*atom);
    }
    add(*newDecimalType("decimal_value_type", LOOSE_TYPE));
    const auto indexed = newBareCoreObject<core::IndexedValueType>(schemaModel(), "indexed_value_type", INDEXED_TYPE);
    // Item ids 100 and 200 leave the next test to append 300, so that the expected order reads as
    // 100, 200, 300.
    indexed->insertIntoItems(newItem(FIRST_ITEM, 100).get(), 0);
    indexed->insertIntoItems(newItem(SECOND_ITEM, 200).get(), 1);
    add(*indexed);
    // The types come before the values that refer to them; the holder owns them.
    const auto integerType = newIntegerType(INTEGER_TYPE);
    add(*integerType);
    const auto stringType = newBareCoreObject(schemaModel(), "string_value_type", STRING_TYPE);
    add(*stringType);
    add(*newValue<core::IntegerValueClass::ValueAttributeDefinition>("integer_value", INTEGER_VALUE, *integerType, 7));
    add(*newValue<core::StringValueClass::ValueAttributeDefinition>("string_value", STRING_VALUE, *stringType,
                                                                     String("seven")));
    return holder;
}

// Asks for an object that the document already holds, named by its id, to be put into a list. The
// insertData helper in the items test differs in that it carries a whole new object as JSON.
SmartPtr<ModelObject> insertItem(std::int32_t listOwner, std::int32_t index, std::int32_t item)
{
    return RecordBuilder("insert_item_with_id_change_request")
        .set("object_id", listOwner)
        .set("relationship_id", core::IndexedValueTypeClass::ItemsRelationshipDefinition::ID)
        .set("insert_index", index)
        .set("object_id_to_insert", item)
        .build();
}

// Hands the base fixture the function that builds the document and the id of its holder, then
// gives nodes to two of the three atoms. NODELESS_ATOM must stay out of the makeNodes call, since
// the first test expects edits of its type to send nothing.
class ValueTypesTest : public NodeFamilySessionTest {
protected:
    ValueTypesTest() : NodeFamilySessionTest(&newValueTypesDocument, HOLDER_ID) {}

    void SetUp() override
    {
        NodeFamilySessionTest::SetUp();
        makeNodes({DECIMAL_ATOM, TEMPO_ATOM});
    }
};

// Runs every row against four types: two whose atom has a node, one whose atom has none and one
// that belongs to the holder. All four must store the edits alike, and only the first two may send
// messages. With 11 rows sent twice to each type, that makes 88 edits.
TEST_F(ValueTypesTest, EveryEditOfADecimalTypesNodeMembersReachesItsOwnersNodeOnlyWhenTheOwnerHasOne)
{
    using Type = core::DecimalValueTypeClass;
    // Picks the kind of change request for a row, because numbers, enumerations and flags each
    // travel in a request class of their own.
    enum class Field { NUMBER, ENUMERATION, FLAG };
    const struct {
        const char* name;
        std::int32_t member;
        Field field;
        double value;   // a flag's is 0 or 1
        const char* message;   // null: none
    } rows[] = {
        {"min", Type::MinAttributeDefinition::ID, Field::NUMBER, -2.0, "3 -2.000000"},
        {"max", Type::MaxAttributeDefinition::ID, Field::NUMBER, 4.0, "4 4.000000"},
        {"default", Type::DefaultValueAttributeDefinition::ID, Field::NUMBER, 1.5, "9 1.500000"},
        {"domain log", Type::DomainAttributeDefinition::ID, Field::ENUMERATION, 7, "5 7"},
        {"domain log10", Type::DomainAttributeDefinition::ID, Field::ENUMERATION, 3, "5 3"},
        {"engine domain", Type::EngineDomainAttributeDefinition::ID, Field::ENUMERATION, 1, "6 1"},
        {"origin", Type::ValueOriginAttributeDefinition::ID, Field::ENUMERATION, 2, "7 2"},
        {"smoothing", Type::ParameterSmoothingAttributeDefinition::ID, Field::FLAG, 0, "8 false"},
        {"pixel step", Type::PixelStepSizeAttributeDefinition::ID, Field::NUMBER, 0.25, nullptr},
        {"unit", Type::UnitAttributeDefinition::ID, Field::ENUMERATION, 7, nullptr},
        // Last, so that the NaN it leaves is stored over again.
        {"default NaN", Type::DefaultValueAttributeDefinition::ID, Field::NUMBER,
         std::numeric_limits<double>::quiet_NaN(), "9 nan"},
    };
    // Turns a row into its request. The double in the row is cast to an integer id for an
    // enumeration and compared with 0 for a flag, so the smoothing row's 0 becomes false. The flag
    // case breaks out to the return after the switch, which leaves the lambda with a return on
    // every path.
    const auto edit = [](const auto& row, std::int32_t id) {
        switch (row.field) {
        case Field::NUMBER:
            return change("double_value_change_request", id, row.member, "value", row.value);
        case Field::ENUMERATION:
            return change("enum_value_change_request", id, row.member, "enum_value_id",
                          static_cast<std::int32_t>(row.value));
        case Field::FLAG:
            break;
        }
        return change("bool_value_change_request", id, row.member, "value", row.value != 0);
    };
    const struct {
        const char* name;
        std::int32_t type;
        bool sends;
    } types[] = {{"owned by an atom with a node", DECIMAL_TYPE, true},
                 {"tempo owned by an atom with a node", TEMPO_TYPE, true},
                 {"owned by an atom without a node", NODELESS_TYPE, false},
                 {"owned by the document's holder", LOOSE_TYPE, false}};
    for (const auto& type : types) {
        SCOPED_TRACE(type.name);
        for (const auto& row : rows) {
            // The two traces together name the type and the row in a failure, which the line
            // number alone could not do inside nested loops.
            SCOPED_TRACE(row.name);
            // The same value twice: stored once, sent both times.
            const SmartPtr<ModelObject> record = edit(row, type.type);
            sendAndServe(*record);
            sendAndServe(*record);
            // A row without a message and a type without a node both expect an empty list, so a
            // stray message fails the test as surely as a missing one. Taking the messages after
            // each row keeps one row's output out of the next row's comparison.
            const std::vector<std::string> expected = type.sends && row.message
                                                          ? std::vector<std::string>{row.message, row.message}
                                                          : std::vector<std::string>{};
            EXPECT_EQ(takeMessages(), expected);
        }
        // The edits must be stored for all four types, including the two that send nothing, so
        // these checks do not depend on type.sends.
        mSession.onDocumentThread([&] {
            const auto& stored = object<core::DecimalValueType>(type.type);
            EXPECT_EQ(stored.getMin(), -2.0);
            EXPECT_EQ(stored.getMax(), 4.0);
            // NaN compares unequal to everything, itself included, so an equality check could not
            // pass here. For the same reason a plain comparison of old and new value would see the
            // repeated NaN as a change.
            EXPECT_TRUE(std::isnan(stored.getDefaultValue()));
            EXPECT_EQ(stored.getDomain(), &core::NumericDomain::LOG10);
            EXPECT_EQ(stored.getEngineDomain(), &core::NumericDomain::DECIBEL);
            EXPECT_EQ(stored.getValueOrigin(), &core::ValueOriginMode::CENTER);
            EXPECT_FALSE(stored.getParameterSmoothing());
            EXPECT_EQ(stored.getPixelStepSize(), 0.25);
            EXPECT_EQ(stored.getUnit(), &core::NumericUnit::BPM);
        });
    }
}

// Starts from two items, appends a third, tries five edits that must be refused, and then empties
// the list twice. The listener's log at the end must hold only the two edits that changed the
// list.
TEST_F(ValueTypesTest, TheItemsListTakesEditsWithinItsBoundsAndTellsItsListenersOfEachThatChangesIt)
{
    // The item is written out as JSON and read back by the receiving side, so the object that ends
    // up in the list is a new one with the same object id, not the one built here.
    const auto insertData = [](std::int32_t index, ModelObject& item) {
        return RecordBuilder("insert_item_from_JSON_data_change_request")
            .set("object_id", INDEXED_TYPE)
            .set("relationship_id", core::IndexedValueTypeClass::ItemsRelationshipDefinition::ID)
            .set("insert_index", index)
            .set("object_data", String(frontend::toJSONLine(item).c_str()))
            .build();
    };
    const auto removeAt = [](std::int32_t index) {
        return RecordBuilder("remove_item_change_request")
            .set("object_id", INDEXED_TYPE)
            .set("relationship_id", core::IndexedValueTypeClass::ItemsRelationshipDefinition::ID)
            .set("index_to_remove", index)
            .build();
    };
    const SmartPtr<ModelObject> removeAll = RecordBuilder("remove_all_items_change_request")
                                                .set("object_id", INDEXED_TYPE)
                                                .set("relationship_id",
                                                     core::IndexedValueTypeClass::ItemsRelationshipDefinition::ID)
                                                .build();
    // The listener goes on before the first edit, so the log covers everything this test does to
    // the list.
    mSession.onDocumentThread([&] { object(INDEXED_TYPE).addModelChangeListener(&mLog); });
    // Index 2 equals the count of the two items in the document, which makes it the last position
    // allowed and appends the item.
    sendAndServe(*insertData(2, *newItem(33, 300)));

    // The list now holds three items, and the reports quote bounds based on that. An insert may
    // use 0 to 3, where 3 appends, but a removal only 0 to 2, so index 3 is valid for one and
    // refused for the other. The two cases with a wrong class use index 0, which is in range, so
    // that only the class can be the reason for refusal.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"insert beyond the count", insertData(4, *newItem(34, 400)), "The insert index 4 lies outside 0 to 3"},
        {"insert before the start", insertData(-1, *newItem(35, 500)), "The insert index -1 lies outside 0 to 3"},
        {"insert of another class", insertData(0, *newBareCoreObject(schemaModel(), "string_value_type", 36)),
         "is not of the class that items holds"},
        {"insert of a value type held elsewhere", insertItem(INDEXED_TYPE, 0, LOOSE_TYPE),
         "is not of the class that items holds"},
        {"remove at the count", removeAt(3), "The index 3 to remove lies outside a list of 3 items"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });

    SmartPtr<ModelObject> first;
    mSession.onDocumentThread([&] {
        auto& type = object<core::IndexedValueType>(INDEXED_TYPE);
        ASSERT_EQ(type.getItemsCount(), 3u);
        std::vector<std::int32_t> ids;
        for (std::size_t index = 0; index < type.getItemsCount(); ++index) {
            ids.push_back(dynamic_cast<core::IndexedValueItem&>(*type.getItemsItem(index)).getId());
            EXPECT_EQ(type.getItemsItem(index)->getOwner(), &type);
        }
        EXPECT_EQ(ids, (std::vector<std::int32_t>{100, 200, 300}));
        EXPECT_EQ(type.indexOfItems(&object(LOOSE_TYPE)), 3u) << "an absent item is at the count";
        // Item 34 was sent as data with an index out of range. A refused insert must not leave the
        // object it carried registered under its id.
        EXPECT_EQ(mSession.client->getObjectById(34), nullptr);
        // Holds on to an item beyond its removal, so that its owner can still be examined once the
        // list is empty.
        first = type.getItemsItem(0);
    });
    sendAndServe(*removeAll);
    // The second removal finds the list already empty. It is accepted but changes nothing, so the
    // listener must not hear of it.
    sendAndServe(*removeAll);
    mSession.onDocumentThread([&] {
        // Two lines stand for all that was sent: the accepted insert and the first removal. The
        // five refused edits and the second removal leave no trace.
        EXPECT_EQ(mLog.lines, (std::vector<std::string>{"added #33", "emptied"}));
        EXPECT_EQ(object<core::IndexedValueType>(INDEXED_TYPE).getItemsCount(), 0u);
        EXPECT_EQ(first->getOwner(), nullptr);
        // The listener is taken off and the last item released inside this call, so both happen on
        // the document's thread and not on the test's own thread when the test ends.
        object(INDEXED_TYPE).removeModelChangeListener(&mLog);
        first = nullptr;
    });
}

// Compares the list in two ways: item by item through getId(), and as a whole by writing the
// object that was read back to bytes and matching them with the bytes sent.
TEST_F(ValueTypesTest, ALongItemsListReadsAndWritesBackInItsOrder)
{
    constexpr std::int32_t ITEMS = 10000;
    // Above the ids of the objects the fixture's atoms hold.
    constexpr std::int32_t TYPE_ID = 50000;
    const auto type = newBareCoreObject<core::IndexedValueType>(schemaModel(), "indexed_value_type", TYPE_ID);
    // 7919 shares no factor with 10000, so the item ids run through 0 to 9999 once each in
    // scattered order: 0, 7919, 5838, 3757 and so on. The largest product, 9999 * 7919, is about
    // 79 million and fits in 32 bits. The object ids run in order from 50001 to 60000.
    for (std::int32_t index = 0; index < ITEMS; ++index) {
        // Item ids that do not follow the positions, so that a reordering shows.
        type->insertIntoItems(newItem(TYPE_ID + 1 + index, (index * 7919) % ITEMS).get(), type->getItemsCount());
    }
    const std::vector<std::uint8_t> sent = frontend::toCompactBinary(*type);
    sendAndServe(*RecordBuilder("insert_item_from_data_change_request")
                      .set("object_id", HOLDER_ID)
                      .set("relationship_id", FamilyHolderClass::ObjectsRelationshipDefinition::ID)
                      .set("insert_index", 0)
                      .set("object_data", sent)
                      .build());
    mSession.onDocumentThread([&] {
        auto& read = object<core::IndexedValueType>(TYPE_ID);
        // The count is asserted first, so that the loop below cannot ask for an item past the end.
        ASSERT_EQ(read.getItemsCount(), static_cast<std::size_t>(ITEMS));
        for (std::int32_t index = 0; index < ITEMS; ++index) {
            // An assertion, not an expectation, so that a shifted list stops at its first wrong
            // position instead of reporting thousands of them.
            ASSERT_EQ(dynamic_cast<core::IndexedValueItem&>(*read.getItemsItem(index)).getId(),
                      (index * 7919) % ITEMS)
                << index;
        }
        // Equal bytes cover what the loop does not look at, such as the object ids of the items.
        EXPECT_EQ(frontend::toCompactBinary(read), sent);
    });
}

// Sends types and values as data with one member left out, null or of the wrong class. Each of
// those must be refused with its own report, while a type that lacks only a member with a default
// must be read.
TEST_F(ValueTypesTest, TypesAndValuesReadOnlyWithTheirRequiredMembersAndTheRightKindOfType)
{
    // className is the class that declares the member, which need not be the class of the object
    // sent. A tempo value type without its domain is reported against decimal_value_type, and an
    // integer value without its type against value.
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    const auto decimal = [](std::int32_t id) { return newDecimalType("decimal_value_type", id); };
    // Uses two object ids, id for the value and id + 1 for its type, which is why the cases below
    // that build values go up in steps of two: 54, 56, 58, 60 and 62.
    const auto integerValue = [](std::int32_t id) {
        return newValue<core::IntegerValueClass::ValueAttributeDefinition>("integer_value", id,
                                                                           *newIntegerType(id + 1), 3);
    };
    const auto stringValue = [](std::int32_t id) {
        return newValue<core::StringValueClass::ValueAttributeDefinition>(
            "string_value", id, *newBareCoreObject(schemaModel(), "string_value_type", id + 1), String("three"));
    };
    // Members are named by their JSON keys, number included, and the same name can have different
    // keys: value is value(194) in an integer value and value(271) in a string value. In the last
    // case the integer type 63 nested in value 62 is swapped for a decimal type with the same id,
    // so only its class is wrong.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"decimal domain", mFamily.insertData(withoutMember(*decimal(50), "domain(294)")),
         missing("domain", "decimal_value_type")},
        {"decimal engine domain", mFamily.insertData(withoutMember(*decimal(51), "engine_domain(295)")),
         missing("engine_domain", "decimal_value_type")},
        {"decimal unit", mFamily.insertData(withoutMember(*decimal(52), "unit(296)")),
         missing("unit", "decimal_value_type")},
        {"tempo domain", mFamily.insertData(withoutMember(*newDecimalType("tempo_value_type", 53), "domain(294)")),
         missing("domain", "decimal_value_type")},
        {"integer value's type", mFamily.insertData(withoutMember(*integerValue(54), "value_type(619)")),
         missing("value_type", "value")},
        {"integer value's type null",
         mFamily.insertData(withMember(frontend::toJSONLine(*integerValue(56)), "value_type(619)", "null")),
         "Null value is not allowed for relationship value_type"},
        {"integer value", mFamily.insertData(withoutMember(*integerValue(58), "value(194)")),
         missing("value", "integer_value")},
        {"string value", mFamily.insertData(withoutMember(*stringValue(60), "value(271)")),
         missing("value", "string_value")},
        {"integer value with a decimal type",
         mFamily.insertData(withMember(frontend::toJSONLine(*integerValue(62)), "value_type(619)",
                                       frontend::toJSONLine(*decimal(63)))),
         "Expected an object of type kestrel_core.integer_value_type but found an object of type "
         "kestrel_core.decimal_value_type"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // These three leave out a member that has a default, so they must be accepted, and the checks
    // below find the default in place of the missing member.
    sendAndServe(*mFamily.insertData(withoutMember(*newIntegerType(70), "value_origin(4723)")));
    sendAndServe(*mFamily.insertData(withoutMember(*decimal(71), "value_origin(3014)")));
    sendAndServe(*mFamily.insertData(
        withoutMember(*newBareCoreObject(schemaModel(), "boolean_value_type", 72), "icon_name(4755)")));
    mSession.onDocumentThread([&] {
        // The range takes in the nested types as well as the objects sent: 55, 57, 59, 61 and 63
        // belong to the types inside the values. Nothing read before the failure may stay
        // registered.
        for (std::int32_t id = 50; id <= 63; ++id) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
        EXPECT_EQ(object<core::IntegerValueType>(70).getValueOrigin(), &core::ValueOriginMode::MIN);
        EXPECT_EQ(object<core::DecimalValueType>(71).getValueOrigin(), &core::ValueOriginMode::MIN);
        EXPECT_EQ(object<core::BooleanValueType>(72).getIconName(), String(""));
    });
}

TEST_F(ValueTypesTest, AValuesTypeCannotBeReplacedNorADomainBeOutsideItsEnumeration)
{
    // The first request names the type that the integer value already has. It is refused all the
    // same, so the refusal comes from the relationship and not from the object offered. The two
    // domain cases use ids on either side of the enumeration, 9 and -1.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"value type", change("set_pointer_value_to_object_change_request", INTEGER_VALUE,
                              core::ValueClass::ValueTypeRelationshipDefinition::ID, "to_object_id", INTEGER_TYPE),
         "value_type is not settable"},
        {"value type null", RecordBuilder("set_pointer_value_to_null_change_request")
                                .set("object_id", STRING_VALUE)
                                .set("property_id", core::ValueClass::ValueTypeRelationshipDefinition::ID)
                                .build(),
         "value_type is not settable"},
        {"domain", change("enum_value_change_request", DECIMAL_TYPE,
                          core::DecimalValueTypeClass::DomainAttributeDefinition::ID, "enum_value_id", 9),
         "The enumeration numeric_domain has no value with id 9"},
        {"engine domain", change("enum_value_change_request", TEMPO_TYPE,
                                 core::DecimalValueTypeClass::EngineDomainAttributeDefinition::ID, "enum_value_id",
                                 -1),
         "The enumeration numeric_domain has no value with id -1"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // Both edited types belong to atoms with nodes, where an accepted domain edit would send a
    // message. An empty list shows that the refusal comes before anything goes to the node.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{});
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::IntegerValue>(INTEGER_VALUE).getValueType(), &object(INTEGER_TYPE));
        EXPECT_EQ(object<core::StringValue>(STRING_VALUE).getValueType(), &object(STRING_TYPE));
        EXPECT_EQ(object<core::DecimalValueType>(DECIMAL_TYPE).getDomain(), &core::NumericDomain::LINEAR);
        EXPECT_EQ(object<core::DecimalValueType>(TEMPO_TYPE).getEngineDomain(), &core::NumericDomain::LINEAR);
    });
}

TEST_F(ValueTypesTest, AValueKeepsAnUnchangedTextAndLeavesItsTypeWithItsOwnerWhenItGoes)
{
    const auto text = [](const char* value) {
        return change("string_value_change_request", STRING_VALUE,
                      core::StringValueClass::ValueAttributeDefinition::ID, "value", String(value));
    };
    // Only the address of the characters is kept, and it is only compared, never read through, so
    // it does no harm that the text is later replaced.
    const char32_t* stored = nullptr;
    mSession.onDocumentThread([&] { stored = object<core::StringValue>(STRING_VALUE).getValue().data(); });
    // The text arrives over the connection as a separate string with equal contents. Storing it
    // would bring in another buffer, so an unchanged address shows that the store was skipped.
    sendAndServe(*text("seven"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::StringValue>(STRING_VALUE).getValue().data(), stored) << "the same text object";
    });
    sendAndServe(*text("eight"));
    sendAndServe(*change("int32_value_change_request", INTEGER_VALUE,
                         core::IntegerValueClass::ValueAttributeDefinition::ID, "value", 8));
    // The deletion names a position, not an object, so the index is looked up in the replica. That
    // keeps the test independent of how many objects the fixture adds before the value.
    std::size_t valueIndex = 0;
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::StringValue>(STRING_VALUE).getValue(), String("eight"));
        EXPECT_EQ(object<core::IntegerValue>(INTEGER_VALUE).getValue(), 8);
        valueIndex = mFamily.replica().indexOfObjects(&object(INTEGER_VALUE));
    });
    sendAndServe(*deletion(HOLDER_ID, FamilyHolderClass::ObjectsRelationshipDefinition::ID, valueIndex));
    // The value refers to its type but does not own it. Deleting the value must remove object 42
    // and leave object 40 in the holder's list with its members intact, such as the maximum of 10
    // it was built with.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mSession.client->getObjectById(INTEGER_VALUE), nullptr);
        ModelObject* type = mSession.client->getObjectById(INTEGER_TYPE);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->getOwner(), &mFamily.replica());
        EXPECT_EQ(dynamic_cast<core::IntegerValueType&>(*type).getMax(), 10);
    });
}

TEST_F(ValueTypesTest, TheEnginesOwnStoresReachTheFrontEndAsChangesAndSendNothingToANode)
{
    // The new values differ from those the document starts with, 7 and "seven", so each store is a
    // real change. All three are made in one call on the document's thread, and the front end gets
    // them as parts of a single composite request.
    mSession.onDocumentThread([&] {
        object<core::DecimalValueType>(DECIMAL_TYPE).setParameterSmoothingAndReport(false);
        object<core::IntegerValue>(INTEGER_VALUE).setValueAndReport(9);
        object<core::StringValue>(STRING_VALUE).setValueAndReport(String("nine"));
    });
    const std::vector<std::string> lines =
        orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); });
    // Hides the request builder of the same name for the rest of this test. It matches only the
    // start of a line: the request class, the object id and the member id. The values are left to
    // the checks on the engine's side at the end.
    const auto change = [](const char* className, std::int32_t objectId, std::int32_t memberId) {
        return ::testing::StartsWith("| " + std::string(className) + " " + std::to_string(objectId) + "/" +
                                     std::to_string(memberId));
    };
    // The matcher also fixes the order: the parts must come in the order in which the stores were
    // made.
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           "composite_request",
                           change("bool_value_change_request", DECIMAL_TYPE,
                                  core::DecimalValueTypeClass::ParameterSmoothingAttributeDefinition::ID),
                           change("int32_value_change_request", INTEGER_VALUE,
                                  core::IntegerValueClass::ValueAttributeDefinition::ID),
                           change("string_value_change_request", STRING_VALUE,
                                  core::StringValueClass::ValueAttributeDefinition::ID)));
    // The first test shows that a front end's edit of this same smoothing member sends "8 false"
    // to the node. A store made by the engine itself must not do so, although the owning atom has
    // a node.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{});
    mSession.onDocumentThread([&] {
        EXPECT_FALSE(object<core::DecimalValueType>(DECIMAL_TYPE).getParameterSmoothing());
        EXPECT_EQ(object<core::IntegerValue>(INTEGER_VALUE).getValue(), 9);
        EXPECT_EQ(object<core::StringValue>(STRING_VALUE).getValue(), String("nine"));
    });
}

} // namespace
} // namespace kst::model_test
