/*
 * Makes changes on the client's replica of a board and checks, as lines of text, the records that
 * come out of the session. The parameterized test walks through a list of steps: an action runs on
 * the document thread, then as many lines are read as the step expects, and a closing marker step
 * shows that nothing extra was sent before it. Two instantiations feed it cases on reduction,
 * order and changes that send nothing. Two separate tests cover the owner of a list's last item at
 * its destruction and the conversion of a list answer into value objects.
 */
#include "orrery/client/Client.h"

#include "orrery/client/CompositeRequest.h"
#include "orrery/client/InvokeOperationRequest.h"
#include "orrery/client/ObjectChangeRequest.h"
#include "orrery/client/PropertyValueChangeRequest.h"
#include "orrery/client/tests/ClientSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/client/tests/replica/SpecialCard.h"

#include "base/core/PrimitiveValue.h"
#include "base/core/Value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orrery::client::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using Board = replica::Board;
using Objects = base::core::Vector<SmartPtr<base::core::Object>>;


/// Never reduced, so it always leaves as a record of its own: whatever arrives before it was sent before it.
constexpr std::int32_t MARKER_PULSE = -17;
/// The line of a change of the board's member memberId to the value text.
std::string boardChange(const char* recordClass, std::int32_t memberId, const std::string& value)
{
    return std::string(recordClass) + " " + std::to_string(BOARD_ID) + "/" + std::to_string(memberId) + " = " + value;
}

/// One action on the replica and the lines of the records it must send, none when it must send nothing.
struct Step {
    // Returns void, which lets an action use gtest's ASSERT macros; a failed one leaves the action
    // alone and not the whole test.
    std::function<void(Board&)> action;
    // In order of arrival. A composite takes one line for itself and one for each of its items, so
    // three changes sent together need four entries.
    std::vector<std::string> expected;
};

struct ExchangeCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its instantiation.
    const char* description;
    std::vector<Step> steps;
};

class EngineChangesEndToEndConcurrencyTest : public ::testing::TestWithParam<ExchangeCase> {};

// Each step's records are taken before the next step runs, so that no step's changes can wait in the buffer
// for the request thread and meet the next step's there.
TEST_P(EngineChangesEndToEndConcurrencyTest, EachActionSendsWhatItsChangesLeave)
{
    ClientSession session;
    session.start();
    std::vector<Step> steps = GetParam().steps;
    // A case that ends with a silent step depends on this one: a stray record only shows when
    // something is read after it.
    steps.push_back({[](Board& board) { board.setPulseAndReport(MARKER_PULSE); },
                     {boardChange("int32_value_change_request", PULSE, std::to_string(MARKER_PULSE))}});
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        session.onDocumentThread([&] { step.action(session.replica()); });
        // Nothing is read for a silent step, since a record that must not come cannot be waited
        // for. The next step that expects lines does the check: after a second set to 9, the first
        // line read must be the marker's.
        if (step.expected.empty()) {
            continue;
        }
        // An unexpected earlier record shows up here in place of this step's first one.
        EXPECT_THAT(receiveLines(step.expected.size(), [&] { return session.receive(); }),
                    ::testing::ElementsAreArray(step.expected))
            << "step " << index;
    }
}

