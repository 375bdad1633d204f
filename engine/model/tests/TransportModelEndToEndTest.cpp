// The transport, the metronome and the Link component between the scripted front end and a client over real TCP,
// with the node edits recorded: each plain setting reaches its node with its tag on every store, beat positions as
// beat time unless beat time cannot hold them, the others are only stored; the preview transport's playing and
// every tempo map reach the node; the front end's operations become node messages; the node's reports and the
// engine's own changes reach the front end as each member's reduction says, and bad values are refused with the
// stored values kept. Then what the seven classes declare, and the tonal space's tuning.
#include "engine/transport/AbletonLinkComponent.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/TonalSpace.h"
#include "engine/model/core/TwelveToneSpace.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/transport/Metronome.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportNodes.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/OperationDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using TransportClass = core::TransportClass;
using MetronomeClass = core::MetronomeClass;
using LinkClass = core::AbletonLinkComponentClass;

// Object ids fixed by the tests themselves. They come back in the expected texts: a node message
// for the transport starts with "#10", and a change sent to the front end names its member as
// "10/" and the member id.
constexpr std::int32_t TRANSPORT = 10;
constexpr std::int32_t METRONOME = 20;
constexpr std::int32_t TIMELINE = 30;
// An extra groove beside the one the transport holds itself, so that a test can try to put another
// groove in its place.
constexpr std::int32_t GROOVE = 50;

// Builds the document the fixture runs on. Only these four objects get ids chosen here; the empty
// function at the end means the holder needs no further preparation. The Link component and the
// tonal space are reached through the transport, so their ids have to be read later.
SmartPtr<FamilyHolder> newTransportModelDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"transport", TRANSPORT},
                        {"metronome", METRONOME},
                        {"arrangement_timeline", TIMELINE},
                        {"groove", GROOVE}},
                       [](ModelObject&) {});
}

// Takes the values by value and moves them into the request, so the caller's vector stays
// untouched and the same map can be sent more than once.
SmartPtr<ModelObject> tempoMapChange(std::vector<double> values)
{
    return change("double_array_value_change_request", TRANSPORT, TransportClass::TempoMapAttributeDefinition::ID,
                  "value", std::move(values));
}

// Drives the model as the front end does, by sending requests, and looks at two outcomes: the
// messages recorded for the nodes and the values the document holds. Direct access to model
// objects goes through onDocumentThread.
class TransportModelEndToEndTest : public RecordedNodesTest {
protected:
    TransportModelEndToEndTest() : RecordedNodesTest(&newTransportModelDocument, HOLDER_ID) {}

    void SetUp() override
    {
        // The base has to be set up first, because the lines below already use the session and the
        // objects in its document.
        RecordedNodesTest::SetUp();
        mSession.onDocumentThread([&] {
            auto& transport = object<core::Transport>(TRANSPORT);
            // The document builder gave no id to the Link component or the tonal space, so both
            // ids are taken from the live objects before a test body runs.
            mLink = transport.getAbletonLinkComponent()->getObjectId();
            mTonalSpace = transport.getTonalSpace()->getObjectId();
        });
    }

    // Reads any numeric, boolean or enum member back as a double, so one table column can hold the
    // expected value of every kind. Nothing is lost by this: a double represents every int32
    // exactly, and the tests compare booleans as 0 and 1.
    double stored(std::int32_t objectId, std::int32_t memberId) const
    {
        double value = 0.0;
        // The result is written through a reference to a local variable and returned right after,
        // which relies on onDocumentThread coming back only once the function has run.
        mSession.onDocumentThread([&] { value = storedValue(object(objectId), memberId); });
        return value;
    }
    // The address of the stored array, used by the tests only to tell whether the array was
    // replaced. It is compared and not read through, since the array itself belongs to the
    // document thread.
    const double* tempoMapData() const
    {
        const double* data = nullptr;
        mSession.onDocumentThread([&] { data = object<core::Transport>(TRANSPORT).getTempoMap().data(); });
        return data;
    }

    // Both ids are zero until SetUp has read them.
    std::int32_t mLink = 0;
    std::int32_t mTonalSpace = 0;
};

