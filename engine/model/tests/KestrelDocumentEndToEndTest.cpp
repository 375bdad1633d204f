// The project document root between the scripted front end and a client over real TCP: the front end's list
// edits keep the document node's child lists in step, each record in its place among the model's announcements;
// the engine's own changes and invocations reach the front end; a received document publishes its settings and
// opens the front end's shared memory.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/RenderingTask.h"
#include "engine/model/tests/DocumentRootSession.h"
#include "engine/model/tests/SchemaModel.h"
#include "tools/frontend/tests/ListEditRequests.h"

#include "engine/node/ApplicationActivation.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/ProcessSharedMemory.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/CompositeRequest.h"
#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::KestrelDocument;
using core::KestrelDocumentClass;
using frontend::RecordBuilder;
using orrery::client::testing::DocumentSession;
using orrery::core::ModelObject;

// Drives a replica of the project document over a real connection and checks what its model, its
// node and the front end's side observe. Requests built as records go out through the session, and
// the tests then look at the replica inside onDocumentThread, where the model and its log are
// touched. In the other direction, changes made on the replica are received as messages and
// compared as text lines. The later tests start a session of their own around a prepared document
// and look at process-wide state, the published settings and the shared memory client, which must
// be put back because it outlives a test.
class KestrelDocumentEndToEndTest : public DocumentRootTest {};

// One to-many list of the document as the list test needs it: the member to edit, the class of
// object to insert, and what the node is expected to record for it.
struct ListRow {
    const char* list;
    std::int32_t id;
    const char* itemClass;
    int childList;       // -1: the list stays in the model
    bool recordFirst;    // the add-child record comes before the model's announcement
};

// The child list numbers run from 0 to 8 and appear in the logged records, so a changed numbering
// in the node shows up here. The three lists with -1 must log the same lines with a node as
// without one. Port observers are the one row whose insertion record precedes the announcement.
const ListRow LISTS[] = {
    {"engine_hardware_audio_sources", KestrelDocumentClass::EngineHardwareAudioSourcesRelationshipDefinition::ID,
     "engine_hardware_audio_source", 0, false},
    {"engine_hardware_audio_destinations",
     KestrelDocumentClass::EngineHardwareAudioDestinationsRelationshipDefinition::ID,
     "engine_hardware_audio_destination", 1, false},
    {"control_script_note_sources", KestrelDocumentClass::ControlScriptNoteSourcesRelationshipDefinition::ID,
     "control_script_note_source", 2, false},
    {"direct_midi_note_destinations", KestrelDocumentClass::DirectMidiNoteDestinationsRelationshipDefinition::ID,
     "direct_midi_note_destination", 3, false},
    {"per_user_engine_settings", KestrelDocumentClass::PerUserEngineSettingsRelationshipDefinition::ID,
     "per_user_engine_settings", 4, false},
    {"recorded_file_name_providers", KestrelDocumentClass::RecordedFileNameProvidersRelationshipDefinition::ID,
     "engine_recorded_file_name_provider", 5, false},
    {"port_observers", KestrelDocumentClass::PortObserversRelationshipDefinition::ID, "audio_port_observer", 6, true},
    {"midi_clock_master_components", KestrelDocumentClass::MidiClockMasterComponentsRelationshipDefinition::ID,
     "midi_clock_master_component", 7, false},
    {"hardware_controllers", KestrelDocumentClass::HardwareControllersRelationshipDefinition::ID,
     "hardware_controller_mappings", 8, false},
    {"direct_midi_note_sources", KestrelDocumentClass::DirectMidiNoteSourcesRelationshipDefinition::ID,
     "direct_midi_note_source", -1, false},
    {"logged_in_users", KestrelDocumentClass::LoggedInUsersRelationshipDefinition::ID, "logged_in_user", -1, false},
    {"queued_rendering_tasks", KestrelDocumentClass::QueuedRenderingTasksRelationshipDefinition::ID,
     "rendering_task", -1, false},
};

