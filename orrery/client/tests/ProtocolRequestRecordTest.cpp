/*
 * Checks the request records that travel between the two ends of the protocol: which of them are
 * synchronous, what their create functions store, how they print, and how invocations collect
 * arguments. The first test walks the class definitions of the protocol module, so it also covers
 * classes not named here. A parameterised test runs one shared set of checks over each kind of
 * property change. The invocation tests need a test end and a replica board, because arguments are
 * converted through the former and operations are looked up on the latter.
 */
#include "orrery/client/BoolValueChangeRequest.h"
#include "orrery/client/ByteArrayValueChangeRequest.h"
#include "orrery/client/DoubleArrayValueChangeRequest.h"
#include "orrery/client/DoubleValueChangeRequest.h"
#include "orrery/client/EnumValueChangeRequest.h"
#include "orrery/client/FloatArrayValueChangeRequest.h"
#include "orrery/client/FloatValueChangeRequest.h"
#include "orrery/client/Int32ArrayValueChangeRequest.h"
#include "orrery/client/Int32ValueChangeRequest.h"
#include "orrery/client/Int64ValueChangeRequest.h"
#include "orrery/client/InvokeOperationRequest.h"
#include "orrery/client/ProtocolModel.h"
#include "orrery/client/SetPointerValueToNullChangeRequest.h"
#include "orrery/client/SetPointerValueToObjectChangeRequest.h"
#include "orrery/client/StringArrayValueChangeRequest.h"
#include "orrery/client/StringValueChangeRequest.h"
#include "orrery/client/SyncInvokeOperationRequest.h"
#include "orrery/client/UUIDValueChangeRequest.h"
#include "orrery/client/tests/TestClientOrServer.h"
#include "orrery/client/tests/replica/ReplicaBoardModule.h"
#include "orrery/client/tests/replica/Board.h"
#include "orrery/client/tests/replica/Card.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/OperationDefinition.h"

