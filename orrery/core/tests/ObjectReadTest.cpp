/*
 * Tests how class and attribute definitions turn a stream of tokens into model objects. A Writer
 * describes the input by calling an ObjectOutput, script records those calls as tokens, and
 * ScriptedObjectInput plays them back to readObject or to a single attribute's read. The outcome
 * is read from the plain fields of TestObject or from the exception thrown. The cases cover
 * conversion, ranges, defaults, required properties, skipped members, back references, class
 * headers and nesting depth.
 */
#include "orrery/core/ClassDefinition.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/CannotConvertTypeException.h"
#include "orrery/core/GeneratedSchema.h"
#include "orrery/core/Model.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/ReadInfo.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UnexpectedObjectTypeException.h"
#include "orrery/core/UnknownClassException.h"
#include "orrery/core/ValueOutOfRangeException.h"
#include "orrery/core/tests/ScriptedObjectIO.h"
#include "orrery/core/tests/TestModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using io::ObjectOutput;
using test_model::TestObject;
using test_model::TestRelationshipDefinition;

using Writer = std::function<void(ObjectOutput&)>;

// Records calls and not bytes, so a test can write input that a real writer would not produce,
// such as unknown classes or wrong ids.
std::vector<tests::Token> script(const Writer& write)
{
    tests::RecordingObjectOutput output;
    write(output);
    return output.getTokens();
}

/// A buffer with its required properties and whatever more writes.
Writer buffer(const Writer& more = [](ObjectOutput&) {})
{
    // Takes more by value, because the returned writer runs after the argument is gone. What it
    // writes comes after code and muted and before the end of the object.
    return [more](ObjectOutput& out) {
        out.writeObjectBegin(9202, "test_model.buffer");
        out.writePropertyBegin("code", 23);
        out.writeString("ab");
        out.writePropertyEnd();
        out.writePropertyBegin("muted", 25);
        out.writeBool(true);
        out.writePropertyEnd();
        more(out);
        out.writeObjectEnd();
    };
}

/// A property header and its value.
Writer property(const char* name, std::int32_t id, const Writer& value)
{
    // Copies the pointer to the name and not its characters, so the name has to live until the
    // writer has run. String literals and the names in WideClass do.
    return [=](ObjectOutput& out) {
        out.writePropertyBegin(name, id);
        value(out);
        out.writePropertyEnd();
    };
}

// Offers two ways in: read sends a whole object through its class, while readValue drives one
// attribute on an existing object, without header, defaults or required properties.
class ObjectReadTest : public ::testing::Test {
protected:
    ClassDefinition& classNamed(const char* name) const { return *mModel->getClass(String(name)); }

    // Fails the test if tokens are left over, which is how a reader that skips too little shows
    // itself. When readObject throws, that test is not reached and the exception goes to the
    // caller.
    SmartPtr<TestObject> read(const char* expectedClass, const Writer& write,
                              ReadOptions& options = *ReadOptions::DEFAULT) const
    {
        tests::ScriptedObjectInput input(script(write));
        SmartPtr<ModelObject> object = classNamed(expectedClass).readObject(input, options);
        EXPECT_TRUE(input.isAtEnd());
        // An unchecked cast: it relies on the classes used here having factories that create a
        // TestObject, as the one in WideClass does.
        return static_cast<TestObject*>(object.get());
    }

    /// Lets the attribute of object read the one value that write writes, as the object reader would.
    void readValue(TestObject& object, const char* name, const Writer& write) const
    {
        tests::ScriptedObjectInput input(script(write));
        ReadInfo info;
        // Works for attributes only. A relationship name would be cast to the wrong type.
        auto& attribute = static_cast<AttributeDefinition&>(*object.getClassDefinition()->getMember(String(name)));
        // The type identifier is taken from the input while the arguments are evaluated, so read
        // starts at the value itself.
        attribute.read(input, *ReadOptions::DEFAULT, info, input.readTypeIdentifier(), object);
        EXPECT_TRUE(input.isAtEnd());
    }

    const SmartPtr<Model> mModel = test_model::newTestModel();
    // Created directly and not read, so a test can set its fields first and then see whether a
    // value changed them.
    const SmartPtr<TestObject> mBuffer = test_model::create(*mModel, "test_model.buffer");
};

