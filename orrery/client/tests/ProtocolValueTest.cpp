/*
 * Checks the conversion of values to protocol records and back. ProtocolValue::create picks a
 * record class from the type of the object, and getValueAsObject rebuilds a value from the record,
 * asking the given end for whatever travels by id or by name. Most tests make the round trip and
 * compare the results; others build records directly to reach contents that create does not
 * produce. The last two cover failure, which differs by direction: a record that cannot be
 * resolved throws, while an object without a matching record ends the process.
 */
#include "orrery/client/ProtocolValue.h"

#include "orrery/client/BoolArrayProtocolValue.h"
#include "orrery/client/BoolProtocolValue.h"
#include "orrery/client/ByteProtocolValue.h"
#include "orrery/client/EnumValueProtocolValue.h"
#include "orrery/client/InvalidProtocolValueException.h"
#include "orrery/client/ListProtocolValue.h"
#include "orrery/client/ObjectProtocolValue.h"
#include "orrery/client/PointerProtocolValue.h"
#include "orrery/client/ProtocolModel.h"
#include "orrery/client/VoidProtocolValue.h"
#include "orrery/client/tests/TestClientOrServer.h"
#include "orrery/client/tests/sample/SampleGardenModule.h"
#include "orrery/client/tests/sample/Tree.h"

#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/PrimitiveValue.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace orrery::protocol {
namespace {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using orrery::client::sample::Tree;
using orrery::client::sample::TreeClass;
using ObjectVector = base::core::Vector<SmartPtr<Object>>;
using ModelObjectVector = base::core::Vector<SmartPtr<orrery::core::ModelObject>>;

const orrery::core::ModuleDefinition& protocolModule()
{
    return ProtocolModel::getInstance().getProtocolModule();
}

// Calls the record's constructor with its class definition first and the contents after it. This
// bypasses create, so a test can make records that hold unknown ids or damaged data.
template <typename Record, typename... Arguments>
SmartPtr<Record> newRecord(Arguments&&... arguments)
{
    return SmartPtr<Record>(new Record(Record::Class::in(protocolModule()), std::forward<Arguments>(arguments)...));
}

std::string className(const ProtocolValue& value)
{
    return value.getClassDefinition()->getName().toUtf8();
}

// recordClass is the class that create must choose; equal receives the original value first and
// the converted one second.
struct ValueRoundTripCase {
    const char* recordClass;
    SmartPtr<Object> value;
    std::function<bool(const Object&, const Object&)> equal;
};

/// A case whose value is a Box; results are equal when both are exactly Box with the same contents.
template <typename Box>
ValueRoundTripCase boxed(const char* recordClass, SmartPtr<Object> value)
{
    // Box is known only inside this lambda, so the table can hold cases of many types behind one
    // function signature.
    return {recordClass, value, [](const Object& left, const Object& right) {
                const auto* leftBox = dynamic_cast<const Box*>(&left);
                const auto* rightBox = dynamic_cast<const Box*>(&right);
                // Both casts would also accept a class derived from Box, so the dynamic types are
                // compared as well.
                if (leftBox == nullptr || rightBox == nullptr || typeid(left) != typeid(right)) {
                    return false;
                }
                // The accessor is chosen at compile time by what Box offers: value() for a number
                // box such as Int8, boolValue() where that exists, otherwise get(), as for the
                // vectors.
                if constexpr (requires { leftBox->value(); }) {
                    return leftBox->value() == rightBox->value();
                } else if constexpr (requires { leftBox->boolValue(); }) {
                    return leftBox->boolValue() == rightBox->boolValue();
                } else {
                    return leftBox->get() == rightBox->get();
                }
            }};
}

template <typename Box, typename... Arguments>
ValueRoundTripCase boxed(const char* recordClass, Arguments... arguments)
{
    // The conversion to SmartPtr<Object> is needed to reach the overload above. With a
    // SmartPtr<Box>, this variadic template would be the better match and would select itself
    // again.
    return boxed<Box>(recordClass, SmartPtr<Object>(base::core::makeSmart<Box>(arguments...)));
}

class ProtocolValueTest : public ::testing::Test {
protected:
    // The tree is not added to mEnd. A test that expects the tree to be found by its id has to add
    // it first.
    SmartPtr<Tree> newTree(std::int32_t objectId)
    {
        SmartPtr<Tree> tree(static_cast<Tree*>(TreeClass::in(mEnd.getModule()).newInstance()));
        // Runs before the id is set, because newInstance alone does not do this step.
        tree->initializeProperties();
        tree->setObjectId(objectId);
        return tree;
    }

