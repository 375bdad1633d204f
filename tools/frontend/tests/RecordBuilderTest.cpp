/*
 * Checks that records built by class and member name hold the given values, survive serialization
 * and refuse bad input. Most values are checked after a trip through compact binary, so the
 * builder, the writer and the reader must agree. Refusals must surface as std::invalid_argument
 * from the builder calls, before anything is written. The JSON form is tested for staying on one
 * line and for reading back.
 */
#include "tools/frontend/RecordBuilder.h"

#include "tools/frontend/tests/RecordValues.h"

#include "orrery/client/ProtocolModel.h"
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/MemoryInputStream.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

namespace frontend {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using tests::protocolObjectClass;
using tests::valueOf;

/// The record as the engine gets it in data: through the compact binary bytes.
SmartPtr<ModelObject> throughTheWire(ModelObject& record)
{
    // Writes and reads with the protocol's object class, so the result is a new object that shares
    // nothing with record; comparisons have to go by value.
    return orrery::core::readObjectFromData(protocolObjectClass(), toCompactBinary(record),
                                           orrery::core::ReadOptions::ALL_PROPERTIES);
}

// The check is stored and run later, inside the loop that sets the trace, so a failure is reported
// with the case's label.
struct ValueCase {
    const char* label;
    std::function<void()> check;
};

/// Sets value with the builder and expects it back from the member after a trip over the wire.
template <typename Definition, typename Value>
ValueCase valueCase(const char* className, const char* member, Value value)
{
    // Captures by copy because the check runs after this function has returned. The two names are
    // copied as pointers, which suits the string literals passed here. Definition cannot be
    // deduced and is named by the caller; it decides how the member is read back.
    return {className, [=] {
                const SmartPtr<ModelObject> record = RecordBuilder(className).set(member, value).build();
                EXPECT_EQ(valueOf<Definition>(*throughTheWire(*record), member), value);
            }};
}

TEST(RecordBuilderTest, EachValueLandsInItsMemberAndTravels)
{
    using namespace orrery::core;
    // Sixteen different bytes, so a swapped or dropped one shows.
    const base::core::UUID uuid{std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    // The literals have exact types because the builder does not convert between integer widths.
    // Several values would be damaged by a narrower type: -70000 does not fit 16 bits, -9000000000
    // and 1 << 40 do not fit 32, and -1.5e300 is beyond float. The floating-point values 0.25, 0.5
    // and 2.5 are exact in binary, so plain equality works.
    const ValueCase cases[] = {
        valueCase<BoolAttributeDefinition>("bool_protocol_value", "value", true),
        valueCase<Int32AttributeDefinition>("int32_protocol_value", "value", std::int32_t{-70000}),
        valueCase<Int64AttributeDefinition>("int64_protocol_value", "value", std::int64_t{-9000000000}),
        valueCase<FloatAttributeDefinition>("float_protocol_value", "value", 0.25f),
        valueCase<DoubleAttributeDefinition>("double_protocol_value", "value", -1.5e300),
        valueCase<StringAttributeDefinition>("string_protocol_value", "value", String(u"gr\u00fc\u00dfe")),
        valueCase<StringAttributeDefinition>("login_request", "password", "secret"),
        valueCase<UUIDAttributeDefinition>("UUID_protocol_value", "value", uuid),
        valueCase<BoolArrayAttributeDefinition>("bool_array_protocol_value", "value",
                                                std::vector<bool>{true, false, true}),
        valueCase<ByteArrayAttributeDefinition>("byte_array_protocol_value", "value",
                                                std::vector<std::uint8_t>{0, 255}),
        valueCase<Int16ArrayAttributeDefinition>("int16_array_protocol_value", "value",
                                                 std::vector<std::int16_t>{-32768}),
        valueCase<Int32ArrayAttributeDefinition>("int32_array_protocol_value", "value",
                                                 std::vector<std::int32_t>{1, -2}),
        valueCase<Int64ArrayAttributeDefinition>("int64_array_protocol_value", "value",
                                                 std::vector<std::int64_t>{1LL << 40}),
        valueCase<FloatArrayAttributeDefinition>("float_array_protocol_value", "value", std::vector<float>{0.5f}),
        valueCase<DoubleArrayAttributeDefinition>("double_array_protocol_value", "value",
                                                  std::vector<double>{2.5, -0.0}),
        valueCase<StringArrayAttributeDefinition>("string_array_protocol_value", "value", std::vector<String>{"a", ""}),
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.label);
        c.check();
    }
}

TEST(RecordBuilderTest, RelationshipsHoldTheGivenRecordsInOrder)
{
    const SmartPtr<ModelObject> user = RecordBuilder("user_info").set("user_name", "cy").set("user_id", 3).build();
    const SmartPtr<ModelObject> event = RecordBuilder("user_added_event").set("user_info", user).build();
    // getMember returns the general definition. The reference cast throws if user_info is not a
    // one-to-one relationship, so no null check is needed.
    auto& link = dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(
        *event->getClassDefinition()->getMember(String("user_info")));
    // Compares pointers: the builder links the given record itself, not a copy of it.
    EXPECT_EQ(link.getValue(*event), user.get());

    RecordBuilder composite("composite_request");
    // add appends and returns the builder, so the order of the calls is the order of the list: the
    // added event first, then the removed one.
    composite.add("requests", event).add("requests", RecordBuilder("user_removed_event").set("user_id", 4).build());
    const SmartPtr<ModelObject> copy = throughTheWire(*composite.build());
    auto& requests = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
        *copy->getClassDefinition()->getMember(String("requests")));
    // Fatal, because the items at 0 and 1 are fetched next.
    ASSERT_EQ(requests.getItemCount(*copy), 2u);
    ModelObject& first = *requests.getItem(*copy, 0);
    // The copy holds new objects, so the first item is recognised by its class and the second by
    // its user_id.
    EXPECT_EQ(first.getClassDefinition()->getName(), String("user_added_event"));
    EXPECT_EQ(valueOf<orrery::core::Int32AttributeDefinition>(*requests.getItem(*copy, 1), "user_id"), 4);
}

