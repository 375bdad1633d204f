// orrery/client/tests/ClientSession.h — the session of the client tests: the replica document's module, the
// front end's copy of the board with two cards, and helpers that play both ends of a synchronous invocation.
#pragma once

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/replica/Board.h"
#include "orrery/client/tests/replica/Card.h"
#include "orrery/client/tests/replica/ReplicaBoardModule.h"

#include "orrery/core/OperationDefinition.h"

namespace orrery::client::testing {

/// Ids of the front end's board and its cards; the replica keeps them.
constexpr std::int32_t BOARD_ID = 1;
// newBoard inserts the two cards in this order, so card 12 is item 0 of the board's cards and card
// 13 is item 1.
constexpr std::int32_t FIRST_CARD_ID = 12;
constexpr std::int32_t SECOND_CARD_ID = 13;

/// The board's members, by the ids the records name them with.
constexpr std::int32_t FLAG = replica::BoardClass::FlagAttributeDefinition::ID;
constexpr std::int32_t COUNT = replica::BoardClass::CountAttributeDefinition::ID;
constexpr std::int32_t TOTAL = replica::BoardClass::TotalAttributeDefinition::ID;
constexpr std::int32_t RATIO = replica::BoardClass::RatioAttributeDefinition::ID;
constexpr std::int32_t LEVEL = replica::BoardClass::LevelAttributeDefinition::ID;
constexpr std::int32_t TITLE = replica::BoardClass::TitleAttributeDefinition::ID;
constexpr std::int32_t MODE = replica::BoardClass::ModeAttributeDefinition::ID;
constexpr std::int32_t KEY = replica::BoardClass::KeyAttributeDefinition::ID;
constexpr std::int32_t SWITCHES = replica::BoardClass::SwitchesAttributeDefinition::ID;
constexpr std::int32_t BLOB = replica::BoardClass::BlobAttributeDefinition::ID;
constexpr std::int32_t SHORTS = replica::BoardClass::ShortsAttributeDefinition::ID;
constexpr std::int32_t COUNTS = replica::BoardClass::CountsAttributeDefinition::ID;
constexpr std::int32_t LONGS = replica::BoardClass::LongsAttributeDefinition::ID;
constexpr std::int32_t GAINS = replica::BoardClass::GainsAttributeDefinition::ID;
constexpr std::int32_t LEVELS = replica::BoardClass::LevelsAttributeDefinition::ID;
constexpr std::int32_t NAMES = replica::BoardClass::NamesAttributeDefinition::ID;
constexpr std::int32_t PULSE = replica::BoardClass::PulseAttributeDefinition::ID;
constexpr std::int32_t SERIAL = replica::BoardClass::SerialAttributeDefinition::ID;
constexpr std::int32_t CARDS = replica::BoardClass::CardsRelationshipDefinition::ID;
constexpr std::int32_t PINNED = replica::BoardClass::PinnedRelationshipDefinition::ID;
constexpr std::int32_t ARCHIVE = replica::BoardClass::ArchiveRelationshipDefinition::ID;
constexpr std::int32_t FOCUS = replica::BoardClass::FocusRelationshipDefinition::ID;
constexpr std::int32_t HAND = replica::BoardClass::HandRelationshipDefinition::ID;
constexpr std::int32_t DEAL = replica::BoardClass::DealOperationDefinition::ID;
constexpr std::int32_t NUDGE = replica::BoardClass::NudgeOperationDefinition::ID;

// Supplies DocumentSession with a model and a board built from it. The same Board type stands for
// both ends: document() is the front end's copy, which tests set up or compare with, and replica()
// is the client's, which belongs to the document thread.
class ClientSession : public DocumentSession {
public:
    // Delegates because the model is needed twice: its registered module provides the classes that
    // newBoard instantiates, and the base class hands the same model to the client.
    ClientSession() : ClientSession(new orrery::core::Model()) {}

    // Needs a completed login, since the client has no object manager to ask after a refused one.
    // The reference cast throws std::bad_cast if the root is not a Board.
    replica::Board& replica() const { return dynamic_cast<replica::Board&>(*manager().getRootObject()); }
    // The static cast holds because the private constructor passes nothing but the result of
    // newBoard to the base class.
    replica::Board& document() const { return static_cast<replica::Board&>(frontEndDocument()); }