    TestClientOrServer<orrery::client::sample::SampleGardenModule> mEnd;
};

// Each value goes through create and back. The record class is checked too, so a value that
// survives in the wrong kind of record still fails.
TEST_F(ProtocolValueTest, EveryKindThatCreateMakesComesBackAsAnEqualValue)
{
    const base::core::UUID uuid(String("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    // Several rows sit at an edge: the smallest int16 and int32, the largest int64, an empty
    // array, and a default string inside an array. The smallest int32 is written as -2147483647 -
    // 1 because 2147483648 does not fit an int before the minus sign applies.
    const std::vector<ValueRoundTripCase> cases = {
        boxed<base::core::BoolObject>("bool_protocol_value", SmartPtr<Object>(base::core::BoolObject::valueOf(true))),
        boxed<base::core::BoolObject>("bool_protocol_value", SmartPtr<Object>(base::core::BoolObject::valueOf(false))),
        boxed<base::core::Int8>("byte_protocol_value", std::int8_t{-56}),
        boxed<base::core::Int16>("int16_protocol_value", std::int16_t{-32768}),
        boxed<base::core::Int32>("int32_protocol_value", std::int32_t{-2147483647 - 1}),
        boxed<base::core::Int64>("int64_protocol_value", std::int64_t{0x7fffffffffffffff}),
        boxed<base::core::Float>("float_protocol_value", -1.5f),
        boxed<base::core::Double>("double_protocol_value", 1e300),
        boxed<base::core::Value<String>>("string_protocol_value", String("grün")),
        boxed<base::core::Value<base::core::UUID>>("UUID_protocol_value", uuid),
        boxed<base::core::Vector<std::uint8_t>>("byte_array_protocol_value", std::vector<std::uint8_t>{0, 200, 255}),
        boxed<base::core::Vector<std::int16_t>>("int16_array_protocol_value", std::vector<std::int16_t>{-1, 7}),
        boxed<base::core::Vector<std::int32_t>>("int32_array_protocol_value", std::vector<std::int32_t>{}),
        boxed<base::core::Vector<std::int64_t>>("int64_array_protocol_value", std::vector<std::int64_t>{1LL << 40}),
        boxed<base::core::Vector<String>>("string_array_protocol_value", std::vector<String>{String("a"), String()}),
        boxed<base::core::Vector<float>>("float_array_protocol_value", std::vector<float>{0.25f}),
        boxed<base::core::Vector<double>>("double_array_protocol_value", std::vector<double>{-0.0, 2.5}),
    };
    for (const ValueRoundTripCase& testCase : cases) {
        SCOPED_TRACE(testCase.recordClass);
        const SmartPtr<ProtocolValue> record = ProtocolValue::create(testCase.value.get(), &mEnd);
        EXPECT_EQ(className(*record), testCase.recordClass);
        const SmartPtr<Object> result = record->getValueAsObject(&mEnd);
        // Stops the test here, since the result is dereferenced just below.
        ASSERT_NE(result, nullptr);
        const Object& original = *testCase.value;
        EXPECT_TRUE(testCase.equal(original, *result));
        // Bool objects are left out because converting the same bool twice gives the same shared
        // object. For the other types, getting the original back would mean that the record had
        // merely kept a pointer to it.
        if (typeid(original) != typeid(base::core::BoolObject)) {
            EXPECT_NE(result.get(), &original) << "a new value object each time";
        }
    }
}

// Where std::int64_t is long, a vector of long long is a different type although its elements are
// equally wide. It has to map to the same record, and what comes back is the std::int64_t vector,
// not the type that went in.
TEST_F(ProtocolValueTest, LongLongArraysTravelAsInt64Arrays)
{
    const auto longs = base::core::makeSmart<base::core::Vector<long long>>(std::vector<long long>{-1, 1LL << 40});
    const SmartPtr<ProtocolValue> record = ProtocolValue::create(longs.get(), &mEnd);
    EXPECT_EQ(className(*record), "int64_array_protocol_value");
    const SmartPtr<Object> result = record->getValueAsObject(&mEnd);
    ASSERT_NE(dynamic_cast<base::core::Vector<std::int64_t>*>(result.get()), nullptr);
    EXPECT_EQ(static_cast<base::core::Vector<std::int64_t>&>(*result).get(), (std::vector<std::int64_t>{-1, 1LL << 40}));
}

// Records are built directly here, which is the only way to get some of them: create refuses a
// bool vector, and for null it makes a null_protocol_value rather than a void one.
TEST_F(ProtocolValueTest, RecordsThatOnlyThePeerSendsConvertToo)
{
    // Two separate records of true must yield the same object, so this compares pointers and not
    // just contents.
    EXPECT_EQ(newRecord<BoolProtocolValue>(true)->getValueAsObject(&mEnd),
              newRecord<BoolProtocolValue>(true)->getValueAsObject(&mEnd));
    const SmartPtr<Object> byte = newRecord<ByteProtocolValue>(std::int8_t{-56})->getValueAsObject(&mEnd);
    ASSERT_NE(dynamic_cast<base::core::Int8*>(byte.get()), nullptr);
    EXPECT_EQ(static_cast<base::core::Int8&>(*byte).value(), -56);
    const SmartPtr<Object> bools = newRecord<BoolArrayProtocolValue>(std::vector<bool>{true, false})
                                       ->getValueAsObject(&mEnd);
    ASSERT_NE(dynamic_cast<base::core::Vector<bool>*>(bools.get()), nullptr);
    EXPECT_EQ(static_cast<base::core::Vector<bool>&>(*bools).get(), (std::vector<bool>{true, false}));
    // A void record converts to null, so the caller gets the same result as from a null record.
    EXPECT_EQ(VoidProtocolValueClass::newDefaultInstance(protocolModule())->getValueAsObject(&mEnd), nullptr);
}

// create always returns a record, even for null, so a null argument or list item can keep its
// position.
TEST_F(ProtocolValueTest, NullTravelsAsNullProtocolValue)
{
    const SmartPtr<ProtocolValue> record = ProtocolValue::create(nullptr, &mEnd);
    EXPECT_EQ(className(*record), "null_protocol_value");
    EXPECT_EQ(record->getValueAsObject(&mEnd), nullptr);
}

// The record holds just the id 7. The conversion looks that id up in mEnd, so the tree must be
// added before, and the result is the very same tree and not a copy.
TEST_F(ProtocolValueTest, ModelObjectsTravelByIdAndResolveThroughTheEnd)
{
    const SmartPtr<Tree> tree = newTree(7);
    mEnd.add(*tree);
    const SmartPtr<ProtocolValue> record = ProtocolValue::create(tree.get(), &mEnd);
    EXPECT_EQ(className(*record), "pointer_protocol_value");
    EXPECT_EQ(record->getValueAsObject(&mEnd), SmartPtr<Object>(tree.get()));
}

TEST_F(ProtocolValueTest, ListsKeepOrderNullsAndNesting)
{
    const SmartPtr<Tree> tree = newTree(3);
    mEnd.add(*tree);
    // The null comes first, so an item that was skipped instead of kept would shift the tree to
    // index 0.
    const auto objects = base::core::makeSmart<ModelObjectVector>(
        std::vector<SmartPtr<orrery::core::ModelObject>>{nullptr, tree.get()});
    const SmartPtr<ProtocolValue> list = ProtocolValue::create(objects.get(), &mEnd);
    ASSERT_EQ(className(*list), "list_protocol_value");

    const SmartPtr<ListProtocolValue> outer = ListProtocolValueClass::newDefaultInstance(protocolModule());
    // Putting the first list into a second one checks that conversion descends: item 0 becomes a
    // vector again, and item 1 becomes null.
    outer->insertValue(list.get(), 0);
    outer->insertValue(ProtocolValue::create(nullptr, &mEnd).get(), 1);

    const SmartPtr<Object> result = outer->getValueAsObject(&mEnd);
    // A list comes back as a vector of plain objects, although a vector of model objects went in.
    // Both casts in this test depend on that type.
    const auto& items = static_cast<ObjectVector&>(*result).get();
    ASSERT_EQ(items.size(), 2u);
    const auto* inner = dynamic_cast<ObjectVector*>(items[0].get());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->get(), (std::vector<SmartPtr<Object>>{nullptr, tree.get()}));
    EXPECT_EQ(items[1], nullptr);

    // The temporary vector lives until the end of the full expression, so the raw pointer stays
    // valid through both calls. An empty list must come back as an empty vector and not as null.
    const SmartPtr<Object> emptyResult =
        ProtocolValue::create(base::core::makeSmart<ModelObjectVector>().get(), &mEnd)->getValueAsObject(&mEnd);
    ASSERT_NE(dynamic_cast<ObjectVector*>(emptyResult.get()), nullptr);
    EXPECT_TRUE(static_cast<ObjectVector&>(*emptyResult).get().empty());
}

// Enumeration values are shared constants, so the address is compared: the name and id have to
// lead back to SPRING itself.
TEST_F(ProtocolValueTest, EnumerationValuesTravelByQualifiedNameAndId)
{
    auto* spring = const_cast<orrery::client::sample::Season*>(&orrery::client::sample::Season::SPRING);
    const SmartPtr<ProtocolValue> record = ProtocolValue::create(spring, &mEnd);
    EXPECT_EQ(className(*record), "enum_value_protocol_value");
    EXPECT_EQ(record->getValueAsObject(&mEnd).get(), &orrery::client::sample::Season::SPRING);
}

// Here the whole state of the object travels as bytes, not its id. The tree is never added to
// mEnd, so the rings value 42 can only come from the decoded data.
TEST_F(ProtocolValueTest, ObjectDataDecodesToANewObjectOfTheDocumentModel)
{
    const SmartPtr<Tree> tree = newTree(12);
    TreeClass::RingsAttributeDefinition::in(TreeClass::in(mEnd.getModule())).setValueSilently(*tree, 42);
    // The writer fills this vector through a stream. The inner block flushes the writer and ends
    // its life before the bytes are handed to the record.
    std::vector<std::uint8_t> bytes;
    {
        orrery::core::CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
        orrery::core::writeObject(*tree, output, *orrery::core::WriteOptions::DEFAULT);
        output.flush();
    }
    const SmartPtr<Object> result = newRecord<ObjectProtocolValue>(bytes)->getValueAsObject(&mEnd);
    const auto* copy = dynamic_cast<Tree*>(result.get());
    ASSERT_NE(copy, nullptr);
    // The decoded object is separate from the source and, as the last check shows, has no owner
    // yet.
    EXPECT_NE(copy, tree.get());
    EXPECT_EQ(copy->getRings(), 42);
    EXPECT_EQ(copy->getOwner(), nullptr);
}

// In each case the record itself can be built, and the failure comes only from the conversion, as
// an InvalidProtocolValueException.
TEST_F(ProtocolValueTest, ValuesThatThisEndCannotResolveThrow)
{
    struct ErrorCase {
        const char* name;
        SmartPtr<ProtocolValue> record;
        std::string messageStart;
    };
    const SmartPtr<ListProtocolValue> listOfTree = ListProtocolValueClass::newDefaultInstance(protocolModule());
    // The list accepts a tree as an item, so the wrong kind of item is noticed when the list is
    // converted and not when it is inserted.
    listOfTree->insertValue(newTree(4).get(), 0);
    // The two season rows differ in how far the lookup gets: the weather enumeration is not found
    // at all, while season is found but has no value with the id 0.
    const std::vector<ErrorCase> cases = {
        {"unknown object id", newRecord<PointerProtocolValue>(99), "No object found with id 99"},
        {"unknown enumeration", newRecord<EnumValueProtocolValue>(String("sample_garden.weather"), 1),
         "Unknown enumeration sample_garden.weather"},
        {"unknown enumeration value", newRecord<EnumValueProtocolValue>(String("sample_garden.season"), 0),
         "Enumeration sample_garden.season has no value with id 0"},
        {"truncated object data", newRecord<ObjectProtocolValue>(std::vector<std::uint8_t>{1}),
         "Could not read object value sent by server: "},
        {"list item that is no protocol value", listOfTree,
         "A list value holds an object of class tree, which is not a protocol value"},
    };
    for (const ErrorCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            testCase.record->getValueAsObject(&mEnd);
            // Reached only when the conversion returned normally. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (const InvalidProtocolValueException& exception) {
            // Only the start is compared, because a message may continue: the one for truncated
            // data ends its fixed part with a colon, and the cause follows.
            EXPECT_EQ(exception.getMessage().toUtf8().rfind(testCase.messageStart, 0), 0u)
                << exception.getMessage().toUtf8();
        }
    }
}

TEST_F(ProtocolValueTest, ValuesWithoutAProtocolValueEndTheProcess)
{
    // In this style the child process starts the test program anew and runs just this test,
    // instead of continuing from a fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the test itself goes on afterwards; the pattern is
    // matched against the child's error output. A bool vector is refused here even though a bool
    // array record converts to one.
    EXPECT_DEATH(ProtocolValue::create(base::core::makeSmart<base::core::Vector<bool>>().get(), &mEnd),
                 "Illegal state: Cannot create a value object for an object of type .*Vector");
    // A vector of plain objects is refused although lists convert to exactly that type, so the
    // result of converting a list cannot be passed to create again.
    EXPECT_DEATH(ProtocolValue::create(base::core::makeSmart<ObjectVector>().get(), &mEnd),
                 "Cannot create a value object for an object of type ");
}

} // namespace
} // namespace orrery::protocol
