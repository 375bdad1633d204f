// The track recorder of the project's master track between the scripted front end and a client over real TCP:
// the engine's reports reach the front end with their arguments as called, the clip's extension reduced to its
// latest end, the front end's own invocations come back, a recorder outside any served document reports nothing;
// the provider of recorded-file names and the simulated recording failures reach the recorder's node, and what
// the front end gets wrong is refused with the state kept.
#include "engine/model/core/DeviceBase.h"
#include "engine/model/core/DeviceChainBase.h"
#include "engine/model/core/EngineRecordedFileNameProvider.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MixerModuleBase.h"
#include "engine/model/core/NoteClipEvent.h"
#include "engine/model/core/TrackBase.h"
#include "engine/model/core/TrackGroupBase.h"
#include "engine/model/core/ValueAtom.h"
#include "engine/model/tests/DocumentRootSession.h"

#include "engine/recording/RecordingNodes.h"
#include "engine/recording/TrackRecorder.h"
#include "engine/recording/TrackRecorderNode.h"
#include "engine/recording/TrackRecorderSampleBackgroundWriter.h"
#include "engine/recording/tests/SpentWriterTasks.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/SourceSelectorNode.h"
#include "engine/notes/NoteSourceNodes.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/NoteEvent.h"
#include "engine/node/NodeManager.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/media/ZelkovaWarpMarkerChunk.h"
#include "engine/node/DocumentSettings.h"

#include "base/core/Semaphore.h"
#include "base/core/tests/TemporaryDirectory.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"
#include "orrery/client/tests/Refusals.h"

#include "tools/frontend/RecordBuilder.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"

#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>
#include <atomic>
#include <thread>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::TrackRecorder;
using core::TrackRecorderClass;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Kind = node_test::RecordingNodeManager::Kind;

// The two ids also stand as plain text in expected lines, such as "pointer_protocol_value = 90"
// and "48 #91", so a change here must be made there too.
constexpr std::int32_t PROVIDER_ID = 90;
constexpr std::int32_t OTHER_PROVIDER_ID = 91;

/// The line of an invocation of operationId on the object objectId, with its arguments' lines.
std::string invocationLine(std::int32_t objectId, std::int32_t operationId, const std::string& arguments = "")
{
    // The arguments go in as finished text, and a caller with several joins them with ", " itself.
    // With object 5, operation 7 and the argument "double_protocol_value = 1.5" the line is
    // "invoke_operation_request 5.7(double_protocol_value = 1.5)".
    return "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(" +
           arguments + ")";
}

// Takes the number as text rather than as a double, so a test spells out the printed form it
// expects: "1.0" and "1" are different expectations.
std::string doubleArgument(const char* value)
{
    return std::string("double_protocol_value = ") + value;
}

// Holds a document with a master track whose recorder the tests reach in the client's copy. Tests
// act on that copy inside actions on the document thread, and compare what the front end's end of
// the connection receives, or what the node log holds, with lines of text.
class TrackRecorderEndToEndTest : public DocumentRootTest {
protected:
    // Runs before SetUp, in which the client logs in, so both providers are part of the document
    // that the client gets its copy of.
    TrackRecorderEndToEndTest()
    {
        // Two providers the front end may name, in the document's list of them.
        for (const std::int32_t id : {PROVIDER_ID, OTHER_PROVIDER_ID}) {
            // The current count serves as the index, so each provider goes to the end of the list.
            // The temporary pointer from newObject holds the object until the insertion has
            // returned.
            mDocument->insertIntoRecordedFileNameProviders(
                newObject("engine_recorded_file_name_provider", id).get(),
                mDocument->getRecordedFileNameProvidersCount());
        }
    }

    /// The master track's recorder in the client's copy.
    TrackRecorder& recorder() const
    {
        // Walks from the document's root down to the recorder on each call, so no pointer is kept
        // between actions. The casts are to references: an object of another class throws
        // std::bad_cast here and ends the test, where a null pointer would fail later.
        auto& group = dynamic_cast<core::TrackGroupBase&>(*replica().getTrackGroup());
        auto& track = dynamic_cast<core::TrackBase&>(*group.getMasterTrack());
        return dynamic_cast<TrackRecorder&>(*track.getTrackRecorder());
    }
    // Taken from the replica rather than fixed, unlike the ids of the objects the tests make
    // themselves.
    std::int32_t recorderId() const { return recorder().getObjectId(); }
    // The id must name an engine object that the client holds, since the result of the lookup is
    // dereferenced as it comes. The device tests do the same lookup for their own objects.
    core::EngineObject& provider(std::int32_t id) const
    {
        return dynamic_cast<core::EngineObject&>(*mSession.client->getObjectById(id));
    }

    /// The records the front end receives until there are count lines of them.
    std::vector<std::string> receiveLines(std::size_t count)
    {
        // The helper pulls record after record through the callback. A composite request brings
        // several lines at once, so a caller that asks for one line, as nextInvocations does, has
        // to be ready for more.
        return orrery::client::testing::receiveLines(count, [&] { return mSession.receive(); });
    }

    /// The messages to the recorder's node so far, as "<id> <value>", the value an int32 or the id of the object
    /// whose node a node pointer names ("#none" for null).
    std::vector<std::string> recorderMessages()
    {
        // Gives the messages as text so that a test can compare the whole history in order: the
        // value 2 for the failing step reads "49 2", an emptied provider "48 #none". The log is
        // read on the document thread, in an action of its own, after the requests the test has
        // served.
        std::vector<std::string> messages;
        mSession.onDocumentThread([&] {
            for (const auto& record : mLog.records) {
                // The log holds other kinds of record and other nodes' messages too. The
                // comparison is with the recorder's present node, so the text covers what was sent
                // to that node alone.
                if (record.kind != Kind::MESSAGE || record.node != recorder().getNode()) {
                    continue;
                }
                std::string line = std::to_string(record.messageId);
                // This message carries an int32, and any other is read as carrying a node pointer.
                // A message to the recorder's node with another kind of argument needs a branch of
                // its own here.
                if (record.messageId == TrackRecorder::SIMULATE_ERROR_MESSAGE) {
                    line += " " + std::to_string(record.arguments->getInt32(0));
                } else {
                    // The cast is unchecked and relies on the message naming an EngineObjectNode.
                    // From the node the path leads to its object and then to the model object,
                    // whose id is printed, as in "#90".
                    auto* node = static_cast<core::EngineObjectNode*>(record.arguments->getEngineObject(0));
                    line += " " + (node == nullptr ? std::string("#none") : idOf(node->getObject()->getModelObject()));
                }
                messages.push_back(line);
            }
        });
        return messages;
    }
    /// Gives the recorder its node, as the track's node does when it is built.
    void makeRecorderNode()
    {
        // Not part of the set-up: tests first show what happens while the recorder has no node, or
        // make changes that should leave no message, and call this afterwards.
        mSession.onDocumentThread([&] { recorder().createNode<core::EngineObjectNode>(); });
    }

    // Takes the argument as a ready record so that a test can send one of the wrong type, such as
    // a string. The overload below wraps an int32 and is the well-formed request.
    SmartPtr<ModelObject> simulateError(const SmartPtr<ModelObject>& argument) const
    {
        return RecordBuilder("invoke_operation_request")
            .set("object_id", recorderId())
            .set("operation_id", TrackRecorderClass::SimulateErrorOnRecordingAudioOperationDefinition::ID)
            .add("arguments", argument)
            .build();
    }
    SmartPtr<ModelObject> simulateError(std::int32_t when) const
    {
        return simulateError(RecordBuilder("int32_protocol_value").set("value", when).build());
    }
    // The id goes into the request unchecked, which lets a test name an object of another class or
    // an id that the document does not have.
    SmartPtr<ModelObject> setProvider(std::int32_t id) const
    {
        return RecordBuilder("set_pointer_value_to_object_change_request")
            .set("object_id", recorderId())
            .set("property_id", TrackRecorderClass::RecordedFileNameProviderRelationshipDefinition::ID)
            .set("to_object_id", id)
            .build();
    }
    // Emptying the relationship is a request of its own kind, without a to_object_id, rather than
    // a set with a special id.
    SmartPtr<ModelObject> emptyProvider() const
    {
        return RecordBuilder("set_pointer_value_to_null_change_request")
            .set("object_id", recorderId())
            .set("property_id", TrackRecorderClass::RecordedFileNameProviderRelationshipDefinition::ID)
            .build();
    }
    // Gives 0 when the recorder holds no provider, so 0 must not be used as a provider's id in
    // these tests. The value is read in an action, after requests served earlier have taken
    // effect.
    std::int32_t heldProviderId()
    {
        std::int32_t id = 0;
        mSession.onDocumentThread([&] {
            const ModelObject* held = recorder().getRecordedFileNameProvider();
            id = held == nullptr ? 0 : held->getObjectId();
        });
        return id;
    }
};

