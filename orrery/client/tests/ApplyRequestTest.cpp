/*
 * Applies records, built as a front end would send them, to a live client session and checks what
 * became of the replica. Most tests go through apply, which runs processResponse on the document
 * thread and returns the rejection text; a few send over the session's connection to cover the
 * waiting invocation and the report on stderr. Three tables drive the bulk of it: plain values,
 * links and lists, and edits that must be rejected without a trace. The tests read the replica's
 * values inside a call on the document thread, and the fixture starts a session for each test.
 */
#include "orrery/client/ClientUser.h"
#include "orrery/client/CompositeRequest.h"
#include "orrery/client/ListProtocolValue.h"
#include "orrery/client/RequestRejectedException.h"
#include "orrery/client/tests/ClientSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/User.h"

#include "base/core/UUID.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orrery::client::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using replica::Board;
using replica::BoardClass;

// No object and no user of the session may have this id. The expected messages below spell it out
// as 77, so the constant and those texts have to change together.
constexpr std::int32_t UNKNOWN_ID = 77;

const base::core::UUID SOME_KEY(String("01234567-89ab-4cde-8f01-23456789abcd"));

using Record = SmartPtr<ModelObject>;
using RecordMaker = std::function<Record(ClientSession&)>;

/// A change request of className addressed to member memberId of the object objectId, without its value.
RecordBuilder change(const char* className, std::int32_t memberId, std::int32_t objectId = BOARD_ID)
{
    // set returns a reference to the temporary builder, so the move carries its content into the
    // returned builder before the temporary is destroyed. Callers add the value with a further
    // set.
    return std::move(RecordBuilder(className).set("object_id", objectId).set("property_id", memberId));
}

// Edits of a list name their member as relationship_id, where the value and link requests built by
// change use property_id.
RecordBuilder listEdit(const char* className, std::int32_t listId, std::int32_t objectId = BOARD_ID)
{
    return std::move(RecordBuilder(className).set("object_id", objectId).set("relationship_id", listId));
}

// Builds an insert of an object the client already knows. The index is not checked here, so that
// tests can also pass -1 or an index beyond the count.
RecordBuilder insertWithId(std::int32_t listId, std::int32_t index, std::int32_t itemId)
{
    return std::move(listEdit("insert_item_with_id_change_request", listId)
                         .set("insert_index", index)
                         .set("object_id_to_insert", itemId));
}

// Serves both remove_item and delete_item requests, which take the same fields and differ only in
// what happens to the item afterwards.
RecordBuilder removal(const char* className, std::int32_t listId, std::int32_t index)
{
    return std::move(listEdit(className, listId).set("index_to_remove", index));
}

/// A new card of the document's model, of className, with that id, for object data.
SmartPtr<ModelObject> newCard(ClientSession& session, const char* className, std::int32_t id)
{
    // The class is looked up in the module that the document's own class belongs to, so className
    // has to be a class of that model.
    orrery::core::ModuleDefinition& module = *session.document().getClassDefinition()->getModule();
    // newDefaultInstance returns a temporary pointer. card takes its own hold on the object within
    // the same statement, before that temporary goes away.
    SmartPtr<ModelObject> card(
        dynamic_cast<ModelObject*>(module.getClass(String(className))->newDefaultInstance().get()));
    // The id travels inside the object data. Tests later find the object by it, or provoke a
    // rejection by choosing one the client has already.
    card->setObjectId(id);
    return card;
}

// Gives the whole card in the compact binary form that the object_data field of the from_data
// requests takes.
std::vector<std::uint8_t> cardData(ClientSession& session, const char* className, std::int32_t id)
{
    return frontend::toCompactBinary(*newCard(session, className, id));
}

/// As the front end sends object data in JSON: every property, the object's id included.
String cardJSON(ClientSession& session, const char* className, std::int32_t id)
{
    return String(frontend::toJSONLine(*newCard(session, className, id)).c_str());
}

// Builds a call on the board. Neither the number nor the kinds of the arguments are checked here,
// because the rejection table needs calls that are wrong in both respects.
RecordBuilder invocation(const char* className, std::int32_t operationId, std::vector<Record> arguments)
{
    RecordBuilder request(className);
    request.set("object_id", BOARD_ID).set("operation_id", operationId);
    // Arguments have no names; their position in the record decides which parameter they fill, so
    // they are added in the order given.
    for (Record& argument : arguments) {
        request.add("arguments", argument);
    }
    return request;
}

// Arguments travel as protocol values, one record class for each kind. A pointer argument carries
// only an id, which the client has to resolve, so it can name an object that does not exist.
Record int32Argument(std::int32_t value) { return RecordBuilder("int32_protocol_value").set("value", value).build(); }
Record pointerArgument(std::int32_t id)
{
    return RecordBuilder("pointer_protocol_value").set("pointer_id", id).build();
}
Record stringArgument(const char* text) { return RecordBuilder("string_protocol_value").set("value", text).build(); }

// A complete and correct call of the deal operation, with its three arguments in order: count,
// target card, label. className chooses between the plain and the sync request.
Record dealRequest(const char* className, std::int32_t count, std::int32_t targetId, const char* label)
{
    return invocation(className, DEAL, {int32Argument(count), pointerArgument(targetId), stringArgument(label)})
        .build();
}

// The simplest edit that is accepted. Tests use it as a marker: the value that count has at the
// end tells which steps of a message ran.
Record countChange(std::int32_t value)
{
    return change("int32_value_change_request", COUNT).set("value", value).build();
}

// Packs records into one message in the given order. The list may be empty, and an item may be
// another composite or an error_value.
Record composite(std::vector<Record> items)
{
    RecordBuilder request("composite_request");
    for (Record& item : items) {
        request.add("requests", item);
    }
    return request.build();
}