TEST_F(TransportModelEndToEndTest, EachPlainSettingReachesItsNodeWithItsTagOnEveryStoreAndTheRestIsOnlyStored)
{
    // The nodes must exist before the first store, as the table expects messages from these three
    // objects. The other objects of the document get no node here.
    createNodes({TRANSPORT, METRONOME, mLink});
    // The lowest int32 serves as the pre-roll value, to show that a negative number at the very
    // end of the range reaches the node and the store unaltered.
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    enum Kind { BOOL, DOUBLE, INT32, ENUM };
    using T = TransportClass;
    using M = MetronomeClass;
    using L = LinkClass;
    // The rows run in order against one document, so a later row can depend on an earlier one.
    // "launch quantized" stores false and sends nothing; the next row then finds that false beside
    // its position in "23 double 8.000000 bool false". Rows called "again" repeat the value just
    // stored and still expect a message, which shows that the node is told on every store and not
    // just on a change.
    const struct {
        const char* name;
        std::int32_t object;
        std::int32_t member;
        Kind kind;
        // The value to send and also the value expected back from the store. Beat time counts
        // 4294967296 units to a beat, so 2.5 beats appear as 10737418240. The rows with 3.0e9,
        // -3.0e9 and 1.0e10 lie beyond 2147483648 beats in size: they expect no message, yet the
        // plain double must still be stored.
        double value;
        const char* message;   // "" when nothing goes to the node
    } rows[] = {
        {"start in seconds", TRANSPORT, T::PlaybackStartTimeInSecondsAttributeDefinition::ID, DOUBLE, 1.5,
         "1 double 1.500000"},
        {"stop after, unchanged", TRANSPORT, T::PlaybackStopAfterDurationAttributeDefinition::ID, DOUBLE, -1.0,
         "2 double -1.000000"},
        {"loop start", TRANSPORT, T::LoopStartTimeInSecondsAttributeDefinition::ID, DOUBLE, 2.0, "3 double 2.000000"},
        {"loop start again", TRANSPORT, T::LoopStartTimeInSecondsAttributeDefinition::ID, DOUBLE, 2.0,
         "3 double 2.000000"},
        {"record", TRANSPORT, T::RecordAttributeDefinition::ID, BOOL, 1, "13 bool true"},
        {"overdub, unchanged", TRANSPORT, T::OverdubWhenRecordingAttributeDefinition::ID, BOOL, 1, "14 bool true"},
        {"overdub launcher clips", TRANSPORT, T::OverdubPlayingLauncherClipsAttributeDefinition::ID, BOOL, 1,
         "15 bool true"},
        {"punch in", TRANSPORT, T::PunchInAttributeDefinition::ID, BOOL, 1, "16 bool true"},
        {"punch in again", TRANSPORT, T::PunchInAttributeDefinition::ID, BOOL, 1, "16 bool true"},
        {"punch out", TRANSPORT, T::PunchOutAttributeDefinition::ID, BOOL, 1, "17 bool true"},
        {"write mode", TRANSPORT, T::AutomationWriteModeAttributeDefinition::ID, ENUM, 2, "19 int32 2"},
        {"write mode again", TRANSPORT, T::AutomationWriteModeAttributeDefinition::ID, ENUM, 2, "19 int32 2"},
        {"pre-roll", TRANSPORT, T::PreRollOnTransportStartAttributeDefinition::ID, INT32, MIN, "20 int32 -2147483648"},
        {"arranger automation", TRANSPORT, T::WriteArrangerAutomationAttributeDefinition::ID, BOOL, 1, "21 bool true"},
        {"launcher automation, unchanged", TRANSPORT, T::WriteClipLauncherAutomationAttributeDefinition::ID, BOOL, 0,
         "22 bool false"},
        {"launch quantized", TRANSPORT, T::QueuedArrangerLaunchPositionIsQuantizedAttributeDefinition::ID, BOOL, 0, ""},
        {"queued launch with its quantisation", TRANSPORT, T::QueuedArrangerLaunchPositionAttributeDefinition::ID,
         DOUBLE, 8.0, "23 double 8.000000 bool false"},
        {"queued launch beyond beat time", TRANSPORT, T::QueuedArrangerLaunchPositionAttributeDefinition::ID, DOUBLE,
         -3.0e9, ""},
        {"start as beat time", TRANSPORT, T::PlaybackStartTimeAttributeDefinition::ID, DOUBLE, 2.5,
         "0 beat time 10737418240"},
        {"start again", TRANSPORT, T::PlaybackStartTimeAttributeDefinition::ID, DOUBLE, 2.5, "0 beat time 10737418240"},
        {"start beyond beat time", TRANSPORT, T::PlaybackStartTimeAttributeDefinition::ID, DOUBLE, 3.0e9, ""},
        {"stop after beyond beat time", TRANSPORT, T::PlaybackStopAfterDurationAttributeDefinition::ID, DOUBLE, 1.0e10,
         ""},
        {"playing, on the document's transport", TRANSPORT, T::IsPlayingAttributeDefinition::ID, BOOL, 1, ""},
        {"click on", METRONOME, M::MetronomeEnabledAttributeDefinition::ID, BOOL, 1, "0 bool true"},
        {"click on again", METRONOME, M::MetronomeEnabledAttributeDefinition::ID, BOOL, 1, "0 bool true"},
        {"level in decibels", METRONOME, M::LevelAttributeDefinition::ID, DOUBLE, -24.0, "1 double -24.000000"},
        {"ticks, unchanged", METRONOME, M::PlayTicksAttributeDefinition::ID, BOOL, 0, "2 bool false"},
        {"alignment", METRONOME, M::TimeAlignmentDelayAttributeDefinition::ID, INT32, 128, "3 int32 128"},
        {"start/stop sync, unchanged", mLink, L::UseStarStopSyncAttributeDefinition::ID, BOOL, 0, "7 bool false"},
        {"offset", mLink, L::OffsetMsAttributeDefinition::ID, DOUBLE, 12.5, "8 double 12.500000"},
        {"offset again", mLink, L::OffsetMsAttributeDefinition::ID, DOUBLE, 12.5, "8 double 12.500000"},
        {"quantum", mLink, L::QuantumAttributeDefinition::ID, INT32, 8, ""},
        {"peers", mLink, L::NumPeersAttributeDefinition::ID, INT32, 3, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The kind picks the request type, since the value column is always a double. An enum
        // value travels as its integer id in "enum_value_id", not in a field named "value".
        const SmartPtr<ModelObject> record =
            row.kind == BOOL     ? boolStoreRequest(row.object, row.member, row.value != 0)
            : row.kind == DOUBLE ? doubleStoreRequest(row.object, row.member, row.value)
            : row.kind == INT32  ? int32StoreRequest(row.object, row.member, static_cast<std::int32_t>(row.value))
                                 : change("enum_value_change_request", row.object, row.member, "enum_value_id",
                                          static_cast<std::int32_t>(row.value));
        const std::vector<std::string> lines = serveAndRecord(*record);
        // An empty message text means that the store must leave the nodes alone, so even an
        // unexpected message from another object fails the row.
        if (*row.message == '\0') {
            EXPECT_THAT(lines, ::testing::IsEmpty());
        } else {
            EXPECT_THAT(lines, ::testing::ElementsAre("#" + std::to_string(row.object) + " " + row.message));
        }
        // Checked for every row, including those that send nothing: keeping a value and passing it
        // on are separate outcomes. Exact comparison is fine here because the number is carried
        // through without arithmetic.
        EXPECT_EQ(stored(row.object, row.member), row.value);
    }

    EXPECT_EQ(stored(TRANSPORT, T::PlaybackStartTimeInSecondsAttributeDefinition::ID), 1.5)
        << "the loop start in seconds is an attribute of its own";
    // A relationship is stored by sending the id of its target. The timeline is only kept, so no
    // node hears of it.
    EXPECT_THAT(
        serveAndRecord(*pointerStoreRequest(TRANSPORT, T::CurrentTimelineRelationshipDefinition::ID, TIMELINE)),
        ::testing::IsEmpty());
    // Compares addresses, so the transport must refer to the very timeline object of the document
    // and not to an equal one.
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(object<core::Transport>(TRANSPORT).getCurrentTimeline(), &object(TIMELINE)); });
}