// One row for each kind of parameter, at the first operation that has it: each call reaches the front end in
// the order called, its values exact.
TEST_F(TrackRecorderEndToEndTest, EngineCallsReachTheFrontEndInCallOrderWithExactValues)
{
    using Class = TrackRecorderClass;
    // The clip and the slot are made beside the document. A pointer argument is printed as the id
    // of its object, which is why 80 and 81 come back in the expected lines; the smart pointers
    // keep both objects alive until the test ends.
    const SmartPtr<ModelObject> clip = newObject("instrument_note_clip_event", 80);
    const SmartPtr<ModelObject> slot = newObject("matrix_slot", 81);
    // Pairs a call on the recorder with the text its arguments should arrive as. The call takes
    // the recorder as a parameter so that the rows can be built on the test thread and run later
    // on the document thread.
    struct Row {
        const char* kind;
        std::int32_t operationId;
        std::function<void(TrackRecorder&)> call;
        std::string arguments;
    };
    // The cue mix serves as a value atom that the document already has. Its id is looked up
    // because it is not fixed, and it must be known before the rows are built, since the last row
    // puts it into its expected text.
    std::int32_t cueMix = 0;
    mSession.onDocumentThread([&] { cueMix = replica().getCueMix()->getObjectId(); });
    // The numbers are sums of powers of two, such as 0.25, 0.75 and 1.5, so float and double hold
    // them exactly and the short printed form is the whole value. With 0.1 the text would depend
    // on how the value is rounded for printing.
    const Row rows[] = {
        {"none", Class::StartUndoableRecordingOperationDefinition::ID,
         [](TrackRecorder& recorder) { recorder.startUndoableRecording(); }, ""},
        {"double", Class::StartRecordingOperationDefinition::ID,
         [](TrackRecorder& recorder) { recorder.startRecording(1.5); }, doubleArgument("1.5")},
        {"note clip", Class::StartRecordingLauncherClipOnArrangementOperationDefinition::ID,
         [&](TrackRecorder& recorder) {
             // The cast of a pointer gives null for an object of another class, and then the
             // expected id 80 would not arrive.
             recorder.startRecordingLauncherClipOnArrangement(1.0, 0.25, dynamic_cast<core::NoteClipEvent*>(clip.get()),
                                                              2.0);
         },
         doubleArgument("1.0") + ", " + doubleArgument("0.25") + ", pointer_protocol_value = 80, " +
             doubleArgument("2.0")},
        {"bool", Class::StartRecordingInstrumentClipOperationDefinition::ID,
         [](TrackRecorder& recorder) { recorder.startRecordingInstrumentClip(4.0, true); },
         doubleArgument("4.0") + ", bool_protocol_value = true"},
        {"enumeration and int32", Class::SetNoteLengthOperationDefinition::ID,
         [](TrackRecorder& recorder) { recorder.setNoteLength(&core::RecordingMode::LAUNCHER, -12, 0.5); },
         "enum_value_protocol_value = 1, int32_protocol_value = -12, " + doubleArgument("0.5")},
        {"provider", Class::StartRecordingAudioFileOperationDefinition::ID,
         [&](TrackRecorder& recorder) {
             // The provider is found by its id in the client, so the pointer is that of the
             // client's copy and not of the object inserted in the constructor.
             recorder.startRecordingAudioFile(
                 3, dynamic_cast<core::EngineRecordedFileNameProvider*>(&provider(PROVIDER_ID)), 8, 48000, 2);
         },
         "int32_protocol_value = 3, pointer_protocol_value = 90, int32_protocol_value = 8, int32_protocol_value = "
         "48000, int32_protocol_value = 2"},
        {"string", Class::ErrorWritingAudioFileOperationDefinition::ID,
         [](TrackRecorder& recorder) { recorder.errorWritingAudioFile("/p/a b.wav", "Simulated \"error\""); },
         "string_protocol_value = \"/p/a b.wav\", string_protocol_value = \"Simulated \"error\"\""},
        {"int64 above 2^31", Class::FinishedWritingAudioFileOperationDefinition::ID,
         [](TrackRecorder& recorder) { recorder.finishedWritingAudioFile(3, 3000000000LL, ""); },
         "int32_protocol_value = 3, int64_protocol_value = 3000000000, string_protocol_value = \"\""},
        {"matrix slot", Class::StartRecordingInstrumentSlotOperationDefinition::ID,
         [&](TrackRecorder& recorder) {
             // The mode-less variant of a start: beats first, then the slot as a pointer argument,
             // which arrives as the id 81.
             recorder.startRecordingInstrumentSlot(2.0, dynamic_cast<core::MatrixSlot*>(slot.get()));
         },
         doubleArgument("2.0") + ", pointer_protocol_value = 81"},
        {"float", Class::StartInstrumentNoteOperationDefinition::ID,
         [](TrackRecorder& recorder) {
             recorder.startInstrumentNote(&core::RecordingMode::ARRANGEMENT, 1.0, 12, 1, 60, 0.75f);
         },
         "enum_value_protocol_value = 0, " + doubleArgument("1.0") +
             ", int32_protocol_value = 12, int32_protocol_value = 1, int32_protocol_value = 60, "
             "float_protocol_value = 0.75"},
        {"value atom", Class::StartRecordingTrackAutomationForParamOperationDefinition::ID,
         [&](TrackRecorder& recorder) {
             // Found again by id inside the action, so that no pointer into the replica is carried
             // from one action to another.
             recorder.startRecordingTrackAutomationForParam(
                 dynamic_cast<core::ValueAtom*>(mSession.client->getObjectById(cueMix)), 0.25);
         },
         "pointer_protocol_value = " + std::to_string(cueMix) + ", " + doubleArgument("0.25")},
    };
    // All rows run in one action, and the client sends what one action records as one request.
    // That makes the arrival a single composite whose items stand in the order of the rows.
    mSession.onDocumentThread([&] {
        for (const Row& row : rows) {
            row.call(recorder());
        }
    });
    // A composite prints its own header line first and then its items, each marked with ITEM. The
    // expected list is therefore one line longer than the rows, and its size is also the number of
    // lines to wait for.
    std::vector<std::string> expected{"composite_request"};
    for (const Row& row : rows) {
        expected.push_back(orrery::client::testing::ITEM + invocationLine(recorderId(), row.operationId, row.arguments));
    }
    EXPECT_EQ(receiveLines(expected.size()), expected);
}

TEST_F(TrackRecorderEndToEndTest, TheClipsExtensionsArriveAsTheLatestBeforeTheClipsStopAndEveryStartArrives)
{
    using Class = TrackRecorderClass;
    // The extension to 2.0 is replaced by the one to 3.0 while it is still pending and never
    // arrives. The two starts are not merged: both arrive, at 1.0 and at 2.0, ahead of the one
    // extension that is left.
    mSession.onDocumentThread([&] {
        recorder().extendRecordingClip(2.0);
        recorder().startRecording(1.0);
        recorder().extendRecordingClip(3.0);
        recorder().startRecording(2.0);
    });
    // The extension, which a later call could still replace, leaves after the action's other records.
    const std::string item = orrery::client::testing::ITEM;
    // Four lines: the header, two starts and one extension. A client that sent the first extension
    // as well would shift the lines and fail the match.
    EXPECT_THAT(receiveLines(4),
                ::testing::ElementsAre(
                    "composite_request",
                    item + invocationLine(recorderId(), Class::StartRecordingOperationDefinition::ID, doubleArgument("1.0")),
                    item + invocationLine(recorderId(), Class::StartRecordingOperationDefinition::ID, doubleArgument("2.0")),
                    item + invocationLine(recorderId(), Class::ExtendRecordingClipOperationDefinition::ID,
                                          doubleArgument("3.0"))));
    // A clip's stop goes out after its pending extension, so the front end has the clip's end before it stops.
    mSession.onDocumentThread([&] {
        // Each stop pushes out the extension pending at that moment, so 4.0 is not replaced by the
        // later 5.0. Without that rule the first clip would stop with its end unknown and just 5.0
        // would arrive.
        recorder().extendRecordingClip(4.0);
        recorder().stopRecordingInstrumentClip(false);
        recorder().extendRecordingClip(5.0);
        recorder().stopRecordingAudioClip(7, 5.0, 1.0, 0.5);
    });
    // The header and four items, in two pairs of extension and stop. The audio clip's stop carries
    // its id 7 first and then its three numbers in the order of the call.
    EXPECT_THAT(receiveLines(5),
                ::testing::ElementsAre(
                    "composite_request",
                    item + invocationLine(recorderId(), Class::ExtendRecordingClipOperationDefinition::ID,
                                          doubleArgument("4.0")),
                    item + invocationLine(recorderId(), Class::StopRecordingInstrumentClipOperationDefinition::ID,
                                          "bool_protocol_value = false"),
                    item + invocationLine(recorderId(), Class::ExtendRecordingClipOperationDefinition::ID,
                                          doubleArgument("5.0")),
                    item + invocationLine(recorderId(), Class::StopRecordingAudioClipOperationDefinition::ID,
                                          "int32_protocol_value = 7, " + doubleArgument("5.0") + ", " +
                                              doubleArgument("1.0") + ", " + doubleArgument("0.5"))));
}

TEST_F(TrackRecorderEndToEndTest, AnInvocationFromTheFrontEndComesBackUnchanged)
{
    using Class = TrackRecorderClass;
    // Sent straight over the connection, as the front end would. The int64 value 5000000000 needs
    // more than 32 bits, so a conversion to int32 on the way there or back would show in the text.
    mSession.connection->send(
        *RecordBuilder("invoke_operation_request")
             .set("object_id", recorderId())
             .set("operation_id", Class::FinishedWritingAudioFileOperationDefinition::ID)
             .add("arguments", RecordBuilder("int32_protocol_value").set("value", 5).build())
             .add("arguments", RecordBuilder("int64_protocol_value").set("value", std::int64_t{5000000000}).build())
             .add("arguments", RecordBuilder("string_protocol_value").set("value", String("lost")).build())
             .build());
    // A single record comes without a composite header, so one line is the whole answer, and the
    // arguments stand in it in the order in which they were added to the request.
    EXPECT_THAT(receiveLines(1),
                ::testing::ElementsAre(invocationLine(recorderId(), Class::FinishedWritingAudioFileOperationDefinition::ID,
                                                      "int32_protocol_value = 5, int64_protocol_value = 5000000000, "
                                                      "string_protocol_value = \"lost\"")));
}

// A recorder that no served document holds has no client to report to: its calls record nothing, whichever
// operation, and the served recorder's report is the only one that arrives.
TEST_F(TrackRecorderEndToEndTest, ARecorderOutsideAServedDocumentReportsNothing)
{
    // Made with newObject and put into no document, so it has no way to a client. The smart
    // pointer takes its own reference before the temporary one lets go at the end of the
    // statement.
    const SmartPtr<TrackRecorder> alone(&dynamic_cast<TrackRecorder&>(*newObject("track_recorder", 70)));
    mSession.onDocumentThread([&] {
        // The calls cover the different ways to report: at once, as a pending value that a later
        // call may replace, and as a change of a relationship. None of them may need a client to
        // be there.
        alone->startUndoableRecording();
        alone->extendRecordingClip(1.0);
        alone->finishedWritingAudioFile(1, 2, "text");
        alone->startInstrumentNote(&core::RecordingMode::LAUNCHER, 1.0, 1, 1, 60, 1.0f);
        alone->endTrackAutomationWrite(4.0);
        alone->simulateErrorOnRecordingAudio(2);
        alone->setRecordedFileNameProvider(nullptr);
        // Serves as the end mark. It runs last in the same action, so a record from any call
        // before it would have to arrive ahead of it or in the same request.
        recorder().stopUndoableRecording();
    });
    // One line without a header means that the action recorded one thing. A stray record from the
    // other recorder would turn the request into a composite and fail the match.
    EXPECT_THAT(receiveLines(1), ::testing::ElementsAre(invocationLine(
                                     recorderId(), TrackRecorderClass::StopUndoableRecordingOperationDefinition::ID)));
}

TEST_F(TrackRecorderEndToEndTest, TheSimulatedFailureReachesTheNodeEveryTimeAndNothingWithoutANode)
{
    // The request is served while the recorder has no node. It must be accepted without a message,
    // and it is not kept for later: the list after makeRecorderNode begins with the next request's
    // value.
    sendAndServe(simulateError(2));
    EXPECT_THAT(recorderMessages(), ::testing::IsEmpty()) << "no node to tell";
    makeRecorderNode();
    // The value goes to the node as it came, 0 and 7 included. Which values mean a failing step is
    // settled further on, in the writer, which takes 7 as no failure.
    for (const std::int32_t when : {2, 0, 7}) {
        sendAndServe(simulateError(when));
    }
    // Three requests, three messages, and none for the request from before the node existed.
    EXPECT_THAT(recorderMessages(), ::testing::ElementsAre("49 2", "49 0", "49 7"));
}

TEST_F(TrackRecorderEndToEndTest, TheProviderReachesTheNodeAsItsNodeEveryTimeAndEmptiedAsNull)
{
    // Without a node the provider is stored in the recorder and nothing more: no message goes out,
    // and the provider gets no node of its own, which the next lines check.
    sendAndServe(setProvider(PROVIDER_ID));
    EXPECT_EQ(heldProviderId(), PROVIDER_ID);
    EXPECT_THAT(recorderMessages(), ::testing::IsEmpty());
    mSession.onDocumentThread([&] { EXPECT_EQ(provider(PROVIDER_ID).getNode(), nullptr) << "made for nobody"; });

    // The new node is not told of the provider held already. The first message in the final list
    // answers the request sent after this point.
    makeRecorderNode();
    // The same provider again is not stored again: the relationship announces no replacement.
    struct Replacements final : orrery::core::ModelChangeListener {
        // Counts replacements of a relationship's value and nothing else. The other functions are
        // empty because the listener's interface requires them.
        void relationshipValueReplaced(orrery::core::Relationship&, ModelObject*, bool) override { ++count; }
        void childAdded(orrery::core::Relationship&, ModelObject*) override {}
        void itemRemoved(orrery::core::Relationship&, ModelObject*, std::size_t, bool) override {}
        void allItemsRemoved(orrery::core::Relationship&) override {}
        int count = 0;
    } replacements;
    // The listener is a local of the test. It is taken off again, on the same thread, before it
    // goes out of scope, or the recorder would be left with a dangling pointer.
    mSession.onDocumentThread([&] { recorder().addModelChangeListener(&replacements); });
    // Three requests with two different effects: the first names the provider already held, the
    // second another one, the third none. The node hears of all three, while the listener hears of
    // the last two.
    sendAndServe(setProvider(PROVIDER_ID));
    sendAndServe(setProvider(OTHER_PROVIDER_ID));
    sendAndServe(emptyProvider());
    mSession.onDocumentThread([&] {
        recorder().removeModelChangeListener(&replacements);
        // Two, not three: setting provider 90 over 90 stores nothing. A count of three would mean
        // that the unchanged value was written again.
        EXPECT_EQ(replacements.count, 2);
        EXPECT_NE(provider(PROVIDER_ID).getNode(), nullptr) << "made on first use";
    });
    EXPECT_EQ(heldProviderId(), 0);
    // The repeated provider is in the list although the relationship did not change, so the
    // message does not hang on a change of the stored value.
    EXPECT_THAT(recorderMessages(), ::testing::ElementsAre("48 #90", "48 #91", "48 #none"));
}

