/*
 * Checks the compact binary form of protocol records in two ways. A table pairs a function that
 * builds a record with one that spells out the expected output calls by hand; the record is
 * written through the real writer, compared byte for byte with the hand-made encoding, read back
 * and written again. A second test inspects single fields of records that were read back. Both
 * directions go through the same small helpers and the default read and write options, and records
 * are read against the shared ProtocolModel instance.
 */
#include "orrery/client/ProtocolModel.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/StringAttributeDefinition.h"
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
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using orrery::io::ObjectOutput;

// Finds the definition in the object's own class, so the id must belong to that class. The cast is
// to a reference: naming the wrong definition type throws std::bad_cast instead of yielding null.
template <typename Definition>
Definition& member(ModelObject& object, std::int32_t memberId)
{
    return dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(memberId));
}

// Runs the given calls against a fresh in-memory output. Real records and hand-written
// expectations both pass through here, so a byte difference between them comes from the calls
// made, not from the set-up.
std::vector<std::uint8_t> encode(const std::function<void(ObjectOutput&)>& write)
{
    std::vector<std::uint8_t> bytes;
    orrery::core::CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    write(output);
    // Must come before the return, so that output still held back reaches the vector before the
    // caller gets it.
    output.flush();
    return bytes;
}

std::vector<std::uint8_t> write(ModelObject& object)
{
    return encode([&](ObjectOutput& output) {
        orrery::core::writeObject(object, output, *orrery::core::WriteOptions::DEFAULT);
    });
}

// Reads one record without telling the reader which class to expect: the call is made on the
// general "core.object" class, and the concrete class has to come from the class id in the bytes.
// The stream gets only a pointer and a size, so the bytes must stay alive for the whole call; a
// temporary passed as the argument does.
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
    // No closing call pairs with this one. A record without members, such as null_protocol_value,
    // is expected to be this call alone.
    output.writeObjectBegin(classId, String());
}

// Both halves are functions, so no record is built while the static table is initialised, only
// when the test loop calls them. The label serves failure messages only.
struct RoundTripCase {
    const char* label;
    std::function<SmartPtr<ModelObject>()> make;
    std::function<void(ObjectOutput&)> expected;
};