// Whether a map was stored again cannot be seen from its values when they are equal, so the test
// watches the address of the array instead.
TEST_F(TransportModelEndToEndTest, AnEqualTempoMapIsNotStoredAgainWhileANaNNeverCountsAsEqual)
{
    sendAndServe(*tempoMapChange({120.0, 0.5}));
    const double* first = tempoMapData();
    sendAndServe(*tempoMapChange({120.0, 0.5}));
    EXPECT_EQ(tempoMapData(), first) << "an equal map keeps the stored array";
    // This map is the beginning of the stored one, {120.0, 0.5}. It must still count as different,
    // so the comparison has to include the length and not just the elements both have.
    sendAndServe(*tempoMapChange({120.0}));
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(object<core::Transport>(TRANSPORT).getTempoMap(), std::vector<double>{120.0}); });

    // NaN is unequal to everything, itself included. Two maps of {120.0, NaN} therefore never
    // compare equal, and sending the second one stores a new array although it looks the same.
    sendAndServe(*tempoMapChange({120.0, std::nan("")}));
    const double* withNaN = tempoMapData();
    sendAndServe(*tempoMapChange({120.0, std::nan("")}));
    EXPECT_NE(tempoMapData(), withNaN) << "a NaN element differs from every stored one";
    mSession.onDocumentThread([&] {
        const std::vector<double>& map = object<core::Transport>(TRANSPORT).getTempoMap();
        // Stops before the element access below if the map has another length. The NaN is then
        // checked with isnan, because comparing whole vectors would fail even for the right
        // content.
        ASSERT_EQ(map.size(), 2u);
        EXPECT_TRUE(std::isnan(map[1]));
    });
}