#include "base/core/PrimitiveValue.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orrery::protocol {
namespace {

using base::core::SmartPtr;
using base::core::String;

// The expected answer comes from the class name alone: a request is synchronous exactly when its
// name starts with "sync_".
TEST(ProtocolRequestRecordTest, ExactlyTheSyncClassesAnswerIsSync)
{
    int syncClasses = 0;
    for (const SmartPtr<orrery::core::ClassDefinition>& protocolClass :
         ProtocolModel::getInstance().getProtocolModule().getClasses()) {
        // An abstract class has no instance that could be asked, so it is passed over before
        // newInstance.
        if (protocolClass->isAbstract()) {
            continue;
        }
        const SmartPtr<orrery::core::ModelObject> record(protocolClass->newInstance());
        // The module also holds classes that are not requests, such as protocol values. The cast
        // gives null for them and the loop moves on.
        const auto* request = dynamic_cast<const Request*>(record.get());
        if (request == nullptr) {
            continue;
        }
        const std::string name = protocolClass->getName().toUtf8();
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: "sync_" further inside a name does not count.
        const bool sync = name.rfind("sync_", 0) == 0;
        EXPECT_EQ(request->isSync(), sync) << name;
        syncClasses += sync ? 1 : 0;
    }
    // Without the total, the loop would also pass if it met no synchronous class at all. The
    // number has to change along with the set of synchronous request classes.
    EXPECT_EQ(syncClasses, 19);
}

// The two functions hide the record's type, so kinds with different value types fit into one
// parameter list.
struct ConstructorCase {
    const char* className;
    std::function<SmartPtr<PropertyValueChangeRequest>()> make;
    /// Whether the made record holds the value the case gave it.
    std::function<bool(const PropertyValueChangeRequest&)> holdsValue;
};

// Record has to be named by the caller, since it cannot be deduced from typename Record::Value. In
// return, a braced list such as {3, -4} converts straight to the value type of the record.
template <typename Record>
ConstructorCase valueCase(const char* className, typename Record::Value value)
{
    // Both lambdas hold their own copy of the value, because they run long after this function has
    // returned.
    return {className, [value] { return Record::create(12, 345, value); },
            [value](const PropertyValueChangeRequest& request) {
                // A cast to a reference throws std::bad_cast when the record is of another class,
                // so a wrong type fails the test and is never compared.
                return dynamic_cast<const Record&>(request).getValue() == value;
            }};
}

class ProtocolRequestConstructorTest : public ::testing::TestWithParam<ConstructorCase> {};

// The ids 12 and 345 must match those written into every make function; they differ from each
// other so that swapped arguments would show.
TEST_P(ProtocolRequestConstructorTest, CreateFillsObjectPropertyAndValue)
{
    const SmartPtr<PropertyValueChangeRequest> request = GetParam().make();
    EXPECT_EQ(request->getClassDefinition()->getName(), String(GetParam().className));
    EXPECT_EQ(request->getTargetObjectId(), 12);
    EXPECT_EQ(request->getPropertyId(), 345);
    EXPECT_TRUE(GetParam().holdsValue(*request));
    EXPECT_FALSE(request->isSync());
}

// The class name doubles as the test name, so it must be unique in this list and made of letters,
// digits and underscores. The last three rows are written out by hand; the null pointer change
// takes no value, so its check has nothing to compare and returns true.
INSTANTIATE_TEST_SUITE_P(
    EveryKindTheEngineSends, ProtocolRequestConstructorTest,
    ::testing::Values(
        valueCase<BoolValueChangeRequest>("bool_value_change_request", true),
        valueCase<Int32ValueChangeRequest>("int32_value_change_request", -7),
        valueCase<Int64ValueChangeRequest>("int64_value_change_request", 1LL << 40),
        valueCase<FloatValueChangeRequest>("float_value_change_request", 0.25f),
        valueCase<DoubleValueChangeRequest>("double_value_change_request", -1.5),
        valueCase<StringValueChangeRequest>("string_value_change_request", String("caption")),
        valueCase<UUIDValueChangeRequest>("UUID_value_change_request",
                                          base::core::UUID(String("01234567-89ab-4cde-8f01-23456789abcd"))),
        valueCase<ByteArrayValueChangeRequest>("byte_array_value_change_request", {0, 255, 7}),
        valueCase<Int32ArrayValueChangeRequest>("int32_array_value_change_request", {3, -4}),
        valueCase<FloatArrayValueChangeRequest>("float_array_value_change_request", {0.5f}),
        valueCase<DoubleArrayValueChangeRequest>("double_array_value_change_request", {1.0, 2.0, 3.0}),
        valueCase<StringArrayValueChangeRequest>("string_array_value_change_request", {String("a"), String()}),
        ConstructorCase{"enum_value_change_request", [] { return EnumValueChangeRequest::create(12, 345, 2); },
                        [](const PropertyValueChangeRequest& request) {
                            return dynamic_cast<const EnumValueChangeRequest&>(request).getValue() == 2;
                        }},
        ConstructorCase{"set_pointer_value_to_object_change_request",
                        [] { return SetPointerValueToObjectChangeRequest::create(12, 345, 99); },
                        [](const PropertyValueChangeRequest& request) {
                            return dynamic_cast<const SetPointerValueToObjectChangeRequest&>(request).getValue() == 99;
                        }},
        ConstructorCase{"set_pointer_value_to_null_change_request",
                        [] { return SetPointerValueToNullChangeRequest::create(12, 345); },
                        [](const PropertyValueChangeRequest&) { return true; }}),
    [](const auto& info) { return std::string(info.param.className); });

// The pointer change is made with the same ids but prints none of them, so its text serves as the
// common part. The int32 change must print exactly that part followed by its ids.
TEST(ProtocolRequestRecordTest, AttributeChangesAloneAppendTheirIdsToTheirText)
{
    const String general = SetPointerValueToNullChangeRequest::create(12, 345)->toString();
    const std::string text = Int32ValueChangeRequest::create(12, 345, 1)->toString().toUtf8();
    EXPECT_EQ(text, general.toUtf8() + "objectId = 12 attributeId = 345");
    EXPECT_EQ(general.toUtf8().find("objectId"), std::string::npos);
}

// create stores the first two arguments and fill adds three more behind them, so the request ends
// with five. The ids are written again by fill, with the same values.
TEST(ProtocolRequestRecordTest, FillAppendsConvertedArgumentsToThoseHeld)
{
    TestClientOrServer<orrery::client::replica::ReplicaBoardModule> end;
    const SmartPtr<client::replica::Board> board =
        client::replica::BoardClass::newDefaultInstance(end.getModule());
    board->setObjectId(1);
    const SmartPtr<client::replica::Card> card = client::replica::CardClass::newDefaultInstance(end.getModule());
    card->setObjectId(12);
    // Casting to a reference makes a missing or different kind of member throw here, before
    // anything is built from it.
    auto& deal =
        dynamic_cast<orrery::core::OperationDefinition&>(*board->getClassDefinition()->getMember(String("deal")));
    const SmartPtr<const base::core::Object> first[] = {base::core::makeSmart<base::core::Int32>(3), card};
    const SmartPtr<const base::core::Object> more[] = {base::core::makeSmart<base::core::Value<String>>(String("x")),
                                                       nullptr, card};

    // The arrays are passed with a separate element count, so the 2 here and the 3 in the next
    // call must match the arrays above.
    const SmartPtr<InvokeOperationRequest> request = InvokeOperationRequest::create(*board, deal, first, 2, &end);
    InvokeOperationRequest::fill(*request, 1, deal, more, 3, &end);

    EXPECT_EQ(request->getTargetObjectId(), 1);
    EXPECT_EQ(request->getOperationId(), deal.getId());
    // One entry per argument in passing order: 3 and the card from the first array, then "x", null
    // and the card from the second. A null keeps its place as a record of its own.
    const std::vector<std::string> expected = {"int32_protocol_value", "pointer_protocol_value",
                                               "string_protocol_value", "null_protocol_value",
                                               "pointer_protocol_value"};
    // This has to stop the test on a mismatch, since the loop below reads the request at every
    // index of expected.
    ASSERT_EQ(request->getArgumentCount(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(request->getArgument(index)->getClassDefinition()->getName().toUtf8(), expected[index]) << index;
    }
    request->clearArguments();
    EXPECT_EQ(request->getArgumentCount(), 0u);
}

// The synchronous record starts without ids or arguments and gets its content from the same fill
// as a plain invocation, while still answering true to isSync.
TEST(ProtocolRequestRecordTest, SyncInvocationIsMadeEmptyAndFilledLikeAnyInvocation)
{
    TestClientOrServer<orrery::client::replica::ReplicaBoardModule> end;
    // The board only supplies the definition of halt. It gets no object id, as the target id 5 is
    // given to fill directly.
    const SmartPtr<client::replica::Board> board =
        client::replica::BoardClass::newDefaultInstance(end.getModule());
    auto& halt =
        dynamic_cast<orrery::core::OperationDefinition&>(*board->getClassDefinition()->getMember(String("halt")));
    const SmartPtr<SyncInvokeOperationRequest> request = SyncInvokeOperationRequest::create();
    EXPECT_EQ(request->getArgumentCount(), 0u);
    // With a count of 0 there is no argument to read, so a null array is accepted.
    InvokeOperationRequest::fill(*request, 5, halt, nullptr, 0, &end);
    EXPECT_TRUE(request->isSync());
    EXPECT_EQ(request->getTargetObjectId(), 5);
    EXPECT_EQ(request->getOperationId(), halt.getId());
}

} // namespace
} // namespace orrery::protocol