// NaN compares unequal to everything, itself included, so a test whether the new value equals the
// stored one cannot hold for it. Setting it three times in a row is therefore expected to send
// three records.
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Exchanges, EngineChangesEndToEndConcurrencyTest,
    ::testing::Values(
        ExchangeCase{"LatestValueAloneAndNothingForTheStoredOne",
                     {{[](Board& board) {
                           // All three sets belong to one action, and reduction leaves a single
                           // record with the last value, 9. The next step sets 9 again, which is
                           // already stored, and sends nothing.
                           board.setCountAndReport(5);
                           board.setCountAndReport(7);
                           board.setCountAndReport(9);
                       },
                       {boardChange("int32_value_change_request", COUNT, "9")}},
                      {[](Board& board) { board.setCountAndReport(9); }, {}}}},
        ExchangeCase{"NotANumberIsNeverTheStoredValue",
                     {{[](Board& board) { board.setLevelAndReport(NOT_A_NUMBER); },
                       {boardChange("double_value_change_request", LEVEL, "nan")}},
                      {[](Board& board) { board.setLevelAndReport(NOT_A_NUMBER); },
                       {boardChange("double_value_change_request", LEVEL, "nan")}},
                      {[](Board& board) { board.setLevelAndReport(NOT_A_NUMBER); },
                       {boardChange("double_value_change_request", LEVEL, "nan")}}}},
        ExchangeCase{
            "KeptChangesFirstThenReducedValuesByTypeThenInvocations",
            {{[](Board& board) {
                  // The title is set first, yet its line comes after the double's. Mode and pulse
                  // are kept as they were made, in call order; then come the reduced values as
                  // bool, int32, int64, float, double and string, and the nudge closes the
                  // composite.
                  board.setTitleAndReport("lit");
                  board.setModeAndReport(&replica::BoardMode::RUNNING);
                  board.setPulseAndReport(4);
                  board.setFlagAndReport(true);
                  board.setCountAndReport(3);
                  // 2 to the power of 40 is 1099511627776, which needs more than 32 bits, so a
                  // value cut to int32 on its way would not match.
                  board.setTotalAndReport(std::int64_t{1} << 40);
                  board.setRatioAndReport(1.5f);
                  board.setLevelAndReport(2.5);
                  board.nudge(0.25, dynamic_cast<replica::Card*>(board.getCardsItem(0)));
              },
              {"composite_request",
               ITEM + boardChange("enum_value_change_request", MODE, "2"),
               ITEM + boardChange("int32_value_change_request", PULSE, "4"),
               ITEM + boardChange("bool_value_change_request", FLAG, "true"),
               ITEM + boardChange("int32_value_change_request", COUNT, "3"),
               ITEM + boardChange("int64_value_change_request", TOTAL, "1099511627776"),
               ITEM + boardChange("float_value_change_request", RATIO, "1.5"),
               ITEM + boardChange("double_value_change_request", LEVEL, "2.5"),
               ITEM + boardChange("string_value_change_request", TITLE, "\"lit\""),
               ITEM + "invoke_operation_request " + std::to_string(BOARD_ID) + "." + std::to_string(NUDGE) +
                   "(double_protocol_value = 0.25, pointer_protocol_value = " + std::to_string(FIRST_CARD_ID) +
                   ")"}}}}),
    [](const auto& info) { return std::string(info.param.description); });

/// A special card that holds its object id and lands in the board's cards from the engine side.
replica::SpecialCard* newSpecialCard(Board& board, std::int32_t id)
{
    SmartPtr<replica::SpecialCard> card = replica::SpecialCardClass::newDefaultInstance(*board.getClassDefinition()->getModule());
    card->setObjectId(id);
    // The count as index appends. From then on the list's reference keeps the card alive when the
    // local pointer goes at the return, so the plain pointer handed back is good only while the
    // card stays in the list.
    board.insertIntoCards(card.get(), board.getCardsCount());
    return card.get();
}

constexpr std::int32_t SPECIAL_CARD_ID = 40;
constexpr std::int32_t CARD_VALUE = replica::CardClass::ValueAttributeDefinition::ID;

INSTANTIATE_TEST_SUITE_P(
    Forms, EngineChangesEndToEndConcurrencyTest,
    ::testing::Values(
        ExchangeCase{"AReducibleBoolSetToItsValueSendsNothingAndToANewValueAndBackTheOldOnce",
                     {{[](Board& board) { board.setFlagAndReport(false); }, {}},
                      {[](Board& board) {
                           // Reduction keeps the last value without comparing it to the one from
                           // before the action. The flag goes from false to true and back, and one
                           // record with false still leaves.
                           board.setFlagAndReport(true);
                           board.setFlagAndReport(false);
                       },
                       {boardChange("bool_value_change_request", FLAG, "false")}}}},
        ExchangeCase{"UnreducedChangesLeaveOneRequestEachInOrder",
                     {{[](Board& board) {
                           board.setPulseAndReport(3);
                           board.setPulseAndReport(1);
                           board.setPulseAndReport(3);
                       },
                       {"composite_request", ITEM + boardChange("int32_value_change_request", PULSE, "3"),
                        ITEM + boardChange("int32_value_change_request", PULSE, "1"),
                        ITEM + boardChange("int32_value_change_request", PULSE, "3")}}}},
        ExchangeCase{"AnEmptyRemoveAllNotifiesNothing", {{[](Board& board) { board.removeAllPinned(); }, {}}}},
        ExchangeCase{"AnInheritedMemberChangesUnderTheObjectsOwnClass",
                     {{[](Board& board) { newSpecialCard(board, SPECIAL_CARD_ID); }, {}},
                      {[](Board& board) {
                           // The previous step appended this card, so index 2 is right as long as
                           // the session's board starts out with two cards.
                           auto* card = dynamic_cast<replica::SpecialCard*>(board.getCardsItem(2));
                           ASSERT_NE(card, nullptr);
                           using Value = replica::CardClass::ValueAttributeDefinition;
                           orrery::core::ClassDefinition& cardClass = *board.getCardsItem(0)->getClassDefinition();
                           // The subclass holds the very definition that the card class made.
                           const auto& own = Value::in(*card->getClassDefinition());
                           EXPECT_EQ(&own, &Value::in(cardClass));
                           EXPECT_EQ(own.getClassDefinition(), &cardClass);
                           EXPECT_EQ(card->getClassDefinition()->getMember(CARD_VALUE), &own);
                           card->setValueAndReport(8);
                       },
                       {"int32_value_change_request " + std::to_string(SPECIAL_CARD_ID) + "/" +
                        std::to_string(CARD_VALUE) + " = 8"}}}}),
    [](const auto& info) { return std::string(info.param.description); });