TEST_F(ObjectReadTest, ValuesOfCompatibleKindsAreConverted)
{
    // Each value is written in another type than the field has, except for solo. The numbers are
    // exact in both types, which allows comparing them with EXPECT_EQ.
    const SmartPtr<TestObject> object = read("test_model.buffer", buffer([](ObjectOutput& out) {
        property("size", 20, [](ObjectOutput& o) { o.writeInt16(300); })(out);
        property("ratio", 21, [](ObjectOutput& o) { o.writeInt32(1); })(out);
        property("gain", 22, [](ObjectOutput& o) { o.writeDouble(0.5); })(out);
        property("solo", 26, [](ObjectOutput& o) { o.writeBool(true); })(out);
    }));
    EXPECT_EQ(object->mInt32, 300);
    EXPECT_EQ(object->mDouble, 1.0);
    EXPECT_EQ(object->mFloat, 0.5f);
    EXPECT_TRUE(object->mBool2);
    // These two come from the required properties that buffer writes by itself.
    EXPECT_EQ(object->mString2.toUtf8(), "ab");
    EXPECT_TRUE(object->mBool);
    EXPECT_EQ(object->getObjectId(), 0);
}

TEST_F(ObjectReadTest, NumbersOutsideTheDeclaredRangeAreRejectedWithTheRange)
{
    struct Case {
        const char* name;
        Writer value;
        const char* message;
    };
    // The two sizes lie one step outside 1...65536. ratio declares only a maximum, so its message
    // says "no minimum", and gain is tried below its minimum.
    const std::vector<Case> rejected{
        {"size", [](ObjectOutput& o) { o.writeInt32(0); },
         "Invalid value 0 for attribute size in class test_model.buffer:\nExpected a value in the range 1...65536."},
        {"size", [](ObjectOutput& o) { o.writeInt32(65537); },
         "Invalid value 65537 for attribute size in class test_model.buffer:\n"
         "Expected a value in the range 1...65536."},
        {"ratio", [](ObjectOutput& o) { o.writeDouble(2.5); },
         "Invalid value 2.5 for attribute ratio in class test_model.buffer:\n"
         "Expected a value in the range no minimum...1.0."},
        {"gain", [](ObjectOutput& o) { o.writeFloat(-0.5f); },
         "Invalid value -0.5 for attribute gain in class test_model.buffer:\n"
         "Expected a value in the range 0.0...1.0."},
    };
    // Values inside the declared ranges and different from the rejected ones, so that a partial
    // write would be noticed afterwards.
    mBuffer->mInt32 = 11;
    mBuffer->mDouble = 0.5;
    mBuffer->mFloat = 0.25f;
    for (const Case& testCase : rejected) {
        try {
            readValue(*mBuffer, testCase.name, testCase.value);
            // Does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << testCase.message;
        } catch (const ValueOutOfRangeException& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(), testCase.message);
            EXPECT_EQ(exception.getPropertyDefinition()->getName().toUtf8(), testCase.name);
        }
    }
    // A failed check leaves the value as it was.
    EXPECT_EQ(mBuffer->mInt32, 11);
    EXPECT_EQ(mBuffer->mDouble, 0.5);
    EXPECT_EQ(mBuffer->mFloat, 0.25f);

    // Both ends of the range belong to it: 1 and 65536 are accepted where 0 and 65537 were not.
    readValue(*mBuffer, "size", [](ObjectOutput& o) { o.writeInt32(1); });
    EXPECT_EQ(mBuffer->mInt32, 1);
    readValue(*mBuffer, "size", [](ObjectOutput& o) { o.writeInt32(65536); });
    EXPECT_EQ(mBuffer->mInt32, 65536);
    // NaN is neither below a minimum nor above a maximum, so a range made of such comparisons lets
    // it through.
    readValue(*mBuffer, "ratio", [](ObjectOutput& o) { o.writeDouble(NAN); });
    EXPECT_TRUE(std::isnan(mBuffer->mDouble));
    // Compared as a float after the conversion: as a double the value lies above the maximum.
    readValue(*mBuffer, "gain", [](ObjectOutput& o) { o.writeDouble(1.00000001); });
    // Neighbouring floats just above 1.0 are about 0.00000012 apart, so 1.00000001 rounds to 1.0f,
    // which is the maximum itself.
    EXPECT_EQ(mBuffer->mFloat, 1.0f);
}

