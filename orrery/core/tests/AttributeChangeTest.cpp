/*
 * Checks how attribute definitions and their per-object handles change a TestObject's values: what
 * gets stored, what a recorder on the object collects, which messages reach the node and which
 * changes end the process. The fixture gives each test a new model, one object of
 * test_model.everything and a recorder on it. Tests reach an attribute by name, through its
 * class's definition or a handle from the object, and compare values, changes and events mostly as
 * text. The plain setters feed the recorder, while setValueFromClient leaves it empty and can send
 * a node message instead.
 */
#include "orrery/core/AttributeDefinition.h"

#include "orrery/core/Attribute.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/tests/RecordingChangeRecorder.h"
#include "orrery/core/tests/TestModel.h"
#include "orrery/core/tests/ValueText.h"

#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using test_model::TestObject;
using tests::textOf;

/// The changes recorded: the pending reduced values, then the ordered requests.
std::vector<std::string> changesOf(const tests::RecordingChangeRecorder& recorder)
{
    // Joining the two lists loses how pending values and requests interleaved, so an expected list
    // says nothing about which of the two kinds came first.
    std::vector<std::string> changes = recorder.pendingValues();
    changes.insert(changes.end(), recorder.requests().begin(), recorder.requests().end());
    return changes;
}

// Fifteen zero bytes followed by last; uuidEndingIn(9) shows up as uuid9 in a recorded change.
base::core::UUID uuidEndingIn(std::uint8_t last)
{
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = last;
    return base::core::UUID(bytes);
}

class AttributeChangeTest : public ::testing::Test {
protected:
    AttributeChangeTest()
    {
        // This id is the 5 in recorded changes such as "5/2 7". The event list is shared by all
        // tests, and it is emptied here in the body, after mObject was created, so that nothing
        // from an earlier test or from the creation is left in it.
        mObject->setObjectId(5);
        test_model::events.clear();
    }

    // name must be an attribute of the object's class, since the lookup result is dereferenced and
    // cast straight away.
    AttributeDefinition& definition(const char* name) const
    {
        return static_cast<AttributeDefinition&>(*mObject->getClassDefinition()->getMember(String(name)));
    }
    /// The member instance of the attribute, held: handles are short-lived objects of their own.
    template <typename Instance>
    SmartPtr<Instance> handle(const char* name) const
    {
        // Instance has to match the attribute's family, such as Int32Attribute for size, because
        // the static_cast does not check it. The returned SmartPtr takes its own reference before
        // the temporary from getAttribute is destroyed.
        return static_cast<Instance*>(mObject->getAttribute(name).get());
    }
    std::string valueOf(const char* name) const { return textOf(definition(name).getValueAsObject(*mObject).get()); }

    // The order of these three matters: mObject is created from mModel and mRecorder from mObject.
    // Destruction runs the other way, so the recorder goes while its object still exists.
    const SmartPtr<Model> mModel = test_model::newTestModel();
    const SmartPtr<TestObject> mObject = test_model::create(*mModel, "test_model.everything");
    tests::RecordingChangeRecorder mRecorder{*mObject};
};