/// What two insertions (at 0 and 1), the removal at 0 and the emptying of a list log.
std::vector<std::string> expectedLines(const ListRow& row, bool withNode, std::int32_t firstId, std::int32_t secondId)
{
    // Objects are logged by id with a leading "#", so the object 1000 reads "#1000".
    const std::string x = "#" + std::to_string(firstId);
    const std::string y = "#" + std::to_string(secondId);
    // Without a node, or for a list the node doesn't mirror, the model's four announcements are
    // the whole log.
    if (!withNode || row.childList < 0) {
        return {"added " + x, "added " + y, "removed " + x, "emptied"};
    }
    const std::string list = std::to_string(row.childList);
    // Pairs the node's record with the model's announcement in the order the row asks for. For
    // port observers, inserting object 1036 at 0 gives "add 6 0 #1036" and then "added #1036"; for
    // list 0, inserting 1024 gives "added #1024" and then "add 0 0 #1024".
    const auto insertion = [&](const std::string& id, int index) {
        const std::string record = "add " + list + " " + std::to_string(index) + " " + id;
        return row.recordFirst ? std::vector<std::string>{record, "added " + id}
                               : std::vector<std::string>{"added " + id, record};
    };
    std::vector<std::string> lines = insertion(x, 0);
    const std::vector<std::string> second = insertion(y, 1);
    lines.insert(lines.end(), second.begin(), second.end());
    // recordFirst concerns insertions alone. For removal and emptying, the node's record comes
    // before the model's announcement in all the mirrored lists, port observers included.
    lines.insert(lines.end(), {"remove " + list + " 0 " + x, "removed " + x, "clear " + list, "emptied"});
    return lines;
}

// Runs the same edits on all twelve lists twice, first on a bare model and then with a node
// attached. The comparison is of whole logs, so a missing, extra or reordered line fails. The
// first pass leaves the lists empty, which lets the second one start again from index 0.
TEST_F(KestrelDocumentEndToEndTest, ListEditsFromTheFrontEndKeepTheNodesChildListsInStep)
{
    // The listener goes in before the first edit and comes out after the last, both on the
    // document thread, which is also where the log is cleared and read.
    mSession.onDocumentThread([&] { replica().addModelChangeListener(&mLog); });
    // Ids keep rising across rows and passes, so no object reuses an id the replica has already
    // seen. Twelve rows take two ids each: the first pass uses 1000 to 1023 and the second starts
    // at 1024.
    std::int32_t nextId = 1000;
    for (const bool withNode : {false, true}) {
        if (withNode) {
            // The node is created once, between the passes, and stays for the whole second pass.
            mSession.onDocumentThread([&] { replica().createNode<core::EngineObjectNode>(); });
        }
        for (const ListRow& row : LISTS) {
            SCOPED_TRACE(std::string(row.list) + (withNode ? " with a node" : " without a node"));
            // The reference cast throws if the row's id doesn't name a to-many relationship, so a
            // wrong table entry can't pass unnoticed.
            auto& list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
                *mDocument->getClassDefinition()->getMember(row.id));
            const auto count = [&] { return list.getItemCount(replica()); };
            const std::int32_t first = nextId++;
            const std::int32_t second = nextId++;
            // Drops the previous row's lines, so that the comparison below sees this row's edits
            // alone.
            mSession.onDocumentThread([&] { mLog.lines.clear(); });
            // The second insertion goes out after the count has reached 1, which makes index 1 the
            // end of the list. The expected count is index + 1: 1 after the first object, 2 after
            // the second.
            for (const auto& [id, index] : {std::pair{first, 0}, std::pair{second, 1}}) {
                // As the front end sends it: with the objects its required relationships name.
                sendUntil(
                    insertionOfCompactData(ROOT_ID, row.id, *newCoreObject(schemaModel(), row.itemClass, id), index),
                    [&, expected = static_cast<std::size_t>(index + 1)] { return count() == expected; });
            }
            // Removing index 0 takes the first object and leaves the second, so the log must name
            // the first id. One object remains for the next request to clear.
            sendUntil(RecordBuilder("remove_item_change_request")
                          .set("object_id", ROOT_ID)
                          .set("relationship_id", row.id)
                          .set("index_to_remove", 0)
                          .build(),
                      [&] { return count() == 1; });
            sendUntil(RecordBuilder("remove_all_items_change_request")
                          .set("object_id", ROOT_ID)
                          .set("relationship_id", row.id)
                          .build(),
                      [&] { return count() == 0; });
            mSession.onDocumentThread([&] { EXPECT_EQ(mLog.lines, expectedLines(row, withNode, first, second)); });
        }
    }
    mSession.onDocumentThread([&] { replica().removeModelChangeListener(&mLog); });
}

