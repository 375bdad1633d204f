/*
 * Checks how a buffer turns recorded property changes and operation calls into the request a
 * client sends next. Setters whose names end in AndReport, the boards' operation methods and
 * direct add calls fill the buffer; takeRequest then empties it and returns null, one request or a
 * composite. The tests turn that result into short texts and compare them as a list, so both
 * content and order count. Boards carry small fixed object ids that reappear in these texts, and
 * stored values matter because a report equal to the stored value may be dropped.
 */
#include "orrery/client/ProtocolReductionBuffer.h"

#include "orrery/client/CompositeRequest.h"
#include "orrery/client/Int32ValueChangeRequest.h"
#include "orrery/client/InvokeOperationRequest.h"
#include "orrery/client/ProtocolValue.h"
#include "orrery/client/tests/TestClientOrServer.h"
#include "orrery/client/tests/replica/ReplicaBoardModule.h"
#include "orrery/client/tests/replica/Board.h"
#include "orrery/client/tests/replica/Card.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include "base/core/PrimitiveValue.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orrery::protocol {
namespace {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using orrery::client::replica::Board;
using orrery::client::replica::BoardClass;
using orrery::client::replica::Card;
using orrery::client::replica::CardClass;
using Items = std::vector<std::string>;

// NaN compares unequal to itself, so storing it and then reporting it again still counts as a
// change in the case below.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

/// Numbers, bools and strings as text, model objects as "#<id>"; other values (UUIDs, arrays) are left out.
std::string valueText(const Object* value)
{
    // Null needs a text of its own because describe drops fields whose text is empty; an expected
    // "invoke_operation_request 1 9560 0.5 null" depends on it.
    if (!value) {
        return "null";
    }
    if (const auto* object = dynamic_cast<const orrery::core::ModelObject*>(value)) {
        return "#" + std::to_string(object->getObjectId());
    }
    if (const auto* text = dynamic_cast<const base::core::Value<String>*>(value)) {
        return "'" + text->get().toUtf8() + "'";
    }
    // The empty text tells describe to leave the field out, so an unsupported value shortens the
    // line instead of failing the test.
    return dynamic_cast<const base::core::PrimitiveValue*>(value) ? value->toString().toUtf8() : "";
}

// Members are initialised in declaration order, and the buffer, the directory and the boards are
// each built from something declared above them, so mEnd has to stay first and mBuffer ahead of
// mDirectory.
class ProtocolReductionBufferTest : public ::testing::Test {
protected:
    ProtocolReductionBufferTest()
    {
        // Ids start at 1 while the array starts at 0, so mBoards[0] is object 1. The expected
        // texts are written against these ids.
        for (std::size_t index = 0; index < std::size(mBoards); ++index) {
            mBoards[index] = BoardClass::newDefaultInstance(mEnd.getModule());
            mBoards[index]->setObjectId(static_cast<std::int32_t>(index + 1));
        }
    }

    // objectId must be from 1 to 3, since it indexes the array directly: board(3) is mBoards[2].
    Board& board(int objectId) { return *mBoards[objectId - 1]; }

    /// "<record> <object id> <member id> [<value>]"; an invocation lists its arguments after the ids.
    std::string describe(orrery::core::ModelObject& request)
    {
        const orrery::core::ClassDefinition& recordClass = *request.getClassDefinition();
        std::string text = recordClass.getName().toUtf8();
        // The fixed order of these names sets the order of the text. A name that is not a property
        // of the record's class is skipped, so one list serves every kind of request: a value
        // change shows object_id, property_id and value, an invocation object_id and operation_id.
        for (const char* field : {"object_id", "property_id", "operation_id", "value", "enum_value_id",
                                  "to_object_id"}) {
            if (auto* member = dynamic_cast<orrery::core::PropertyDefinition*>(recordClass.getMember(String(field)))) {
                const std::string value = valueText(member->getValueAsObject(request).get());
                // A UUID change has a value member but no text for it, so its line ends after the
                // ids, as in "UUID_value_change_request 1 9537".
                text += value.empty() ? "" : " " + value;
            }
        }
        if (auto* invocation = dynamic_cast<InvokeOperationRequest*>(&request)) {
            for (std::size_t index = 0; index < invocation->getArgumentCount(); ++index) {
                // Arguments are held as protocol values and are turned back into objects through
                // mEnd. A pointer argument can therefore only be shown as "#40" when object 40 has
                // been added to mEnd.
                const auto& argument = static_cast<const ProtocolValue&>(*invocation->getArgument(index));
                text += " " + valueText(argument.getValueAsObject(&mEnd).get());
            }
        }
        return text;
    }