TEST_F(TrackRecorderEndToEndTest, WhatTheFrontEndGetsWrongIsRefusedAndTheStateKept)
{
    // The provider is set before the node is made, so this valid request leaves no message in the
    // log. An empty log at the end then says that none of the refused requests reached the node.
    sendAndServe(setProvider(PROVIDER_ID));
    makeRecorderNode();
    std::int32_t cueMix = 0;
    mSession.onDocumentThread([&] { cueMix = replica().getCueMix()->getObjectId(); });
    // The report is a fragment that the refusal must contain, such as the name of the argument,
    // the complaint about the class, or the unknown id.
    struct Bad {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    };
    // One row for each way to be wrong: an argument of the wrong type, an existing object of the
    // wrong class, and an id that names nothing in the document.
    const Bad cases[] = {
        {"a string for the failing step",
         simulateError(RecordBuilder("string_protocol_value").set("value", String("2")).build()), "when"},
        {"a provider of another class", setProvider(cueMix), "is not of the class that recorded_file_name_provider holds"},
        {"a provider from outside the document", setProvider(9999), "9999"},
    };
    // The lambda wraps the record in a smart pointer to suit sendAndServe. The row keeps its own
    // reference, so the record outlives the call.
    orrery::client::testing::expectEachRefused(cases,
                                               [&](ModelObject& record) { sendAndServe(SmartPtr<ModelObject>(&record)); });
    // The provider from before the refused requests is still held: neither a wrong class nor an
    // unknown id empties the relationship on its way to being refused.
    EXPECT_EQ(heldProviderId(), PROVIDER_ID);
    EXPECT_THAT(recorderMessages(), ::testing::IsEmpty());
}

/// One value of a node's message to the recorder.
struct Value {
    // The kind says which members count: number for the first five kinds, mode for MODE, and
    // object or objectId for NODE_OF and OBJECT. The helper functions below fill them so that a
    // test does not have to know this.
    enum Kind { BEATS, INT32, BOOL, DOUBLE, FLOAT, MODE, NODE_OF, OBJECT } kind;
    // Holds integers and flags too. A double represents each int32 exactly, so an INT32 value
    // comes out of deliver as it went in; a flag is 1.0 or 0.0.
    double number = 0.0;
    std::int32_t objectId = 0;
    /// For NODE_OF: the object itself, or null to find objectId in the document.
    ModelObject* object = nullptr;
    /// For MODE: the recording mode's value as the node names it.
    const void* mode = nullptr;
};
// The helpers fill Value by position, in the order kind, number, objectId, object, mode. A member
// added in the middle would shift what they set.
Value beats(double value) { return {Value::BEATS, value}; }
Value int32(std::int32_t value) { return {Value::INT32, static_cast<double>(value)}; }
Value flag(bool value) { return {Value::BOOL, value ? 1.0 : 0.0}; }
Value seconds(double value) { return {Value::DOUBLE, value}; }
// The float is widened to a double and narrowed back in deliver, which leaves its value unchanged.
Value real(float value) { return {Value::FLOAT, value}; }
// Takes the address of the mode, since the node's message carries a pointer and not a number. This
// lets a test pass an address that is neither of the two modes.
Value mode(const void* value) { return {Value::MODE, 0.0, 0, nullptr, value}; }
// For an object in the document, looked up when the message is delivered. The overload that takes
// a reference is for objects outside the document, which no lookup would find, and such an object
// must live until deliver returns.
Value nodeOf(std::int32_t objectId) { return {Value::NODE_OF, 0.0, objectId}; }
/// The document's object itself, as the node names a parameter.
Value objectOf(std::int32_t objectId) { return {Value::OBJECT, 0.0, objectId}; }
Value nodeOf(ModelObject& object) { return {Value::NODE_OF, 0.0, object.getObjectId(), &object}; }
/// An object outside the document itself, as the node names a parameter.
Value objectOf(ModelObject& object) { return {Value::OBJECT, 0.0, object.getObjectId(), &object}; }

/// The recorder given its node's messages, as the node manager delivers them on the document thread.
class TrackRecorderMessagesTest : public TrackRecorderEndToEndTest {
protected:
    // The values become the message's arguments in the order given, and the recorder reads them by
    // position and type, so a row must follow the layout that belongs to its id.
    struct Message {
        std::uint32_t id;
        std::vector<Value> values;
    };

    /// Delivers the messages in one action, whose end flushes the client; then runs in that action too.
    void deliver(const std::vector<Message>& messages, const std::function<void()>& then = {})
    {
        // Everything happens in one action. Values that the recorder holds back are therefore
        // merged across the messages of one deliver, and go out when the action ends.
        mSession.onDocumentThread([&] {
            for (const Message& message : messages) {
                // A fresh set for each message, freed once the message is handled. The recorder
                // must take what it needs during the call.
                const auto arguments = std::make_unique<engine::Arguments>();
                for (const Value& value : message.values) {
                    // The cases call differently typed adders, and beats and seconds are both
                    // doubles in Value, so the kind is what keeps a beat position from being added
                    // as a plain double.
                    switch (value.kind) {
                    case Value::BEATS:
                        arguments->addBeatTime(engine::BeatTime::fromBeats(value.number));
                        break;
                    case Value::INT32:
                        arguments->addInt32(static_cast<std::int32_t>(value.number));
                        break;
                    case Value::BOOL:
                        arguments->addBool(value.number != 0.0);
                        break;
                    case Value::DOUBLE:
                        arguments->addDouble(value.number);
                        break;
                    case Value::FLOAT:
                        arguments->addFloat(static_cast<float>(value.number));
                        break;
                    case Value::MODE:
                        arguments->addPointer(const_cast<void*>(value.mode));
                        // The cast removes const because addPointer takes a plain void pointer.
                        // The test passes just the address.
                        break;
                    case Value::OBJECT:
                        // A parameter is named by the model object itself and not by a node. The
                        // cast of the looked-up object gives both sides of the choice one pointer
                        // type.
                        arguments->addDocumentObject(value.object != nullptr
                                                         ? value.object
                                                         : static_cast<const ModelObject*>(
                                                               mSession.client->getObjectById(value.objectId)));
                        break;
                    case Value::NODE_OF:
                        // The message must carry a node, and an object that a test made has none
                        // until one is created, so it is created here. The cast to EngineObject
                        // throws for an object that cannot have a node.
                        arguments->addEngineObject(
                            dynamic_cast<core::EngineObject&>(value.object != nullptr
                                                                  ? *value.object
                                                                  : *mSession.client->getObjectById(value.objectId))
                                .createNode<core::EngineObjectNode>());
                        break;
                    }
                }
                // Calls the recorder directly in place of the node manager, so a test can give any
                // sequence of messages without running the engine.
                recorder().handleNodeMessage(message.id, arguments.get());
            }
            // Runs after the last message and before the action ends, hence before the flush.
            // Tests use this to take a device away while its points are still pending.
            if (then) {
                then();
            }
        });
    }

    /// The operation's line, its arguments as they arrive.
    std::string line(std::int32_t operationId, const std::string& arguments = "") const
    {
        return invocationLine(recorderId(), operationId, arguments);
    }
    /// The lines of the next request: a single record's line, or a composite's items unmarked.
    std::vector<std::string> nextRequest()
    {
        // Takes one record from the connection. A record that prints one line is returned as it
        // is; an empty list says that nothing came, which the callers treat as the end.
        const SmartPtr<ModelObject> received = mSession.receive();
        std::vector<std::string> lines;
        if (!received) {
            return lines;
        }
        orrery::client::testing::appendLines(*received, lines);
        // More than one line means a composite, whose first line is the header. It is dropped and
        // the mark is cut from the items, so a test compares the same text whether one record came
        // or several.
        if (lines.size() > 1) {
            lines.erase(lines.begin());
            for (std::string& item : lines) {
                item.erase(0, orrery::client::testing::ITEM.size());
            }
        }
        return lines;
    }

    /// The items of the requests that arrive until count items came: the client may send the records of
    /// successive actions in one request or several, whatever the timing, so only their order is the record's.
    std::vector<std::string> nextItems(std::size_t count)
    {
        // Whole requests are appended, so the result may be longer than count. The surplus is
        // kept, and a comparison with the expected list then fails on an extra record instead of
        // hiding it. It is shorter when a request comes back empty.
        std::vector<std::string> items;
        while (items.size() < count) {
            const std::vector<std::string> request = nextRequest();
            if (request.empty()) {
                break;
            }
            items.insert(items.end(), request.begin(), request.end());
        }
        return items;
    }
};

std::string doubles(std::initializer_list<const char*> values)
{
    // For example, "1.0" and "3.0" give "double_protocol_value = 1.0, double_protocol_value =
    // 3.0". The separator goes before an item when there is text already, so neither end of the
    // result has one.
    std::string text;
    for (const char* value : values) {
        text += (text.empty() ? "" : ", ") + doubleArgument(value);
    }
    return text;
}

TEST_F(TrackRecorderMessagesTest, ARecordingIsOneUndoableStepFromItsFirstStartToItsLastStop)
{
    using Class = TrackRecorderClass;
    const SmartPtr<ModelObject> clip = newObject("instrument_note_clip_event", 80);
    // Message 0 starts the recording and opens the undoable step. Message 30 starts overdubbing a
    // clip while the step is open, so no second start of a step is expected.
    deliver({{0, {beats(1.0)}}, {30, {beats(2.0), nodeOf(*clip)}}});
    // Message 31 ends the overdubbing, yet the recording still runs and the step stays open.
    // Message 1 ends the recording, nothing is left running, and the step closes behind it.
    deliver({{31, {beats(3.0)}}, {1, {beats(4.0)}}});
    // The next start after the close must open a step again, which shows that the count of running
    // parts went back to nothing.
    deliver({{0, {beats(5.0)}}});
    const std::vector<std::string> expected{
        line(Class::StartUndoableRecordingOperationDefinition::ID),
        line(Class::StartRecordingOperationDefinition::ID, doubles({"1.0"})),
        line(Class::StartLauncherClipOverdubbingOperationDefinition::ID,
             doubleArgument("2.0") + ", pointer_protocol_value = 80"),
        line(Class::StopLauncherClipOverdubbingOperationDefinition::ID, doubles({"3.0"})),
        line(Class::StopRecordingOperationDefinition::ID, doubles({"4.0"})),
        line(Class::StopUndoableRecordingOperationDefinition::ID),
        line(Class::StartUndoableRecordingOperationDefinition::ID),
        line(Class::StartRecordingOperationDefinition::ID, doubles({"5.0"}))};
    // The three actions may reach the front end in fewer requests, so the items are compared as
    // one list and not action by action.
    EXPECT_EQ(nextItems(expected.size()), expected)
        << "a fresh buffer opens a new step";
}