/// Applies record on the document thread as the client applies a message of the front end: the message of the
/// rejection, or "" when the request was applied.
std::string apply(ClientSession& session, ModelObject& record)
{
    // The lambda writes to this local by reference, so the function relies on onDocumentThread
    // returning only after the lambda has run. Rejections alone are turned into text; no other
    // exception is caught here.
    std::string rejection;
    session.onDocumentThread([&] {
        try {
            session.client->processResponse(record);
        } catch (const orrery::protocol::RequestRejectedException& exception) {
            rejection = exception.getMessage().toUtf8();
        }
    });
    return rejection;
}

// Answers 0 for a null object, so that a comparison with an expected id fails with a readable
// number instead of dereferencing null.
std::int32_t idOf(const ModelObject* object) { return object ? object->getObjectId() : 0; }

// Lists the ids in list order, which lets one matcher check the number, the identity and the order
// of the cards together.
std::vector<std::int32_t> cardIds(const Board& board)
{
    std::vector<std::int32_t> ids;
    for (std::size_t index = 0; index < board.getCardsCount(); ++index) {
        ids.push_back(idOf(board.getCardsItem(index)));
    }
    return ids;
}

/// Proves that applying sent nothing back: the next record the front end gets is this engine change.
void expectNothingSentBack(ClientSession& session)
{
    // Anything sent back while the edit was applied would reach the front end before this change,
    // and the next line would receive that record instead of 4321.
    session.onDocumentThread([&] { session.replica().setPulseAndReport(4321); });
    EXPECT_EQ(session.receiveBoardInt32Change(PULSE), 4321);
}

// Each test gets a fixture object and a started session of its own, so no test sees the edits of
// another. The tables rely on this: every row assumes the same starting board.
class ApplyRequestTest : public ::testing::Test {
protected:
    void SetUp() override { session.start(); }

    // The tests call this helper and findOnClient from lambdas that run on the document thread,
    // where edits are applied as well; new tests should do the same.
    Board& replica() const { return session.replica(); }
    ModelObject* findOnClient(std::int32_t id) const { return session.client->getObjectById(id); }

    ClientSession session;
};

// One row of the value table: the request to apply and a predicate that tells whether the board
// holds the new value. The name becomes part of the test's name, so it has to be unique in the
// table.
struct ValueCase {
    const char* name;
    RecordMaker record;
    std::function<bool(const Board&)> applied;
};

// Adds the table row to the common fixture; the row is read with GetParam.
class ApplyValueChangeTest : public ApplyRequestTest, public ::testing::WithParamInterface<ValueCase> {};

// Follows one row: build the record, apply it, check the value on the document thread, then make
// sure that nothing was echoed to the front end.
TEST_P(ApplyValueChangeTest, StoresTheValueFromTheFrontEndWithoutSendingItBack)
{
    const Record record = GetParam().record(session);
    // An empty text means accepted. ASSERT stops the test here, because the value checks mean
    // nothing after a rejection.
    ASSERT_EQ(apply(session, *record), "");
    session.onDocumentThread([&] { EXPECT_TRUE(GetParam().applied(replica())); });
    expectNothingSentBack(session);
}

// Makes a row for requests whose new value sits in a field called "value"; the enum rows are
// written out because theirs is enum_value_id. The lambda captures the className pointer, not a
// copy of the text, so pass string literals.
template <typename Value>
ValueCase valueCase(const char* name, const char* className, std::int32_t memberId, Value value,
                    std::function<bool(const Board&)> applied)
{
    return {name, [=](ClientSession&) { return change(className, memberId).set("value", value).build(); },
            std::move(applied)};
}