TEST_F(AttributeChangeTest, EveryFamilyRecordsTheEngineChangeForTheFrontEnd)
{
    struct Case {
        const char* name;
        SmartPtr<const base::core::Object> value;
        std::string change;
        /// Arrays record the change and leave the stored vector to the engine.
        bool stored;
    };
    // A change reads as an optional type word, the object id, a slash, the attribute's number and
    // the new value. Setting size to 7 gives "5/2 7", and setting gain to 0.5 gives "float 5/4
    // 0.5".
    const std::vector<Case> cases{
        {"flag", base::core::BoolObject::FALSE_OBJECT, "5/1 false", true},
        {"size", new base::core::Int32(7), "5/2 7", true},
        {"position", new base::core::Int64(-3), "5/3 -3", true},
        {"gain", new base::core::Float(0.5f), "float 5/4 0.5", true},
        {"ratio", new base::core::Double(0.25), "5/5 0.25", true},
        {"label", new base::core::Value<String>("Drums"), "5/6 Drums", true},
        {"identity", new base::core::Value<base::core::UUID>(uuidEndingIn(9)), "UUID 5/7 uuid9", true},
        {"bytes", new base::core::Vector<std::uint8_t>({1, 2}), "byte[] 5/21 [1,2]", false},
        {"ints", new base::core::Vector<std::int32_t>({-1}), "int32[] 5/23 [-1]", false},
        {"floats", new base::core::Vector<float>({0.5f}), "float[] 5/25 [0.5]", false},
        {"doubles", new base::core::Vector<double>({0.25}), "double[] 5/26 [0.25]", false},
        {"words", new base::core::Vector<String>({"a", "b"}), "string[] 5/27 [a,b]", false},
    };
    std::vector<std::string> expected;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AttributeDefinition& attribute = definition(testCase.name);
        EXPECT_TRUE(attribute.isSettable());
        // Read before the change, because an array must still show its old value afterwards: ints
        // stays "[]" although "int32[] 5/23 [-1]" was recorded.
        const std::string before = valueOf(testCase.name);
        attribute.setValueFromObject(*mObject, testCase.value.get());
        EXPECT_EQ(valueOf(testCase.name), testCase.stored ? textOf(testCase.value.get()) : before);
        expected.push_back(testCase.change);
    }
    // Both lists are sorted because changesOf puts pending values ahead of requests, whereas
    // expected follows the order of the cases, where gain's float request stands between pending
    // values.
    std::vector<std::string> changes = changesOf(mRecorder);
    std::sort(changes.begin(), changes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changes, expected);
    // setValueFromObject sends nothing to the node itself, unlike setValueFromClient in a later
    // test.
    EXPECT_TRUE(test_model::events.empty());
}

TEST_F(AttributeChangeTest, ReducibleChangesAreRecordedBeforeTheyAreStored)
{
    const auto size = handle<Int32Attribute>("size");
    size->setValue(256); // the value stored: dropped
    EXPECT_TRUE(changesOf(mRecorder).empty());
    size->setValue(7); // recorded while 256 is stored, else it would be dropped as well
    size->setValue(9);
    size->setValue(256); // overwrites the pending value: the front end still holds 7 or 9
    EXPECT_EQ(size->getValue(), 256);

    const auto gain = handle<FloatAttribute>("gain");
    gain->setValue(1.0f); // not reducible: every change is sent, the value stored too
    gain->setValue(0.5f);
    auto& color = static_cast<EnumAttributeDefinition&>(definition("color"));
    color.setValue(*mObject, &test_model::COLOR_BLUE);
    color.setValue(*mObject, &test_model::COLOR_BLUE);

    // size was recorded with 7, 9 and 256 in turn but leaves one entry, as each pending value
    // replaces the one before. gain and color keep every request in order, repeats included: 1.0
    // is what gain already held, and blue set twice gives "enum 5/8 2" twice.
    EXPECT_EQ(changesOf(mRecorder), (std::vector<std::string>{"5/2 256", "float 5/4 1.0", "float 5/4 0.5",
                                                              "enum 5/8 2", "enum 5/8 2"}));
    EXPECT_EQ(valueOf("color"), "blue");
}

TEST_F(AttributeChangeTest, AnObjectOutsideARecordedDocumentStoresWithoutRecord)
{
    const SmartPtr<TestObject> other = test_model::create(*mModel, "test_model.everything");
    // The definition comes from mObject's class but serves every instance of it, so it can set a
    // value on other. mRecorder was made for mObject alone and must not notice.
    static_cast<Int32AttributeDefinition&>(definition("size")).setValue(*other, 3);
    EXPECT_EQ(other->mInt32, 3);
    EXPECT_TRUE(changesOf(mRecorder).empty());
}