    /// The items that one request carries: none for null, the items of a composite, else the request itself.
    Items itemsOf(const SmartPtr<Request>& request)
    {
        Items items;
        // A dynamic_cast of a null pointer gives null, so a null request passes both branches and
        // yields an empty list. An empty expected list thus stands for nothing to send.
        if (auto* composite = dynamic_cast<CompositeRequest*>(request.get())) {
            for (std::size_t index = 0; index < composite->getRequestCount(); ++index) {
                items.push_back(describe(*composite->getRequest(index)));
            }
        } else if (request) {
            items.push_back(describe(*request));
        }
        return items;
    }

    // Taking empties the buffer, so each call sees only what was recorded since the one before.
    Items take(Request* extra = nullptr) { return itemsOf(mBuffer->takeRequest(extra)); }

    orrery::core::OneToOneRelationship& focusOf(Board& target)
    {
        // The member keeps the property alive while the caller uses the returned reference. The
        // next call replaces it, so a reference has to be used up before focusOf is called again.
        mFocus = target.getProperty(BoardClass::FocusRelationshipDefinition::ID);
        return static_cast<orrery::core::OneToOneRelationship&>(*mFocus);
    }

    TestClientOrServer<orrery::client::replica::ReplicaBoardModule> mEnd;
    const SmartPtr<ProtocolReductionBuffer> mBuffer = base::core::makeSmart<ProtocolReductionBuffer>(mEnd);
    // Built around the buffer, this is the link by which reports from the boards arrive in mBuffer
    // without a test passing the buffer to them.
    orrery::core::tests::OneRecorderDirectory mDirectory{*mBuffer};
    SmartPtr<Board> mBoards[3];
    SmartPtr<orrery::core::Property> mFocus;
};

// One row of the table: changes receives two new boards with the ids 1 and 2, and expected lists
// the items of the single take that follows.
struct ReductionCase {
    const char* name;
    std::function<void(Board&, Board&)> changes;
    Items expected;
};

// Two rules are at work: a report that equals the stored value is dropped while nothing is
// recorded, and later reports for the same object and attribute overwrite the pending value in
// place.
TEST_F(ProtocolReductionBufferTest, KeepsTheLatestValueOfAReducibleAttributeAndDropsUnchangedOnes)
{
    const ReductionCase cases[] = {
        {"latest of several values",
         [](Board& first, Board&) {
             // setCount stores 5 without a report, so only 7 and 9 reach the buffer. They share
             // object 1 and attribute 9531, which leaves one request with 9.
             first.setCount(5);
             first.setCountAndReport(7);
             first.setCountAndReport(9);
         },
         {"int32_value_change_request 1 9531 9"}},
        {"the stored value with nothing pending", [](Board& first, Board&) { first.setRatioAndReport(0.0f); }, {}},
        {"back to the stored value after a change",
         [](Board& first, Board&) {
             // The second call is compared with the value true stored by the first, not with the
             // value before both. It is therefore a change, and false goes out rather than the
             // pair cancelling each other.
             first.setFlagAndReport(true);
             first.setFlagAndReport(false);
         },
         {"bool_value_change_request 1 9530 false"}},
        {"the same attribute of two objects",
         [](Board& first, Board& second) {
             // The object id is part of what identifies a pending value. Object 1 is overwritten
             // with 3.5 but keeps the place of its first report, ahead of object 2.
             first.setLevelAndReport(1.5);
             second.setLevelAndReport(2.5);
             first.setLevelAndReport(3.5);
         },
         {"double_value_change_request 1 9534 3.5", "double_value_change_request 2 9534 2.5"}},
        {"NaN while NaN is stored",
         [](Board& first, Board&) {
             first.setRatio(NOT_A_NUMBER);
             first.setRatioAndReport(NOT_A_NUMBER);
         },
         {"float_value_change_request 1 9533 nan"}},
        {"the empty string while none is stored", [](Board& first, Board&) { first.setTitleAndReport(String("")); }, {}},
        {"a string and back to empty",
         [](Board& first, Board&) {
             first.setTitleAndReport(String("draft"));
             first.setTitleAndReport(String(""));
         },
         {"string_value_change_request 1 9535 ''"}},
        {"an int64 to its stored value after a change",
         [](Board& first, Board&) {
             // The silent setter makes 40 the stored value, so 41 is a change and going back to 40
             // is another; the pending 41 becomes 40 and is still sent.
             first.setTotal(40);
             first.setTotalAndReport(41);
             first.setTotalAndReport(40);
         },
         {"int64_value_change_request 1 9532 40"}},
        {"an unreduced attribute, every change in order",
         [](Board& first, Board&) {
             // Attribute 9546 is not reduced, so neither the equality check nor the overwriting
             // applies: two reports of 0 give two requests.
             first.setPulseAndReport(0);
             first.setPulseAndReport(0);
         },
         {"int32_value_change_request 1 9546 0", "int32_value_change_request 1 9546 0"}},
    };
    for (const ReductionCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // New boards for each row bring back the default stored values, on which the rows about
        // unchanged values rely. The buffer itself is shared by the rows.
        const SmartPtr<Board> first = BoardClass::newDefaultInstance(mEnd.getModule());
        const SmartPtr<Board> second = BoardClass::newDefaultInstance(mEnd.getModule());
        first->setObjectId(1);
        second->setObjectId(2);
        testCase.changes(*first, *second);
        EXPECT_EQ(take(), testCase.expected);
        // This also protects the next row, whose expected list would otherwise include leftovers.
        EXPECT_EQ(mBuffer->takeRequest(nullptr), nullptr) << "the buffer is empty after a take";
    }
}

// The calls below are deliberately out of order, so the expected order can only come from the
// buffer. Unreduced changes and calls keep their recording order; pending values follow in the
// order bool, int32, int64, float, double, string; pending nudges come after them.
TEST_F(ProtocolReductionBufferTest, OrdersUnreducedChangesFirstThenValuesByTypeThenInvocationsThenTheExtra)
{
    const SmartPtr<Card> card = CardClass::newDefaultInstance(mEnd.getModule());
    card->setObjectId(40);
    // Board 2 reports its count before board 1 does, which shows that within one type the order is
    // that of the first report and not that of the object ids: 20 precedes 10.
    board(2).setCountAndReport(20);
    // Recorded second, yet sent near the end, because a reducible invocation waits until the
    // pending values are out.
    board(1).nudge(0.5, nullptr);
    board(1).setTitleAndReport(String("t"));
    board(1).setCountAndReport(10);
    board(1).setModeAndReport(&orrery::client::replica::BoardMode::ARMED);
    board(1).setLevelAndReport(0.25);
    board(1).setRatioAndReport(0.75f);
    board(1).setTotalAndReport(7);
    board(1).setFlagAndReport(true);
    board(1).setKeyAndReport(base::core::UUID(std::array<std::uint8_t, 16>{7}));
    board(1).setBlobAndReport({1, 2});
    board(1).setCountsAndReport({3});
    board(1).setGainsAndReport({0.5f});
    board(1).setLevelsAndReport({0.5});
    board(1).setNamesAndReport({String("n")});
    board(1).setPulseAndReport(3);
    // Pointer changes are added to the buffer directly. The request carries only the target's id,
    // 40 here, so the card does not have to be known to mEnd.
    mBuffer->addSetPointerValueChange(focusOf(board(1)), card.get());
    mBuffer->addSetPointerValueChange(focusOf(board(2)), nullptr);
    // Unlike nudge, operation 9562 is not reduced, so it stays among the unreduced changes, right
    // after the pointer changes recorded before it.
    board(1).announce(String("hi"), nullptr);
    board(2).nudge(1.5, nullptr);
    const SmartPtr<Request> extra = Int32ValueChangeRequest::create(3, 9531, 99);

    EXPECT_EQ(take(extra.get()), (Items{
                                     "enum_value_change_request 1 9536 1",
                                     "UUID_value_change_request 1 9537",
                                     "byte_array_value_change_request 1 9539",
                                     "int32_array_value_change_request 1 9541",
                                     "float_array_value_change_request 1 9543",
                                     "double_array_value_change_request 1 9544",
                                     "string_array_value_change_request 1 9545",
                                     "int32_value_change_request 1 9546 3",
                                     "set_pointer_value_to_object_change_request 1 9553 40",
                                     "set_pointer_value_to_null_change_request 2 9553",
                                     "invoke_operation_request 1 9562 'hi' null",
                                     "bool_value_change_request 1 9530 true",
                                     "int32_value_change_request 2 9531 20",
                                     "int32_value_change_request 1 9531 10",
                                     "int64_value_change_request 1 9532 7",
                                     "float_value_change_request 1 9533 0.75",
                                     "double_value_change_request 1 9534 0.25",
                                     "string_value_change_request 1 9535 't'",
                                     "invoke_operation_request 1 9560 0.5 null",
                                     "invoke_operation_request 2 9560 1.5 null",
                                     "int32_value_change_request 3 9531 99",
                                 }));
}

// The nudge of object 1 is recorded with 1.0, then 2.0, then 3.0. Each call replaces all pending
// arguments, so the card gives way to null too, while the entry stays ahead of the one for object
// 2.
TEST_F(ProtocolReductionBufferTest, ReducibleOperationKeepsItsFirstPositionWithTheLatestArguments)
{
    const SmartPtr<Card> card = CardClass::newDefaultInstance(mEnd.getModule());
    card->setObjectId(40);
    mEnd.add(*card);
    board(1).nudge(1.0, card.get());
    board(2).nudge(5.0, nullptr);
    board(1).nudge(2.0, card.get());
    board(1).nudge(3.0, nullptr);

    EXPECT_EQ(take(), (Items{"invoke_operation_request 1 9560 3.0 null", "invoke_operation_request 2 9560 5.0 null"}));
}

// A halt moves the pending nudge of its own object out to the ordered part and then adds itself.
// Nudges of other objects stay pending and can still be replaced, which is why 1.0 and 3.0 never
// appear in the result.
TEST_F(ProtocolReductionBufferTest, FlushingOperationSendsThePendingInvocationFirst)
{
    board(1).nudge(1.0, nullptr);
    board(2).nudge(2.0, nullptr);
    board(3).nudge(3.0, nullptr);
    board(2).halt();
    board(3).nudge(4.0, nullptr); // its entry moved up when the one before it left
    // Board 2 has no pending nudge by now, so this adds just a second halt.
    board(2).halt();
    board(1).nudge(5.0, nullptr);
    // The earlier entry of board 2 has left, so this opens a new one behind those of boards 1 and
    // 3.
    board(2).nudge(6.0, nullptr);

    EXPECT_EQ(take(), (Items{
                          "invoke_operation_request 2 9560 2.0 null",
                          "invoke_operation_request 2 9561",
                          "invoke_operation_request 2 9561",
                          "invoke_operation_request 1 9560 5.0 null",
                          "invoke_operation_request 3 9560 4.0 null",
                          "invoke_operation_request 2 9560 6.0 null",
                      }));
}

// Generated methods and callers that box their arguments share the same pending entries, so either
// may replace what the other recorded. Board 1 goes from generated to boxed and back, ending with
// 7.0 and the card.
TEST_F(ProtocolReductionBufferTest, BoxedArgumentsReplaceAPendingInvocationAsTheGeneratedMethodsOnesDo)
{
    const SmartPtr<Card> card = CardClass::newDefaultInstance(mEnd.getModule());
    card->setObjectId(40);
    // The last call for board 1 keeps the card as an argument, and describe needs it registered
    // here to print "#40".
    mEnd.add(*card);
    orrery::core::OperationDefinition& nudge =
        BoardClass::NudgeOperationDefinition::in(*board(1).getClassDefinition());
    board(1).nudge(1.0, nullptr);
    mBuffer->addInvokeOperation(board(1), nudge, {new base::core::Double(2.0), card.get()});
    mBuffer->addInvokeOperation(board(2), nudge, {new base::core::Double(3.0), nullptr});
    board(3).nudge(4.0, card.get());
    // Only a caller that boxes its own arguments can change their count; its latest call is what goes out.
    mBuffer->addInvokeOperation(board(2), nudge, {new base::core::Double(5.0)});
    board(3).nudge(6.0, nullptr);
    board(1).nudge(7.0, card.get());

    EXPECT_EQ(take(), (Items{"invoke_operation_request 1 9560 7.0 #40", "invoke_operation_request 2 9560 5.0",
                             "invoke_operation_request 3 9560 6.0 null"}));
}

// A composite is built only when there is more than one item; a lone request, recorded or extra,
// is handed back without a wrapper.
TEST_F(ProtocolReductionBufferTest, ReturnsASingleRequestItselfAndStartsAfreshAfterATake)
{
    board(1).setCountAndReport(4);
    const SmartPtr<Request> single = mBuffer->takeRequest(nullptr);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->getClassDefinition()->getName().toUtf8(), "int32_value_change_request");

    const SmartPtr<Request> extra = Int32ValueChangeRequest::create(1, 9531, 5);
    // Pointers are compared here, so a copy with equal contents would not pass.
    EXPECT_EQ(mBuffer->takeRequest(extra.get()), extra) << "the extra alone comes back as it is";

    board(1).setCountAndReport(6);
    EXPECT_EQ(take(), Items{"int32_value_change_request 1 9531 6"}) << "the earlier key left with its take";
}

} // namespace
} // namespace orrery::protocol