TEST_F(TrackRecorderMessagesTest, RecordingAndWritingAutomationTogetherAreOneStep)
{
    using Class = TrackRecorderClass;
    // Message 39 begins the writing of automation after message 0 has opened the step. Just one
    // start of a step is expected for the two.
    deliver({{0, {beats(1.0)}}, {39, {beats(1.0)}}});
    // They end in the other order than nested calls would: the writing of automation with 42
    // first, then the recording with 1. The step closes after whichever is last, here the
    // recording.
    deliver({{42, {beats(2.0)}}, {1, {beats(2.0)}}});
    // The writing of automation can open a step without a recording. It stays open, so the
    // expected list ends with the beginning of the write.
    deliver({{39, {beats(3.0)}}});
    const std::vector<std::string> expected{
        line(Class::StartUndoableRecordingOperationDefinition::ID),
        line(Class::StartRecordingOperationDefinition::ID, doubles({"1.0"})),
        line(Class::BeginTrackAutomationWriteOperationDefinition::ID, doubles({"1.0"})),
        line(Class::EndTrackAutomationWriteOperationDefinition::ID, doubles({"2.0"})),
        line(Class::StopRecordingOperationDefinition::ID, doubles({"2.0"})),
        line(Class::StopUndoableRecordingOperationDefinition::ID),
        line(Class::StartUndoableRecordingOperationDefinition::ID),
        line(Class::BeginTrackAutomationWriteOperationDefinition::ID, doubles({"3.0"}))};
    EXPECT_EQ(nextItems(expected.size()), expected);
}

// Each sequence of messages in one action, and what the front end receives of it in one request.
TEST_F(TrackRecorderMessagesTest, PendingValuesGoOutOnceWithTheirLatestValueInTheFlushesOrder)
{
    using Class = TrackRecorderClass;
    // Clears wait for the flush and are joined where one ends at the start of the next: 1.0 to 2.0
    // and 2.0 to 3.0 go out as 1.0 to 3.0. With a gap, as between 2.0 and 4.0, they stay two,
    // since joining them would clear beats nobody asked for.
    const std::int32_t CLEAR = Class::ClearArrangementRangeOperationDefinition::ID;
    // The clip's end only grows: 4.0 followed by 3.0 stays 4.0. A clip's start resets that, so 1.0
    // is taken after it although 4.0 went before. A stop sends an extension to its own position,
    // 7.0, before the stop itself.
    const std::int32_t EXTEND = Class::ExtendRecordingClipOperationDefinition::ID;
    // The start of a file puts a marker at 0.0 beats and 0.0 seconds. After the one at 1.0 beat,
    // the one at 0.5 goes back and is dropped, while 2.0 goes on and is kept. In the next row 2.0
    // is no advance, 3.0 is, and the second 3.0 is dropped again.
    const std::int32_t MARKER = Class::InsertAudioWarpMarkerOperationDefinition::ID;
    struct Sequence {
        const char* name;
        std::vector<Message> messages;
        std::vector<std::string> expected;
    };
    // The rows run on one recorder and build on each other, so their order matters. The row with
    // the new markers relies on the marker at 2.0 beats that the row before it left, and the new
    // clip's end of 1.0 means something because an end of 4.0 came earlier.
    const Sequence sequences[] = {
        {"adjoining clears", {{37, {beats(1.0), beats(2.0)}}, {37, {beats(2.0), beats(3.0)}}},
         {line(CLEAR, doubles({"1.0", "3.0"}))}},
        {"apart clears", {{37, {beats(1.0), beats(2.0)}}, {37, {beats(4.0), beats(5.0)}}},
         {line(CLEAR, doubles({"1.0", "2.0"})), line(CLEAR, doubles({"4.0", "5.0"}))}},
        {"an earlier end", {{9, {beats(4.0)}}, {9, {beats(3.0)}}}, {line(EXTEND, doubles({"4.0"}))}},
        {"a new clip takes any end",
         {{2, {beats(5.0), flag(false)}}, {9, {beats(1.0)}}},
         {line(Class::StartRecordingInstrumentClipOperationDefinition::ID,
               doubleArgument("5.0") + ", bool_protocol_value = false"),
          line(EXTEND, doubles({"1.0"}))}},
        {"an audio clip's start takes any end",
         {{9, {beats(8.0)}}, {6, {int32(4), beats(8.0), int32(3), beats(0.0), seconds(0.0)}}, {9, {beats(2.0)}}},
         // The flush's extension to 8 still waits in the client, so the later one replaces it.
         {line(Class::StartRecordingAudioClipOperationDefinition::ID,
               "int32_protocol_value = 4, " + doubleArgument("8.0") + ", int32_protocol_value = 3, " +
                   doubles({"0.0", "0.0"})),
          line(EXTEND, doubles({"2.0"}))}},
        {"a new file's markers",
         {{4, {int32(3), nodeOf(PROVIDER_ID), int32(8), int32(48000), int32(2)}},
          {7, {beats(1.0), seconds(0.5)}},
          {7, {beats(0.5), seconds(0.75)}},
          {7, {beats(2.0), seconds(1.0)}}},
         {line(Class::StartRecordingAudioFileOperationDefinition::ID,
               "int32_protocol_value = 3, pointer_protocol_value = 90, int32_protocol_value = 8, "
               "int32_protocol_value = 48000, int32_protocol_value = 2"),
          line(MARKER, doubles({"0.0", "0.0"})), line(MARKER, doubles({"1.0", "0.5"})),
          line(MARKER, doubles({"2.0", "1.0"}))}},
        {"only the new markers", {{7, {beats(2.0), seconds(1.5)}}, {7, {beats(3.0), seconds(1.5)}}, {7, {beats(3.0), seconds(2.0)}}},
         {line(MARKER, doubles({"3.0", "1.5"}))}},
        {"a clip's stop after its extension",
         {{9, {beats(6.0)}}, {3, {beats(7.0), flag(true)}}, {9, {beats(1.0)}}},
         // The flush's extension to 6 still waits in the client, so the stop's own extension replaces it.
         {line(EXTEND, doubles({"7.0"})),
          line(Class::StopRecordingInstrumentClipOperationDefinition::ID, "bool_protocol_value = true"),
          line(EXTEND, doubles({"1.0"}))}},
    };
    // The answer to a row is read before the next row is delivered, so the client cannot put two
    // rows into one request, and a single request can be compared with each row. A failure carries
    // the row's name.
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        deliver(sequence.messages);
        EXPECT_EQ(nextRequest(), sequence.expected);
    }
}

// Notes reach the front end at the flushes: a note's start once, its pending length, its new points kind by
// kind, and its end once it has ended; a run of equal values keeps its first and last points.
TEST_F(TrackRecorderMessagesTest, RecordedNotesGoOutStartPointsAndEndInTheirOrder)
{
    using Class = TrackRecorderClass;
    // The modes are passed by address, as the node passes them. They arrive at the front end as
    // the enumeration values 0 and 1 in the two prefixes below.
    const void* const ARRANGEMENT = &core::RecordingMode::ARRANGEMENT;
    const void* const LAUNCHER = &core::RecordingMode::LAUNCHER;
    const std::string arrangement = "enum_value_protocol_value = 0, ";
    const std::string launcher = "enum_value_protocol_value = 1, ";
    // Pressure, transpose, gain and pan share one layout: mode, beats, note id, value. The
    // operation's id is what tells them apart.
    const auto point = [&](std::int32_t operationId, const std::string& mode, const char* beat, int noteId,
                           const char* value) {
        return line(operationId, mode + doubleArgument(beat) + ", int32_protocol_value = " + std::to_string(noteId) +
                                     ", " + doubleArgument(value));
    };
    // The first and the last thing the front end hears of a note. A point or a length for a note
    // it has not yet been told of would have nothing to attach to.
    const std::int32_t START = Class::StartInstrumentNoteOperationDefinition::ID;
    const std::int32_t END = Class::EndInstrumentNoteOperationDefinition::ID;
    struct Sequence {
        const char* name;
        std::vector<Message> messages;
        std::vector<std::string> expected;
    };
    // The rows share a recorder. Note 61 runs through three of them: its start goes out with the
    // first, so the later ones expect a new point alone and then the end alone. In the last row
    // pressure is delivered first but arrives after gain and pan, as the order of kinds is fixed.
    // Its equal values at 1.0, 2.0 and 3.0 shrink to 1.0 and 3.0, and the length goes ahead of all
    // points.
    const Sequence sequences[] = {
        {"a note within one action",
         {{15, {mode(ARRANGEMENT), beats(1.0), int32(60), int32(0), int32(60), real(0.5f)}},
          {24, {mode(ARRANGEMENT), beats(0.5), int32(60), real(0.25f)}},
          {16, {mode(ARRANGEMENT), beats(1.0), int32(60), real(0.75f)}}},
         {line(START, arrangement + doubleArgument("1.0") +
                          ", int32_protocol_value = 60, int32_protocol_value = 0, int32_protocol_value = 60, "
                          "float_protocol_value = 0.5"),
          point(Class::SetNotePressureOperationDefinition::ID, arrangement, "0.5", 60, "0.25"),
          line(END, arrangement + doubleArgument("1.0") + ", int32_protocol_value = 60, float_protocol_value = 0.75")}},
        {"a note across three actions: its start",
         {{15, {mode(LAUNCHER), beats(4.0), int32(61), int32(1), int32(61), real(1.0f)}},
          {20, {mode(LAUNCHER), beats(0.5), int32(61), real(2.0f)}}},
         {line(START, launcher + doubleArgument("4.0") +
                          ", int32_protocol_value = 61, int32_protocol_value = 1, int32_protocol_value = 61, "
                          "float_protocol_value = 1.0"),
          point(Class::SetNoteTransposeOperationDefinition::ID, launcher, "0.5", 61, "2.0")}},
        {"its new point only",
         {{20, {mode(LAUNCHER), beats(1.0), int32(61), real(3.0f)}}},
         {point(Class::SetNoteTransposeOperationDefinition::ID, launcher, "1.0", 61, "3.0")}},
        {"its end",
         {{16, {mode(LAUNCHER), beats(2.0), int32(61), real(0.0f)}}},
         {line(END, launcher + doubleArgument("2.0") + ", int32_protocol_value = 61, float_protocol_value = 0.0")}},
        {"the length first, then the points kind by kind, runs of equal values kept at their ends",
         {{15, {mode(ARRANGEMENT), beats(0.0), int32(62), int32(0), int32(62), real(0.5f)}},
          {24, {mode(ARRANGEMENT), beats(1.0), int32(62), real(0.5f)}},
          {24, {mode(ARRANGEMENT), beats(2.0), int32(62), real(0.5f)}},
          {24, {mode(ARRANGEMENT), beats(3.0), int32(62), real(0.5f)}},
          {21, {mode(ARRANGEMENT), beats(1.0), int32(62), real(0.5f)}},
          {21, {mode(ARRANGEMENT), beats(2.0), int32(62), real(0.75f)}},
          {21, {mode(ARRANGEMENT), beats(3.0), int32(62), real(0.75f)}},
          {21, {mode(ARRANGEMENT), beats(4.0), int32(62), real(0.75f)}},
          {22, {mode(ARRANGEMENT), beats(1.0), int32(62), real(0.5f)}},
          {22, {mode(ARRANGEMENT), beats(2.0), int32(62), real(0.5f)}},
          {17, {mode(ARRANGEMENT), int32(62), beats(4.0)}}},
         {line(START, arrangement + doubleArgument("0.0") +
                          ", int32_protocol_value = 62, int32_protocol_value = 0, int32_protocol_value = 62, "
                          "float_protocol_value = 0.5"),
          line(Class::SetNoteLengthOperationDefinition::ID,
               arrangement + "int32_protocol_value = 62, " + doubleArgument("4.0")),
          point(Class::SetNoteGainOperationDefinition::ID, arrangement, "1.0", 62, "0.5"),
          point(Class::SetNoteGainOperationDefinition::ID, arrangement, "4.0", 62, "0.75"),
          point(Class::SetNotePanOperationDefinition::ID, arrangement, "1.0", 62, "0.5"),
          point(Class::SetNotePanOperationDefinition::ID, arrangement, "2.0", 62, "0.5"),
          point(Class::SetNotePressureOperationDefinition::ID, arrangement, "1.0", 62, "0.5"),
          point(Class::SetNotePressureOperationDefinition::ID, arrangement, "3.0", 62, "0.5")}},
    };
    // One action and one request for each row, as in the test of the pending values. A note's
    // start that was sent twice would show up as an extra line in a later row.
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        deliver(sequence.messages);
        EXPECT_EQ(nextRequest(), sequence.expected);
    }
}