TEST_F(AttributeChangeTest, ValuesFromTheFrontEndAreStoredThenPassedToTheNode)
{
    const auto flag = handle<BoolAttribute>("flag");
    flag->setValueFromClient(true); // unchanged: no message
    flag->setValueFromClient(false);
    // 256 is already stored, so the message expected below shows that size is sent without a
    // comparison, while the unchanged true of flag is dropped.
    handle<Int32Attribute>("size")->setValueFromClient(256); // sent on every value
    const auto ratio = handle<DoubleAttribute>("ratio");
    ratio->setValueFromClient(0.75); // stored, the engine does not act on it
    static_cast<StringAttributeDefinition&>(definition("label")).setValueFromClient(*mObject, "Bass");
    static_cast<EnumAttributeDefinition&>(definition("color")).setValueFromClient(*mObject, &test_model::COLOR_RED);
    // The array is replaced as a whole; like ratio, it adds no entry to the events.
    handle<StringArrayAttribute>("words")->setValueFromClient({"x", "y"});

    // Each message shows the value already stored.
    EXPECT_EQ(test_model::events, (std::vector<std::string>{"node 101 flag=false", "node 102 size=256",
                                                            "node 106 label=Bass", "node 108 color=red"}));
    EXPECT_EQ(ratio->getValue(), 0.75);
    EXPECT_EQ(valueOf("words"), "[x,y]");
    // The recorder collects changes meant for the front end, so values that came from there must
    // not appear in it.
    EXPECT_TRUE(changesOf(mRecorder).empty());
}

TEST_F(AttributeChangeTest, DefaultsAndRequiredness)
{
    struct Case {
        const char* name;
        const char* initialValue;
        bool hasDefault;
    };
    // hasDefault drives three checks: whether a default is reported, that required is its
    // opposite, and that a new object counts as holding its default only if there is one. ratio
    // starts at 0.0 without a declared default, so it is required and isDefaultValue answers
    // false.
    const std::vector<Case> cases{
        {"flag", "true", true},      {"size", "256", true},          {"position", "9007199254740992", true},
        {"gain", "1.0", true},       {"ratio", "0.0", false},        {"label", "Unnamed Buffer", true},
        {"identity", "uuid0", false}, {"color", "green", true},      {"bits", "[]", false},
        {"bytes", "[]", false},      {"shorts", "[]", false},        {"ints", "[]", false},
        {"longs", "[]", false},      {"floats", "[]", false},        {"doubles", "[]", false},
        {"words", "[]", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AttributeDefinition& attribute = definition(testCase.name);
        EXPECT_EQ(valueOf(testCase.name), testCase.initialValue);
        EXPECT_EQ(attribute.hasDefaultValue(), testCase.hasDefault);
        EXPECT_EQ(attribute.isRequired(), !testCase.hasDefault);
        EXPECT_EQ(attribute.isDefaultValue(*mObject), testCase.hasDefault);
    }
    // int64 values compare with the default as doubles.
    mObject->mInt64 = 9007199254740993;
    // 9007199254740993 is 2^53 + 1, which a double cannot represent. It converts to
    // 9007199254740992, the default, so the two count as equal although the stored integers
    // differ.
    EXPECT_TRUE(definition("position").isDefaultValue(*mObject));
    // Moves the value off the default first, so that the reset has a visible effect.
    mObject->mInt64 = 1;
    definition("position").setToDefaultValue(*mObject);
    EXPECT_EQ(mObject->mInt64, 9007199254740992);

    // Without a declared default an enum attribute takes the enumeration's first constant.
    const SmartPtr<TestObject> buffer = test_model::create(*mModel, "test_model.buffer");
    EXPECT_EQ(buffer->mEnum, &test_model::COLOR_RED);
    EXPECT_EQ(buffer->mInt32b, 7);
    EXPECT_FALSE(buffer->mBool2);
}

TEST_F(AttributeChangeTest, TypesAndIdentifiersFollowTheFamily)
{
    // Each row holds the attribute's name, the text of its type and the name of its type
    // identifier.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases{
        {"flag", "value<bool>", "bool"},           {"size", "value<int32>", "int32"},
        {"position", "value<int64>", "int64"},     {"gain", "value<float>", "float"},
        {"ratio", "value<double>", "double"},      {"label", "value<string>", "string"},
        {"identity", "value<UUID>", "UUID"},       {"bits", "value<bool[]>", "bool[]"},
        {"bytes", "value<byte[]>", "byte[]"},      {"shorts", "value<int16[]>", "int16[]"},
        {"ints", "value<int32[]>", "int32[]"},     {"longs", "value<int64[]>", "int64[]"},
        {"floats", "value<float[]>", "float[]"},   {"doubles", "value<double[]>", "double[]"},
        {"words", "value<string[]>", "string[]"},
    };
    for (const auto& [name, type, identifier] : cases) {
        AttributeDefinition& attribute = definition(name);
        EXPECT_EQ(attribute.getType()->toString().toUtf8(), type) << name;
        EXPECT_EQ(attribute.getType(), definition(name).getType()) << "shared per kind: " << name;
        EXPECT_STREQ(attribute.getTypeIdentifier().getName(), identifier) << name;
    }
    // An enum attribute answers no type and identifies itself as int32, which fits its changes
    // being recorded as numbers, such as "enum 5/8 2".
    EXPECT_EQ(definition("color").getType(), nullptr);
    EXPECT_STREQ(definition("color").getTypeIdentifier().getName(), "int32");
}