TEST_F(TransportModelEndToEndTest, ThePreviewTransportsPlayingReachesItsNodeAndEveryTempoMapGoesAsAFreshCopy)
{
    createNodes({TRANSPORT});
    // The flag decides whether playing goes to the node: in the table of plain settings the same
    // store on the document's transport sends nothing. It is set on the object directly, before
    // the request is served.
    mSession.onDocumentThread([&] { object<core::Transport>(TRANSPORT).setIsPreviewTransport(true); });
    // The first 10 in the expected text is the transport's object id, the second is the message
    // tag of playing.
    EXPECT_THAT(serveAndRecord(*boolStoreRequest(TRANSPORT, TransportClass::IsPlayingAttributeDefinition::ID, true)),
                ::testing::ElementsAre("#10 10 bool true"));

    const std::vector<double> map = {0.0, 0.0, 120.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    // Filled in the first round and kept for the second, so that the second round can prove that
    // the array was not replaced.
    const double* stored = nullptr;
    // The same map is sent twice. The model skips the second store because the map is equal, but
    // the node must be sent a message in both rounds.
    for (const char* round : {"new", "equal"}) {
        SCOPED_TRACE(round);
        // Leaves only the messages of this round, which the count of one further down depends on.
        clearRecords();
        sendAndServe(*tempoMapChange(map));
        mSession.onDocumentThread([&] {
            const std::vector<double>& held = object<core::Transport>(TRANSPORT).getTempoMap();
            if (stored == nullptr) {
                stored = held.data();
            }
            EXPECT_EQ(held.data(), stored) << "an equal map keeps the stored array";
            // Guards the access to the first record below, and shows that one tempo map makes
            // exactly one message.
            ASSERT_EQ(nodes.records.size(), 1u);
            // The pointer is borrowed from the record, which keeps owning the arguments. The cast
            // yields null if the message carries another kind of arguments, and the next assertion
            // stops there.
            const auto* message =
                dynamic_cast<const core::TransportNode::TempoMapMessage*>(nodes.records[0].arguments.get());
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(nodes.records[0].messageId, core::TransportNode::TEMPO_MAP_MESSAGE);
            ASSERT_EQ(message->getCount(), 8);
            // With an array of its own, the node is not affected when the document later replaces
            // or frees the vector it holds.
            EXPECT_NE(message->getValues(), held.data()) << "the node gets a copy of its own";
            // Reads eight doubles from a bare pointer, which is allowed only because the count was
            // asserted to be 8 just before.
            EXPECT_EQ(std::vector<double>(message->getValues(), message->getValues() + 8), map);
        });
    }
}

TEST_F(TransportModelEndToEndTest, TheFrontEndsOperationsReachTheNodeAndTheLinkComponent)
{
    createNodes({TRANSPORT, mLink});
    const auto invoke = [](std::int32_t objectId, std::int32_t operationId) {
        return RecordBuilder("invoke_operation_request").set("object_id", objectId).set("operation_id", operationId).build();
    };
    const std::string link = "#" + std::to_string(mLink);
    // The expected tempo follows the document: the atom's value if the transport's tempo is a
    // decimal atom, otherwise the node's default. The "Link" case below puts this number into its
    // expected message.
    double tempo = core::TransportNode::DEFAULT_TEMPO;
    mSession.onDocumentThread([&] {
        if (auto* atom = dynamic_cast<core::DecimalValueAtom*>(object<core::Transport>(TRANSPORT).getTempo())) {
            tempo = atom->getValue();
        }
    });
    // The text the front end receives when the peer count goes back to zero, in the form of object
    // id, slash, member id and new value.
    const std::string peersReset = "int32_value_change_request " + std::to_string(mLink) + "/" +
                                   std::to_string(LinkClass::NumPeersAttributeDefinition::ID) + " = 0";
    // The messages are compared as a whole list, so their order counts. For the transport's own
    // tempo and the MIDI clock, the transport's node is told first and the Link node second; for
    // Link it is the other way round, with the tempo handed to the Link node before the
    // transport's node switches. A message without arguments ends in a space after its tag.
    const struct {
        const char* name;
        std::int32_t operation;
        std::vector<std::string> messages;
        bool peersReported;
    } cases[] = {
        {"ready to start", TransportClass::TransportReadyToStartOperationDefinition::ID, {"#10 8 "}, false},
        {"stop", TransportClass::RequestTransportStopOperationDefinition::ID, {"#10 4 "}, false},
        {"own tempo", TransportClass::RequestSynchronizeToHostOperationDefinition::ID, {"#10 25 ", link + " 4 "}, true},
        {"MIDI clock", TransportClass::RequestSynchronizeToMidiClockBeatOperationDefinition::ID,
         {"#10 26 ", link + " 4 "}, true},
        {"Link", TransportClass::RequestSynchronizeToAbletonLinkOperationDefinition::ID,
         {link + " 3 double " + std::to_string(tempo), "#10 27 "}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Puts the peer count back to 3 before each case. Without this, the zero left by one
        // synchronisation case would hide whether the next one resets the count.
        mSession.onDocumentThread([&] { setAsRead<LinkClass::NumPeersAttributeDefinition>(object(mLink), 3); });
        EXPECT_EQ(serveAndRecord(*invoke(TRANSPORT, test.operation)), test.messages);
        if (test.peersReported) {
            EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                        ::testing::Contains(::testing::HasSubstr(peersReset)));
        }
        // The two operations that do not choose a synchronisation source must leave the 3 in
        // place, while the other three end at 0.
        EXPECT_EQ(stored(mLink, LinkClass::NumPeersAttributeDefinition::ID), test.peersReported ? 0 : 3);
    }
    // Without an audio device the transport answers the start request itself.
    sendAndServe(*invoke(TRANSPORT, TransportClass::RequestTransportStartOperationDefinition::ID));
    // The answer is an operation invoked on the front end's transport, so it is looked for among
    // the received lines and not among the node messages.
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::Contains(::testing::HasSubstr(
                    "invoke_operation_request 10." +
                    std::to_string(TransportClass::TransportStartingOperationDefinition::ID) + "()")));
}