// The first invocation arrives while no listener is installed and must leave no trace: three
// invocations are sent, but the log holds two lines.
TEST_F(KestrelDocumentEndToEndTest, TheApplicationsActivationFromTheFrontEndReachesTheInstalledListener)
{
    struct Listener final : core::ApplicationActivationListener {
        void applicationHasBecomeActive() override { lines.push_back("active"); }
        void applicationWillBecomeInactive() override { lines.push_back("inactive"); }
        std::vector<std::string> lines;
    } listener;
    const auto invoke = [](std::int32_t operation) {
        return RecordBuilder("invoke_operation_request")
            .set("object_id", ROOT_ID)
            .set("operation_id", operation)
            .build();
    };
    // Without a listener the document does nothing.
    sendAndServe(invoke(KestrelDocumentClass::ApplicationHasBecomeActiveOperationDefinition::ID));
    core::ApplicationActivationListener::install(&listener);
    sendAndServe(invoke(KestrelDocumentClass::ApplicationHasBecomeActiveOperationDefinition::ID));
    sendAndServe(invoke(KestrelDocumentClass::ApplicationWillBecomeInactiveOperationDefinition::ID));
    // The listener lives on this test's stack, so it has to be uninstalled before the test
    // returns.
    core::ApplicationActivationListener::install(nullptr);
    mSession.onDocumentThread([&] { EXPECT_EQ(listener.lines, (std::vector<std::string>{"active", "inactive"})); });
}

// Setting a relationship on the replica sends a request and leaves the stored value as it was,
// which is why the cue level is compared with the one read beforehand. Both sets and the call to
// engineConnected happen in one onDocumentThread action, so they must arrive as a single composite
// with its parts in call order.
TEST_F(KestrelDocumentEndToEndTest, TheEnginesChangesAndInvocationsReachTheFrontEnd)
{
    const SmartPtr<ModelObject> atom = newObject("volume_value_atom", 77);
    ModelObject* storedLevel = nullptr;
    mSession.onDocumentThread([&] {
        storedLevel = replica().getCueLevel();
        auto& cueLevel = KestrelDocumentClass::CueLevelRelationshipDefinition::in(*replica().getClassDefinition());
        cueLevel.setValue(replica(), atom.get());
        cueLevel.setValue(replica(), nullptr);
        EXPECT_EQ(replica().getCueLevel(), storedLevel) << "the front end decides";
        replica().engineConnected();
    });
    // The text form of a changed property is the object id, a slash and the property id.
    const std::string level = std::to_string(ROOT_ID) + "/" +
                              std::to_string(KestrelDocumentClass::CueLevelRelationshipDefinition::ID);
    // One action's changes go out together.
    const SmartPtr<ModelObject> received = mSession.receive();
    ASSERT_TRUE(received);
    std::vector<std::string> lines;
    orrery::client::testing::appendLines(*received, lines);
    EXPECT_THAT(lines, ::testing::ElementsAre("composite_request",
                                              "| set_pointer_value_to_object_change_request " + level,
                                              "| set_pointer_value_to_null_change_request " + level,
                                              "| invoke_operation_request 1.97()"));
    const auto* composite = dynamic_cast<const orrery::protocol::CompositeRequest*>(received.get());
    ASSERT_NE(composite, nullptr);
    // The text line shows which property changes but not the new target, so the id of the atom,
    // 77, is read from the first request itself.
    EXPECT_EQ(orrery::client::testing::int32Member(*composite->getRequest(0), "to_object_id"), 77);
    // Without an engine to render it, a test rendering from the front end still tells the front end it finished.
    mSession.connection->send(
        *RecordBuilder("invoke_operation_request")
             .set("object_id", ROOT_ID)
             .set("operation_id", KestrelDocumentClass::AskEngineToRenderForTestOperationDefinition::ID)
             .add("arguments", RecordBuilder("string_protocol_value").set("value", String("/tmp/t.wav")).build())
             .add("arguments", RecordBuilder("double_protocol_value").set("value", 0.0).build())
             .add("arguments", RecordBuilder("double_protocol_value").set("value", 4.0).build())
             .build());
    // The answer is a different operation of the document, 100, invoked without arguments.
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre("invoke_operation_request 1.100()"));
}