TEST_F(ObjectReadTest, StringsOutsideTheDeclaredLengthAreRejected)
{
    // Four characters, within the declared 2 to 5, so the field holds a valid value that both
    // rejected strings must leave alone.
    mBuffer->mString2 = "kept";
    try {
        readValue(*mBuffer, "code", [](ObjectOutput& o) { o.writeString("a"); });
        FAIL() << "a string below the minimum length was accepted";
    } catch (const StringTooShortException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Invalid string value \"a\" for attribute code in class "
                                                   "test_model.buffer:\nExpected a string with at least 2 characters");
    }
    try {
        readValue(*mBuffer, "code", [](ObjectOutput& o) { o.writeString("abcdef"); });
        FAIL() << "a string above the maximum length was accepted";
    } catch (const StringTooLongException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Invalid string value \"abcdef\" for attribute code in class "
                                                   "test_model.buffer:\nExpected a string with a maximum of 5 "
                                                   "characters");
        EXPECT_EQ(exception.getValue().toUtf8(), "abcdef");
    }
    EXPECT_EQ(mBuffer->mString2.toUtf8(), "kept");
    // A character outside the Basic Multilingual Plane counts once.
    readValue(*mBuffer, "code", [](ObjectOutput& o) { o.writeString("ab\xF0\x9F\x8E\xB9" "de"); });
    EXPECT_EQ(mBuffer->mString2.length(), 5);
}

TEST_F(ObjectReadTest, EnumNumbersMustNameAConstant)
{
    const SmartPtr<TestObject> object = test_model::create(*mModel, "test_model.everything");
    // Written as a byte here and as an int32 below: the width of the number does not matter, only
    // whether it names a constant.
    readValue(*object, "color", [](ObjectOutput& o) { o.writeByte(2); });
    EXPECT_EQ(object->mEnum, &test_model::COLOR_BLUE);
    try {
        readValue(*object, "color", [](ObjectOutput& o) { o.writeInt32(7); });
        FAIL() << "an unknown enum number was accepted";
    } catch (const UnknownEnumValueException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Unknown enum value");
        EXPECT_EQ(exception.getValue(), 7);
    }
    // The failed lookup must not have cleared or replaced the constant read before.
    EXPECT_EQ(object->mEnum, &test_model::COLOR_BLUE);
}