// A parameter's automation: its points at each flush announced by the parameter, equal values kept at the ends
// of their run, the last value held up to the stop, the end of the parameter's recording once, and the writing
// of automation one undoable step.
TEST_F(TrackRecorderMessagesTest, RecordedAutomationGoesOutAnnouncedAndHeldToItsStop)
{
    using Class = TrackRecorderClass;
    // The cue mix stands in for the recorded parameter. Its id is needed twice: for finding the
    // object when a message names it, and in the expected lines.
    std::int32_t atom = 0;
    mSession.onDocumentThread([&] { atom = replica().getCueMix()->getObjectId(); });
    const SmartPtr<ModelObject> clip = newObject("instrument_note_clip_event", 80);
    const std::string parameter = "pointer_protocol_value = " + std::to_string(atom);
    const std::string clipArgument = "pointer_protocol_value = 80";
    // A point carries beats and value but not its parameter. The parameter is named by the
    // announcing line before it, so the order of the lines decides which parameter a point belongs
    // to.
    const auto trackPoint = [&](const char* beat, const char* value) {
        return line(Class::WriteTrackAutomationPointOperationDefinition::ID, doubles({beat, value}));
    };
    // The same pair of numbers as a track's point under another operation, since a launcher clip's
    // automation has its own set.
    const auto clipPoint = [&](const char* beat, const char* value) {
        return line(Class::WriteLauncherClipAutomationPointOperationDefinition::ID, doubles({beat, value}));
    };
    // Three equal values at 1.0, 2.0 and 6.0 leave the points at 1.0 and 6.0: the middle one adds
    // nothing to a line that stays at 0.5. The parameter is announced once, ahead of its points,
    // and the record from MIDI comes after them.
    deliver({{39, {beats(0.0)}},
             {40, {objectOf(atom), seconds(0.25)}},
             {45, {objectOf(atom), beats(1.0), seconds(0.5)}},
             {45, {objectOf(atom), beats(2.0), seconds(0.5)}},
             {45, {objectOf(atom), beats(6.0), seconds(0.5)}},
             {46, {beats(2.0), int32(176)}}});
    EXPECT_EQ(nextRequest(),
              (std::vector<std::string>{
                  line(Class::StartUndoableRecordingOperationDefinition::ID),
                  line(Class::BeginTrackAutomationWriteOperationDefinition::ID, doubles({"0.0"})),
                  line(Class::StartRecordingTrackAutomationForParamOperationDefinition::ID,
                       parameter + ", " + doubleArgument("0.25")),
                  line(Class::BeginTrackAutomationPointsForParamOperationDefinition::ID, parameter),
                  trackPoint("1.0", "0.5"), trackPoint("6.0", "0.5"),
                  line(Class::WriteTrackAutomationFromMidiOperationDefinition::ID,
                       doubleArgument("2.0") + ", int32_protocol_value = 176")}));
    // No new point was delivered since the last flush. The stop at 8.0 carries the last value,
    // 0.5, up to its own position, so the parameter is announced again with that one point, then
    // finished, before the write and the step end.
    deliver({{42, {beats(8.0)}}});
    EXPECT_EQ(nextRequest(),
              (std::vector<std::string>{line(Class::BeginTrackAutomationPointsForParamOperationDefinition::ID, parameter),
                                        trackPoint("8.0", "0.5"),
                                        line(Class::FinishedWriteTrackAutomationForParamOperationDefinition::ID, parameter),
                                        line(Class::EndTrackAutomationWriteOperationDefinition::ID, doubles({"8.0"})),
                                        line(Class::StopUndoableRecordingOperationDefinition::ID)}));
    // The same rules for a launcher clip. The one point at 1.0 with 0.25 is repeated at the stop
    // at 4.0, so the recorded line reaches the end of the write.
    deliver({{32, {beats(0.0), nodeOf(*clip)}},
             {25, {objectOf(atom), beats(1.0), seconds(0.25)}},
             {33, {beats(4.0)}}});
    // The start of a step is in the list again because the track's stop closed the one before. The
    // clip arrives as the id 80 although just its node was named in the message.
    EXPECT_EQ(nextRequest(),
              (std::vector<std::string>{
                  line(Class::StartUndoableRecordingOperationDefinition::ID),
                  line(Class::StartLauncherClipAutomationWriteOperationDefinition::ID,
                       doubleArgument("0.0") + ", " + clipArgument),
                  line(Class::BeginClipAutomationPointsForParamOperationDefinition::ID, parameter),
                  clipPoint("1.0", "0.25"), clipPoint("4.0", "0.25"),
                  line(Class::FinishedWriteClipAutomationForParamOperationDefinition::ID, parameter),
                  line(Class::StopLauncherClipAutomationWriteOperationDefinition::ID, doubles({"4.0"})),
                  line(Class::StopUndoableRecordingOperationDefinition::ID)}));
}

// One parameter's end holds its last value up to it and sends its finish once; a block boundary holds the last
// values; a jump restarts each parameter from its last value at the jump.
TEST_F(TrackRecorderMessagesTest, AParametersEndHoldsItsLastValueAndAJumpRestartsFromIt)
{
    using Class = TrackRecorderClass;
    std::int32_t atom = 0;
    mSession.onDocumentThread([&] { atom = replica().getCueMix()->getObjectId(); });
    const std::string parameter = "pointer_protocol_value = " + std::to_string(atom);
    // The announcement is expected three times: before the first points, before the new points
    // after the parameter's end, and for the restart at the jump.
    const std::string begin = line(Class::BeginTrackAutomationPointsForParamOperationDefinition::ID, parameter);
    const auto point = [&](const char* beat, const char* value) {
        return line(Class::WriteTrackAutomationPointOperationDefinition::ID, doubles({beat, value}));
    };
    // Message 44 at 3.0 holds 0.5 that far, and message 47 ends the parameter at 4.0, so the point
    // at 3.0 falls inside a run and 1.0 and 4.0 are left. The jump at 5.0 finds no parameter being
    // recorded and adds nothing. After the point at 6.0, the jump at 7.0 sends it, announces the
    // parameter again and begins with 0.25 at 7.0.
    deliver({{39, {beats(0.0)}},
             {45, {objectOf(atom), beats(1.0), seconds(0.5)}},
             {44, {beats(3.0)}},
             {47, {objectOf(atom), beats(4.0)}},
             {43, {beats(5.0)}},
             {45, {objectOf(atom), beats(6.0), seconds(0.25)}},
             {43, {beats(7.0)}}});
    // The finish stands once, after the point at 4.0. There is no second one, because the
    // parameter that was taken up again at 6.0 is still being recorded when the action ends.
    EXPECT_EQ(nextRequest(),
              (std::vector<std::string>{
                  line(Class::StartUndoableRecordingOperationDefinition::ID),
                  line(Class::BeginTrackAutomationWriteOperationDefinition::ID, doubles({"0.0"})), begin,
                  point("1.0", "0.5"), point("4.0", "0.5"),
                  line(Class::FinishedWriteTrackAutomationForParamOperationDefinition::ID, parameter), begin,
                  point("6.0", "0.25"), begin, point("7.0", "0.25")}));
}

// A note the recorder was not told of, or a mode that is neither of the two, is dropped with a report and
// counted; the recording goes on.
TEST_F(TrackRecorderMessagesTest, ReportsOfUnknownNotesOrModesAreDroppedAndCounted)
{
    const void* const ARRANGEMENT = &core::RecordingMode::ARRANGEMENT;
    // Just its address counts: it differs from the addresses of both modes, which is what makes
    // the mode unknown.
    const int unknownMode = 0;
    ::testing::internal::CaptureStderr();
    // Three messages name note 99, which was not started, and one starts a note in an unknown
    // mode. The clear at the end is well formed and shows that the recorder goes on with the
    // messages after a dropped one.
    deliver({{20, {mode(ARRANGEMENT), beats(1.0), int32(99), real(1.0f)}},
             {16, {mode(ARRANGEMENT), beats(1.0), int32(99), real(0.0f)}},
             {17, {mode(ARRANGEMENT), int32(99), beats(1.0)}},
             {15, {mode(&unknownMode), beats(1.0), int32(1), int32(0), int32(1), real(1.0f)}},
             {37, {beats(1.0), beats(2.0)}}});
    // Taking the captured text also ends the capture, so the output of later checks goes to the
    // usual place again.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("dropped"));
    // The clear is the whole request. A start, an end or a point for a dropped note would have
    // made it longer.
    EXPECT_EQ(nextRequest(), (std::vector<std::string>{line(TrackRecorderClass::ClearArrangementRangeOperationDefinition::ID,
                                                           doubles({"1.0", "2.0"}))}));
    // Four: the three messages about note 99 and the start with the unknown mode. The valid clear
    // is not counted.
    mSession.onDocumentThread([&] { EXPECT_EQ(recorder().getDroppedMessageCount(), 4); });
}

