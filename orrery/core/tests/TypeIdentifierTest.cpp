/*
 * Checks how type identifiers name themselves, convert the values they read, refuse conversions
 * and skip values. A test writes values to a recording output, and the recorded tokens become a
 * scripted input from which the identifier singletons then read. Reads consume tokens in order, so
 * the expectations on one input must keep the order of its writes. Where consumption matters, a
 * test checks the position, the end of the input or a number written behind the value.
 */
#include "orrery/core/TypeIdentifier.h"

#include "orrery/core/CannotConvertTypeException.h"
#include "orrery/core/tests/ScriptedObjectIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orrery::io {
namespace {

using core::tests::RecordingObjectOutput;
using core::tests::ScriptedObjectInput;

// Turns a writing callback into an input that replays what it wrote. The callback has finished
// when this returns, so it may capture locals of the caller by reference.
ScriptedObjectInput input(const std::function<void(ObjectOutput&)>& write)
{
    RecordingObjectOutput output;
    write(output);
    return ScriptedObjectInput(output.getTokens());
}

// Compares the names exactly, including case and punctuation: "UUID" is in capitals, and the map
// name has no space after its comma.
TEST(TypeIdentifierTest, NamesAreTheJsonTypeNames)
{
    // Holds pointers because the identifiers are singletons and a vector cannot hold references.
    const std::vector<std::pair<const TypeIdentifier*, std::string>> names{
        {&ByteTypeIdentifier::INSTANCE, "byte"},
        {&Int16TypeIdentifier::INSTANCE, "int16"},
        {&Int32TypeIdentifier::INSTANCE, "int32"},
        {&Int64TypeIdentifier::INSTANCE, "int64"},
        {&BoolTypeIdentifier::INSTANCE, "bool"},
        {&FloatTypeIdentifier::INSTANCE, "float"},
        {&DoubleTypeIdentifier::INSTANCE, "double"},
        {&StringTypeIdentifier::INSTANCE, "string"},
        {&UUIDTypeIdentifier::INSTANCE, "UUID"},
        {&ObjectTypeIdentifier::INSTANCE, "object"},
        {&ObjectReferenceTypeIdentifier::INSTANCE, "object_ref"},
        {&ExternalObjectReferenceTypeIdentifier::INSTANCE, "ext_object_ref"},
        {&NullObjectTypeIdentifier::INSTANCE, "null"},
        {&ObjectListTypeIdentifier::INSTANCE, "object_list"},
        {&ByteArrayTypeIdentifier::INSTANCE, "byte[]"},
        {&Int16ArrayTypeIdentifier::INSTANCE, "int16[]"},
        {&Int32ArrayTypeIdentifier::INSTANCE, "int32[]"},
        {&Int64ArrayTypeIdentifier::INSTANCE, "int64[]"},
        {&FloatArrayTypeIdentifier::INSTANCE, "float[]"},
        {&DoubleArrayTypeIdentifier::INSTANCE, "double[]"},
        {&StringArrayTypeIdentifier::INSTANCE, "string[]"},
        {&BoolArrayTypeIdentifier::INSTANCE, "bool[]"},
        {&StringToObjectMapTypeIdentifier::INSTANCE, "map<string,object>"},
    };
    for (const auto& [identifier, name] : names) {
        EXPECT_EQ(identifier->getName(), name);
    }
}

// Covers widening of integers, conversion between the two real kinds, and bools read as text or
// numbers.
TEST(TypeIdentifierTest, NumbersWidenAndBoolsBecomeNumbersOrText)
{
    // The same byte is written twice because each read below consumes one. 0xFF as a signed byte
    // is -1, so a widening that forgot the sign would give 255.
    auto byteInput = input([](ObjectOutput& out) {
        out.writeByte(static_cast<std::int8_t>(0xFF));
        out.writeByte(static_cast<std::int8_t>(0xFF));
    });
    EXPECT_EQ(ByteTypeIdentifier::INSTANCE.readAsInt32(byteInput), -1);
    EXPECT_EQ(ByteTypeIdentifier::INSTANCE.readAsDouble(byteInput), -1.0);

    auto numberInput = input([](ObjectOutput& out) {
        out.writeInt16(-300);
        // 16777217 is 2^24 + 1, the first positive whole number a float cannot hold. A conversion
        // to double that went through float would return 16777216.
        out.writeInt32(16777217);
        out.writeFloat(2.5f);
        out.writeDouble(0.1);
    });
    EXPECT_EQ(Int16TypeIdentifier::INSTANCE.readAsInt64(numberInput), -300);
    EXPECT_EQ(Int32TypeIdentifier::INSTANCE.readAsDouble(numberInput), 16777217.0);
    EXPECT_EQ(FloatTypeIdentifier::INSTANCE.readAsDouble(numberInput), 2.5);
    // Unlike int64 to int32, double to float may lose precision without an exception: the double
    // 0.1 is rounded to the nearest float.
    EXPECT_EQ(DoubleTypeIdentifier::INSTANCE.readAsFloat(numberInput), 0.1f);

    auto boolInput = input([](ObjectOutput& out) {
        out.writeBool(true);
        out.writeBool(true);
        out.writeBool(false);
    });
    EXPECT_EQ(BoolTypeIdentifier::INSTANCE.readAsString(boolInput).toUtf8(), "true");
    EXPECT_EQ(BoolTypeIdentifier::INSTANCE.readAsFloat(boolInput), 1.0f);
    EXPECT_EQ(BoolTypeIdentifier::INSTANCE.readAsInt32(boolInput), 0);
    // Three bools were written and three reads made, so reaching the end shows that each
    // conversion consumed exactly one value.
    EXPECT_TRUE(boolInput.isAtEnd());
}

// Tests both limits of int32 and the first value above the upper one. Only the value out of range
// may throw.
TEST(TypeIdentifierTest, Int64ReadsAsInt32OnlyWhenItFits)
{
    auto in = input([](ObjectOutput& out) {
        out.writeInt64(std::numeric_limits<std::int32_t>::max());
        // 2^31 is 2147483648, one more than the largest int32. Cut down to 32 bits it would turn
        // into -2147483648 instead of failing.
        out.writeInt64(std::int64_t{1} << 31);
        out.writeInt64(std::numeric_limits<std::int32_t>::min());
    });
    EXPECT_EQ(Int64TypeIdentifier::INSTANCE.readAsInt32(in), std::numeric_limits<std::int32_t>::max());
    try {
        Int64TypeIdentifier::INSTANCE.readAsInt32(in);
        // Reached only if nothing was thrown; FAIL then leaves the test.
        FAIL() << "2^31 was taken as an int32";
    } catch (const CannotConvertTypeException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Cannot convert a value from type int64 to type int32.");
        // Compares addresses: the exception has to refer to the identifier singletons, not to
        // copies of them.
        EXPECT_EQ(&exception.getFromType(), &Int64TypeIdentifier::INSTANCE);
        EXPECT_EQ(&exception.getToType(), &Int32TypeIdentifier::INSTANCE);
    }
    // The value that did not fit was consumed; the next one reads normally.
    EXPECT_EQ(Int64TypeIdentifier::INSTANCE.readAsInt32(in), std::numeric_limits<std::int32_t>::min());
}

// A whole number such as 3 keeps a ".0", while a text with an exponent, such as "1e+20", gets no
// fraction added. Infinity has neither and reads as "-inf".
TEST(TypeIdentifierTest, RealsReadAsTextWithAFractionOrAnExponent)
{
    auto in = input([](ObjectOutput& out) {
        out.writeFloat(3.0f);
        // As a float this is slightly less than 0.00001. Printed with the digits of a double it
        // would be a longer text, so "1e-05" also shows that the digits suit a float.
        out.writeFloat(0.00001f);
        out.writeDouble(2.5);
        out.writeDouble(1e20);
        out.writeDouble(-INFINITY);
    });
    EXPECT_EQ(FloatTypeIdentifier::INSTANCE.readAsString(in).toUtf8(), "3.0");
    EXPECT_EQ(FloatTypeIdentifier::INSTANCE.readAsString(in).toUtf8(), "1e-05");
    EXPECT_EQ(DoubleTypeIdentifier::INSTANCE.readAsString(in).toUtf8(), "2.5");
    EXPECT_EQ(DoubleTypeIdentifier::INSTANCE.readAsString(in).toUtf8(), "1e+20");
    EXPECT_EQ(DoubleTypeIdentifier::INSTANCE.readAsString(in).toUtf8(), "-inf");
}

// Each case asks a kind for a conversion it must refuse. The exception has to name both types, and
// the input must not have moved.
TEST(TypeIdentifierTest, AConversionTheKindDoesNotOfferThrowsBeforeReading)
{
    // The function gets the source identifier through its base class, so the call reaches whatever
    // the concrete kind overrides or leaves to the base.
    struct Case {
        const TypeIdentifier* from;
        std::function<void(const TypeIdentifier&, ObjectInput&)> read;
        const char* message;
    };
    const std::vector<Case> cases{
        {&StringTypeIdentifier::INSTANCE, [](auto& type, auto& in) { type.readAsInt32(in); },
         "Cannot convert a value from type string to type int32."},
        {&Int32TypeIdentifier::INSTANCE, [](auto& type, auto& in) { type.readAsString(in); },
         "Cannot convert a value from type int32 to type string."},
        {&FloatTypeIdentifier::INSTANCE, [](auto& type, auto& in) { type.readAsInt64(in); },
         "Cannot convert a value from type float to type int64."},
        {&UUIDTypeIdentifier::INSTANCE, [](auto& type, auto& in) { type.readAsString(in); },
         "Cannot convert a value from type UUID to type string."},
        {&ObjectTypeIdentifier::INSTANCE, [](auto& type, auto& in) { type.readAsObjectReference(in); },
         "Cannot convert a value from type object to type object_ref."},
        {&Int32ArrayTypeIdentifier::INSTANCE,
         [](auto& type, auto& in) {
             // Array reads fill a vector supplied by the caller, so this case needs one although
             // it stays empty.
             std::vector<std::int64_t> values;
             type.readAsInt64Array(in, values);
         },
         "Cannot convert a value from type int32[] to type int64[]."},
        {&NullObjectTypeIdentifier::INSTANCE, [](auto& type, auto& in) { type.readAsBool(in); },
         "Cannot convert a value from type null to type bool."},
    };
    for (const Case& testCase : cases) {
        // The input holds a string whatever the source kind is. That does no harm because a
        // refused conversion must not look at it.
        auto in = input([](ObjectOutput& out) { out.writeString("unread"); });
        try {
            testCase.read(*testCase.from, in);
            // ADD_FAILURE records the failure and goes on, whereas FAIL would leave the test and
            // hide the remaining cases.
            ADD_FAILURE() << testCase.message;
        } catch (const CannotConvertTypeException& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(), testCase.message);
        }
        // Position 0 means that not a single token was consumed before the exception.
        EXPECT_EQ(in.getPosition(), 0u) << testCase.message;
    }
}