    /// The value of the next record, which must be an int32 change of member memberId of the board.
    std::int32_t receiveBoardInt32Change(std::int32_t memberId) const
    {
        // receive() has already recorded the failure when nothing came within the patience; the -1
        // merely keeps the null record from being dereferenced below.
        base::core::SmartPtr<orrery::core::ModelObject> record = receive();
        if (!record) {
            return -1;
        }
        // These checks are EXPECT and not ASSERT because a fatal assertion can only be used in a
        // function that returns void.
        EXPECT_EQ(classNameOf(*record), base::core::String("int32_value_change_request"));
        EXPECT_EQ(int32Member(*record, "object_id"), BOARD_ID);
        EXPECT_EQ(int32Member(*record, "property_id"), memberId);
        return int32Member(*record, "value");
    }

private:
    explicit ClientSession(const base::core::SmartPtr<orrery::core::Model>& model)
        : DocumentSession(model, newBoard(replica::ReplicaBoardModule::registerIn(*model)))
    {
    }

    static base::core::SmartPtr<replica::Board> newBoard(orrery::core::ModuleDefinition& module)
    {
        base::core::SmartPtr<replica::Board> board = replica::BoardClass::newDefaultInstance(module);
        board->setObjectId(BOARD_ID);
        for (const std::int32_t id : {FIRST_CARD_ID, SECOND_CARD_ID}) {
            base::core::SmartPtr<replica::Card> card = replica::CardClass::newDefaultInstance(module);
            card->setObjectId(id);
            // Inserting at the current count appends: the first pass inserts at 0, the second at
            // 1.
            board->insertIntoCards(card.get(), board->getCardsCount());
        }
        return board;
    }
};

// Finds the definition through the board's own class, so that the operation belongs to the same
// model as the board it is invoked on.
inline orrery::core::OperationDefinition& haltOf(replica::Board& board)
{
    return dynamic_cast<orrery::core::OperationDefinition&>(
        *board.getClassDefinition()->getMember(replica::BoardClass::HaltOperationDefinition::ID));
}

/// What a synchronous invocation on the document thread ended with.
struct SyncOutcome {
    // Set only when the invocation returned normally; otherwise it keeps its initial null.
    base::core::SmartPtr<base::core::Object> value;
    // "closed" when the connection ended during the call, the remote message when the operation
    // failed, and empty after a normal return.
    std::string exception;
    // Signalled after the other two fields are written, so a test must wait on it before reading
    // them.
    base::core::Semaphore done;
};

/// Queues an action that invokes "halt" synchronously.
inline void invokeHaltSync(ClientSession& session, SyncOutcome& outcome)
{
    // Returns at once, which leaves the calling thread free to play the front end with
    // answerSyncRequest; onDocumentThread would instead hold the caller until the invocation
    // ended. The action captures both arguments by reference, so they must stay alive until done
    // is signalled.
    session.postToDocumentThread([&session, &outcome] {
        try {
            outcome.value = session.client->invokeOperationSync(session.replica(), haltOf(session.replica()), {});
        } catch (const base::core::ConnectionClosedException&) {
            outcome.exception = "closed";
        } catch (const RemoteOperationFailedException& exception) {
            outcome.exception = exception.getMessage().toUtf8();
        }
        // Reached after a normal return and after either caught exception, so the waiting test
        // also wakes when the invocation fails.
        outcome.done.signal();
    });
}

/// The front end's side of a synchronous invocation: takes the request and answers it with answer.
inline void answerSyncRequest(ClientSession& session, orrery::core::ModelObject& answer)
{
    const base::core::SmartPtr<orrery::core::ModelObject> request = session.receive();
    // A fatal assertion leaves only this helper, not the calling test, and no answer is sent in
    // that case.
    ASSERT_TRUE(request);
    EXPECT_EQ(classNameOf(*request), base::core::String("sync_invoke_operation_request"));
    EXPECT_EQ(int32Member(*request, "object_id"), BOARD_ID);
    EXPECT_EQ(int32Member(*request, "operation_id"), replica::BoardClass::HaltOperationDefinition::ID);
    // The answer goes out even if an expectation above failed, so that the document thread gets
    // its reply instead of staying blocked in the invocation.
    session.connection->send(answer);
}

} // namespace orrery::client::testing