// A device the track let go of: what is recorded of its parameter goes unsent, and the node's reports about the
// parameter, still on their way, are dropped until the device's node is gone; then the recorder stops listening.
TEST_F(TrackRecorderMessagesTest, ARemovedDevicesParameterIsIgnoredUntilItsNodeIsGone)
{
    using Class = TrackRecorderClass;
    std::int32_t cueMix = 0;
    mSession.onDocumentThread([&] { cueMix = replica().getCueMix()->getObjectId(); });
    const auto begin = [&](std::int32_t atomId) {
        return line(Class::BeginTrackAutomationPointsForParamOperationDefinition::ID,
                    "pointer_protocol_value = " + std::to_string(atomId));
    };
    const auto point = [&](const char* beat, const char* value) {
        return line(Class::WriteTrackAutomationPointOperationDefinition::ID, doubles({beat, value}));
    };
    // Made beside the document and held by a pointer that is not const, because the test later
    // drops this last reference to have the device deleted.
    SmartPtr<ModelObject> device = newCoreObject(schemaModel(), "channel_track_mixer_module", 70);
    // The device owns the volume, so the pointer is good just as long as the device lives. The id
    // is copied for the expected lines, and no message names the volume once the device has gone.
    ModelObject* volume = dynamic_cast<core::MixerModuleBase&>(*device).getVolume();
    ASSERT_NE(volume, nullptr);
    const std::int32_t volumeId = volume->getObjectId();
    // The engine's node manager, whose tick tells its delete listeners of each node it took back.
    core::NodeManager engine;
    // Declared after the manager, so it is destroyed first and the manager is no longer the
    // current one when it goes.
    const core::NodeManager::CurrentScope current(&engine);
    // The device needs a node, since it is the node's return that tells the recorder to stop
    // ignoring the parameter. It is created while the test's manager is current.
    mSession.onDocumentThread(
        [&] { dynamic_cast<core::EngineObject&>(*device).createNode<core::EngineObjectNode>(); });

    // With the device still in place its volume is recorded like the cue mix. Both sets of points
    // are sent, so what is dropped later is dropped because of the removal.
    deliver({{39, {beats(0.0)}},
             {45, {objectOf(*volume), beats(1.0), seconds(0.5)}},
             {45, {objectOf(cueMix), beats(1.0), seconds(0.25)}}});
    EXPECT_EQ(nextItems(6), (std::vector<std::string>{line(Class::StartUndoableRecordingOperationDefinition::ID),
                                                      line(Class::BeginTrackAutomationWriteOperationDefinition::ID,
                                                           doubles({"0.0"})),
                                                      begin(volumeId), point("1.0", "0.5"), begin(cueMix),
                                                      point("1.0", "0.25")}));
    // The point at 2.0 is pending when the same action reports the device as removed. It must be
    // thrown away then, because the flush at the end of the action would send it to a front end
    // that has lost the parameter.
    deliver({{45, {objectOf(*volume), beats(2.0), seconds(0.75)}}},
            [&] { recorder().watchRemovedObject(device.get()); });
    // Two late messages about the removed volume and one about the cue mix. The engine may still
    // send the former until it has given the node back, so they are dropped without affecting the
    // other parameter.
    deliver({{45, {objectOf(*volume), beats(3.0), seconds(0.25)}},
             {40, {objectOf(*volume), seconds(0.5)}},
             {45, {objectOf(cueMix), beats(3.0), seconds(0.5)}}});
    // The action before sent nothing, so this is the next request. A leftover of the volume's
    // point at 2.0 would have arrived first.
    EXPECT_EQ(nextRequest(), (std::vector<std::string>{begin(cueMix), point("3.0", "0.5")}))
        << "the removed parameter's pending point and later reports are dropped";
    // Reports the same device a second time. The recorder must hold it once and be registered with
    // the manager once, or one return of the node would not clear everything.
    mSession.onDocumentThread([&] {
        recorder().watchRemovedObject(device.get());
        EXPECT_EQ(recorder().getRemovedObjectCount(), 1u);
        EXPECT_EQ(engine.getDeleteListenerCount(), 1u) << "registered once";
    });

    // The last reference goes in an action: the node's deletion is queued, and the engine's chunk and tick take
    // the node back and delete the device.
    mSession.onDocumentThread([&] {
        // A batch is open while the device goes, so that the deletion of its node has somewhere to
        // be queued.
        engine.beginBatch();
        // Drops the last reference. The device's memory stays until the manager has taken the node
        // back, and the recorder goes on ignoring the volume until then.
        device = nullptr;
        engine.publishBatch();
        // The engine's half of the exchange. No audio thread runs here, so the test calls it
        // itself between publishing and delivering.
        engine.applyPublishedBatchesRtSafe();
        engine.beginBatch();
        // Gives the node back to the document's side and tells the delete listeners, upon which
        // the recorder forgets the device. It is called within a second batch, as work done by the
        // listeners may queue changes too.
        engine.deliverComponentMessages();
        engine.publishBatch();
        // Both are back to nothing: the device is forgotten, and with no removed device left the
        // recorder has also taken itself off the manager's list.
        EXPECT_EQ(recorder().getRemovedObjectCount(), 0u);
        EXPECT_EQ(engine.getDeleteListenerCount(), 0u);
    });
    // Applies the second batch as well, so that no published batch is left waiting when the
    // manager is destroyed.
    engine.applyPublishedBatchesRtSafe();
}

// A device deleted from the track's chain while its parameter is recorded: the track hands it to its recorder,
// whose pending point of the parameter goes unsent. A device that only moves within the track, over the front end's
// removal and insertion, goes on being recorded.
TEST_F(TrackRecorderMessagesTest, ADeviceTheTrackDeletesTakesItsPendingPointsAndOneThatMovesKeepsRecording)
{
    using Class = TrackRecorderClass;
    constexpr std::int32_t DELETED = 6100;
    constexpr std::int32_t MOVED = 6101;
    constexpr std::int32_t DEVICES = core::DeviceChainClass::DevicesRelationshipDefinition::ID;
    std::int32_t chain = 0;
    mSession.onDocumentThread([&] {
        auto& group = dynamic_cast<core::TrackGroupBase&>(*replica().getTrackGroup());
        // Just the chain's id is kept. The requests below need the id, and the action that deletes
        // the device looks the chain up again.
        chain = dynamic_cast<core::TrackBase&>(*group.getMasterTrack()).getDeviceChain()->getObjectId();
    });
    // Returns a builder with the chain and the relationship filled in. Each caller adds the index
    // and what else its kind of request needs, then builds it.
    const auto devicesRequest = [&](const char* className) {
        return RecordBuilder(className).set("object_id", chain).set("relationship_id", DEVICES);
    };
    // The ids for the objects inside the devices start at 6200, clear of the ids 6100 and 6101 of
    // the devices themselves.
    std::int32_t nextId = 6200;
    for (const std::int32_t id : {DELETED, MOVED}) {
        const SmartPtr<ModelObject> device = newCompleteObject(schemaModel(), "kestrel_core.native_device", id, nextId);
        // Both go in at index 0, so the second pushes the first back: the moved device ends up at
        // 0 and the deleted one at 1. The indexes further down depend on this.
        sendAndServe(devicesRequest("insert_item_from_JSON_data_change_request")
                         .set("insert_index", 0)
                         .set("object_data", String(frontend::toJSONLine(*device).c_str()))
                         .build());
    }
    // Looks the device up on each call and dereferences the result, so it must not be used for the
    // deleted device after its removal.
    const auto device = [&](std::int32_t id) -> core::DeviceBase& {
        return dynamic_cast<core::DeviceBase&>(*mSession.client->getObjectById(id));
    };
    std::int32_t deletedAtom = 0;
    std::int32_t movedAtom = 0;
    mSession.onDocumentThread([&] {
        // The atoms' ids are taken while both devices exist. Messages and expected lines use the
        // ids, and no pointer to an atom of the deleted device is kept.
        deletedAtom = device(DELETED).getEnabled()->getObjectId();
        movedAtom = device(MOVED).getEnabled()->getObjectId();
        for (const std::int32_t id : {DELETED, MOVED}) {
            // Gives both devices nodes. For the deleted one this matters at the end, where the
            // recorder still holds it because its node has not been taken back.
            dynamic_cast<core::EngineObject&>(device(id)).createNode<core::EngineObjectNode>();
        }
    });
    const auto begin = [&](std::int32_t atomId) {
        return line(Class::BeginTrackAutomationPointsForParamOperationDefinition::ID,
                    "pointer_protocol_value = " + std::to_string(atomId));
    };
    const auto point = [&](const char* beat, const char* value) {
        return line(Class::WriteTrackAutomationPointOperationDefinition::ID, doubles({beat, value}));
    };
    // Both parameters get the same first point, so that the only difference between them later is
    // what happens to their devices.
    deliver({{39, {beats(0.0)}},
             {45, {objectOf(deletedAtom), beats(1.0), seconds(0.5)}},
             {45, {objectOf(movedAtom), beats(1.0), seconds(0.5)}}});
    EXPECT_EQ(nextItems(6), (std::vector<std::string>{line(Class::StartUndoableRecordingOperationDefinition::ID),
                                                      line(Class::BeginTrackAutomationWriteOperationDefinition::ID,
                                                           doubles({"0.0"})),
                                                      begin(deletedAtom), point("1.0", "0.5"), begin(movedAtom),
                                                      point("1.0", "0.5")}));
    // The moved device is first in the chain, the deleted one second; the deletion is the one the front end's
    // request makes, in the action that holds the points.
    deliver({{45, {objectOf(deletedAtom), beats(2.0), seconds(0.75)}},
             {45, {objectOf(movedAtom), beats(2.0), seconds(0.75)}}},
            [&] {
                // The function that a removal from the front end leads to is called directly, so
                // that it falls into the same action as the points. A request would be served in
                // an action of its own, after the points had gone out.
                auto& devices = dynamic_cast<core::DeviceChainBase&>(*mSession.client->getObjectById(chain));
                devices.removeFromDevices(&device(DELETED), 1, true);
            });
    // The moved device's point at 2.0 survives although it was pending beside the other. Dropping
    // everything pending would have lost it.
    EXPECT_EQ(nextRequest(), (std::vector<std::string>{begin(movedAtom), point("2.0", "0.75")}))
        << "the deleted device's pending point is gone";

    // Takes the moved device out at index 0, where it stands alone since the deletion, and puts it
    // back by id. The insertion names the existing object and sends no data, so this is the same
    // device with the same node and atoms.
    mSession.connection->send(*devicesRequest("remove_item_change_request").set("index_to_remove", 0).build());
    sendAndServe(devicesRequest("insert_item_with_id_change_request")
                     .set("insert_index", 0)
                     .set("object_id_to_insert", MOVED)
                     .build());
    // A recorder that had taken the removal for a deletion would ignore this message, as it
    // ignores those about a deleted device.
    deliver({{45, {objectOf(movedAtom), beats(3.0), seconds(0.25)}}});
    EXPECT_EQ(nextRequest(), (std::vector<std::string>{begin(movedAtom), point("3.0", "0.25")}))
        << "a device that moved within the track is still recorded";
    // The removal within the move leaves nothing behind. A count of two would mean that the moved
    // device was still being watched.
    mSession.onDocumentThread([&] { EXPECT_EQ(recorder().getRemovedObjectCount(), 1u) << "the deleted device alone"; });
}

/// The recorder's file writer, writing into a project directory of its own, as the recorder's node drives it.
class TrackRecorderFilesTest : public TrackRecorderEndToEndTest {
protected:
    // Together with FRAMES this fixes the length of a recorded file: 6000 frames at 48000 per
    // second are 0.125 seconds, which is where the final marker must lie.
    static constexpr std::uint32_t RATE = 48000;
    static constexpr std::uint32_t FRAMES = 6000;

    // The project directory is a global of the process. It is saved here and put back in the
    // destructor, so tests that run later do not write into a directory that has been deleted.
    TrackRecorderFilesTest() : mPreviousProjectDirectory(core::gCurrentProjectDirPath.load()) {}
    ~TrackRecorderFilesTest() override { core::gCurrentProjectDirPath.store(mPreviousProjectDirectory); }

    void SetUp() override
    {
        TrackRecorderEndToEndTest::SetUp();
        // After the login, at which the document published its own.
        core::gCurrentProjectDirPath.store(String(mProject.native().c_str()));
        // The writer is made on the document thread, the thread on which the recorder it reports
        // to is used, and after the directory has been set.
        mSession.onDocumentThread(
            [&] { mWriter = std::make_unique<core::TrackRecorderSampleBackgroundWriter>(recorder()); });
    }
    // The writer refers to the recorder, so it goes here, while the session and its document still
    // exist. As a member of the derived class alone it would also go before them, but here the
    // order is explicit.
    void TearDown() override { mWriter.reset(); }