// A string converts to a UUID only if its text is one. Otherwise the exception carries the text
// both in its message and on its own.
TEST(TypeIdentifierTest, StringsReadAsUUIDs)
{
    auto in = input([](ObjectOutput& out) {
        out.writeString("00112233-4455-6677-8899-aabbccddeeff");
        out.writeString("no-uuid");
    });
    // The last of the sixteen bytes comes from the final "ff" of the text, so this fails if the
    // bytes are reversed or cut short.
    EXPECT_EQ(StringTypeIdentifier::INSTANCE.readAsUUID(in).getBytes()[15], 0xff);
    try {
        StringTypeIdentifier::INSTANCE.readAsUUID(in);
        FAIL() << "a text that is no UUID was accepted";
    } catch (const InvalidUUIDException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Invalid UUID no-uuid.");
        EXPECT_EQ(exception.getText().toUtf8(), "no-uuid");
    }
}

// Each value is followed by the int32 42. Skipping too little or too much leaves the input
// somewhere else, and the read of 42 fails.
TEST(TypeIdentifierTest, SkippingAValueConsumesExactlyThatValue)
{
    // The null entry writes nothing, so skipping a null must leave the 42 behind it untouched.
    const std::vector<std::pair<const TypeIdentifier*, std::function<void(ObjectOutput&)>>> values{
        {&ByteTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeByte(1); }},
        {&Int16TypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt16(1); }},
        {&Int64TypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt64(1); }},
        {&BoolTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeBool(true); }},
        {&FloatTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeFloat(1); }},
        {&DoubleTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeDouble(1); }},
        {&StringTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeString("x"); }},
        {&UUIDTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeUUID({}); }},
        {&ObjectReferenceTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeObjectReference(3); }},
        {&ExternalObjectReferenceTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeExternalObjectReference("17"); }},
        {&NullObjectTypeIdentifier::INSTANCE, [](ObjectOutput&) {}},
        {&ByteArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeByteArray({1, 2}); }},
        {&Int16ArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt16Array({1}); }},
        {&Int32ArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt32Array({1}); }},
        {&Int64ArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt64Array({1}); }},
        {&FloatArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeFloatArray({1}); }},
        {&DoubleArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeDoubleArray({1}); }},
        {&StringArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeStringArray({"x"}); }},
        {&BoolArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeBoolArray({true}); }},
    };
    for (const auto& value : values) {
        // Capturing the pair by reference is fine here, as input() runs the callback before it
        // returns.
        auto in = input([&value](ObjectOutput& out) {
            value.second(out);
            out.writeInt32(42);
        });
        value.first->skipValue(in);
        EXPECT_EQ(in.readInt32(), 42) << value.first->getName();
    }
}

