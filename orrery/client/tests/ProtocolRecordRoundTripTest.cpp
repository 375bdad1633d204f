#include "orrery/client/ProtocolModel.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CompactBinaryObjectInput.h"
#include "orrery/core/CompactBinaryObjectOutput.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace orrery::protocol {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using orrery::io::ObjectOutput;

SmartPtr<ModelObject> record(const char* className)
{
    orrery::core::ClassDefinition* classDefinition =
        ProtocolModel::getInstance().getProtocolModule().getClass(String(className));
    SmartPtr<ModelObject> object(classDefinition->newInstance());
    object->initializeProperties();
    return object;
}

template <typename Definition>
Definition& member(ModelObject& object, std::int32_t memberId)
{
    return dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(memberId));
}

// Fills a record through its member definitions, the way the object reader does; each call answers the record.
class Filler {
public:
    explicit Filler(const char* className) : mRecord(record(className)) {}

    Filler& int32(std::int32_t id, std::int32_t value)
    {
        member<orrery::core::Int32AttributeDefinition>(*mRecord, id).setValueSilently(*mRecord, value);
        return *this;
    }
    Filler& int64(std::int32_t id, std::int64_t value)
    {
        member<orrery::core::Int64AttributeDefinition>(*mRecord, id).setValueSilently(*mRecord, value);
        return *this;
    }
    Filler& real(std::int32_t id, double value)
    {
        member<orrery::core::DoubleAttributeDefinition>(*mRecord, id).setValueSilently(*mRecord, value);
        return *this;
    }
    Filler& boolean(std::int32_t id, bool value)
    {
        member<orrery::core::BoolAttributeDefinition>(*mRecord, id).setValueSilently(*mRecord, value);
        return *this;
    }
    Filler& text(std::int32_t id, const char* value)
    {
        member<orrery::core::StringAttributeDefinition>(*mRecord, id).setValueSilently(*mRecord, String(value));
        return *this;
    }
    Filler& uuid(std::int32_t id, const base::core::UUID& value)
    {
        member<orrery::core::UUIDAttributeDefinition>(*mRecord, id).setValueSilently(*mRecord, value);
        return *this;
    }
    template <typename Definition, typename Element>
    Filler& array(std::int32_t id, std::vector<Element> values)
    {
        member<Definition>(*mRecord, id).getValue(*mRecord) = std::move(values);
        return *this;
    }
    Filler& item(std::int32_t id, const SmartPtr<ModelObject>& item)
    {
        auto& list = member<orrery::core::OneToManyRelationshipDefinition>(*mRecord, id);
        list.insertItem(*mRecord, item.get(), list.getItemCount(*mRecord));
        return *this;
    }
    Filler& link(std::int32_t id, const SmartPtr<ModelObject>& target)
    {
        member<orrery::core::OneToOneRelationshipDefinition>(*mRecord, id).replaceValue(*mRecord, target.get());
        return *this;
    }

    operator SmartPtr<ModelObject>() const { return mRecord; }

private:
    SmartPtr<ModelObject> mRecord;
};

std::vector<std::uint8_t> encode(const std::function<void(ObjectOutput&)>& write)
{
    std::vector<std::uint8_t> bytes;
    orrery::core::CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    write(output);
    output.flush();
    return bytes;
}

std::vector<std::uint8_t> write(ModelObject& object)
{
    return encode([&](ObjectOutput& output) {
        orrery::core::writeObject(object, output, *orrery::core::WriteOptions::DEFAULT);
    });
}

SmartPtr<ModelObject> read(const std::vector<std::uint8_t>& bytes)
{
    ProtocolModel& model = ProtocolModel::getInstance();
    orrery::core::CompactBinaryObjectInput input(
        base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()),
        SmartPtr<orrery::core::Model>(&model), orrery::core::ReadOptions::DEFAULT);
    return model.getClass("core.object")->readObject(input, *orrery::core::ReadOptions::DEFAULT);
}

// What the writer must produce: the class, then the values of the members in the listed order, each in its
// wire type ("managed_object_ID" is transient and not written).
void begin(ObjectOutput& output, std::int32_t classId)
{
    output.writeObjectBegin(classId, String());
}

struct RoundTripCase {
    const char* label;
    std::function<SmartPtr<ModelObject>()> make;
    std::function<void(ObjectOutput&)> expected;
};