// A task's rendering flag is unreduced: each report of it travels, even one of the value the task holds.
TEST_F(KestrelDocumentEndToEndTest, AnUnreducedRenderingFlagReachesTheFrontEndAlsoWhenUnchanged)
{
    constexpr std::int32_t TASK_ID = 500;
    sendAndServe(insertionOfCompactData(ROOT_ID, KestrelDocumentClass::QueuedRenderingTasksRelationshipDefinition::ID,
                                        *newCoreObject(schemaModel(), "rendering_task", TASK_ID), 0));
    mSession.onDocumentThread([&] {
        auto* task = dynamic_cast<core::RenderingTask*>(mSession.manager().getObjectById(TASK_ID));
        ASSERT_NE(task, nullptr);
        // The case needs a task that already holds false; reporting false then changes nothing in
        // the model, and a reduced attribute would have no reason to send it.
        ASSERT_FALSE(task->getIsCurrentlyRendering());
        task->setIsCurrentlyRenderingAndReport(false);
    });
    const std::int32_t flag = core::RenderingTaskClass::IsCurrentlyRenderingAttributeDefinition::ID;
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre("bool_value_change_request " + std::to_string(TASK_ID) + "/" +
                                       std::to_string(flag) + " = false"));
}

/// A document whose settings differ from the process-wide values before any document set them.
SmartPtr<KestrelDocument> documentWithSettings()
{
    SmartPtr<KestrelDocument> document = newDocumentRoot(schemaModel(), ROOT_ID);
    document->setProjectDirPath(String("/projects/read"));
    document->setCompensateLatencyForAudioRecording(false);
    document->setClipLauncherPostRecordingAction(&core::ClipLauncherPostRecordingAction::STOP);
    document->setClipLauncherPostRecordingActionTime(8.0);
    return document;
}

// SetUp is overridden to do nothing, so the base fixture's preparation is skipped and the test
// bodies start their own session once the document has the values they need. The destructor puts
// the process-wide settings back to their initial values, since a later test in the same process
// would otherwise see this one's. The body's local session is already gone by then.
class ReadDocumentTest : public KestrelDocumentEndToEndTest {
protected:
    void SetUp() override {}
    ~ReadDocumentTest() override
    {
        core::gCurrentProjectDirPath.store(String());
        core::gCompensateLatencyForAudioRecording.store(true);
        core::gClipLauncherPostRecordingAction.store(0);
        core::gClipLauncherPostRecordingActionTime.store(0.0);
    }
};

// Starting the session is enough to publish: no request is sent and no setter is called on the
// replica. The four expected values differ from those the fixture's destructor restores, so
// leftover defaults can't satisfy the checks.
TEST_F(ReadDocumentTest, AReceivedDocumentPublishesItsSettings)
{
    mDocument = documentWithSettings();
    DocumentSession session(sharedSchemaModel(), mDocument);
    session.start();
    EXPECT_EQ(core::gCurrentProjectDirPath.load(), String("/projects/read"));
    EXPECT_FALSE(core::gCompensateLatencyForAudioRecording.load());
    // The action is published as a number, and STOP comes out as 3.
    EXPECT_EQ(core::gClipLauncherPostRecordingAction.load(), 3);
    EXPECT_EQ(core::gClipLauncherPostRecordingActionTime.load(), 8.0);
}