// Sixteen different bytes, so a swapped or shifted byte changes the encoding.
const base::core::UUID SOME_UUID{std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

SmartPtr<ModelObject> user(const char* name, std::int32_t id)
{
    return RecordBuilder("user_info").set("user_name", name).set("user_id", id).build();
}

// Hand-written counterpart of user(): a change to the members set there needs the same change
// here.
void writeUser(ObjectOutput& output, const char* name, std::int32_t id)
{
    begin(output, 16);
    output.writeString(String(name));
    output.writeInt32(id);
}

SmartPtr<ModelObject> int64Change()
{
    return RecordBuilder("sync_int64_value_change_request")
        .set("object_id", 501)
        .set("property_id", 7)
        .set("value", std::int64_t{-9000000000})
        .build();
}

void writeInt64Change(ObjectOutput& output)
{
    begin(output, 37);
    output.writeInt32(501);
    output.writeInt32(7);
    output.writeInt64(-9000000000);
}

// Class ids are literal numbers here and not looked up in the model, so renumbering a class makes
// its case fail. To add a case, give the members in the model's order with the write call of their
// wire type.
const RoundTripCase CASES[] = {
    {"login_request", [] {
         return RecordBuilder("login_request")
             .set("user_name", "kestrel")
             .set("password", "")
             .set("response_queue_capacity_semaphore_name", "sem")
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 79);
         o.writeString(String("kestrel"));
         o.writeString(String(""));
         o.writeString(String("sem"));
     }},
    {"login_succeeded_response",
     [] {
         return RecordBuilder("login_succeeded_response")
             .set("document_data", std::vector<std::uint8_t>{1, 2, 3})
             .set("actual_user_name", "kestrel")
             .set("user_id", 7)
             .set("client_id_bit_count", 12)
             .add("users", user("ann", 1))
             .add("users", user("bo", 2))
             .set("request_queue_capacity_semaphore_name", "")
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 26);
         o.writeByteArray({1, 2, 3});
         o.writeString(String("kestrel"));
         o.writeInt32(7);
         o.writeInt32(12);
         // The list is framed by begin and end calls with no count given, and each element starts
         // with its own class id.
         o.writeObjectListBegin();
         writeUser(o, "ann", 1);
         writeUser(o, "bo", 2);
         o.writeObjectListEnd();
         o.writeString(String(""));
     }},
    {"login_refused_response", [] { return RecordBuilder("login_refused_response").set("reason", "busy").build(); },
     [](ObjectOutput& o) {
         begin(o, 121);
         o.writeString(String("busy"));
     }},
    {"user_added_event", [] { return RecordBuilder("user_added_event").set("user_info", user("cy", 3)).build(); },
     [](ObjectOutput& o) {
         begin(o, 75);
         // A single related record is written in place, without the list markers.
         writeUser(o, "cy", 3);
     }},
    {"user_removed_event", [] { return RecordBuilder("user_removed_event").set("user_id", 3).build(); },
     [](ObjectOutput& o) {
         begin(o, 80);
         o.writeInt32(3);
     }},
    {"byte_protocol_value", [] { return RecordBuilder("byte_protocol_value").set("value", 200).build(); },
     [](ObjectOutput& o) {
         begin(o, 41);
         // The 200 set above does not fit a signed 8-bit value and wraps to 200 - 256 = -56. It
         // still travels as an int32.
         o.writeInt32(-56);
     }},
    {"int16_protocol_value", [] { return RecordBuilder("int16_protocol_value").set("value", -32768).build(); },
     [](ObjectOutput& o) {
         begin(o, 96);
         // The lowest signed 16-bit value stays unchanged and, like the byte, uses the int32 wire
         // type.
         o.writeInt32(-32768);
     }},
    {"bool_protocol_value", [] { return RecordBuilder("bool_protocol_value").set("value", true).build(); },
     [](ObjectOutput& o) {
         begin(o, 24);
         o.writeBool(true);
     }},
    {"UUID_protocol_value", [] { return RecordBuilder("UUID_protocol_value").set("value", SOME_UUID).build(); },
     [](ObjectOutput& o) {
         begin(o, 32);
         o.writeUUID(SOME_UUID);
     }},
    {"enum_value_protocol_value", [] {
         return RecordBuilder("enum_value_protocol_value").set("enum_name", "mod.e").set("enum_value_id", 4).build();
     },
     [](ObjectOutput& o) {
         begin(o, 21);
         o.writeString(String("mod.e"));
         o.writeInt32(4);
     }},
    {"bool_array_protocol_value",
     [] { return RecordBuilder("bool_array_protocol_value").set("value", std::vector<bool>{true, false, true}).build(); },
     [](ObjectOutput& o) {
         begin(o, 17);
         o.writeBoolArray({true, false, true});
     }},
    {"list_protocol_value",
     [] {
         return RecordBuilder("list_protocol_value")
             .add("values", RecordBuilder("int32_protocol_value").set("value", 5).build())
             .add("values", RecordBuilder("list_protocol_value").build())
             .add("values", RecordBuilder("null_protocol_value").build())
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 52);
         // Three kinds of element in turn: an int32 record holding 5, an empty list that is still
         // framed by begin and end, and a null value, which is a record of its own class and not a
         // missing element.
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
     [] {
         return RecordBuilder("double_value_change_request")
             .set("object_id", 1)
             .set("property_id", 2)
             .set("value", 0.25)
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 82);
         o.writeInt32(1);
         o.writeInt32(2);
         o.writeDouble(0.25);
     }},
    {"string_array_value_change_request",
     [] {
         return RecordBuilder("string_array_value_change_request")
             .set("object_id", 1)
             .set("property_id", 2)
             .set("value", std::vector<String>{String("a"), String("b")})
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 70);
         o.writeInt32(1);
         o.writeInt32(2);
         o.writeStringArray({String("a"), String("b")});
     }},
    {"set_pointer_value_from_JSON_data_change_request",
     [] {
         return RecordBuilder("set_pointer_value_from_JSON_data_change_request")
             .set("object_id", 1)
             .set("property_id", 2)
             .set("object_data", "{}")
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 106);
         o.writeInt32(1);
         o.writeInt32(2);
         // JSON data travels as an ordinary string, while the next case sends its object data as a
         // byte array.
         o.writeString(String("{}"));
     }},
    {"set_pointer_value_from_data_change_request",
     [] {
         return RecordBuilder("set_pointer_value_from_data_change_request")
             .set("object_id", 1)
             .set("property_id", 2)
             .set("object_data", std::vector<std::uint8_t>{9})
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 62);
         o.writeInt32(1);
         o.writeInt32(2);
         o.writeByteArray({9});
     }},
    {"insert_item_with_id_change_request",
     [] {
         return RecordBuilder("insert_item_with_id_change_request")
             .set("object_id", 1)
             .set("relationship_id", 2)
             .set("insert_index", 3)
             .set("object_id_to_insert", 4)
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 38);
         // The four values differ, so two members written in the wrong order would change the
         // bytes.
         for (std::int32_t value : {1, 2, 3, 4}) {
             o.writeInt32(value);
         }
     }},
    {"delete_item_change_request",
     [] {
         return RecordBuilder("delete_item_change_request")
             .set("object_id", 1)
             .set("relationship_id", 2)
             .set("index_to_remove", 3)
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 118);
         for (std::int32_t value : {1, 2, 3}) {
             o.writeInt32(value);
         }
     }},
    {"composite_request",
     [] {
         return RecordBuilder("composite_request")
             .add("requests", int64Change())
             .add("requests", RecordBuilder("composite_request").build())
             .add("requests", RecordBuilder("void_protocol_value").build())
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 95);
         o.writeObjectListBegin();
         // The same helper serves the standalone case, which pins down that a request is encoded
         // alike on its own and inside a composite. The composite that follows is empty and shows
         // that composites can nest.
         writeInt64Change(o);
         begin(o, 95);
         o.writeObjectListBegin();
         o.writeObjectListEnd();
         begin(o, 30);
         o.writeObjectListEnd();
     }},
    {"sync_invoke_operation_request",
     [] {
         return RecordBuilder("sync_invoke_operation_request")
             .set("object_id", 44)
             .set("operation_id", 3009)
             .add("arguments", RecordBuilder("double_protocol_value").set("value", 2.5).build())
             .add("arguments", RecordBuilder("string_protocol_value").set("value", "x").build())
             .build();
     },
     [](ObjectOutput& o) {
         begin(o, 90);
         o.writeInt32(44);
         o.writeInt32(3009);
         // Arguments of different classes share one list, since each element carries its class id.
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
        // An assertion that stops the test, because the copy is dereferenced below; the remaining
        // cases are then skipped. The other checks let the loop go on.
        ASSERT_TRUE(copy);
        // Confirms that the reader chose the concrete class, although it was asked for a general
        // object.
        EXPECT_EQ(copy->getClassDefinition(), original->getClassDefinition());
        EXPECT_EQ(write(*copy), bytes);
    }
}

// Looks at the values directly, where the table test sees a copy only through the bytes it writes.
TEST(ProtocolRecordRoundTripTest, ReadValuesLandInTheirFields)
{
    const SmartPtr<ModelObject> event =
        read(write(*RecordBuilder("user_added_event").set("user_info", user("cy", 3)).build()));
    // The numbers passed to member() are member ids, counted apart from class ids: 16 is the
    // user_name member below and also the class id in writeUser().
    ModelObject* info = member<orrery::core::OneToOneRelationshipDefinition>(*event, 65).getValue(*event);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(member<orrery::core::StringAttributeDefinition>(*info, 16).getValue(*info).toUtf8(), "cy");
    EXPECT_EQ(member<orrery::core::Int32AttributeDefinition>(*info, 17).getValue(*info), 3);

    // The lowest signed 8-bit value needs no wrapping, unlike 200 in the table, and must keep its
    // sign through the int32 on the wire.
    const SmartPtr<ModelObject> value = read(write(*RecordBuilder("byte_protocol_value").set("value", -128).build()));
    EXPECT_EQ(member<orrery::core::Int32AttributeDefinition>(*value, 39).getValue(*value), -128);
}

} // namespace
} // namespace orrery::protocol