// Plays the part of the node by calling the transport's message handler directly, then checks what
// the front end is sent. Each report is handed over on the document thread.
TEST_F(TransportModelEndToEndTest, TheNodesReportsBecomeTheFrontEndsChangesAndOperations)
{
    createNodes({TRANSPORT});
    mSession.onDocumentThread([&] {
        auto& transport = object<core::Transport>(TRANSPORT);
        // The position is packed as beat time but must reach the front end as plain beats: 6.5
        // goes in and the text "6.5" is expected in the change.
        engine::Arguments position;
        position.addBeatTime(engine::BeatTime::fromBeats(6.5));
        transport.handleNodeMessage(core::TransportNode::POSITION_MESSAGE, &position);
        // One argument list serves both boolean reports and the unknown message below, so handling
        // a report must leave the list usable.
        engine::Arguments on;
        on.addBool(true);
        transport.handleNodeMessage(core::TransportNode::RECORDING_CHANGED_MESSAGE, &on);
        transport.handleNodeMessage(core::TransportNode::WRITE_ARRANGER_AUTOMATION_CHANGED_MESSAGE, &on);
        // These four reports carry no value, so null arguments are normal for them; each becomes
        // an operation without parameters.
        for (const std::uint32_t id : {core::TransportNode::STARTING_MESSAGE, core::TransportNode::STARTED_MESSAGE,
                                       core::TransportNode::STOPPED_MESSAGE,
                                       core::TransportNode::JUMPED_TO_QUEUED_POSITION_MESSAGE}) {
            transport.handleNodeMessage(id, nullptr);
        }
        // Reports without their value, and unknown ones, change nothing.
        transport.handleNodeMessage(core::TransportNode::POSITION_MESSAGE, nullptr);
        // The id 99 stands for a message the transport does not know. It comes with valid
        // arguments, so it is the id alone that must make it ignored.
        transport.handleNodeMessage(99, &on);
    });
    const auto changed = [](const char* kind, std::int32_t member, const char* value) {
        return std::string("| ") + kind + " " + std::to_string(TRANSPORT) + "/" + std::to_string(member) + " = " + value;
    };
    const auto invoked = [](std::int32_t operation) {
        return "| invoke_operation_request " + std::to_string(TRANSPORT) + "." + std::to_string(operation) + "()";
    };
    using T = TransportClass;
    // Eight lines are expected: the enclosing composite request, three value changes and four
    // operations. The two reports that must be ignored would show up as extra lines or as a second
    // start position.
    const std::vector<std::string> lines = orrery::client::testing::receiveLines(8, [&] { return mSession.receive(); });
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre(
                           "composite_request",
                           changed("double_value_change_request", T::PlaybackStartTimeAttributeDefinition::ID, "6.5"),
                           changed("bool_value_change_request", T::RecordAttributeDefinition::ID, "true"),
                           changed("bool_value_change_request", T::WriteArrangerAutomationAttributeDefinition::ID,
                                   "true"),
                           invoked(T::TransportStartingOperationDefinition::ID),
                           invoked(T::TransportStartedOperationDefinition::ID),
                           invoked(T::TransportStoppedOperationDefinition::ID),
                           invoked(T::EngineJumpedToQueuedPositionOperationDefinition::ID)));
    // The position report without a value came after the valid one, so finding 6.5 here also shows
    // that it did not overwrite the stored position.
    EXPECT_EQ(stored(TRANSPORT, T::PlaybackStartTimeAttributeDefinition::ID), 6.5);
}