const base::core::UUID SOME_UUID{std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

SmartPtr<ModelObject> user(const char* name, std::int32_t id)
{
    return Filler("user_info").text(16, name).int32(17, id);
}

void writeUser(ObjectOutput& output, const char* name, std::int32_t id)
{
    begin(output, 16);
    output.writeString(String(name));
    output.writeInt32(id);
}

SmartPtr<ModelObject> int64Change()
{
    return Filler("sync_int64_value_change_request").int32(29, 501).int32(82, 7).int64(40, -9000000000);
}

void writeInt64Change(ObjectOutput& output)
{
    begin(output, 37);
    output.writeInt32(501);
    output.writeInt32(7);
    output.writeInt64(-9000000000);
}

const RoundTripCase CASES[] = {
    {"login_request", [] { return Filler("login_request").text(67, "kestrel").text(68, "").text(105, "sem"); },
     [](ObjectOutput& o) {
         begin(o, 79);
         o.writeString(String("kestrel"));
         o.writeString(String(""));
         o.writeString(String("sem"));
     }},
    {"login_succeeded_response",
     [] {
         return Filler("login_succeeded_response")
             .array<orrery::core::ByteArrayAttributeDefinition, std::uint8_t>(24, {1, 2, 3})
             .text(25, "kestrel")
             .int32(26, 7)
             .int32(85, 12)
             .item(27, user("ann", 1))
             .item(27, user("bo", 2))
             .text(101, "");
     },
     [](ObjectOutput& o) {
         begin(o, 26);
         o.writeByteArray({1, 2, 3});
         o.writeString(String("kestrel"));
         o.writeInt32(7);
         o.writeInt32(12);
         o.writeObjectListBegin();
         writeUser(o, "ann", 1);
         writeUser(o, "bo", 2);
         o.writeObjectListEnd();
         o.writeString(String(""));
     }},
    {"login_refused_response", [] { return Filler("login_refused_response").text(106, "busy"); },
     [](ObjectOutput& o) {
         begin(o, 121);
         o.writeString(String("busy"));
     }},
    {"user_added_event", [] { return Filler("user_added_event").link(65, user("cy", 3)); },
     [](ObjectOutput& o) {
         begin(o, 75);
         writeUser(o, "cy", 3);
     }},
    {"user_removed_event", [] { return Filler("user_removed_event").int32(69, 3); },
     [](ObjectOutput& o) {
         begin(o, 80);
         o.writeInt32(3);
     }},
    {"byte_protocol_value", [] { return Filler("byte_protocol_value").int32(39, 200); },
     [](ObjectOutput& o) {
         begin(o, 41);
         o.writeInt32(-56);
     }},
    {"int16_protocol_value", [] { return Filler("int16_protocol_value").int32(79, -32768); },
     [](ObjectOutput& o) {
         begin(o, 96);
         o.writeInt32(-32768);
     }},
    {"bool_protocol_value", [] { return Filler("bool_protocol_value").boolean(22, true); },
     [](ObjectOutput& o) {
         begin(o, 24);
         o.writeBool(true);
     }},
    {"UUID_protocol_value", [] { return Filler("UUID_protocol_value").uuid(32, SOME_UUID); },
     [](ObjectOutput& o) {
         begin(o, 32);
         o.writeUUID(SOME_UUID);
     }},
    {"enum_value_protocol_value", [] { return Filler("enum_value_protocol_value").text(19, "mod.e").int32(20, 4); },
     [](ObjectOutput& o) {
         begin(o, 21);
         o.writeString(String("mod.e"));
         o.writeInt32(4);
     }},
    {"bool_array_protocol_value",
     [] { return Filler("bool_array_protocol_value").array<orrery::core::BoolArrayAttributeDefinition, bool>(18, {true, false, true}); },
     [](ObjectOutput& o) {
         begin(o, 17);
         o.writeBoolArray({true, false, true});
     }},
    {"list_protocol_value",
     [] {
         return Filler("list_protocol_value")
             .item(49, Filler("int32_protocol_value").int32(75, 5))
             .item(49, Filler("list_protocol_value"))
             .item(49, Filler("null_protocol_value"));
     },
     [](ObjectOutput& o) {
         begin(o, 52);
         o.writeObjectListBegin();
         begin(o, 88);
         o.writeInt32(5);
         begin(o, 52);
         o.writeObjectListBegin();
         o.writeObjectListEnd();
         begin(o, 19);
         o.writeObjectListEnd();
     }},
    {"sync_int64_value_change_request", int64Change, writeInt64Change},
    {"double_value_change_request",
     [] { return Filler("double_value_change_request").int32(29, 1).int32(82, 2).real(71, 0.25); },
     [](ObjectOutput& o) {
         begin(o, 82);
         o.writeInt32(1);
         o.writeInt32(2);
         o.writeDouble(0.25);
     }},
    {"string_array_value_change_request",
     [] {
         return Filler("string_array_value_change_request")
             .int32(29, 1)
             .int32(82, 2)
             .array<orrery::core::StringArrayAttributeDefinition, String>(60, {String("a"), String("b")});
     },
     [](ObjectOutput& o) {
         begin(o, 70);
         o.writeInt32(1);
         o.writeInt32(2);
         o.writeStringArray({String("a"), String("b")});
     }},
    {"set_pointer_value_from_JSON_data_change_request",
     [] { return Filler("set_pointer_value_from_JSON_data_change_request").int32(29, 1).int32(82, 2).text(55, "{}"); },
     [](ObjectOutput& o) {
         begin(o, 106);
         o.writeInt32(1);
         o.writeInt32(2);
         o.writeString(String("{}"));
     }},
    {"set_pointer_value_from_data_change_request",
     [] {
         return Filler("set_pointer_value_from_data_change_request")
             .int32(29, 1)
             .int32(82, 2)
             .array<orrery::core::ByteArrayAttributeDefinition, std::uint8_t>(55, {9});
     },
     [](ObjectOutput& o) {
         begin(o, 62);
         o.writeInt32(1);
         o.writeInt32(2);
         o.writeByteArray({9});
     }},
    {"insert_item_with_id_change_request",
     [] { return Filler("insert_item_with_id_change_request").int32(29, 1).int32(83, 2).int32(73, 3).int32(36, 4); },
     [](ObjectOutput& o) {
         begin(o, 38);
         for (std::int32_t value : {1, 2, 3, 4}) {
             o.writeInt32(value);
         }
     }},
    {"delete_item_change_request",
     [] { return Filler("delete_item_change_request").int32(29, 1).int32(83, 2).int32(30, 3); },
     [](ObjectOutput& o) {
         begin(o, 118);
         for (std::int32_t value : {1, 2, 3}) {
             o.writeInt32(value);
         }
     }},
    {"composite_request",
     [] {
         return Filler("composite_request")
             .item(78, int64Change())
             .item(78, Filler("composite_request"))
             .item(78, Filler("void_protocol_value"));
     },
     [](ObjectOutput& o) {
         begin(o, 95);
         o.writeObjectListBegin();
         writeInt64Change(o);
         begin(o, 95);
         o.writeObjectListBegin();
         o.writeObjectListEnd();
         begin(o, 30);
         o.writeObjectListEnd();
     }},
    {"sync_invoke_operation_request",
     [] {
         return Filler("sync_invoke_operation_request")
             .int32(29, 44)
             .int32(81, 3009)
             .item(37, Filler("double_protocol_value").real(66, 2.5))
             .item(37, Filler("string_protocol_value").text(41, "x"));
     },
     [](ObjectOutput& o) {
         begin(o, 90);
         o.writeInt32(44);
         o.writeInt32(3009);
         o.writeObjectListBegin();
         begin(o, 76);
         o.writeDouble(2.5);
         begin(o, 44);
         o.writeString(String("x"));
         o.writeObjectListEnd();
     }},
};

TEST(ProtocolRecordRoundTripTest, RecordsWriteTheirMembersInOrderAndReadBack)
{
    for (const RoundTripCase& c : CASES) {
        SCOPED_TRACE(c.label);
        const SmartPtr<ModelObject> original = c.make();
        const std::vector<std::uint8_t> bytes = write(*original);
        EXPECT_EQ(bytes, encode(c.expected));
        const SmartPtr<ModelObject> copy = read(bytes);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->getClassDefinition(), original->getClassDefinition());
        EXPECT_EQ(write(*copy), bytes);
    }
}

TEST(ProtocolRecordRoundTripTest, ReadValuesLandInTheirFields)
{
    const SmartPtr<ModelObject> event = read(write(*SmartPtr<ModelObject>(Filler("user_added_event").link(65, user("cy", 3)))));
    ModelObject* info = member<orrery::core::OneToOneRelationshipDefinition>(*event, 65).getValue(*event);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(member<orrery::core::StringAttributeDefinition>(*info, 16).getValue(*info).toUtf8(), "cy");
    EXPECT_EQ(member<orrery::core::Int32AttributeDefinition>(*info, 17).getValue(*info), 3);

    const SmartPtr<ModelObject> value = read(write(*SmartPtr<ModelObject>(Filler("byte_protocol_value").int32(39, -128))));
    EXPECT_EQ(member<orrery::core::Int32AttributeDefinition>(*value, 39).getValue(*value), -128);
}

} // namespace
} // namespace orrery::protocol