TEST_F(ObjectReadTest, ArraysAreReadIntoTheStoredVector)
{
    const SmartPtr<TestObject> object = test_model::create(*mModel, "test_model.everything");
    readValue(*object, "ints", [](ObjectOutput& o) { o.writeInt32Array({3, 4}); });
    readValue(*object, "words", [](ObjectOutput& o) { o.writeStringArray({"x"}); });
    EXPECT_EQ(object->mInt32s, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(object->mStrings, (std::vector<String>{"x"}));
    // Single numbers are widened, as the int16 for size shows, but arrays are not: their element
    // type has to match.
    EXPECT_THROW(readValue(*object, "ints", [](ObjectOutput& o) { o.writeInt16Array({1}); }),
                 io::CannotConvertTypeException);
}

TEST_F(ObjectReadTest, AReadArrayReplacesWhatTheVectorHeld)
{
    // A value a record starts with, its default say, is not kept in front of the values read.
    const SmartPtr<TestObject> object = test_model::create(*mModel, "test_model.everything");
    object->mInt32s = {7, 8, 9};
    object->mStrings = {"default"};
    // Two values replace three, so the result is 3, 4 and neither 7, 8, 9, 3, 4 nor 3, 4, 9.
    readValue(*object, "ints", [](ObjectOutput& o) { o.writeInt32Array({3, 4}); });
    // An empty array is a value too and has to empty the vector, not leave "default" in it.
    readValue(*object, "words", [](ObjectOutput& o) { o.writeStringArray({}); });
    EXPECT_EQ(object->mInt32s, (std::vector<std::int32_t>{3, 4}));
    EXPECT_TRUE(object->mStrings.empty());
}

TEST_F(ObjectReadTest, AbsentPropertiesTakeTheirDefaultUnlessRequired)
{
    mBuffer->mInt32 = 0;
    // Only code and muted are in the input, so the fields compared below can only come from the
    // declared defaults.
    const SmartPtr<TestObject> object = read("test_model.buffer", buffer());
    EXPECT_EQ(object->mInt32, 256);
    EXPECT_EQ(object->mString.toUtf8(), "Unnamed Buffer");
    EXPECT_FALSE(object->mBool2);
    EXPECT_EQ(object->mEnum, &test_model::COLOR_RED);
    EXPECT_EQ(object->mInt32b, 7);

    // Writes muted but leaves out code, so just one required property is missing and the message
    // has to name it.
    const Writer withoutCode = [](ObjectOutput& out) {
        out.writeObjectBegin(9202, "test_model.buffer");
        property("muted", 25, [](ObjectOutput& o) { o.writeBool(false); })(out);
        out.writeObjectEnd();
    };
    try {
        read("test_model.buffer", withoutCode);
        FAIL() << "a required property was missing unnoticed";
    } catch (const MissingPropertyException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Required property code in class test_model.buffer not found.");
        EXPECT_EQ(exception.getPropertyDefinition()->getName().toUtf8(), "code");
    }
    // Options that do not select the property leave it to its default.
    ReadOptions withoutCodeOptions([](const PropertyDefinition& property) { return property.getName() != "code"; });
    // The same input is accepted once the options leave code out: the property is then neither
    // demanded nor read, and the string stays empty.
    EXPECT_EQ(read("test_model.buffer", withoutCode, withoutCodeOptions)->mString2.toUtf8(), "");
}

/// A class of more properties than three words of bits hold but one, each an int32 in the same field with a
/// default that names it (property k: k + 1), but for REQUIRED, which has none: the field tells which default
/// came last.
struct WideClass {
    static constexpr std::size_t PROPERTIES = 190;
    // With 64 bits to a word this falls into the third one, so the missing property must be found
    // beyond the first two.
    static constexpr std::size_t REQUIRED = 130;

    // The descriptors keep pointers into names and refer to entries of values. A finished
    // WideClass must therefore not be copied or moved.
    WideClass()
    {
        for (std::size_t index = 0; index < PROPERTIES; ++index) {
            names[index] = "p" + std::to_string(index);
            const auto id = static_cast<std::int32_t>(index + 1);
            // All the descriptors share the one field, so whichever property is set last decides
            // its value.
            values[index] = {fieldOf(&TestObject::mInt32)};
            if (index != REQUIRED) {
                // Property p0 gets the default 1 and p189 the default 190. p130 gets none, which
                // makes it required.
                values[index].defaultValue = id;
            }
            members[index] = attribute(names[index].c_str(), id, 0, values[index]);
        }
    }

    std::array<std::string, PROPERTIES> names;
    std::array<NumericAttributeDescriptor<std::int32_t>, PROPERTIES> values;
    std::array<MemberDescriptor, PROPERTIES> members;
    // wide, classes and module are initialized before the constructor's body fills members, so
    // they have to refer to the arrays and not copy them. Their order counts as well, because each
    // refers to the one before.
    const ClassDescriptor wide{"wide", 9901, ClassRoot::OBJECT, nullptr, members,
                               [](ClassDefinition& definition) -> ModelObject* { return new TestObject(definition); }};
    const std::array<const ClassDescriptor*, 1> classes{&wide};
    const ModuleDescriptor module{"wide_model", classes, {}, {}};
};

TEST_F(ObjectReadTest, AbsentPropertiesPastTheFirstSixtyFourTakeTheirDefaults)
{
    // The model's module refers to the descriptors for as long as it lives.
    static const WideClass schema;
    registerModule(*mModel, schema.module);
    // The class's list begins with what it inherits; the cases name places in the list, around its words' ends.
    const std::size_t inherited = classNamed("wide_model.wide").getProperties().size() - WideClass::PROPERTIES;
    // Places 63 and 64 are the last bit of the first word and the first bit of the second, 127 and
    // 128 the same one word further. The last case is the end of the list, and the empty one has
    // nothing to fill in. None of them leaves out the required p130.
    const std::vector<std::size_t> cases[] = {
        {}, {3}, {63}, {64}, {5, 127}, {70, 128, 129}, {inherited + WideClass::PROPERTIES - 1},
    };
    for (const std::vector<std::size_t>& absent : cases) {
        const Writer wide = [&](ObjectOutput& out) {
            out.writeObjectBegin(9901, "wide_model.wide");
            for (std::size_t index = 0; index < WideClass::PROPERTIES; ++index) {
                // Shifts the index by the inherited properties, because absent names places in the
                // whole list and not in this class.
                if (std::find(absent.begin(), absent.end(), inherited + index) == absent.end()) {
                    property(schema.names[index].c_str(), static_cast<std::int32_t>(index + 1),
                             [&](ObjectOutput& o) { o.writeInt32(static_cast<std::int32_t>(1000 + index)); })(out);
                }
            }
            out.writeObjectEnd();
        };
        // Each property read sets the field to 1000 + its index; the defaults come after every read value, the
        // last one's (its index + 1) last.
        const auto field = static_cast<std::int32_t>(absent.empty() ? 1000 + 189 : absent.back() - inherited + 1);
        // With nothing absent the field holds 1000 + 189 = 1189 from the last value read. If one
        // property were inherited, place 3 would be p2 and its default 3 would remain. The cases
        // are in ascending order, so back() is the default applied last.
        EXPECT_EQ(read("wide_model.wide", wide)->mInt32, field) << ::testing::PrintToString(absent);
    }
    // Leaves out all the properties, and only p130 may be reported, since the others have defaults
    // to fall back on.
    const Writer withoutRequired = [&](ObjectOutput& out) {
        out.writeObjectBegin(9901, "wide_model.wide");
        out.writeObjectEnd();
    };
    try {
        read("wide_model.wide", withoutRequired);
        FAIL() << "a required property past the first word was missing unnoticed";
    } catch (const MissingPropertyException& exception) {
        EXPECT_EQ(exception.getPropertyDefinition()->getName().toUtf8(), "p130");
    }
}

TEST_F(ObjectReadTest, TransientAndUnknownMembersAreSkippedWhole)
{
    const SmartPtr<TestObject> object = read("test_model.buffer", buffer([](ObjectOutput& out) {
        // cache is a known property but a transient one, so the 99 is passed over and the field
        // keeps its 7.
        property("cache", 28, [](ObjectOutput& o) { o.writeInt32(99); })(out);
        property("unknown", 999, [](ObjectOutput& o) {
            // The unknown value nests a list, an object of an unknown class, an array and a null.
            // The skip has to follow all of these levels to find where the property ends.
            o.writeObjectListBegin();
            o.writeObjectBegin(777, "elsewhere.thing");
            property("inner", 1, [](ObjectOutput& p) { p.writeDoubleArray({1.0}); })(o);
            o.writeObjectEnd();
            o.writeNull();
            o.writeObjectListEnd();
        })(out);
        // Comes after the skipped members on purpose: a skip that stopped early or ran too far
        // would lose this value.
        property("size", 0, [](ObjectOutput& o) { o.writeInt32(5); })(out); // found by name
    }));
    EXPECT_EQ(object->mInt32b, 7);
    EXPECT_EQ(object->mInt32, 5);
}

TEST_F(ObjectReadTest, ASkippedObjectKeepsItsPlaceForLaterReferences)
{
    // Objects are numbered from 1 in the order in which they begin, the song being 1. Skipped
    // objects count too, or the reference to 4 near the end would miss the track that was kept.
    const SmartPtr<TestObject> song = read("test_model.song", [](ObjectOutput& out) {
        out.writeObjectBegin(9203, "test_model.song");
        property("bogus", 998, [](ObjectOutput& o) {
            o.writeObjectBegin(777, "elsewhere.thing"); // position 2, unknown class: a null entry
            o.writeObjectEnd();
        })(out);
        property("old_tracks", 997, [](ObjectOutput& o) {
            o.writeObjectListBegin();
            o.writeObjectBegin(9205, "test_model.track"); // position 3, known class: read and dropped
            o.writeObjectEnd();
            o.writeObjectListEnd();
        })(out);
        property("tracks", 9, [](ObjectOutput& o) {
            o.writeObjectListBegin();
            o.writeObjectBegin(9205, "test_model.track"); // position 4
            property("name", 12, [](ObjectOutput& p) { p.writeString("kept"); })(o);
            o.writeObjectEnd();
            o.writeObjectListEnd();
        })(out);
        property("favourites", 10, [](ObjectOutput& o) { o.writeObjectReference(4); })(out);
        out.writeObjectEnd();
    });
    TestRelationshipDefinition& tracks = test_model::relationship(*song, "tracks");
    TestRelationshipDefinition& favourites = test_model::relationship(*song, "favourites");
    // One item only: the track in old_tracks was read for its place in the numbering but must not
    // end up in the song.
    ASSERT_EQ(tracks.getItemCount(*song), 1u);
    EXPECT_EQ(static_cast<TestObject*>(tracks.getItem(*song, 0))->mString2.toUtf8(), "kept");
    ASSERT_EQ(favourites.getItemCount(*song), 1u);
    // The reference leads to the very same object and not to a copy. The owner is the song through
    // tracks, since favourites merely refers to it.
    EXPECT_EQ(favourites.getItem(*song, 0), tracks.getItem(*song, 0));
    EXPECT_EQ(tracks.getItem(*song, 0)->getOwner(), song.get());
}

TEST_F(ObjectReadTest, TheClassHeaderMustNameAConcreteClassOfTheExpectedKind)
{
    // Writes nothing but a class header and the end of the object, so the outcome depends on the
    // id and the name alone.
    const auto object = [](std::int32_t id, const char* name) {
        return [=](ObjectOutput& out) {
            out.writeObjectBegin(id, name);
            out.writeObjectEnd();
        };
    };
    EXPECT_EQ(read("test_model.item", object(9206, "test_model.transport"))->getClassDefinition(),
              &classNamed("test_model.transport"));
    // With an id of 0 the class is looked up by its name.
    EXPECT_EQ(read("test_model.item", object(0, "test_model.track"))->getClassDefinition(),
              &classNamed("test_model.track"));
    try {
        read("test_model.track", object(9204, "test_model.item"));
        FAIL() << "a super class was accepted for its subclass";
    } catch (const UnexpectedObjectTypeException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(),
                  "Expected an object of type test_model.track but found an object of type test_model.item.");
    }
    try {
        // Here the class is exactly the expected one, so it is its being abstract that must stop
        // the read.
        read("test_model.item", object(9204, "test_model.item"));
        FAIL() << "an abstract class was read";
    } catch (const CannotReadAbstractObjectException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Cannot read an object of abstract type test_model.item.");
    }
    // An id other than 0 decides by itself: the known name next to it does not rescue an unknown
    // id. The name is at fault only when the id is 0.
    EXPECT_THROW(read("test_model.item", object(4711, "test_model.track")), UnknownClassIDException);
    EXPECT_THROW(read("test_model.item", object(0, "test_model.nothing")), UnknownClassNameException);
}

TEST_F(ObjectReadTest, ObjectsNestedBeyondTheLimitAreRejected)
{
    // Opens depth tracks, each inside the clips of the one before, puts a null into the innermost
    // and closes them all again. A depth of 2 gives two begins, the null and two ends.
    const auto nestedTracks = [](int depth) {
        return [depth](ObjectOutput& out) {
            for (int level = 0; level < depth; ++level) {
                out.writeObjectBegin(9205, "test_model.track");
                out.writePropertyBegin("clips", 17);
            }
            out.writeNull();
            for (int level = 0; level < depth; ++level) {
                out.writePropertyEnd();
                out.writeObjectEnd();
            }
        };
    };
    // The limit itself is still allowed, and one level more is not. Both are tried so that the
    // bound cannot shift by one unnoticed.
    EXPECT_NO_THROW(read("test_model.track", nestedTracks(io::MAXIMUM_NESTING_DEPTH)));
    EXPECT_THROW(read("test_model.track", nestedTracks(io::MAXIMUM_NESTING_DEPTH + 1)), io::NestingTooDeepException);
}

} // namespace
} // namespace orrery::core