/// An object holding a list of an object, a reference and a null, the object holding a map whose entry holds
/// another object with an array.
void writeNestedObject(ObjectOutput& out)
{
    // Class and property ids run from 1 to 7 without repeating. Every begin needs its matching end
    // in reverse order, since skipping relies on the ends to find where a value stops.
    out.writeObjectBegin(1, "a.outer");
    out.writePropertyBegin("items", 2);
    out.writeObjectListBegin();
    out.writeObjectBegin(3, "a.inner");
    out.writePropertyBegin("table", 4);
    out.writeMapBegin();
    out.writeMapKey("first");
    out.writeObjectBegin(5, "a.leaf");
    out.writePropertyBegin("values", 6);
    out.writeInt32Array({1, 2, 3});
    out.writePropertyEnd();
    out.writeObjectEnd();
    out.writeMapEnd();
    out.writePropertyEnd();
    out.writeObjectEnd();
    out.writeObjectReference(1);
    out.writeNull();
    out.writeObjectListEnd();
    out.writePropertyEnd();
    // A second property after the list catches a skip that ends with the first property instead of
    // with the object.
    out.writePropertyBegin("name", 7);
    out.writeString("outer");
    out.writePropertyEnd();
    out.writeObjectEnd();
}

// Skips an object, then a list and a map that each contain such an object.
TEST(TypeIdentifierTest, SkippingACompositeValueConsumesEverythingNestedInIt)
{
    auto in = input([](ObjectOutput& out) {
        writeNestedObject(out);
        out.writeObjectListBegin();
        writeNestedObject(out);
        out.writeObjectListEnd();
        out.writeMapBegin();
        out.writeMapKey("only");
        writeNestedObject(out);
        out.writeMapEnd();
        out.writeInt32(42);
    });
    // The type is read from the input each time, so the same loop body meets an object, a list and
    // a map in turn.
    for (int composite = 0; composite < 3; ++composite) {
        in.readTypeIdentifier().skipValue(in);
    }
    EXPECT_EQ(in.readInt32(), 42);
}

// Checks the limit from both sides: exactly the permitted depth is skipped to the end, and one
// level more throws.
TEST(TypeIdentifierTest, SkippingStopsAtTheNestingLimit)
{
    // Builds objects nested to the given depth, each the only property of the one around it. Depth
    // 2 gives two begins of object and property, one null, then two ends of property and object.
    const auto nested = [](int depth) {
        return input([depth](ObjectOutput& out) {
            for (int level = 0; level < depth; ++level) {
                out.writeObjectBegin(1, "a.level");
                out.writePropertyBegin("inner", 2);
            }
            // The null gives the innermost property a value without adding another level of
            // objects.
            out.writeNull();
            for (int level = 0; level < depth; ++level) {
                out.writePropertyEnd();
                out.writeObjectEnd();
            }
        });
    };
    auto deepest = nested(MAXIMUM_NESTING_DEPTH);
    ObjectTypeIdentifier::INSTANCE.skipValue(deepest);
    EXPECT_TRUE(deepest.isAtEnd());

    auto tooDeep = nested(MAXIMUM_NESTING_DEPTH + 1);
    EXPECT_THROW(ObjectTypeIdentifier::INSTANCE.skipValue(tooDeep), NestingTooDeepException);
}

} // namespace
} // namespace orrery::io