    /// One mono file of FRAMES frames, from its start marker to its close at 2 beats, then the writer thread
    /// has run it all.
    void recordFile(const String& baseName, std::int32_t number, std::int32_t fileId)
    {
        recordFile(*mWriter, baseName, number, fileId);
    }
    // Static and given its writer, so that a test can drive a writer of its own for a recorder
    // outside the document.
    static void recordFile(core::TrackRecorderSampleBackgroundWriter& writer, const String& baseName,
                           std::int32_t number, std::int32_t fileId)
    {
        // The format comes first because the open that follows creates a file with it. What is
        // posted is carried out later by the writer thread, in the order posted.
        writer.setFormat(1, engine::WaveSampleFile::SAMPLE_FORMAT_INT24, RATE);
        writer.postOpenRecording(baseName, number, fileId);
        writer.postWarpMarker(0.0, 0.0);
        // The deleter is std::free, which the buffer from allocate is handed to in place of
        // delete.
        std::unique_ptr<engine::AudioBuffer, decltype(&std::free)> input(engine::AudioBuffer::allocate(FRAMES, 1),
                                                                          &std::free);
        // A stride of 1 puts the samples of the one channel next to each other, which the plain
        // index in the loop relies on.
        input->setStride(1);
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            // A ramp that repeats after 64 frames and runs from 0 to 63/128, about 0.49, so the
            // file holds changing samples within the range of the format.
            input->getSamples()[frame] = static_cast<float>(frame % 64) / 128.0f;
        }
        writer.write(*input, 0, FRAMES);
        // Hands over the frames that are still collected in the buffer. It has to come before the
        // close, or the end of the file would be missing.
        writer.flushBuffer();
        // Set before the close is posted, because the close takes this value for the last marker
        // and resets it to -1.0.
        writer.setFinalWarpMarkerBeats(2.0);
        writer.postClose();
        base::core::Semaphore done;
        // The barrier is posted last, so when the wait returns the open, the writes and the close
        // have run and their reports are on their way. The semaphore is a local, and the wait
        // keeps it alive until the writer has signalled it.
        writer.postBarrier(done);
        done.wait();
    }

    // The quotes are put around the text as it stands, without escaping, because the messages
    // contain quoted paths and are printed that way.
    std::string errorLine(const std::string& path, const std::string& message) const
    {
        return invocationLine(recorderId(), TrackRecorderClass::ErrorWritingAudioFileOperationDefinition::ID,
                              "string_protocol_value = \"" + path + "\", string_protocol_value = \"" + message +
                                  "\"");
    }
    // The message is empty for a file that nothing failed, and otherwise the same text as in the
    // error line, which lets a test build both from one string.
    std::string finishedLine(std::int32_t fileId, std::int64_t frames, const std::string& message) const
    {
        return invocationLine(recorderId(), TrackRecorderClass::FinishedWritingAudioFileOperationDefinition::ID,
                              "int32_protocol_value = " + std::to_string(fileId) +
                                  ", int64_protocol_value = " + std::to_string(frames) +
                                  ", string_protocol_value = \"" + message + "\"");
    }
    /// The lines of the next count invocations, however the client grouped them into requests.
    std::vector<std::string> nextInvocations(std::size_t count)
    {
        // Like nextItems it may return more than count when the last request holds several items,
        // so a report too many is seen by the comparison.
        std::vector<std::string> lines;
        while (lines.size() < count) {
            const std::vector<std::string> received = receiveLines(1);
            for (const std::string& line : received) {
                // The header of a composite says how the client grouped the records, which depends
                // on timing. It is skipped, and the mark is cut from a line that begins with it.
                if (line != "composite_request") {
                    lines.push_back(line.rfind(orrery::client::testing::ITEM, 0) == 0
                                        ? line.substr(orrery::client::testing::ITEM.size())
                                        : line);
                }
            }
        }
        return lines;
    }

    base::core::tests::TemporaryDirectory mProject;
    std::unique_ptr<core::TrackRecorderSampleBackgroundWriter> mWriter;

private:
    // Const and taken in the constructor, before SetUp changes the global, so it is the value from
    // before the test.
    const String mPreviousProjectDirectory;
};

// Every file's fate reaches the front end: a failure at once with the writer's text, then the close with the
// frames written and the same text; a name that is not one path component fails like a file that cannot open,
// and nothing lands outside the recordings folder.
TEST_F(TrackRecorderFilesTest, AFailingFileReachesTheFrontEndAsItsErrorThenItsCloseWithTheSameText)
{
    using Failure = core::TrackRecorderSampleBackgroundWriter;
    // A null reason marks a file name that the writer must refuse. The expected reason is then
    // built from the name, since the name is part of it.
    struct Case {
        const char* name;
        const char* baseName;
        std::int32_t failure;
        std::int64_t frames;
        const char* reason;
    };
    // What follows the name in that reason, beginning with the quote that closes the name.
    const std::string single = "\": a file name must be a single path component";
    // A failure to open or to write leaves 0 frames, while a failure to close comes after the
    // audio has been written and reports all 6000. The refused names fail like a file that did not
    // open.
    const Case cases[] = {
        {"opening fails", "take", Failure::OPENING, 0, "Simulated error opening file for recording"},
        {"writing fails", "take", Failure::WRITING, 0, "Simulated error writing audio data"},
        {"closing fails", "take", Failure::CLOSING, FRAMES, "Simulated error closing written audio file"},
        {"a name that climbs out", "../x", Failure::NO_FAILURE, 0, nullptr},
        {"a name with a folder", "a/b", Failure::NO_FAILURE, 0, nullptr},
        {"an empty name", "", Failure::NO_FAILURE, 0, nullptr},
    };
    // Raised before each case, and used both as the number in the name and as the file's id. The
    // first case gets 11 and writes "recordings/take-11.wav", so no case meets a file of another.
    std::int32_t fileId = 10;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Set for each case, also to NO_FAILURE, because the writer is shared and the setting of
        // the case before would otherwise still count.
        mWriter->setSimulatedFailure(test.failure);
        ++fileId;
        recordFile(test.baseName, fileId, fileId);
        // Built by joining text, just as the report shows it. The name "../x" in the fourth case
        // gives "recordings/../x-14.wav", which names the refused file but is not created.
        const std::string path =
            mProject.native("recordings/" + std::string(test.baseName) + "-" + std::to_string(fileId) + ".wav");
        const std::string reason = test.reason != nullptr
                                       ? std::string(test.reason)
                                       : "Invalid file name \"" + std::string(test.baseName) + single;
        // The path stands in the message and, in the error line, also as an argument of its own.
        const std::string message = "Error writing data to file \"" + path + "\": " + reason;
        // The order is part of the check: the error, then the close with its frame count. The
        // front end can rely on a close for a file that failed as well.
        EXPECT_EQ(nextInvocations(2),
                  (std::vector<std::string>{errorLine(path, message), finishedLine(fileId, test.frames, message)}));
    }
    std::vector<std::string> outside;
    // Looks through the whole project directory after all cases, so it also finds a file that a
    // name with a folder in it would have put somewhere else.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mProject.native())) {
        const std::string relative = std::filesystem::relative(entry.path(), mProject.native()).string();
        // Passes the folder itself and what lies in it. The slash in the prefix matters: a
        // neighbour such as "recordings2" is counted as outside.
        if (relative != "recordings" && relative.rfind("recordings/", 0) != 0) {
            outside.push_back(relative);
        }
    }
    EXPECT_THAT(outside, ::testing::IsEmpty());
}

// A file that nothing failed: its close alone, with its length, and the file ends with the marker at its last
// frame; the simulated failure is off again for any value but the three.
TEST_F(TrackRecorderFilesTest, AWrittenFileEndsWithItsFinalMarkerAndReportsItsLength)
{
    // A real failing step is set first, so that the 7 after it has something to switch off. Had
    // the value been ignored, WRITING would still be set and the file below would fail.
    mWriter->setSimulatedFailure(core::TrackRecorderSampleBackgroundWriter::WRITING);
    mWriter->setSimulatedFailure(7);
    EXPECT_EQ(mWriter->getSimulatedFailure(), core::TrackRecorderSampleBackgroundWriter::NO_FAILURE);
    recordFile("take", 8, 21);
    // The number 8 goes into the file's name and the id 21 into the report, which shows that the
    // two are not mixed up.
    EXPECT_EQ(nextInvocations(1), (std::vector<std::string>{finishedLine(21, FRAMES, "")}));
    engine::WaveSampleFile file;
    // Reads the file back from disk. This is possible because recordFile has waited for the close.
    file.open(String(mProject.native("recordings/take-8.wav").c_str()), 0, engine::WaveSampleFile::MODE_READ);
    EXPECT_EQ(file.getFrameCount(), FRAMES);
    engine::WarpMarkerList markers;
    // The markers are in one of the chunks behind the audio. When there is no such chunk the list
    // stays empty, and the assertion below stops the test before back() is called on it.
    for (const auto& chunk : file.getTrailingChunks()) {
        if (chunk->getId() == engine::ZelkovaWarpMarkerChunk::ID) {
            markers = engine::ZelkovaWarpMarkerChunk::decode(*chunk);
        }
    }
    // Two markers: the one at 0.0 that recordFile posts after the open, and the final one that the
    // close adds.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers.back().beats, 2.0);
    // The final marker's time comes from the frames written: 6000 / 48000 = 0.125 seconds. Its
    // beats, 2.0, come from the value set before the close.
    EXPECT_DOUBLE_EQ(markers.back().seconds, static_cast<double>(FRAMES) / RATE);
    // The value does not stay for the next file, which would otherwise end with the beats of this
    // one.
    EXPECT_EQ(mWriter->getFinalWarpMarkerBeats(), -1.0) << "taken by the close";
}

// The reports of a recorder that no served document holds have nowhere to go: the next thing the front end hears
// is the served recorder's own report.
TEST_F(TrackRecorderFilesTest, AReportForARecorderOutsideAServedDocumentIsDropped)
{
    const SmartPtr<TrackRecorder> alone(&dynamic_cast<TrackRecorder&>(*newObject("track_recorder", 70)));
    // Declared after the recorder, so it is destroyed before the recorder it refers to.
    std::unique_ptr<core::TrackRecorderSampleBackgroundWriter> writer;
    mSession.onDocumentThread([&] { writer = std::make_unique<core::TrackRecorderSampleBackgroundWriter>(*alone); });
    // A failing file makes two reports, the error and the close, so both ways are tried without a
    // client.
    writer->setSimulatedFailure(core::TrackRecorderSampleBackgroundWriter::WRITING);
    recordFile(*writer, "take", 1, 31);
    // The end mark, as in the test without a writer. It follows the barrier in recordFile, so the
    // reports of the other recorder have been made by then.
    mSession.onDocumentThread([&] { recorder().stopUndoableRecording(); });
    EXPECT_EQ(nextInvocations(1),
              (std::vector<std::string>{
                  invocationLine(recorderId(), TrackRecorderClass::StopUndoableRecordingOperationDefinition::ID)}));
}