/// A card that tells, as it goes, whether it still had an owner.
class WatchedCard final : public replica::Card {
public:
    WatchedCard(orrery::core::ClassDefinition& cardClass, bool& ownedAtEnd, bool& gone)
        : Card(cardClass), mOwnedAtEnd(ownedAtEnd), mGone(gone)
    {
    }
    ~WatchedCard() override
    {
        // This body runs before Card's own destructor, so the owner reference can still be read
        // here.
        mOwnedAtEnd = getOwnerReference() != nullptr;
        mGone = true;
    }

private:
    bool& mOwnedAtEnd;
    bool& mGone;
};

// Both ways of removal must clear the card's owner before they drop the list's reference. Dropping
// it destroys the card at once, and its destructor is the last place where the owner can be seen.
TEST(EngineChangesEndToEndConcurrencyTest, TheLastItemLosesItsOwnerBeforeItsLastReference)
{
    const struct {
        const char* name;
        std::function<void(Board&)> remove;
    } cases[] = {
        {"remove all", [](Board& board) { board.removeAllCards(); }},
        {"remove the last one",
         [](Board& board) {
             // The watched card was appended just before, so the last index is its own and the
             // count is at least one, which keeps the subtraction from wrapping.
             const std::size_t last = board.getCardsCount() - 1;
             board.removeFromCards(board.getCardsItem(last), last, true);
         }},
    };
    for (const auto& removal : cases) {
        SCOPED_TRACE(removal.name);
        ClientSession session;
        session.start();
        // Starts with the value the test must not end with, so that only a write by the destructor
        // can make the check pass.
        bool ownedAtEnd = true;
        bool gone = false;
        session.onDocumentThread([&] {
            Board& board = session.replica();
            // The list holds the card's only reference.
            board.insertIntoCards(new WatchedCard(*board.getCardsItem(0)->getClassDefinition(), ownedAtEnd, gone),
                                  board.getCardsCount());
            removal.remove(board);
        });
        EXPECT_TRUE(gone);
        EXPECT_FALSE(ownedAtEnd);
    }
}

SmartPtr<ModelObject> listOf(const std::vector<SmartPtr<ModelObject>>& values)
{
    frontend::RecordBuilder list("list_protocol_value");
    for (const SmartPtr<ModelObject>& value : values) {
        list.add("values", value);
    }
    return list.build();
}

TEST(EngineChangesEndToEndConcurrencyTest, ListAnswerBecomesAVectorOfTheValueObjects)
{
    ClientSession session;
    session.start();
    SyncOutcome outcome;
    invokeHaltSync(session, outcome);
    const SmartPtr<ModelObject> answer =
        listOf({listOf({frontend::RecordBuilder("string_protocol_value").set("value", "inner").build()}),
                frontend::RecordBuilder("null_protocol_value").build(),
                frontend::RecordBuilder("pointer_protocol_value").set("pointer_id", FIRST_CARD_ID).build(),
                frontend::RecordBuilder("byte_protocol_value").set("value", 200).build()});
    answerSyncRequest(session, *answer);
    // The exception text and the value are read only after this signal. If no answer arrives, the
    // test fails here once the wait runs out.
    ASSERT_TRUE(outcome.done.wait(PATIENCE_SECONDS));
    ASSERT_EQ(outcome.exception, "");

    const auto* values = dynamic_cast<const Objects*>(outcome.value.get());
    ASSERT_NE(values, nullptr) << textOf(outcome.value.get());
    ASSERT_EQ(values->get().size(), 4u);
    const auto* nested = dynamic_cast<const Objects*>(values->get()[0].get());
    ASSERT_NE(nested, nullptr) << textOf(values->get()[0].get());
    ASSERT_EQ(nested->get().size(), 1u);
    EXPECT_EQ(textOf(nested->get()[0].get()), "\"inner\"");
    EXPECT_EQ(values->get()[1], nullptr);
    // Compared by address: the pointer id must resolve to the replica's own card and not to a copy
    // of it.
    session.onDocumentThread([&] { EXPECT_EQ(values->get()[2].get(), session.replica().getCardsItem(0)); });
    const auto* byte = dynamic_cast<const base::core::Int8*>(values->get()[3].get());
    ASSERT_NE(byte, nullptr) << textOf(values->get()[3].get());
    // The byte was sent as 200 and is held as a signed 8-bit number: 200 - 256 = -56.
    EXPECT_EQ(byte->value(), -56);
}

} // namespace
} // namespace orrery::client::testing