// Pairs a request class with an attribute of its kind; a sync_ row shows that the sync variant is
// applied the same way. The values are picked to expose losses: 1 << 40 does not fit into 32 bits,
// and negative numbers need their sign. The floating-point values, such as 0.5, 0.75 and 2.5, are
// exact in binary, so comparing them with == is sound.
INSTANTIATE_TEST_SUITE_P(
    EveryValueKind, ApplyValueChangeTest,
    ::testing::Values(
        valueCase("Bool", "bool_value_change_request", FLAG, true, [](const Board& b) { return b.getFlag(); }),
        valueCase("Int32", "int32_value_change_request", COUNT, 42, [](const Board& b) { return b.getCount() == 42; }),
        valueCase("SyncInt32", "sync_int32_value_change_request", COUNT, -3,
                  [](const Board& b) { return b.getCount() == -3; }),
        valueCase("Int64", "int64_value_change_request", TOTAL, std::int64_t{1} << 40,
                  [](const Board& b) { return b.getTotal() == std::int64_t{1} << 40; }),
        valueCase("Float", "float_value_change_request", RATIO, 0.5f,
                  [](const Board& b) { return b.getRatio() == 0.5f; }),
        valueCase("SyncFloat", "sync_float_value_change_request", RATIO, 0.75f,
                  [](const Board& b) { return b.getRatio() == 0.75f; }),
        valueCase("Double", "double_value_change_request", LEVEL, 2.5,
                  [](const Board& b) { return b.getLevel() == 2.5; }),
        valueCase("String", "string_value_change_request", TITLE, "tide",
                  [](const Board& b) { return b.getTitle() == String("tide"); }),
        ValueCase{
            "Enum",
            [](ClientSession&) { return change("enum_value_change_request", MODE).set("enum_value_id", 2).build(); },
            [](const Board& b) { return b.getMode()->getValue() == 2; }},
        ValueCase{"SyncEnum",
                  [](ClientSession&) {
                      // An enum value is sent as the id of the value; the check then reads the
                      // number back from the EnumValue that the attribute refers to.
                      return change("sync_enum_value_change_request", MODE).set("enum_value_id", 1).build();
                  },
                  [](const Board& b) { return b.getMode()->getValue() == 1; }},
        valueCase("UUID", "UUID_value_change_request", KEY, SOME_KEY,
                  [](const Board& b) { return b.getKey() == SOME_KEY; }),
        valueCase("BoolArray", "bool_array_value_change_request", SWITCHES, std::vector<bool>{true, false, true},
                  [](const Board& b) {
                      return b.getSwitches() == std::vector<bool>{true, false, true};
                  }),
        valueCase("ByteArray", "byte_array_value_change_request", BLOB, std::vector<std::uint8_t>{1, 2, 255},
                  [](const Board& b) {
                      // The byte 255 would come back as another number if it were treated as
                      // signed on the way.
                      return b.getBlob() == std::vector<std::uint8_t>{1, 2, 255};
                  }),
        valueCase("Int32Array", "int32_array_value_change_request", COUNTS, std::vector<std::int32_t>{7, -8},
                  [](const Board& b) {
                      return b.getCounts() == std::vector<std::int32_t>{7, -8};
                  }),
        valueCase("FloatArray", "float_array_value_change_request", GAINS, std::vector<float>{0.5f, 2.0f},
                  [](const Board& b) {
                      return b.getGains() == std::vector<float>{0.5f, 2.0f};
                  }),
        valueCase("DoubleArray", "sync_double_array_value_change_request", LEVELS, std::vector<double>{-1.0},
                  [](const Board& b) { return b.getLevels() == std::vector<double>{-1.0}; }),
        valueCase(
            "StringArray", "string_array_value_change_request", NAMES, std::vector<String>{String("a"), String("b")},
            [](const Board& b) {
                // Strings are compared by content and in order, so swapped elements would fail
                // too.
                return b.getNames() == std::vector<String>{String("a"), String("b")};
            })),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the link and list table. The records are applied one after another to the same
// session, so later ones can build on earlier ones; check then runs once, on the document thread.
struct StructureCase {
    const char* name;
    std::vector<RecordMaker> records;
    std::function<void(ClientSession&)> check;
};

// Adds the row of links and lists to the common fixture.
class ApplyStructureChangeTest : public ApplyRequestTest, public ::testing::WithParamInterface<StructureCase> {};

// Every step has to be accepted before the next is made. The state is checked only after the last
// one, so a row that cares about a state in between needs a case of its own.
TEST_P(ApplyStructureChangeTest, ChangesLinksAndListsAsTheFrontEndAsks)
{
    for (const RecordMaker& make : GetParam().records) {
        const Record record = make(session);
        // A row can hold several records, so the failure text names the class of the one that was
        // rejected.
        ASSERT_EQ(apply(session, *record), "") << classNameOf(*record).toUtf8();
    }
    session.onDocumentThread([&] { GetParam().check(session); });
}

// Builds a link edit whose target is an existing object named by id; className chooses between the
// plain and the sync request.
RecordMaker pointTo(const char* className, std::int32_t linkId, std::int32_t targetId)
{
    return [=](ClientSession&) { return change(className, linkId).set("to_object_id", targetId).build(); };
}

// For records that need nothing from the session. The record is built once, when the table is
// built, and every call returns that same record; records with object data need the session's
// model and have to be built in a lambda instead.
RecordMaker made(RecordBuilder builder)
{
    return [record = builder.build()](ClientSession&) { return record; };
}

// Every row starts from a board whose cards list holds the first and the second card, ids 12 and
// 13, and whose pinned list is empty. New objects take ids from 30 up, which the client does not
// know yet. The expected orders follow from that start.
INSTANTIATE_TEST_SUITE_P(
    EveryLinkAndListKind, ApplyStructureChangeTest,
    ::testing::Values(
        StructureCase{"SetPointerToObject",
                      {pointTo("set_pointer_value_to_object_change_request", FOCUS, SECOND_CARD_ID)},
                      [](ClientSession& s) { EXPECT_EQ(idOf(s.replica().getFocus()), SECOND_CARD_ID); }},
        StructureCase{"SetPointerToNull",
                      {pointTo("sync_set_pointer_value_to_object_change_request", FOCUS, FIRST_CARD_ID),
                       made(change("set_pointer_value_to_null_change_request", FOCUS))},
                      [](ClientSession& s) { EXPECT_EQ(s.replica().getFocus(), nullptr); }},
        StructureCase{"SetPointerFromData",
                      {[](ClientSession& s) {
                          // The card exists only as data until the request is applied, so this
                          // also covers creating the object and making it known under its id.
                          return change("set_pointer_value_from_data_change_request", HAND)
                              .set("object_data", cardData(s, "card", 30))
                              .build();
                      }},
                      [](ClientSession& s) {
                          ASSERT_EQ(idOf(s.replica().getHand()), 30);
                          // Compares addresses: the link and the lookup by id must lead to one
                          // object, not to two with the same id.
                          EXPECT_EQ(s.client->getObjectById(30), s.replica().getHand());
                      }},
        StructureCase{"SetPointerFromJSONData",
                      {[](ClientSession& s) {
                          return change("set_pointer_value_from_JSON_data_change_request", HAND)
                              .set("object_data", cardJSON(s, "special_card", 31))
                              .build();
                      }},
                      [](ClientSession& s) {
                          ASSERT_EQ(idOf(s.replica().getHand()), 31);
                          // The request does not name a class, so special_card can only have come
                          // from the data.
                          EXPECT_EQ(classNameOf(*s.replica().getHand()), String("special_card"));
                      }},
        StructureCase{"ReleaseForMoveThenPlaceElsewhere",
                      {[](ClientSession& s) {
                           // Three steps: card 30 arrives in hand, is released, and goes to index
                           // 2 of cards. Without the release it would still have an owner, and the
                           // insert would be rejected. As cards holds two items, index 2 appends.
                           return change("set_pointer_value_from_data_change_request", HAND)
                               .set("object_data", cardData(s, "card", 30))
                               .build();
                       },
                       made(change("release_item_for_move_change_request", HAND)), made(insertWithId(CARDS, 2, 30))},
                      [](ClientSession& s) {
                          EXPECT_EQ(s.replica().getHand(), nullptr);
                          EXPECT_THAT(cardIds(s.replica()), ::testing::ElementsAre(FIRST_CARD_ID, SECOND_CARD_ID, 30));
                      }},
        StructureCase{"InsertWithIdInFrontOfASharedList",
                      {made(insertWithId(PINNED, 0, FIRST_CARD_ID)), made(insertWithId(PINNED, 0, SECOND_CARD_ID))},
                      [](ClientSession& s) {
                          // ASSERT rather than EXPECT, because the next lines read items 0 and 1.
                          ASSERT_EQ(s.replica().getPinnedCount(), 2u);
                          // Both inserts used index 0, so the later one pushed the earlier one
                          // back: first {12}, then {13, 12}.
                          EXPECT_EQ(idOf(s.replica().getPinnedItem(0)), SECOND_CARD_ID);
                          EXPECT_EQ(idOf(s.replica().getPinnedItem(1)), FIRST_CARD_ID);
                          // The pinned cards are still in cards as well. pinned only refers to its
                          // items, so putting a card there does not take it from its owner.
                          EXPECT_EQ(s.replica().getCardsCount(), 2u);
                      }},
        StructureCase{"InsertFromDataAtTheCountAppendsAnObjectOfTheClassInTheData",
                      {[](ClientSession& s) {
                          // cards holds two items, so index 2 is the highest that is accepted and
                          // means "append".
                          return listEdit("insert_item_from_data_change_request", CARDS)
                              .set("insert_index", 2)
                              .set("object_data", cardData(s, "special_card", 32))
                              .build();
                      }},
                      [](ClientSession& s) {
                          EXPECT_THAT(cardIds(s.replica()), ::testing::ElementsAre(FIRST_CARD_ID, SECOND_CARD_ID, 32));
                          EXPECT_EQ(classNameOf(*s.replica().getCardsItem(2)), String("special_card"));
                          // The inserted item must also be found by its id, and as the same object
                          // that the list holds.
                          EXPECT_EQ(s.client->getObjectById(32), s.replica().getCardsItem(2));
                      }},
        StructureCase{"InsertFromJSONDataAtZeroGoesInFront",
                      {[](ClientSession& s) {
                          // Index 0 moves both existing cards back by one, which gives 33, 12, 13.
                          return listEdit("insert_item_from_JSON_data_change_request", CARDS)
                              .set("insert_index", 0)
                              .set("object_data", cardJSON(s, "card", 33))
                              .build();
                      }},
                      [](ClientSession& s) {
                          EXPECT_THAT(cardIds(s.replica()), ::testing::ElementsAre(33, FIRST_CARD_ID, SECOND_CARD_ID));
                      }},
        StructureCase{
            "RemovedItemStaysKnownAndCanBeInsertedAgain",
            {made(removal("remove_item_change_request", CARDS, 0)), made(insertWithId(CARDS, 1, FIRST_CARD_ID))},
            [](ClientSession& s) {
                // Removing index 0 leaves {13}; inserting 12 at index 1 then gives {13, 12}. The
                // insert names the card by id only, so it works only if removal leaves the card
                // known to the client.
                EXPECT_THAT(cardIds(s.replica()), ::testing::ElementsAre(SECOND_CARD_ID, FIRST_CARD_ID));
            }},
        StructureCase{"DeletedItemLeavesTheClient",
                      {made(removal("delete_item_change_request", CARDS, 0))},
                      [](ClientSession& s) {
                          EXPECT_THAT(cardIds(s.replica()), ::testing::ElementsAre(SECOND_CARD_ID));
                          // This is where deleting differs from removing: the id no longer leads
                          // to an object, while the neighbouring card is still known.
                          EXPECT_EQ(s.client->getObjectById(FIRST_CARD_ID), nullptr);
                          EXPECT_NE(s.client->getObjectById(SECOND_CARD_ID), nullptr);
                      }},
        StructureCase{"RemoveAllEmptiesAListAndLeavesAnEmptyOneAlone",
                      {made(listEdit("remove_all_items_change_request", CARDS)),
                       made(listEdit("remove_all_items_change_request", PINNED))},
                      [](ClientSession& s) {
                          // pinned was empty from the start, so the second request also shows that
                          // clearing an empty list is accepted and not rejected.
                          EXPECT_EQ(s.replica().getCardsCount(), 0u);
                          EXPECT_EQ(s.replica().getPinnedCount(), 0u);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the rejection table: a request that must fail, and a part of the message it must fail
// with. setup brings the board into the state in which the request is wrong.
struct RejectionCase {
    const char* name;
    RecordMaker record;
    const char* expectedMessage;
    /// Applied first, as accepted edits.
    std::vector<RecordMaker> setup = {};
};

/// What a rejected request must leave as it was: the document's data, the objects known by id, the operation
/// calls and the users.
struct ReplicaState {
    // The board in serialized form, so that a change to any value written there shows up without a
    // check for each attribute.
    std::vector<std::uint8_t> data;
    // Addresses rather than ids, with null for an object the client does not know. An object
    // replaced by another with the same id would therefore count as a change.
    std::vector<ModelObject*> known;
    // The board's own count of deal calls, which tells whether an invocation ran before it was
    // rejected.
    int deals;
    std::size_t users;

    bool operator==(const ReplicaState&) const = default;
};

class ApplyRejectionTest : public ApplyRequestTest, public ::testing::WithParamInterface<RejectionCase> {
protected:
    // Collects everything in a single call on the document thread, so the parts belong to one
    // moment and no other edit can fall between them.
    ReplicaState state() const
    {
        ReplicaState now;
        session.onDocumentThread([&] {
            now.data = frontend::toCompactBinary(replica());
            // The three objects that the session knows at the start. One that setup deleted is
            // null both before and after, which compares equal.
            for (const std::int32_t id : {BOARD_ID, FIRST_CARD_ID, SECOND_CARD_ID}) {
                now.known.push_back(findOnClient(id));
            }
            now.deals = replica().getDeals();
            now.users = session.manager().getUsers().size();
        });
        return now;
    }
};

// Proves three things about a bad edit: it is rejected for the expected reason, it leaves the
// recorded state as it was, and the client goes on to accept a good edit.
TEST_P(ApplyRejectionTest, BadEditIsRejectedUnappliedAndTheNextEditIsApplied)
{
    for (const RecordMaker& make : GetParam().setup) {
        ASSERT_EQ(apply(session, *make(session)), "");
    }
    // Taken after setup, so that the accepted preparations belong to the state to be kept.
    const ReplicaState before = state();

    const Record record = GetParam().record(session);
    // Only a part of the message has to match, because many rejections go on to quote the request.
    EXPECT_THAT(apply(session, *record), ::testing::HasSubstr(GetParam().expectedMessage));

    EXPECT_TRUE(state() == before);
    // A different, valid edit. It would fail if the rejection had left the client unable to apply
    // further messages.
    ASSERT_EQ(apply(session, *countChange(55)), "");
    session.onDocumentThread([&] { EXPECT_EQ(replica().getCount(), 55); });
}

// A value request for the board as a ready record. Unlike valueCase, it builds the record at once,
// since nothing in it depends on the session.
template <typename Value>
RecordMaker valueChange(const char* className, std::int32_t memberId, Value value)
{
    return made(change(className, memberId).set("value", value));
}

// Inserts an object, sent as data, at index 0, which is a valid index for any list; so only the
// class or the id of the object can be at fault.
RecordMaker dataInsert(const char* className, std::int32_t listId, std::int32_t id)
{
    return [=](ClientSession& s) {
        return listEdit("insert_item_from_data_change_request", listId)
            .set("insert_index", 0)
            .set("object_data", cardData(s, className, id))
            .build();
    };
}

// The index rows sit right at the limits. cards holds 2 items, so inserting may use 0 to 2 and 3
// is the first bad index, while removing may use 0 to 1 and 2 is the first bad one. pinned is
// empty, which leaves only 0 for inserting. The row with two arguments, one of them naming object
// 77, expects the message about the count: the count has to be checked before arguments are
// converted. DeletedItem needs a setup, as card 12 must first be deleted.
INSTANTIATE_TEST_SUITE_P(
    EveryBadEdit, ApplyRejectionTest,
    ::testing::Values(
        RejectionCase{"UnknownObject", made(change("int32_value_change_request", COUNT, UNKNOWN_ID).set("value", 1)),
                      "No object with id 77 exists on the client. Change request: "},
        RejectionCase{"UnknownMember", valueChange("int32_value_change_request", 4242, 1),
                      "No member with id 4242 exists on the client for an object of type board. Change request: "},
        RejectionCase{"ValueOfAnotherType", valueChange("bool_value_change_request", COUNT, true),
                      "The member count does not take a value of this kind. Change request: "},
        RejectionCase{"ValueForAList", valueChange("int32_value_change_request", CARDS, 1),
                      "The member cards does not take a value of this kind"},
        RejectionCase{"ValueForAnOperation", valueChange("int32_value_change_request", DEAL, 1),
                      "The member deal does not take a value of this kind"},
        RejectionCase{"AttributeOnlyTheEngineSets", valueChange("int32_value_change_request", SERIAL, 1),
                      "The value of the serial attribute cannot be changed"},
        RejectionCase{"FrameworkAttribute", valueChange("int32_value_change_request", 14, 99),
                      "The value of the managed_object_ID attribute cannot be changed"},
        RejectionCase{"Int16Array",
                      valueChange("int16_array_value_change_request", SHORTS, std::vector<std::int16_t>{1}),
                      "The value of the shorts attribute cannot be changed"},
        RejectionCase{"Int64Array",
                      valueChange("sync_int64_array_value_change_request", LONGS, std::vector<std::int64_t>{1}),
                      "The value of the longs attribute cannot be changed"},
        RejectionCase{"UnknownEnumValue", made(change("enum_value_change_request", MODE).set("enum_value_id", 7)),
                      "has no value with id 7"},
        RejectionCase{"PointerToAnAttribute",
                      pointTo("set_pointer_value_to_object_change_request", COUNT, FIRST_CARD_ID),
                      "The member count is not a to-one relationship"},
        RejectionCase{"PointerToAList", made(change("set_pointer_value_to_null_change_request", CARDS)),
                      "The member cards is not a to-one relationship"},
        RejectionCase{"UnknownTarget", pointTo("set_pointer_value_to_object_change_request", FOCUS, UNKNOWN_ID),
                      "Object with id 77 not found"},
        RejectionCase{"TargetOfAnotherClass", pointTo("set_pointer_value_to_object_change_request", FOCUS, BOARD_ID),
                      "is not of the class that focus holds"},
        RejectionCase{"OwnedTargetForAnOwningLink",
                      pointTo("set_pointer_value_to_object_change_request", HAND, FIRST_CARD_ID),
                      "already has an owner"},
        RejectionCase{"NewObjectForAWeakLink",
                      [](ClientSession& s) {
                          // The data is readable and of a fitting class, but focus does not own
                          // its target. Nothing would hold the new card, so the edit has to be
                          // refused.
                          return change("set_pointer_value_from_data_change_request", FOCUS)
                              .set("object_data", cardData(s, "card", 30))
                              .build();
                      },
                      "a weak link cannot keep it"},
        RejectionCase{"ReleaseOfALinkThatIsNotMovable", made(change("release_item_for_move_change_request", FOCUS)),
                      "The member focus is not a movable to-one relationship"},
        RejectionCase{"ListEditOfALink", made(insertWithId(FOCUS, 0, FIRST_CARD_ID)), "The member focus is not a list"},
        RejectionCase{"ListEditOfAnOperation", made(listEdit("remove_all_items_change_request", DEAL)),
                      "The member deal is not a list"},
        RejectionCase{"UnknownList", made(listEdit("remove_all_items_change_request", 4242)),
                      "No member with id 4242 exists on the client for an object of type board"},
        RejectionCase{"ListTheFrontEndMayNotEdit", made(listEdit("remove_all_items_change_request", ARCHIVE)),
                      "Cannot edit items"},
        RejectionCase{"InsertIndexBeyondTheCount", made(insertWithId(CARDS, 3, FIRST_CARD_ID)),
                      "The insert index 3 lies outside 0 to 2"},
        RejectionCase{"NegativeInsertIndex", made(insertWithId(PINNED, -1, FIRST_CARD_ID)),
                      "The insert index -1 lies outside 0 to 0"},
        RejectionCase{"RemoveIndexAtTheCount", made(removal("remove_item_change_request", CARDS, 2)),
                      "The index 2 to remove lies outside a list of 2 items"},
        RejectionCase{"NegativeDeleteIndex", made(removal("delete_item_change_request", CARDS, -1)),
                      "The index -1 to remove lies outside a list of 2 items"},
        RejectionCase{"UnknownItem", made(insertWithId(PINNED, 0, UNKNOWN_ID)),
                      "No object with id 77 found to insert into 1-many relationship"},
        RejectionCase{"DeletedItem",
                      made(insertWithId(CARDS, 0, FIRST_CARD_ID)),
                      "No object with id 12 found to insert into 1-many relationship",
                      {made(removal("delete_item_change_request", CARDS, 0))}},
        RejectionCase{"ItemOwnedByAnotherList", made(insertWithId(CARDS, 0, SECOND_CARD_ID)), "already has an owner"},
        RejectionCase{"ItemOfAnotherClass", made(insertWithId(PINNED, 0, BOARD_ID)),
                      "is not of the class that pinned holds"},
        RejectionCase{"UnreadableData",
                      made(listEdit("insert_item_from_data_change_request", CARDS)
                               .set("insert_index", 0)
                               .set("object_data", std::vector<std::uint8_t>{1, 2, 3})),
                      "Could not deserialize object from data sent by server: "},
        RejectionCase{"UnreadableJSONData",
                      made(change("set_pointer_value_from_JSON_data_change_request", HAND).set("object_data", "{card")),
                      "Could not deserialize object from data sent by server: "},
        RejectionCase{"DataWithAnIdTheClientHas", dataInsert("card", CARDS, SECOND_CARD_ID),
                      "an object with id 13 exists on the client already"},
        RejectionCase{"DataOfAnotherClass", dataInsert("board", CARDS, 40), "is not of the class that cards holds"},
        RejectionCase{"UnknownOperation", made(invocation("invoke_operation_request", 4242, {})),
                      "No operation with id 4242 exists on the client for an object of type board"},
        RejectionCase{"OperationIdOfAnAttribute", made(invocation("sync_invoke_operation_request", COUNT, {})),
                      "No operation with id 9531"},
        RejectionCase{
            "TooFewArguments",
            made(invocation("invoke_operation_request", DEAL, {int32Argument(1), pointerArgument(FIRST_CARD_ID)})),
            "takes 3 arguments, not 2"},
        RejectionCase{"ArgumentCountBeforeAnyArgumentIsConverted",
                      made(invocation("invoke_operation_request", DEAL,
                                      {int32Argument(1), pointerArgument(UNKNOWN_ID)})),
                      "takes 3 arguments, not 2"},
        RejectionCase{"ArgumentOfAnotherKind",
                      made(invocation("invoke_operation_request", DEAL,
                                      {stringArgument("1"), pointerArgument(FIRST_CARD_ID), stringArgument("x")})),
                      "Argument 1 of operation"},
        RejectionCase{"ArgumentNamingAnUnknownObject",
                      [](ClientSession&) { return dealRequest("invoke_operation_request", 1, UNKNOWN_ID, "x"); },
                      "No object found with id 77"},
        RejectionCase{"UserAddedWithoutUser", made(RecordBuilder("user_added_event")), "names no user"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the whole message instead of a part of it. The object id is 12 + 77 = 89, so the text
// cannot come from a fixed 77, and the member id 345 shows that the quoted request is this one.
TEST_F(ApplyRequestTest, RejectionOfAnUnknownObjectQuotesTheRequestsText)
{
    const Record record = change("int32_value_change_request", 345, 12 + UNKNOWN_ID).set("value", 1).build();
    const std::string message = apply(session, *record);
    EXPECT_EQ(message, "No object with id 89 exists on the client. Change request: " + record->toString().toUtf8());
    EXPECT_THAT(message, ::testing::EndsWith("objectId = 89 attributeId = 345"));
}

// Runs deal twice with different arguments, once by each request class. Two calls are counted and
// the board keeps the arguments of the second, so values left over from the first or swapped
// arguments would show.
TEST_F(ApplyRequestTest, InvocationRunsTheOperationWithTheArgumentsInOrderAndAnswersNothing)
{
    ASSERT_EQ(apply(session, *dealRequest("invoke_operation_request", 3, SECOND_CARD_ID, "north")), "");
    ASSERT_EQ(apply(session, *dealRequest("sync_invoke_operation_request", 4, FIRST_CARD_ID, "south")), "");
    session.onDocumentThread([&] {
        EXPECT_EQ(replica().getDeals(), 2);
        EXPECT_EQ(replica().getDealtCount(), 4);
        EXPECT_EQ(idOf(replica().getDealtTo()), FIRST_CARD_ID);
        EXPECT_EQ(replica().getDealLabel(), String("south"));
    });
    // The sync request must not produce an answer either, so the next record that the front end
    // receives is the pulse change.
    expectNothingSentBack(session);
}

// The items depend on one another, so that a wrong order fails: focus can point to card 30 only
// after the insert, and count ends at 2 only if the nested composite runs after the first change.
// The empty composite in the middle must neither fail nor stop the pulse change behind it.
TEST_F(ApplyRequestTest, CompositeAppliesItsItemsInOrderAndNestedCompositesInPlace)
{
    const Record record = composite({
        countChange(1),
        [&] {
            // This item is built in a lambda that is called on the spot, because its object data
            // needs the session's model.
            return listEdit("insert_item_from_data_change_request", CARDS)
                .set("insert_index", 0)
                .set("object_data", cardData(session, "card", 30))
                .build();
        }(),
        change("set_pointer_value_to_object_change_request", FOCUS).set("to_object_id", 30).build(),
        composite({countChange(2), dealRequest("invoke_operation_request", 9, 30, "nested")}),
        composite({}),
        change("int32_value_change_request", PULSE).set("value", 3).build(),
    });
    ASSERT_EQ(apply(session, *record), "");
    session.onDocumentThread([&] {
        EXPECT_EQ(idOf(replica().getFocus()), 30) << "the insert came before the link to the inserted card";
        EXPECT_EQ(idOf(replica().getDealtTo()), 30);
        EXPECT_EQ(replica().getDealtCount(), 9);
        EXPECT_EQ(replica().getCount(), 2) << "the nested composite ran after the first change";
        EXPECT_EQ(replica().getPulse(), 3);
    });
}

// Each possible step sets count to a number of its own, so the final value shows where applying
// stopped. 7 and 8 are applied, then the bad item ends the inner composite before 9 and the outer
// one before 10. The result 8 also shows that earlier items are not rolled back.
TEST_F(ApplyRequestTest, ItemThatFailsEndsTheCompositeAndEveryEnclosingOne)
{
    const Record bad = change("int32_value_change_request", COUNT, UNKNOWN_ID).set("value", 8).build();
    const Record record =
        composite({countChange(7), composite({countChange(8), bad, countChange(9)}), countChange(10)});
    EXPECT_THAT(apply(session, *record), ::testing::StartsWith("No object with id 77 exists on the client."));
    session.onDocumentThread([&] { EXPECT_EQ(replica().getCount(), 8); });
}

// Plays the front end for a call that the engine waits on. The document thread blocks in
// invokeOperationSync while the test thread receives the request and replies with a composite: a
// count change followed by an error value. The call must end with an exception, and the count
// change must have been applied.
TEST_F(ApplyRequestTest, ErrorValueInACompositeEndsTheWaitingInvocationAfterTheItemsBeforeIt)
{
    std::string failure;
    base::core::Semaphore done;
    // Posted rather than run with onDocumentThread, because the test thread has to stay free to
    // answer the call that this lambda is waiting in.
    session.postToDocumentThread([&] {
        // The cast to a reference throws when the member is not an operation, so a wrong name or
        // kind cannot go on as null.
        auto& halt = dynamic_cast<orrery::core::OperationDefinition&>(
            *replica().getClassDefinition()->getMember(String("halt")));
        try {
            session.client->invokeOperationSync(replica(), halt, {});
        } catch (const RemoteOperationFailedException& exception) {
            failure = exception.getMessage().toUtf8();
        }
        // Reached after either outcome. When the call returns without an exception, failure stays
        // empty and the check for "halt" fails, instead of the test running into the time limit.
        done.signal();
    });
    // Once this request has arrived, the engine is known to be waiting, so the reply cannot come
    // too early.
    const Record request = session.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(classNameOf(*request), String("sync_invoke_operation_request"));
    session.connection->send(*composite({countChange(11), RecordBuilder("error_value").build()}));
    // failure is written on the document thread; it may be read only after this wait has
    // succeeded. The time limit keeps a call that never ends from hanging the test.
    ASSERT_TRUE(done.wait(PATIENCE_SECONDS));
    EXPECT_THAT(failure, ::testing::HasSubstr("halt"));
    session.onDocumentThread([&] { EXPECT_EQ(replica().getCount(), 11); });
}

// Two users share the id 5, which shows that removal goes by id, takes one entry only and picks
// the first in the list.
TEST_F(ApplyRequestTest, UsersJoinInOrderAndTheFirstWithALeavingIdLeaves)
{
    const auto userAdded = [](const char* name, std::int32_t id) {
        return RecordBuilder("user_added_event")
            .set("user_info", RecordBuilder("user_info").set("user_name", name).set("user_id", id).build())
            .build();
    };
    const auto userRemoved = [](std::int32_t id) {
        return RecordBuilder("user_removed_event").set("user_id", id).build();
    };
    // The session may have users of its own, so the expected list is built on the names found here
    // instead of on an empty list.
    std::vector<std::string> before;
    session.onDocumentThread([&] {
        for (const auto& user : session.manager().getUsers()) {
            before.push_back(user->getName().toUtf8());
        }
    });
    // Adds ada, bob and ada again, then removes id 5, which takes out ada and keeps ada again.
    // Removing the unknown id 77 must be accepted and change nothing.
    for (const Record& record : {userAdded("ada", 5), userAdded("bob", 6), userAdded("ada again", 5), userRemoved(5),
                                 userRemoved(UNKNOWN_ID)}) {
        ASSERT_EQ(apply(session, *record), "");
    }
    session.onDocumentThread([&] {
        std::vector<std::string> names;
        for (const auto& user : session.manager().getUsers()) {
            names.push_back(user->getName().toUtf8());
        }
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), {"bob", "ada again"});
        EXPECT_EQ(names, expected);
        // The last user must be the kind that the event creates, with the id from the event and a
        // reference to this very client.
        const auto* added = dynamic_cast<const ClientUser*>(session.manager().getUsers().back().get());
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->getId(), 5);
        EXPECT_EQ(&added->getClient(), session.client.get());
    });
}

// Takes the way over the connection, where no caller receives the exception: the rejection has to
// appear on stderr, and the client must go on with the next message.
TEST_F(ApplyRequestTest, BadEditFromTheConnectionIsReportedAndTheNextOneApplied)
{
    ::testing::internal::CaptureStderr();
    session.connection->send(*change("int32_value_change_request", COUNT, UNKNOWN_ID).set("value", 1).build());
    session.connection->send(*change("int32_value_change_request", PULSE).set("value", 6).build());
    // The good edit was sent second, so once pulse is 6 the bad one has been dealt with and its
    // report can be read. Reading the captured text earlier could miss it.
    EXPECT_TRUE(session.waitOnDocumentThreadUntil([&] { return replica().getPulse() == 6; }));
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, ::testing::HasSubstr("Request not applied: No object with id 77 exists on the client."));
}

/// A message whose records hold each other; holders are the composites and lists whose items close the loops.
struct TangledMessage {
    // Labels the failure output, as all messages run in one test.
    const char* name;
    // The record to send. It need not be a holder itself: the loop can lie deeper, for instance in
    // an argument.
    Record message;
    // Emptying these has to open every loop of the message; for a message without loops the list
    // is empty.
    std::vector<Record> holders;
    const char* report;
};

// Builds a list value. A list that is to hold itself starts here without that item and gets it
// from append.
Record listValue(std::vector<Record> items)
{
    RecordBuilder list("list_protocol_value");
    for (Record& item : items) {
        list.add("values", item);
    }
    return list.build();
}

// Closes a loop: a record can be put into itself only once it exists, which the builder functions
// cannot do. The item goes to the end, since the insert index equals the current count.
void append(const Record& holder, const Record& item)
{
    if (auto* composite = dynamic_cast<orrery::protocol::CompositeRequest*>(holder.get())) {
        composite->insertIntoRequests(item.get(), composite->getRequestCount());
    } else {
        auto& list = dynamic_cast<orrery::protocol::ListProtocolValue&>(*holder);
        list.insertValue(item.get(), list.getValueCount());
    }
}

// Empties the holders so that their records stop holding each other. Without it the loops would
// keep the records alive after the test has dropped its own pointers.
void untangle(const std::vector<Record>& holders)
{
    for (const Record& holder : holders) {
        if (auto* composite = dynamic_cast<orrery::protocol::CompositeRequest*>(holder.get())) {
            composite->removeAllRequests();
        } else {
            dynamic_cast<orrery::protocol::ListProtocolValue&>(*holder).removeAllValues();
        }
    }
}

// Builds five messages: a composite in itself, two composites in each other, a list in itself,
// such a list as an argument, and one composite shared many times without a loop. The change
// requests inside set count to 71, 72 or 73, so if any of them were applied, count would no longer
// be 0.
std::vector<TangledMessage> tangledMessages()
{
    std::vector<TangledMessage> messages;
    const Record composite1 = composite({countChange(71)});
    append(composite1, composite1);
    messages.push_back({"composite in itself", composite1, {composite1}, "A composite_request holds itself"});

    // second takes first as its item, and first then gets second appended. Emptying first alone
    // opens the loop, so it is the only holder listed.
    const Record first = composite({countChange(72)});
    const Record second = composite({first});
    append(first, second);
    messages.push_back({"two composites in each other", first, {first}, "A composite_request holds itself"});

    const Record list = listValue({int32Argument(1)});
    append(list, list);
    messages.push_back({"stray list in itself", list, {list}, "A list_protocol_value holds itself"});

    // Here the message is a plain invocation and the loop sits in its first argument, so the
    // holder is the list and not the message.
    const Record argument = listValue({});
    append(argument, argument);
    messages.push_back({"argument list in itself",
                        invocation("invoke_operation_request", DEAL,
                                   {argument, pointerArgument(FIRST_CARD_ID), stringArgument("x")})
                            .build(),
                        {argument},
                        "A list_protocol_value holds itself"});

    // Shared lists nest no deeper than the reader allows, but their applying doubles with every level.
    Record shared = composite({countChange(73)});
    // Each level holds the one below it twice. After 64 levels just 65 composites exist, but the
    // innermost one is reached in 2^64 ways, so applying them naively would never finish.
    for (int level = 0; level < 64; ++level) {
        shared = composite({shared, shared});
    }
    messages.push_back({"composite held twice", shared, {}, "A composite_request is held in more than one place"});
    return messages;
}

// Sends each tangled message followed by a good edit, then checks that the message was reported
// with its reason, that nothing of it was applied and that the edit behind it went through.
TEST_F(ApplyRequestTest, MessagesWhoseRecordsHoldEachOtherAreRefusedAndTheNextEditApplied)
{
    // Raised for each message, so the waits look for 101, 102 and so on; a value left by an
    // earlier round cannot end a wait too soon.
    std::int32_t pulse = 100;
    for (const TangledMessage& tangled : tangledMessages()) {
        SCOPED_TRACE(tangled.name);
        ::testing::internal::CaptureStderr();
        session.connection->send(*tangled.message);
        // Comes directly after sending, so the loops are opened even when a check further down
        // fails.
        untangle(tangled.holders);
        session.connection->send(*change("int32_value_change_request", PULSE).set("value", ++pulse).build());
        // Pulse gets its new value only from the edit sent behind the tangled message, so seeing
        // it means that the report has been written and can be collected.
        EXPECT_TRUE(session.waitOnDocumentThreadUntil([&] { return replica().getPulse() == pulse; }));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::HasSubstr(std::string("Request not applied: ") + tangled.report));
        session.onDocumentThread([&] { EXPECT_EQ(replica().getCount(), 0) << "nothing of the message applied"; });
    }
}

} // namespace
} // namespace orrery::client::testing