TEST(RecordBuilderTest, BadClassMemberTypeOrTargetIsRefused)
{
    // A valid record, so that the cases using it are refused for the member they name and not for
    // the record.
    const SmartPtr<ModelObject> user = RecordBuilder("user_info").build();
    // The cases go from the class to the target: unknown or abstract class, unknown member, value
    // of the wrong type, linked record of the wrong class, set on a list, add on a plain attribute
    // and a null item. Types must match exactly, so an int32 is refused even where widening it
    // would lose nothing.
    const std::function<void()> cases[] = {
        [] { RecordBuilder("no_such_record"); },
        [] { RecordBuilder("request"); },  // abstract
        [] { RecordBuilder("login_request").set("no_such_member", 1); },
        [] { RecordBuilder("login_request").set("user_name", 1); },
        [] { RecordBuilder("int64_protocol_value").set("value", 1); },  // an int32 is no int64
        [] { RecordBuilder("byte_array_protocol_value").set("value", std::vector<std::int32_t>{1}); },
        [] { RecordBuilder("user_added_event").set("user_info", RecordBuilder("login_request").build()); },
        [&] { RecordBuilder("composite_request").set("requests", user); },
        [&] { RecordBuilder("login_request").add("user_name", user); },
        [] { RecordBuilder("composite_request").add("requests", nullptr); },
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        // The lambdas carry no name, so the index identifies the failing case.
        SCOPED_TRACE(index);
        EXPECT_THROW(cases[index](), std::invalid_argument);
    }
}

TEST(RecordBuilderTest, JSONLineIsOneLineThatReadsBack)
{
    // The reason contains a real newline and a real tab, which must be escaped in the JSON, or one
    // record would spread over several lines of output.
    const SmartPtr<ModelObject> record =
        RecordBuilder("login_refused_response").set("reason", "two\nlines\tand tab").build();
    const std::string line = toJSONLine(*record);
    EXPECT_EQ(line.find_first_of("\n\t"), std::string::npos) << line;
    const SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(line.data(), line.size()));
    // Reading back shows that the escapes stand for the original characters and that nothing was
    // merely dropped to keep the line whole.
    const SmartPtr<ModelObject> copy = protocolObjectClass().readObject(*input, *orrery::core::ReadOptions::DEFAULT);
    EXPECT_EQ(valueOf<orrery::core::StringAttributeDefinition>(*copy, "reason"), String("two\nlines\tand tab"));
}

} // namespace
} // namespace frontend
