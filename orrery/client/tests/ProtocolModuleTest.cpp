/*
 * Pins down the protocol module's classes, member numbers, relationships and storage against
 * tables written out by hand, so a change to any of the listed values shows up as a failed row.
 * Most tests look classes up by name in the one shared protocol model and compare their
 * definitions with a table. Others create records through the class definitions or the typed
 * facades and check their starting values, reference counts, narrowing, memory pools and list
 * announcements. Since the model is shared by the whole process, the tests change only records of
 * their own and put back the pools they install.
 */
#include "orrery/client/OrreryProtocolModule.h"

#include "orrery/client/BoolProtocolValue.h"
#include "orrery/client/ByteProtocolValue.h"
#include "orrery/client/CompositeRequest.h"
#include "orrery/client/DoubleProtocolValue.h"
#include "orrery/client/DoubleValueChangeRequest.h"
#include "orrery/client/ErrorValue.h"
#include "orrery/client/Int16ProtocolValue.h"
#include "orrery/client/Int32ProtocolValue.h"
#include "orrery/client/InvokeOperationRequest.h"
#include "orrery/client/ListProtocolValue.h"
#include "orrery/client/LoginRequest.h"
#include "orrery/client/LoginSucceededResponse.h"
#include "orrery/client/NullProtocolValue.h"
#include "orrery/client/ProtocolModel.h"
#include "orrery/client/SetPointerValueFromDataChangeRequest.h"
#include "orrery/client/SetPointerValueFromJSONDataChangeRequest.h"
#include "orrery/client/StringProtocolValue.h"
#include "orrery/client/SyncDoubleValueChangeRequest.h"
#include "orrery/client/SyncInvokeOperationRequest.h"
#include "orrery/client/UUIDProtocolValue.h"
#include "orrery/client/UserAddedEvent.h"
#include "orrery/client/VoidProtocolValue.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/RelationshipStrength.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orrery::protocol {
namespace {

using orrery::core::ClassDefinition;

// One expected class. The names are plain in the first column but qualified with their module in
// the superClass column, because a superclass may come from core.
struct ClassRow {
    const char* name;
    std::int32_t id;
    const char* superClass;
    bool abstract;
};

// The module's classes as the protocol defines them, in registration order.
constexpr ClassRow CLASS_TABLE[] = {
    {"bool_protocol_value", 24, "orrery_protocol.protocol_value", false},
    {"login_response", 120, "core.object", true},
    {"sync_set_pointer_value_to_null_change_request", 85, "orrery_protocol.set_pointer_value_to_null_change_request", false},
    {"int64_array_protocol_value", 68, "orrery_protocol.protocol_value", false},
    {"remove_all_items_change_request", 109, "orrery_protocol.one_to_many_relationship_change_request", false},
    {"insert_item_from_data_change_request", 50, "orrery_protocol.insert_item_change_request", false},
    {"login_request", 79, "core.object", false},
    {"double_protocol_value", 76, "orrery_protocol.protocol_value", false},
    {"set_pointer_value_to_object_change_request", 87, "orrery_protocol.set_pointer_value_change_request", false},
    {"sync_int32_array_value_change_request", 94, "orrery_protocol.int32_array_value_change_request", false},
    {"int16_protocol_value", 96, "orrery_protocol.protocol_value", false},
    {"float_array_protocol_value", 33, "orrery_protocol.protocol_value", false},
    {"error_value", 23, "orrery_protocol.client_side_request", false},
    {"sync_float_array_value_change_request", 98, "orrery_protocol.float_array_value_change_request", false},
    {"byte_protocol_value", 41, "orrery_protocol.protocol_value", false},
    {"composite_request", 95, "orrery_protocol.request", false},
    {"float_protocol_value", 40, "orrery_protocol.protocol_value", false},
    {"sync_float_value_change_request", 42, "orrery_protocol.float_value_change_request", false},
    {"server_side_request", 103, "orrery_protocol.request", true},
    {"sync_double_value_change_request", 54, "orrery_protocol.double_value_change_request", false},
    {"int32_value_change_request", 73, "orrery_protocol.attribute_value_change_request", false},
    {"sync_int16_array_value_change_request", 78, "orrery_protocol.int16_array_value_change_request", false},
    {"bool_array_protocol_value", 17, "orrery_protocol.protocol_value", false},
    {"attribute_value_change_request", 63, "orrery_protocol.property_value_change_request", true},
    {"string_protocol_value", 44, "orrery_protocol.protocol_value", false},
    {"sync_byte_array_value_change_request", 93, "orrery_protocol.byte_array_value_change_request", false},
    {"sync_bool_value_change_request", 34, "orrery_protocol.bool_value_change_request", false},
    {"int64_array_value_change_request", 47, "orrery_protocol.attribute_value_change_request", false},
    {"byte_array_value_change_request", 55, "orrery_protocol.attribute_value_change_request", false},
    {"enum_value_protocol_value", 21, "orrery_protocol.protocol_value", false},
    {"int16_array_value_change_request", 61, "orrery_protocol.attribute_value_change_request", false},
    {"sync_set_pointer_value_to_object_change_request", 59, "orrery_protocol.set_pointer_value_to_object_change_request", false},
    {"sync_string_array_value_change_request", 89, "orrery_protocol.string_array_value_change_request", false},
    {"enum_value_change_request", 64, "orrery_protocol.attribute_value_change_request", false},
    {"int16_array_protocol_value", 91, "orrery_protocol.protocol_value", false},
    {"double_value_change_request", 82, "orrery_protocol.attribute_value_change_request", false},
    {"one_to_many_relationship_change_request", 100, "orrery_protocol.object_change_request", true},
    {"double_array_value_change_request", 58, "orrery_protocol.attribute_value_change_request", false},
    {"object_protocol_value", 36, "orrery_protocol.protocol_value", false},
    {"login_succeeded_response", 26, "orrery_protocol.login_response", false},
    {"invoke_operation_request", 39, "orrery_protocol.object_change_request", false},
    {"int32_array_value_change_request", 57, "orrery_protocol.attribute_value_change_request", false},
    {"set_pointer_value_to_null_change_request", 51, "orrery_protocol.set_pointer_value_change_request", false},
    {"property_value_change_request", 77, "orrery_protocol.object_change_request", true},
    {"sync_int64_value_change_request", 37, "orrery_protocol.int64_value_change_request", false},
    {"pointer_protocol_value", 81, "orrery_protocol.protocol_value", false},
    {"sync_UUID_value_change_request", 107, "orrery_protocol.UUID_value_change_request", false},
    {"byte_array_protocol_value", 72, "orrery_protocol.protocol_value", false},
    {"float_value_change_request", 92, "orrery_protocol.attribute_value_change_request", false},
    {"UUID_protocol_value", 32, "orrery_protocol.protocol_value", false},
    {"float_array_value_change_request", 49, "orrery_protocol.attribute_value_change_request", false},
    {"int32_protocol_value", 88, "orrery_protocol.protocol_value", false},
    {"insert_item_from_JSON_data_change_request", 84, "orrery_protocol.insert_item_change_request", false},
    {"sync_invoke_operation_request", 90, "orrery_protocol.invoke_operation_request", false},
    {"double_array_protocol_value", 31, "orrery_protocol.protocol_value", false},
    {"user_info", 16, "core.object", false},
    {"object_change_request", 101, "orrery_protocol.request", true},
    {"user_added_event", 75, "orrery_protocol.client_side_request", false},
    {"null_protocol_value", 19, "orrery_protocol.protocol_value", false},
    {"list_protocol_value", 52, "orrery_protocol.protocol_value", false},
    {"bool_array_value_change_request", 69, "orrery_protocol.attribute_value_change_request", false},
    {"client_side_request", 102, "orrery_protocol.request", true},
    {"delete_item_change_request", 118, "orrery_protocol.remove_item_change_request", false},
    {"string_array_protocol_value", 97, "orrery_protocol.protocol_value", false},
    {"sync_int64_array_value_change_request", 56, "orrery_protocol.int64_array_value_change_request", false},
    {"insert_item_change_request", 86, "orrery_protocol.one_to_many_relationship_change_request", true},
    {"string_array_value_change_request", 70, "orrery_protocol.attribute_value_change_request", false},
    {"request", 28, "core.object", true},
    {"string_value_change_request", 22, "orrery_protocol.attribute_value_change_request", false},
    {"set_pointer_value_change_request", 83, "orrery_protocol.property_value_change_request", true},
    {"sync_string_value_change_request", 27, "orrery_protocol.string_value_change_request", false},
    {"sync_bool_array_value_change_request", 67, "orrery_protocol.bool_array_value_change_request", false},
    {"void_protocol_value", 30, "orrery_protocol.protocol_value", false},
    {"sync_int32_value_change_request", 18, "orrery_protocol.int32_value_change_request", false},
    {"UUID_value_change_request", 108, "orrery_protocol.attribute_value_change_request", false},
    {"release_item_for_move_change_request", 119, "orrery_protocol.property_value_change_request", false},
    {"sync_enum_value_change_request", 53, "orrery_protocol.enum_value_change_request", false},
    {"user_removed_event", 80, "orrery_protocol.client_side_request", false},
    {"bool_value_change_request", 35, "orrery_protocol.attribute_value_change_request", false},
    {"int32_array_protocol_value", 25, "orrery_protocol.protocol_value", false},
    {"remove_item_change_request", 29, "orrery_protocol.one_to_many_relationship_change_request", false},
    {"int64_value_change_request", 43, "orrery_protocol.attribute_value_change_request", false},
    {"login_refused_response", 121, "orrery_protocol.login_response", false},
    {"set_pointer_value_from_JSON_data_change_request", 106, "orrery_protocol.set_pointer_value_change_request", false},
    {"int64_protocol_value", 48, "orrery_protocol.protocol_value", false},
    {"protocol_value", 20, "core.object", true},
    {"insert_item_with_id_change_request", 38, "orrery_protocol.insert_item_change_request", false},
    {"sync_double_array_value_change_request", 66, "orrery_protocol.double_array_value_change_request", false},
    {"set_pointer_value_from_data_change_request", 62, "orrery_protocol.set_pointer_value_change_request", false},
};

// Returns the same module on each call, since it belongs to the model's single instance.
// References to its classes and members can therefore be kept throughout a test.
orrery::core::ModuleDefinition& protocolModule()
{
    return ProtocolModel::getInstance().getProtocolModule();
}

// Takes the plain name without the module, which must be that of a registered class. The check is
// an EXPECT because gtest's ASSERT macros work only in functions that return void; it puts the
// name into the failure message.
ClassDefinition& protocolClass(const char* name)
{
    ClassDefinition* classDefinition = protocolModule().getClass(base::core::String(name));
    EXPECT_NE(classDefinition, nullptr) << name;
    return *classDefinition;
}

// Includes inherited members, in the order of the class's member list, so a comparison covers the
// layout of the whole chain of superclasses.
std::vector<std::int32_t> memberIds(const ClassDefinition& classDefinition)
{
    std::vector<std::int32_t> ids;
    for (const auto& member : classDefinition.getMembers()) {
        ids.push_back(member->getId());
    }
    return ids;
}

TEST(ProtocolModuleTest, RegistersEveryClassOfTheTableInOrder)
{
    ProtocolModel& model = ProtocolModel::getInstance();
    // A second call must return the same instance; pointers compared across calls elsewhere in
    // these tests rely on it.
    EXPECT_EQ(&ProtocolModel::getInstance(), &model);
    const auto& classes = protocolModule().getClasses();
    // Has to stop the test on a mismatch, because the loop below uses one index for both the
    // registered classes and the table.
    ASSERT_EQ(classes.size(), std::size(CLASS_TABLE));
    // The constant is checked against a literal as well, so adding a class means changing the
    // table and this number together.
    EXPECT_EQ(OrreryProtocolModule::CLASS_COUNT, 89u);
    for (std::size_t slot = 0; slot < classes.size(); ++slot) {
        const ClassRow& row = CLASS_TABLE[slot];
        const ClassDefinition& classDefinition = *classes[slot];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(classDefinition.getName().toUtf8(), row.name);
        EXPECT_EQ(classDefinition.getId(), row.id);
        // An ASSERT, as the next check dereferences the superclass. Classes at the top of the
        // protocol's own tree still have one, core.object.
        ASSERT_NE(classDefinition.getSuperClass(), nullptr);
        EXPECT_EQ(classDefinition.getSuperClass()->getQualifiedName().toUtf8(), row.superClass);
        EXPECT_EQ(classDefinition.isAbstract(), row.abstract);
        // The number must lead back to the very same definition, so two classes sharing an id
        // would fail here for at least one of them.
        EXPECT_EQ(model.getClass(row.id), &classDefinition);
    }
    EXPECT_EQ(model.getModules().size(), 2u);
}

TEST(ProtocolModuleTest, FacadesNameTheirClassesAndMembersBySlot)
{
    orrery::core::ModuleDefinition& module = protocolModule();
    // The facade and the lookup by name must arrive at one object, hence the comparison of
    // addresses and not of names.
    EXPECT_EQ(&LoginSucceededResponseClass::in(module), &protocolClass("login_succeeded_response"));
    EXPECT_EQ(LoginSucceededResponseClass::ID, 26);
    ClassDefinition& sync = SyncInvokeOperationRequestClass::in(module);
    EXPECT_EQ(sync.getName().toUtf8(), "sync_invoke_operation_request");
    // An inherited member keeps its slot in every subclass.
    EXPECT_EQ(&SyncInvokeOperationRequestClass::OperationIdAttributeDefinition::in(sync), sync.getMember(81));
    EXPECT_EQ(&SyncInvokeOperationRequestClass::ObjectIdAttributeDefinition::in(sync), sync.getMember(29));
    // The facade of the base class is applied to the subclass here, which works because the slot
    // is the same in both. Code written for invoke_operation_request can thus read the arguments
    // of a sync request too.
    EXPECT_EQ(&InvokeOperationRequestClass::ArgumentsRelationshipDefinition::in(sync), sync.getMember(37));
}

struct MemberRow {
    const char* className;
    std::vector<std::int32_t> memberIds;
};

// Inherited members come before a class's own. For sync_int64_value_change_request the list is 14,
// 29, 82, 40: 14 stands first in all rows, 29 is common to the object changes, 82 to the property
// changes, and 40 belongs to the int64 change. Its sync form adds no member, as the equal rows of
// the two invoke requests also show for theirs.
TEST(ProtocolModuleTest, MembersFollowTheIdAttributeInTheListedOrder)
{
    const MemberRow rows[] = {
        {"login_request", {14, 67, 68, 105}},
        {"login_response", {14}},
        {"login_succeeded_response", {14, 24, 25, 26, 85, 27, 101}},
        {"login_refused_response", {14, 106}},
        {"user_info", {14, 16, 17}},
        {"user_added_event", {14, 65}},
        {"user_removed_event", {14, 69}},
        {"error_value", {14}},
        {"enum_value_protocol_value", {14, 19, 20}},
        {"pointer_protocol_value", {14, 70}},
        {"object_protocol_value", {14, 35}},
        {"list_protocol_value", {14, 49}},
        {"string_array_protocol_value", {14, 80}},
        {"void_protocol_value", {14}},
        {"sync_int64_value_change_request", {14, 29, 82, 40}},
        {"sync_enum_value_change_request", {14, 29, 82, 56}},
        {"UUID_value_change_request", {14, 29, 82, 84}},
        {"sync_set_pointer_value_to_object_change_request", {14, 29, 82, 74}},
        {"sync_set_pointer_value_to_null_change_request", {14, 29, 82}},
        {"release_item_for_move_change_request", {14, 29, 82}},
        {"set_pointer_value_from_data_change_request", {14, 29, 82, 55}},
        {"set_pointer_value_from_JSON_data_change_request", {14, 29, 82, 55}},
        {"insert_item_with_id_change_request", {14, 29, 83, 73, 36}},
        {"insert_item_from_data_change_request", {14, 29, 83, 73, 48}},
        {"insert_item_from_JSON_data_change_request", {14, 29, 83, 73, 72}},
        {"remove_item_change_request", {14, 29, 83, 30}},
        {"delete_item_change_request", {14, 29, 83, 30}},
        {"remove_all_items_change_request", {14, 29, 83}},
        {"composite_request", {14, 78}},
        {"invoke_operation_request", {14, 29, 81, 37}},
        {"sync_invoke_operation_request", {14, 29, 81, 37}},
    };
    for (const MemberRow& row : rows) {
        EXPECT_EQ(memberIds(protocolClass(row.className)), row.memberIds) << row.className;
    }
    // Goes over all registered classes, including the abstract ones and those without a row above.
    // The check for an empty list comes first because front() on an empty container is undefined.
    for (const auto& classDefinition : protocolModule().getClasses()) {
        ASSERT_FALSE(classDefinition->getMembers().empty());
        EXPECT_EQ(classDefinition->getMembers().front()->getName().toUtf8(), "managed_object_ID");
    }
}

// One member number stands for two types: text in the JSON request and bytes in the data request.
// A member id therefore has a meaning only together with its class, and code that looks up 55 must
// not assume a type.
TEST(ProtocolModuleTest, MemberFiftyFiveIsAStringOrBytesByClass)
{
    auto* json = protocolClass("set_pointer_value_from_JSON_data_change_request").getMember(55);
    auto* data = protocolClass("set_pointer_value_from_data_change_request").getMember(55);
    EXPECT_NE(dynamic_cast<orrery::core::StringAttributeDefinition*>(json), nullptr);
    EXPECT_EQ(dynamic_cast<orrery::core::ByteArrayAttributeDefinition*>(json), nullptr);
    EXPECT_NE(dynamic_cast<orrery::core::ByteArrayAttributeDefinition*>(data), nullptr);
    EXPECT_EQ(data->getName().toUtf8(), "object_data");
}

TEST(ProtocolModuleTest, RelationshipsNameTheirTargetsAndStrengths)
{
    struct Row {
        const char* className;
        std::int32_t memberId;
        const char* target;
        // Points to one of the strength constants, and the test compares addresses. A relationship
        // holding a different string with equal text would not pass.
        const base::core::String* strength;
    };
    // The composite's items are declared as core.object and not as requests, which is why a null
    // value can be put into one in the list test further down.
    const Row rows[] = {
        {"login_succeeded_response", 27, "orrery_protocol.user_info", &orrery::core::STRENGTH_SHARED},
        {"user_added_event", 65, "orrery_protocol.user_info", &orrery::core::STRENGTH_STRONG},
        {"list_protocol_value", 49, "orrery_protocol.protocol_value", &orrery::core::STRENGTH_SHARED},
        {"composite_request", 78, "core.object", &orrery::core::STRENGTH_SHARED},
        {"sync_invoke_operation_request", 37, "orrery_protocol.protocol_value", &orrery::core::STRENGTH_SHARED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        auto* relationship =
            dynamic_cast<orrery::core::RelationshipDefinition*>(protocolClass(row.className).getMember(row.memberId));
        ASSERT_NE(relationship, nullptr);
        EXPECT_EQ(relationship->getTargetClassName().toUtf8(), row.target);
        EXPECT_EQ(relationship->getStrength(), row.strength);
    }
    // The loop accepts both kinds of relationship, so this check adds that the added user is a
    // single value and not a list.
    EXPECT_NE(dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(
                  protocolClass("user_added_event").getMember(65)),
              nullptr);
}

TEST(ProtocolModuleTest, NoProtocolAttributeIsSettableOrReducible)
{
    for (const auto& classDefinition : protocolModule().getClasses()) {
        for (orrery::core::AttributeDefinition* attribute : classDefinition->getAttributes()) {
            // Member 14 is managed_object_ID, which the protocol classes inherit from core. Its
            // flags are not set by this module, so it is left out of the rule.
            if (attribute->getId() == 14) {
                continue;
            }
            SCOPED_TRACE(classDefinition->getName().toUtf8() + "." + attribute->getName().toUtf8());
            EXPECT_FALSE(attribute->isSettable());
            EXPECT_FALSE(attribute->isReducible());
        }
    }
}

// Only these five classes have a default constructor.
static_assert(CompositeRequestClass::HAS_DEFAULT_CONSTRUCTOR && ErrorValueClass::HAS_DEFAULT_CONSTRUCTOR &&
              NullProtocolValueClass::HAS_DEFAULT_CONSTRUCTOR && VoidProtocolValueClass::HAS_DEFAULT_CONSTRUCTOR &&
              ListProtocolValueClass::HAS_DEFAULT_CONSTRUCTOR);
// The counterpart for a sample of other classes, checked by the compiler. The test that follows
// compares the class definitions at run time for all rows of the table, so the constants in the
// facades and the registered definitions are covered separately.
static_assert(!BoolProtocolValueClass::HAS_DEFAULT_CONSTRUCTOR && !InvokeOperationRequestClass::HAS_DEFAULT_CONSTRUCTOR &&
              !RequestClass::HAS_DEFAULT_CONSTRUCTOR && !LoginRequestClass::HAS_DEFAULT_CONSTRUCTOR &&
              !SyncInvokeOperationRequestClass::HAS_DEFAULT_CONSTRUCTOR);

TEST(ProtocolModuleTest, ExactlyTheFiveClassDefinitionsHaveADefaultConstructor)
{
    const std::set<std::string> withDefault = {"composite_request", "error_value", "null_protocol_value",
                                               "void_protocol_value", "list_protocol_value"};
    for (const ClassRow& row : CLASS_TABLE) {
        SCOPED_TRACE(row.name);
        ClassDefinition& classDefinition = protocolClass(row.name);
        // Stops at the first mismatch, because asking a class without a default constructor for a
        // default instance ends the process, as the death test at the end shows.
        ASSERT_EQ(classDefinition.hasDefaultConstructor(), withDefault.count(row.name) == 1);
        if (classDefinition.hasDefaultConstructor()) {
            const base::core::SmartPtr<base::core::Object> record = classDefinition.newDefaultInstance();
            // One reference means that the returned smart pointer is the sole owner. A count of 2
            // would keep the record alive after the pointer has gone.
            EXPECT_EQ(record->getRefCount(), 1);
            EXPECT_EQ(dynamic_cast<orrery::core::ModelObject&>(*record).getClassDefinition(), &classDefinition);
        }
    }
}

TEST(ProtocolModuleTest, DefaultInstancesAreNewRecordsWithOneReference)
{
    orrery::core::ModuleDefinition& module = protocolModule();
    // The facade returns the record under its own type, so no cast is needed, unlike the generic
    // newDefaultInstance of a class definition.
    base::core::SmartPtr<ListProtocolValue> list = ListProtocolValueClass::newDefaultInstance(module);
    EXPECT_EQ(list->getRefCount(), 1);
    EXPECT_EQ(list->getClassDefinition(), &ListProtocolValueClass::in(module));
    auto& values = ListProtocolValueClass::ValuesRelationshipDefinition::in(ListProtocolValueClass::in(module));
    EXPECT_EQ(values.getItemCount(*list), 0u);
    EXPECT_EQ(CompositeRequestClass::newDefaultInstance(module)->getClassDefinition(),
              &CompositeRequestClass::in(module));
    EXPECT_EQ(ErrorValueClass::newDefaultInstance(module)->getRefCount(), 1);
}

// These records come straight from newInstance, with no call to initializeProperties. The empty
// UUID, string and byte array must therefore already be there after construction.
TEST(ProtocolModuleTest, NewRecordsStartEmpty)
{
    orrery::core::ModuleDefinition& module = protocolModule();
    ClassDefinition& uuidClass = UUIDProtocolValueClass::in(module);
    base::core::SmartPtr<orrery::core::ModelObject> uuid(uuidClass.newInstance());
    EXPECT_EQ(UUIDProtocolValueClass::ValueAttributeDefinition::in(uuidClass).getValue(*uuid), base::core::UUID());
    ClassDefinition& stringClass = StringProtocolValueClass::in(module);
    base::core::SmartPtr<orrery::core::ModelObject> text(stringClass.newInstance());
    EXPECT_TRUE(StringProtocolValueClass::ValueAttributeDefinition::in(stringClass).getValue(*text).isEmpty());
    ClassDefinition& dataClass = SetPointerValueFromDataChangeRequestClass::in(module);
    base::core::SmartPtr<orrery::core::ModelObject> data(dataClass.newInstance());
    EXPECT_TRUE(SetPointerValueFromDataChangeRequestClass::ObjectDataAttributeDefinition::in(dataClass)
                    .getValue(*data)
                    .empty());
}

TEST(ProtocolModuleTest, ByteAndInt16ValuesAreStoredNarrowAndSignExtended)
{
    orrery::core::ModuleDefinition& module = protocolModule();
    struct Case {
        ClassDefinition& classDefinition;
        // Both kinds of value are described by an int32 definition, which is what lets one table
        // drive the byte and the 16-bit cases. The narrow width shows only in what is read back.
        orrery::core::Int32AttributeDefinition& value;
        std::int32_t stored;
        std::int32_t read;
    };
    ClassDefinition& byteClass = ByteProtocolValueClass::in(module);
    ClassDefinition& int16Class = Int16ProtocolValueClass::in(module);
    auto& byteValue = ByteProtocolValueClass::ValueAttributeDefinition::in(byteClass);
    auto& int16Value = Int16ProtocolValueClass::ValueAttributeDefinition::in(int16Class);
    const Case cases[] = {
        {byteClass, byteValue, -128, -128},   {byteClass, byteValue, 127, 127},
        {byteClass, byteValue, 200, -56},     {byteClass, byteValue, 256, 0},
        {int16Class, int16Value, -32768, -32768}, {int16Class, int16Value, 32767, 32767},
        {int16Class, int16Value, 40000, -25536},  {int16Class, int16Value, 65537, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        base::core::SmartPtr<orrery::core::ModelObject> record(c.classDefinition.newInstance());
        // The silent setter takes numbers beyond the limits and keeps the low bits. For a byte 200
        // reads as 200 - 256 = -56 and 256 as 0; for 16 bits 40000 reads as 40000 - 65536 = -25536
        // and 65537 as 1.
        c.value.setValueSilently(*record, c.stored);
        EXPECT_EQ(c.value.getValue(*record), c.read);
    }
    // The definitions do carry the limits of their width, although the setter used above does not
    // apply them.
    EXPECT_EQ(byteValue.getMinimum()->doubleValue(), -128);
    EXPECT_EQ(int16Value.getMaximum()->doubleValue(), 32767);
}

// Installs a pool of the fitting block size for each class, creates one record and asks the pool
// whether the record's address lies in it. The int32 value is the counterexample: a pool of its
// size is there, but the record must come from elsewhere.
TEST(ProtocolModuleTest, PooledRecordsComeFromTheFixedBlockPools)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool pooled;
    };
    const Case cases[] = {
        {"bool_protocol_value", sizeof(BoolProtocolValue), true},
        {"double_protocol_value", sizeof(DoubleProtocolValue), true},
        {"double_value_change_request", sizeof(DoubleValueChangeRequest), true},
        {"sync_double_value_change_request", sizeof(SyncDoubleValueChangeRequest), true},
        {"invoke_operation_request", sizeof(InvokeOperationRequest), true},
        {"sync_invoke_operation_request", sizeof(SyncInvokeOperationRequest), true},
        {"int32_protocol_value", sizeof(Int32ProtocolValue), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Finds the smallest power of two, from 8 up, that holds the record. A record of 72 bytes,
        // for example, would go through 8, 16, 32 and 64 and end at 128.
        std::size_t blockSize = 8;
        while (blockSize < c.size) {
            blockSize *= 2;
        }
        // Keeps the test within block sizes of at most 256; a record that outgrows this fails
        // here, before a pool is installed.
        ASSERT_LE(blockSize, 256u);
        auto pool = std::make_unique<base::core::FixedBlockPool>(blockSize, 32);
        // Taken before the pointer is moved from. The pool object itself stays where it is, so the
        // reference holds until the pool is replaced at the end of the round.
        const base::core::FixedBlockPool& installed = *pool;
        base::core::setFixedBlockPool(blockSize, std::move(pool));
        {
            // Lives in a block of its own, so that it is destroyed before the used count is read
            // and before the pool is taken away.
            base::core::SmartPtr<orrery::core::ModelObject> record(protocolClass(c.name).newInstance());
            // An index of -1 means that the address is not one of the pool's blocks.
            EXPECT_EQ(installed.blockIndexOf(record.get()) != -1, c.pooled);
        }
        // Shows that destroying the record gave its block back. A block still in use would point
        // to a record freed by another route than the one it came from.
        EXPECT_EQ(installed.getUsedCount(), 0);
        // The pool setting is shared by the process, so it is cleared again; otherwise later
        // records of this size would go on using this round's pool.
        base::core::setFixedBlockPool(blockSize, nullptr);
    }
}

class CountingListener final : public orrery::core::ModelChangeListener {
public:
    // Left out of the count, so the total stands for additions, removals and clearings of lists
    // only.
    void relationshipValueReplaced(orrery::core::Relationship&, orrery::core::ModelObject*, bool) override {}
    void childAdded(orrery::core::Relationship&, orrery::core::ModelObject*) override { ++mAnnouncements; }
    void itemRemoved(orrery::core::Relationship&, orrery::core::ModelObject*, std::size_t, bool) override
    {
        ++mAnnouncements;
    }
    void allItemsRemoved(orrery::core::Relationship&) override { ++mAnnouncements; }

    int mAnnouncements = 0;
};

// Inserting and removing single requests must leave the listener untouched; only clearing a list
// that holds something is announced. This differs from lists whose definitions announce each edit,
// so a listener cannot follow a composite item by item.
TEST(ProtocolModuleTest, ListOperationsAnnounceOnlyTheRemovalOfAllItems)
{
    orrery::core::ModuleDefinition& module = protocolModule();
    base::core::SmartPtr<CompositeRequest> composite = CompositeRequestClass::newDefaultInstance(module);
    CountingListener listener;
    composite->addModelChangeListener(&listener);
    const base::core::SmartPtr<NullProtocolValue> value = NullProtocolValueClass::newDefaultInstance(module);
    const base::core::SmartPtr<CompositeRequest> nested = CompositeRequestClass::newDefaultInstance(module);
    const base::core::SmartPtr<ErrorValue> error = ErrorValueClass::newDefaultInstance(module);

    composite->insertIntoRequests(value.get(), 0);
    composite->insertRequest(nested.get(), 1);
    // Goes in front of the other two: the list was value, nested and is now error, value, nested.
    // The indexes checked below follow from this order.
    composite->insertIntoRequests(error.get(), 0);
    EXPECT_EQ(composite->getRequestCount(), 3u);
    EXPECT_EQ(composite->getRequest(0), error.get());
    EXPECT_EQ(composite->getRequest(2), nested.get());
    // The composite is not in its own list, and a missing item is answered with the size of the
    // list, here 3. Callers have to compare the result with the count before they use it as an
    // index.
    EXPECT_EQ(composite->indexOfRequest(composite.get()), 3u);
    // Takes out value, the middle one, so nested moves from index 2 to 1.
    composite->removeFromRequests(1);
    EXPECT_EQ(composite->indexOfRequest(nested.get()), 1u);
    // The list has let go of its shared reference, which leaves only the local pointer.
    EXPECT_EQ(value->getRefCount(), 1);
    EXPECT_EQ(listener.mAnnouncements, 0);

    composite->removeAllFromRequests();
    EXPECT_EQ(composite->getRequestCount(), 0u);
    EXPECT_EQ(listener.mAnnouncements, 1);
    // The list is already empty, so this second way of clearing it announces nothing and the count
    // stays at 1.
    composite->removeAllRequests();
    EXPECT_EQ(listener.mAnnouncements, 1);
    // The composite was declared before the listener and so outlives it at the end of the test; it
    // must not keep a pointer to a destroyed listener.
    composite->removeModelChangeListener(&listener);
}

using ProtocolModuleDeathTest = ::testing::Test;

// Covers two different refusals. An abstract class has no instances at all, while
// bool_protocol_value can be created with newInstance but not through newDefaultInstance.
TEST_F(ProtocolModuleDeathTest, AbstractClassesRefuseInstances)
{
    // The child process runs the test program anew up to the fatal statement, so it builds the
    // protocol model for itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* name : {"protocol_value", "request", "login_response", "attribute_value_change_request"}) {
        // The fatal call happens in a child process, which lets the loop go on with the next name
        // in the parent. The text is a regular expression searched for in the child's error
        // output.
        EXPECT_DEATH(protocolClass(name).newInstance(),
                     "Illegal state: Cannot allocate an instance of a class that is abstract")
            << name;
    }
    // The dot in the qualified name is escaped, since it would match any character in a regular
    // expression. Callers avoid this stop by asking hasDefaultConstructor first, as the test over
    // the whole table does.
    EXPECT_DEATH(protocolClass("bool_protocol_value").newDefaultInstance(),
                 "Illegal state: orrery_protocol\\.bool_protocol_value does not have a default constructor");
}

} // namespace
} // namespace orrery::protocol