// Follows the client through its life: nothing is mapped by receiving the document,
// openSharedMemory maps it, a later rename leaves the mapping alone, and opening with unusable
// values drops the earlier client instead of keeping it.
TEST_F(ReadDocumentTest, AReceivedDocumentOpensTheFrontEndsSharedMemoryOnceWithAGeometryThatCanBeMapped)
{
    constexpr std::int32_t BLOCK_SIZE = 4096;
    constexpr std::int32_t INITIAL_BLOCKS = 2;
    constexpr std::uint32_t OFFSET = 1000;
    // A handle carries the chunk number above bit 24 and the offset in the low 24 bits, so chunk 1
    // at offset 1000 is 16777216 + 1000 = 16778216.
    constexpr std::int32_t HANDLE = (1 << 24) | OFFSET;   // chunk 1
    // The process id keeps test processes running at the same time from sharing a segment name.
    const String name(("kestrel-document-test-" + std::to_string(::getpid())).c_str());
    // The front end's chunk, with a byte written through its own mapping.
    const SmartPtr<base::core::SharedMemory> chunk =
        base::core::SharedMemory::create(name + "-1", BLOCK_SIZE * INITIAL_BLOCKS);
    // The offset in a handle counts from the end of the chunk's header, so the header size is
    // added here when writing through the raw mapping. The chunk is 4096 * 2 = 8192 bytes long.
    static_cast<std::uint8_t*>(chunk->getAddress())[base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + OFFSET] = 0x5A;

    mDocument->setEngineSharedMemoryName(name);
    mDocument->setEngineSharedMemoryBlockSize(BLOCK_SIZE);
    mDocument->setEngineSharedMemoryNumInitialBlocks(INITIAL_BLOCKS);
    DocumentSession session(sharedSchemaModel(), mDocument);
    session.start();
    const auto replica = [&]() -> KestrelDocument& {
        return dynamic_cast<KestrelDocument&>(*session.manager().getRootObject());
    };
    base::core::SharedMemoryClient* opened = nullptr;
    session.onDocumentThread([&] {
        // The session has started and the replica already holds the name and sizes, yet the handle
        // resolves to null until openSharedMemory is called.
        EXPECT_EQ(core::resolveSharedMemoryHandle(HANDLE, 1), nullptr) << "nothing opened yet";
        replica().openSharedMemory();
        opened = core::getSharedMemoryClient();
        const auto* byte = static_cast<const std::uint8_t*>(core::resolveSharedMemoryHandle(HANDLE, 1));
        ASSERT_NE(byte, nullptr);
        // Reading back the byte written through the other mapping shows that the client reached
        // the same memory at the same offset, not merely some valid address.
        EXPECT_EQ(*byte, 0x5A);
        // A negative handle resolves to null even while a client is open.
        EXPECT_EQ(core::resolveSharedMemoryHandle(-1, 1), nullptr);
    });
    ASSERT_NE(opened, nullptr);

    session.connection->send(*RecordBuilder("string_value_change_request")
                                  .set("object_id", ROOT_ID)
                                  .set("property_id", KestrelDocumentClass::EngineSharedMemoryNameAttributeDefinition::ID)
                                  .set("value", String("renamed"))
                                  .build());
    ASSERT_TRUE(session.waitOnDocumentThreadUntil(
        [&] { return replica().getEngineSharedMemoryName() == String("renamed"); }));
    // The pointer is compared with the one saved after opening, so closing and reopening under the
    // new name would be noticed as well.
    session.onDocumentThread([&] { EXPECT_EQ(core::getSharedMemoryClient(), opened) << "a rename maps nothing"; });

    // Each row spoils one of the three values and keeps the other two usable, so a refusal can be
    // put down to that value. The names cover a separator, an empty string and a parent directory;
    // the sizes cover zero, a negative count, and INT32_MIN, which no longer fits 32 bits once
    // multiplied by the two blocks.
    const struct {
        const char* name;
        String segment;
        std::int32_t blockSize;
        std::int32_t initialBlocks;
    } refused[] = {
        {"path", name + "/x", BLOCK_SIZE, INITIAL_BLOCKS},
        {"empty name", String(), BLOCK_SIZE, INITIAL_BLOCKS},
        {"parent", String(".."), BLOCK_SIZE, INITIAL_BLOCKS},
        {"no block size", name, 0, INITIAL_BLOCKS},
        {"negative block count", name, BLOCK_SIZE, -2},
        {"negative block size", name, INT32_MIN, INITIAL_BLOCKS},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        session.onDocumentThread([&] {
            replica().setEngineSharedMemoryName(row.segment);
            replica().setEngineSharedMemoryBlockSize(row.blockSize);
            replica().setEngineSharedMemoryNumInitialBlocks(row.initialBlocks);
            replica().openSharedMemory();
            // A client is open when the row begins, so finding null here shows that the refused
            // call let go of the old one and didn't just fail to make a new one.
            EXPECT_EQ(core::getSharedMemoryClient(), nullptr) << "an earlier project's memory is not this one's";
            EXPECT_EQ(core::resolveSharedMemoryHandle(HANDLE, 1), nullptr);
            // The next row starts from an open client again.
            replica().setEngineSharedMemoryName(name);
            replica().setEngineSharedMemoryBlockSize(BLOCK_SIZE);
            replica().setEngineSharedMemoryNumInitialBlocks(INITIAL_BLOCKS);
            replica().openSharedMemory();
            // Without this check, a failed reopening would let the next row's null expectations
            // pass for the wrong reason. It also shows that a refusal doesn't prevent a later
            // valid opening.
            EXPECT_NE(core::getSharedMemoryClient(), nullptr);
        });
    }
    // The last row leaves a client open, and the client is process-wide, so it is cleared before
    // the session and the chunk go away.
    session.onDocumentThread([] { core::setSharedMemoryClient(nullptr); });
}

} // namespace
} // namespace kst::model_test