// Two members change twice within one run on the document thread. Playing is not reducible, so
// both changes arrive; punch in is reducible, so only its last value does. The operation is
// invoked twice and arrives twice.
TEST_F(TransportModelEndToEndTest, EngineReportsKeepEveryUnreducedChangeAndOperationInOrderAndTheLatestOfTheRest)
{
    createNodes({TRANSPORT});
    mSession.onDocumentThread([&] {
        // Drops whatever creating the nodes has recorded, so that the check for no messages
        // further down speaks only of the reports made here.
        nodes.records.clear();
        auto& transport = object<core::Transport>(TRANSPORT);
        transport.setIsPlayingAndReport(true);
        transport.setPunchInAndReport(true);
        transport.transportStarted();
        transport.setIsPlayingAndReport(false);
        transport.setPunchInAndReport(false);
        transport.transportStarted();
    });
    const auto change = [](std::int32_t member, const char* value) {
        return "| bool_value_change_request " + std::to_string(TRANSPORT) + "/" + std::to_string(member) + " = " +
               value;
    };
    const std::string playing = change(TransportClass::IsPlayingAttributeDefinition::ID, "true");
    const std::string stopped = change(TransportClass::IsPlayingAttributeDefinition::ID, "false");
    const std::string started = "| invoke_operation_request " + std::to_string(TRANSPORT) + "." +
                                std::to_string(TransportClass::TransportStartedOperationDefinition::ID) + "()";
    // Six lines: the composite request, playing on and off, the started operation twice and punch
    // in once, as false. The intermediate true of punch in must not appear.
    const std::vector<std::string> lines =
        orrery::client::testing::receiveLines(6, [&] { return mSession.receive(); });
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre(
                           "composite_request", playing, stopped, started, started,
                           change(TransportClass::PunchInAttributeDefinition::ID, "false")));
    // The position of a line in the received list, or the length of the list if it is missing. It
    // is needed because the matcher above ignores order, while the two playing changes must arrive
    // as they were made, true before false.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at(playing), at(stopped));
    // The reporting setters tell the front end only. A store from the front end would have sent
    // punch in to the node with tag 16.
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    mSession.onDocumentThread([&] {
        EXPECT_FALSE(object<core::Transport>(TRANSPORT).getIsPlaying());
        EXPECT_FALSE(object<core::Transport>(TRANSPORT).getPunchIn());
    });
}

TEST_F(TransportModelEndToEndTest, BadValuesNullTuningsAndFixedMembersAreRefusedAndTheStoredValuesKept)
{
    createNodes({METRONOME});
    std::int32_t groove = 0;
    // The id of the groove the transport holds from the start, noted so that the refused
    // replacement can be checked against it.
    mSession.onDocumentThread([&] { groove = object<core::Transport>(TRANSPORT).getGroove()->getObjectId(); });
    // Each record is paired with a piece of text that its refusal must mention. The level may run
    // from -48 to 0, so -60 and 3 miss it on either side; the tuning may not be null, and the
    // groove may not be replaced.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"level below its range", doubleStoreRequest(METRONOME, MetronomeClass::LevelAttributeDefinition::ID, -60.0),
         "for attribute level"},
        {"level above its range", doubleStoreRequest(METRONOME, MetronomeClass::LevelAttributeDefinition::ID, 3.0),
         "for attribute level"},
        {"null tuning", RecordBuilder("set_pointer_value_to_null_change_request")
                            .set("object_id", mTonalSpace)
                            .set("property_id", core::TonalSpaceClass::CurrentTuningRelationshipDefinition::ID)
                            .build(),
         "current_tuning"},
        {"another groove", pointerStoreRequest(TRANSPORT, TransportClass::GrooveRelationshipDefinition::ID, GROOVE),
         "groove is not settable"},
    };
    ModelObject* tuning = nullptr;
    // The tuning is remembered by address, so that after the refusals the tonal space must still
    // refer to the same object.
    mSession.onDocumentThread(
        [&] { tuning = object<core::TonalSpace>(mTonalSpace).getCurrentTuning(); });
    // Messages from before the refused requests are removed, so a refused level that still reached
    // the metronome's node would be seen.
    clearRecords();
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    // No accepted store has touched the level in this test, so -12 is the value the metronome
    // started with.
    EXPECT_EQ(stored(METRONOME, MetronomeClass::LevelAttributeDefinition::ID), -12.0);
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::TonalSpace>(mTonalSpace).getCurrentTuning(), tuning);
        EXPECT_EQ(object<core::Transport>(TRANSPORT).getGroove()->getObjectId(), groove);
    });
}