// The recorder's node starts a take the writer cannot write: the writer refuses the open with its reason, the
// front end hears the error and then the close with no frames, and nothing is written (a width the writer cannot
// take would end the process) or lands in the project.
TEST_F(TrackRecorderFilesTest, ATakeTheWriterCannotWriteReachesTheFrontEndAsItsErrorThenAnEmptyClose)
{
    // The file is the path relative to the project that the report should name. The last member
    // has a default, so just the row that needs a spent pool mentions it.
    struct Case {
        const char* name;
        bool withProvider;
        std::uint32_t channels;
        const char* file;
        const char* reason;
        bool noTaskRecords = false; // the writer thread's task pool is spent at the open, which it refuses
    };
    // The name in the path shows how far the take came. Without a provider the name is empty and
    // the number 0, giving "-0.wav"; the provider made below with "take" and 5 gives the next
    // number, "take-6.wav".
    const Case cases[] = {
        {"no provider of file names", false, 2, "recordings/-0.wav",
         "Invalid file name \"\": a file name must be a single path component"},
        {"an input of an unsupported bus type", true, 0, "recordings/take-6.wav",
         "Unsupported channel count writing audio file 0"},
        // Named from the provider the recorder names, here none.
        {"no task record for the open", true, 2, "recordings/-6.wav", "the file writer could take no more work",
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The provider, the source and the outport live on the stack of one round of the loop. The
        // node keeps pointers to them, so it is deleted before the round ends.
        core::EngineRecordedFileNameProviderNode provider(nullptr, "take", 5);
        core::SelectableAudioSourceNode source(nullptr, test.channels, 0);
        engine::AudioOutport input(256, 2);
        source.setAudioOutport(&input);
        core::TrackRecorderNode* node = nullptr;
        // The node is created and deleted on the document thread, while processRecording is called
        // from the test thread, which plays the audio thread here.
        mSession.onDocumentThread([&] { node = new core::TrackRecorderNode(recorder()); });
        if (test.withProvider) {
            // Sent as the message that the recorder would send, so the node takes its provider the
            // usual way. Without it the node has none, which is the first case.
            engine::Arguments arguments;
            arguments.addEngineObject(&provider);
            node->handleMessage(TrackRecorder::FILE_NAME_PROVIDER_MESSAGE, &arguments);
        }
        // The source and the arming are left as pending values, which the node takes over when it
        // processes the next block.
        node->setPendingInputSource(&source);
        node->setPendingArmed(true);
        // The take's id is the next one of the process.
        const std::int32_t fileId = core::TrackRecorderNode::takeAudioFileId() + 1;
        // One block of 256 frames that is playing and recording, which is what makes an armed node
        // start a take.
        engine::Context context;
        context.blockFrames = 256;
        context.sampleRate = RATE;
        context.realtime = true;
        context.playing = true;
        context.mIsRecording = true;
        context.mBeatIncrementAtTempo = std::int64_t{1} << 20;
        {
            // The node tells its record of the refusal, after the recording's start, through the running manager.
            core::NodeManager running;
            {
                // The pool is spent within this inner scope only. It must be usable again when the
                // take is closed below, because the close is work for the writer thread too.
                const recording_test::SpentWriterTasks spent(test.noTaskRecords);
                // A running manager is set just for the case with the spent pool, where the node's
                // own messages are part of what is checked. It is taken away again before its
                // scope ends.
                core::NodeManager::setRunning(test.noTaskRecords ? &running : nullptr);
                // The first block starts the take, and the writer refuses the open here.
                node->processRecording(context);
                core::NodeManager::setRunning(nullptr);
            }
            // Brings the messages that the node left with the manager to the recorder, on the
            // document thread. In the cases without a running manager none are waiting.
            mSession.onDocumentThread([&] { running.deliverComponentMessages(); });
        }
        // The second block ends the recording at sample 10, which makes the node close the take.
        // No frames were written, so the close reports 0.
        context.mIsRecording = false;
        context.mRecordStopSample = 10;
        node->processRecording(context);
        mSession.onDocumentThread([&] { delete node; });
        const std::string path = mProject.native(test.file);
        const std::string message = "Error writing data to file \"" + path + "\": " + test.reason;
        // With the manager running, the starts that the node reports arrive as well, so five
        // records are expected here and two in the other cases.
        if (test.noTaskRecords) {
            // The recording's start and the file's start come first, then the file's error and its empty close.
            const std::vector<std::string> seen = nextInvocations(5);
            // Stops the test before the fixed positions below are read from a list that is too
            // short.
            ASSERT_GE(seen.size(), 5u);
            // The file's start is the third record, just before its error, so the front end knows
            // the file that the error is about. Its arguments are not compared, as the check stops
            // at the operation's id.
            EXPECT_EQ(seen[2].rfind("invoke_operation_request " + std::to_string(recorderId()) + "." +
                                        std::to_string(TrackRecorderClass::StartRecordingAudioFileOperationDefinition::ID),
                                    0),
                      0u)
                << seen[2];
            EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.begin() + 5),
                      (std::vector<std::string>{errorLine(path, message), finishedLine(fileId, 0, message)}));
        } else {
            // The node has no manager to leave its messages with, so the starts do not arrive and
            // the writer's two reports are the whole answer.
            EXPECT_EQ(nextInvocations(2),
                      (std::vector<std::string>{errorLine(path, message), finishedLine(fileId, 0, message)}));
        }
        // Checked after the reports have come, so the writer is done with the take, and no empty
        // file is left where it would have been.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The recorder's node recording notes on an audio thread of its own while the document thread delivers its
// messages to the recorder, whose buffers the client flushes after every delivery: every note reaches the front
// end started and then ended, in the order played, and the recording closes.
class NoteCaptureConcurrencyTest : public TrackRecorderEndToEndTest {};

TEST_F(NoteCaptureConcurrencyTest, NotesFromTheAudioThreadReachTheFrontEndWhileTheBuffersFlush)
{
    // Block 0 takes the input over, blocks 1 to 299 each start a note, and block 300 stops the
    // recording.
    constexpr std::uint32_t FRAMES = 256;
    constexpr int BLOCKS = 300;
    core::NodeManager manager;
    // The node finds the manager through this global when it leaves its messages. It is set before
    // the audio thread starts and cleared after that thread has ended and the node is gone.
    core::NodeManager::setRunning(&manager);
    core::SelectableNoteSourceNode notes(nullptr, -1, 0);
    core::SourceSelectorNode selector(nullptr, 0, false);
    selector.setSelectedSource(&notes, false);
    // Room for 16 events. A block brings at most two, one end and one start, so none is lost for
    // want of room.
    engine::EventOutport live(std::make_unique<engine::EventBuffer<engine::NoteEvent>>(16));
    core::TrackRecorderNode* node = nullptr;
    // Built and refreshed on the document thread, before the audio thread first touches it.
    mSession.onDocumentThread([&] {
        node = new core::TrackRecorderNode(recorder());
        node->refresh();
    });
    // From here to the start of the thread the node is set up by the test thread alone. Starting
    // the thread makes all of this visible to it.
    node->setInputLinks(&selector, &live);
    node->setPendingInputSource(&notes);
    node->setPendingArmed(true);
    // Set by the audio thread after its last block. It tells the test thread that no more messages
    // are coming, and nothing else passes through it.
    std::atomic<bool> done{false};
    // Captures the locals of the test by reference, so it has to be joined before they go, which
    // happens below before the results are read.
    std::thread audio([&] {
        engine::HistoryRing<std::int64_t> history(96000);
        engine::BeatTime table[FRAMES];
        // The position in raw units moves on by 2^20 for each frame, so by 2^28 for a block of 256
        // frames, and it runs on from block to block without a gap.
        std::int64_t position = std::int64_t{1} << 32;
        auto& input = *live.getEvents<engine::NoteEvent>();
        // Runs to BLOCKS inclusive, 301 blocks in all. The extra one is needed to end the last
        // note and to stop the recording.
        for (int block = 0; block <= BLOCKS; ++block) {
            engine::Context context;
            context.blockFrames = FRAMES;
            context.sampleRate = 48000;
            context.realtime = true;
            context.playing = true;
            context.mIsRecording = block < BLOCKS;
            // The stop lies in the middle of the last block, at sample 128. The other blocks have
            // -1, no stop.
            context.mRecordStopSample = block == BLOCKS ? 128 : -1;
            // Starts at 1 and grows by one with each block, so no two blocks have the same number.
            context.blockCounter = static_cast<std::uint64_t>(block) + 1;
            context.beatPositions[0] = engine::BeatTime::fromRaw(position);
            // Gives each frame its own position. After the loop the variable holds the position of
            // the first frame after the block, which is then used as the block's end.
            for (auto& beat : table) {
                beat = engine::BeatTime::fromRaw(position);
                position += std::int64_t{1} << 20;
            }
            // Passes the table on as plain 64-bit integers. This requires BeatTime to be laid out
            // as one such integer.
            history.pushAll(reinterpret_cast<const std::int64_t*>(table), FRAMES);
            context.beatTables[0] = table;
            context.beatTableFrames = FRAMES;
            context.mEndBeatTime = position;
            context.mBeatIncrementAtTempo = std::int64_t{1} << 20;
            // The context is new for each block, while the history is shared by all of them and
            // grows with the table pushed above.
            context.mBeatTimeHistory = &history;
            // From the block after the one that took the input over, each block ends the note before and starts
            // one on the next key.
            input.clear();
            // Ends the note that the block before started. Block 1 has none to end, since block 0
            // starts no note. The end is placed at the beginning of the block, ahead of the new
            // note's start.
            if (block > 1) {
                input.add(engine::NoteEvent(0, engine::NoteEvent::NOTE_OFF, 0, (block - 1) % 128, 0.5f));
            }
            // Leaves out the last block, so each note that is started also has a later block that
            // ends it. The keys wrap round at 128: block 129 plays key 1 again.
            if (block > 0 && block < BLOCKS) {
                input.add(engine::NoteEvent(64 * 256, engine::NoteEvent::NOTE_ON, 0, block % 128, 0.75f));
            }
            node->processRecording(context);
        }
        done.store(true);
    });
    // Hands the messages gathered so far to the recorder in an action, whose end makes the client
    // flush. Many small deliveries therefore cut the notes at arbitrary points.
    const auto deliver = [&] { mSession.onDocumentThread([&] { manager.deliverComponentMessages(); }); };
    // Delivers while the audio thread is still playing, which is the overlap the test is about.
    // How many messages one delivery finds depends on timing, and the checks below do not.
    while (!done.load()) {
        deliver();
        std::this_thread::yield();
    }
    audio.join();
    // Once more after the join, for what the last blocks left after the loop's final delivery. The
    // recording's stop may be among it, and without that stop the reading loop would not end.
    deliver();
    const std::string prefix = "invoke_operation_request " + std::to_string(recorderId()) + ".";
    // The opening bracket belongs to the prefix, so that an operation's id does not also match a
    // longer one that begins with the same digits.
    const auto operation = [&](std::int32_t id) { return prefix + std::to_string(id) + "("; };
    const std::string start = operation(TrackRecorderClass::StartInstrumentNoteOperationDefinition::ID);
    const std::string end = operation(TrackRecorderClass::EndInstrumentNoteOperationDefinition::ID);
    const std::string stop = operation(TrackRecorderClass::StopRecordingOperationDefinition::ID);
    // Per key, what arrived: s for a start, e for an end.
    std::vector<std::string> keys(128);
    int starts = 0;
    // Reads until the recording's stop arrives rather than for a fixed number of lines, since the
    // records also include the starts of the recording and are grouped by chance.
    for (bool stopped = false; !stopped;) {
        const std::vector<std::string> lines = receiveLines(1);
        ASSERT_FALSE(lines.empty()) << "the recording's stop never arrived";
        // Takes a copy of each line because the mark is cut off in place. Lines that are neither a
        // start nor an end, such as a composite's header, pass through without effect.
        for (std::string line : lines) {
            if (line.rfind(orrery::client::testing::ITEM, 0) == 0) {
                line.erase(0, orrery::client::testing::ITEM.size());
            }
            const bool isStart = line.rfind(start, 0) == 0;
            if (isStart || line.rfind(end, 0) == 0) {
                // The note id follows the mode and the beats: "…, int32_protocol_value = <id>, …".
                const std::size_t at = line.find("int32_protocol_value = ");
                ASSERT_NE(at, std::string::npos) << line;
                // The searched text is 23 characters long, so the number begins right behind it,
                // and stoi stops at the comma. The ids index the 128 strings, as the node reports
                // the played key as the note's id.
                keys[static_cast<std::size_t>(std::stoi(line.substr(at + 23)))] += isStart ? "s" : "e";
                starts += isStart ? 1 : 0;
            }
            // The flag is kept once set, and the rest of the same request is still looked at, so
            // notes grouped with the stop are counted.
            stopped = stopped || line.rfind(stop, 0) == 0;
        }
    }
    // The node is deleted while the manager is still the running one, and the manager is cleared
    // afterwards, before it goes out of scope at the end of the test.
    mSession.onDocumentThread([&] { delete node; });
    core::NodeManager::setRunning(nullptr);
    // Blocks 1 to 299 each start a note, which makes 299.
    EXPECT_EQ(starts, BLOCKS - 1);
    for (int key = 0; key < 128; ++key) {
        std::string expected;
        // Counts the blocks that play this key. Key 0 begins with block 128, because block 0 plays
        // nothing, and has 128 and 256. Key 43 has 43, 171 and 299; key 44 has 44 and 172, as 300
        // is the stopping block.
        for (int block = key == 0 ? 128 : key; block < BLOCKS; block += 128) {
            expected += "se";
        }
        // The strings must alternate, so an end that overtook its start, a lost note or one sent
        // twice gives a different text, such as "es" or "sse".
        EXPECT_EQ(keys[static_cast<std::size_t>(key)], expected) << key;
    }
}

} // namespace
} // namespace kst::model_test