TEST_F(AttributeChangeTest, TheObjectIdAndUUIDAttributesReachTheObject)
{
    // The attribute's value is the object id set by the fixture, and its default, 0, is written
    // back to that same id.
    auto& id = static_cast<Int32AttributeDefinition&>(definition("managed_object_ID"));
    EXPECT_EQ(id.getValue(*mObject), 5);
    EXPECT_TRUE(id.isTransient());
    id.setToDefaultValue(*mObject);
    EXPECT_EQ(mObject->getObjectId(), 0);

    const SmartPtr<TestObject> sketch = test_model::create(*mModel, "test_model.sketch");
    auto& uuid = static_cast<UUIDAttributeDefinition&>(*sketch->getClassDefinition()->getMember("UUID"));
    uuid.setValueSilently(*sketch, uuidEndingIn(4));
    EXPECT_EQ(sketch->getUuid(), uuidEndingIn(4));
    EXPECT_TRUE(uuid.isRequired());
}

// className and line are part of the printed report, so a caller passes the pair that belongs to
// the method under test: for Int32AttributeDefinition, 65 for setValue and 71 for
// setValueFromClient. Changing either one in a report breaks the match here.
std::string cannotBeChanged(const std::string& name, const std::string& className, int line)
{
    return base::core::tests::reportPattern(
        "Abort in process ", "\nIllegal state: The value of the " + name + " attribute cannot be changed\n\nFile: " +
                                 "orrery/lib/cpp/core/src/main/cpp/" + className + "\nLine: " + std::to_string(line) +
                                 "\n\n(stack trace not available on this platform)");
}

TEST_F(AttributeChangeTest, ChangesTheSchemaDoesNotAllowEndTheProcess)
{
    // In the threadsafe style googletest starts the test binary anew for each death test instead
    // of only forking, so the fixture and the lines before an EXPECT_DEATH run again in the child
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SmartPtr<TestObject> buffer = test_model::create(*mModel, "test_model.buffer");
    // size cannot be set in test_model.buffer, although the attribute of the same name in
    // test_model.everything can.
    auto& size = static_cast<Int32AttributeDefinition&>(*buffer->getClassDefinition()->getMember("size"));
    auto& code = static_cast<StringAttributeDefinition&>(*buffer->getClassDefinition()->getMember("code"));
    auto& bits = static_cast<BoolArrayAttributeDefinition&>(definition("bits"));
    EXPECT_FALSE(size.isSettable());
    EXPECT_FALSE(bits.isSettable());
    EXPECT_DEATH(size.setValue(*buffer, 3), cannotBeChanged("size", "Int32AttributeDefinition", 65));
    EXPECT_DEATH(size.setValueFromClient(*buffer, 3), cannotBeChanged("size", "Int32AttributeDefinition", 71));
    EXPECT_DEATH(code.setValueFromClient(*buffer, "x"), cannotBeChanged("code", "StringAttributeDefinition", 102));
    // Bool, int16 and int64 arrays have no change record for the front end.
    EXPECT_DEATH(bits.setValue(*mObject, {true}), cannotBeChanged("bits", "BoolArrayAttributeDefinition", 91));
    // The typed setValue works on this same attribute in an earlier test; only the untyped setter
    // ends here, in the base class, as the reported class name shows.
    EXPECT_DEATH(definition("color").setValueFromObject(*mObject, &test_model::COLOR_RED),
                 cannotBeChanged("color", "AttributeDefinition", 50));
    // The object id can be reset by setToDefaultValue but not set. The report names the same place
    // as size.setValue above, so the untyped setter ends up in the typed one.
    EXPECT_DEATH(definition("managed_object_ID").setValueFromObject(*mObject, new base::core::Int32(1)),
                 cannotBeChanged("managed_object_ID", "Int32AttributeDefinition", 65));
}

} // namespace
} // namespace orrery::core