/// The member of className with id, as a definition of kind Definition; null when it is another kind.
template <typename Definition>
Definition* memberOf(const char* className, std::int32_t id)
{
    // Class names in the tables are written without their package, which is added here. An unknown
    // class, a missing member and a member of another kind all give null, so callers assert on the
    // result before using it. Asking for a base kind such as AttributeDefinition accepts the kinds
    // derived from it.
    orrery::core::ClassDefinition* type =
        schemaModel().getClass(base::core::String("kestrel_core.") + base::core::String(className));
    return type ? dynamic_cast<Definition*>(type->getMember(id)) : nullptr;
}

TEST(TransportModelTest, RangesReductionAndSettabilityAreThoseOfTheSevenClasses)
{
    // The int32 limits as doubles, which hold them exactly. They allow the same comparison for
    // double and int32 attributes.
    constexpr double LOWEST = std::numeric_limits<std::int32_t>::min();
    constexpr double HIGHEST = std::numeric_limits<std::int32_t>::max();
    const struct {
        const char* className;
        std::int32_t id;
        double minimum;
        double maximum;
    } ranges[] = {
        {"metronome", 455, -48.0, 0.0},          {"metronome", 4820, LOWEST, HIGHEST},
        {"transport", 4864, LOWEST, HIGHEST},   {"ableton_link_component", 7138, LOWEST, HIGHEST},
        {"ableton_link_component", 7280, LOWEST, HIGHEST},
    };
    for (const auto& row : ranges) {
        SCOPED_TRACE(row.id);
        auto* attribute = memberOf<orrery::core::AttributeDefinition>(row.className, row.id);
        ASSERT_NE(attribute, nullptr);
        const base::core::Number* minimum = nullptr;
        const base::core::Number* maximum = nullptr;
        // Double and int32 attributes each have limits of their own, so the kind must be found
        // first. For any other kind both pointers stay null and the assertions below fail.
        if (auto* real = dynamic_cast<orrery::core::DoubleAttributeDefinition*>(attribute)) {
            minimum = real->getMinimum();
            maximum = real->getMaximum();
        } else if (auto* whole = dynamic_cast<orrery::core::Int32AttributeDefinition*>(attribute)) {
            minimum = whole->getMinimum();
            maximum = whole->getMaximum();
        }
        ASSERT_NE(minimum, nullptr);
        ASSERT_NE(maximum, nullptr);
        EXPECT_EQ(minimum->doubleValue(), row.minimum);
        EXPECT_EQ(maximum->doubleValue(), row.maximum);
    }
    // The transport's other numbers are unbounded.
    for (const std::int32_t id : {2839, 4945, 9681, 4947, 3683}) {
        // Asks for a double attribute in particular, so the type is checked together with the
        // absent limits. A null limit means that the attribute is not bounded on that side.
        auto* real = memberOf<orrery::core::DoubleAttributeDefinition>("transport", id);
        ASSERT_NE(real, nullptr) << id;
        EXPECT_EQ(real->getMinimum(), nullptr) << id;
        EXPECT_EQ(real->getMaximum(), nullptr) << id;
    }

    // The exceptions among the seventeen attributes checked next. An id found here must not be
    // reducible and any other must be: 536 is expected to keep every change, 2101 only the latest.
    const std::vector<std::int32_t> unreduced = {2839, 4945, 4947, 536, 1088, 4864};
    for (const std::int32_t id : {2839, 4945, 9681, 4947, 536, 1088, 2101, 2102, 2995, 3392, 2991, 3373, 3597, 3683,
                                  9733, 4864, 11517}) {
        auto* attribute = memberOf<orrery::core::AttributeDefinition>("transport", id);
        ASSERT_NE(attribute, nullptr) << id;
        EXPECT_EQ(attribute->isReducible(), std::find(unreduced.begin(), unreduced.end(), id) == unreduced.end())
            << id;
    }
    for (const auto& [className, id] : std::vector<std::pair<const char*, std::int32_t>>{
             {"metronome", 454}, {"metronome", 455}, {"metronome", 456}, {"metronome", 4820},
             {"twelve_tone_space", 593}, {"twelve_tone_space", 594}, {"ableton_link_component", 7138},
             {"ableton_link_component", 7280}, {"ableton_link_component", 10533}, {"ableton_link_component", 11529}}) {
        auto* attribute = memberOf<orrery::core::AttributeDefinition>(className, id);
        ASSERT_NE(attribute, nullptr) << className << " " << id;
        EXPECT_TRUE(attribute->isReducible()) << className << " " << id;
    }
    // Operations must not be merged, since each invocation counts on its own; the end-to-end test
    // above relies on this when it expects two started operations.
    for (const std::int32_t id : {3684, 5807, 5808, 5812, 5811, 5809, 5810, 6913, 6914, 7135}) {
        auto* operation = memberOf<orrery::core::OperationDefinition>("transport", id);
        ASSERT_NE(operation, nullptr) << id;
        EXPECT_FALSE(operation->isReducible()) << id;
    }
    auto* setTempo = memberOf<orrery::core::OperationDefinition>("ableton_link_component", 7137);
    ASSERT_NE(setTempo, nullptr);
    EXPECT_FALSE(setTempo->isReducible());

    // Four of the twelve relationships can be set: 533, 2773, 595 and 7488. The others are fixed
    // parts of their owner, as the refused groove shows at run time. None of them is observable,
    // whether it can be set or not.
    const struct {
        const char* className;
        std::int32_t id;
        bool settable;
    } relationships[] = {
        {"transport", 529, false},  {"transport", 530, false},  {"transport", 531, false},
        {"transport", 532, false},  {"transport", 533, true},   {"transport", 3604, false},
        {"transport", 5207, false}, {"transport", 7051, false}, {"transport", 7133, false},
        {"metronome", 2773, true},  {"twelve_tone_space", 595, true}, {"ableton_link_component", 7488, true},
    };
    for (const auto& row : relationships) {
        SCOPED_TRACE(row.id);
        auto* relationship = memberOf<orrery::core::OneToOneRelationshipDefinition>(row.className, row.id);
        ASSERT_NE(relationship, nullptr);
        EXPECT_EQ(relationship->isSettable(), row.settable);
        EXPECT_FALSE(relationship->isObservable());
    }
}

// Needs no session or nodes: the space is created directly in the schema's model, and all calls
// are made on the test's own thread.
TEST(TransportModelTest, ATwelveToneSpaceAnswersTheTonalSpaceMembersAndKeepingItsTuningTellsNobody)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::TwelveToneSpace> space = newCoreObject<core::TwelveToneSpace>(model, "twelve_tone_space", 1);
    const orrery::core::ClassDefinition& type = *space->getClassDefinition();
    const struct {
        std::int32_t id;
        const char* name;
    } members[] = {{593, "root_pitch"}, {594, "root_frequency"}, {595, "current_tuning"}};
    for (const auto& member : members) {
        ASSERT_NE(type.getMember(member.id), nullptr) << member.id;
        EXPECT_EQ(type.getMember(member.id)->getName().toUtf8(), member.name);
    }
    // Definitions are compared by address. Member 593 is declared anew by the derived class, so
    // its definition is a different object, while 595 is inherited and must be the very same one.
    EXPECT_NE(type.getMember(593), memberOf<orrery::core::AttributeDefinition>("tonal_space", 593))
        << "the twelve-tone space declares the root pitch again";
    EXPECT_EQ(type.getMember(595), memberOf<orrery::core::OneToOneRelationshipDefinition>("tonal_space", 595));

    ChangeCounter counter;
    space->addModelChangeListener(&counter);
    ModelObject* held = space->getCurrentTuning();
    ASSERT_NE(held, nullptr);
    // Setting the tuning the space already holds must be recognised as no change, so the counter
    // stays at 0. The inherited definition is looked up in the class of the space itself.
    core::TonalSpaceClass::CurrentTuningRelationshipDefinition::in(type).setValueFromClient(*space, held);
    EXPECT_EQ(counter.replaced, 0);
    EXPECT_EQ(space->getCurrentTuning(), held);
    // The smart pointer keeps the second tuning alive until the test ends. It is another object
    // than the one held, so setting it counts as one replacement.
    const SmartPtr<ModelObject> other = newCoreObject(model, "equal_tempered_tuning", 2);
    core::TonalSpaceClass::CurrentTuningRelationshipDefinition::in(type).setValueFromClient(*space, other.get());
    EXPECT_EQ(counter.replaced, 1);
    EXPECT_EQ(space->getCurrentTuning(), other.get());
    // The counter is a local declared after the space and so is destroyed before it. It has to be
    // taken off the list first, or the space would be left with a pointer to a dead listener.
    space->removeModelChangeListener(&counter);
}

} // namespace
} // namespace kst::model_test
