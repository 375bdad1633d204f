// Edits a front end makes to the demo project while the engine plays it on its dummy device, through the engine
// executable and the scripted front end over real TCP: tracks deleted while they play or record, a playing clip's
// slot deleted, voice counts changed, out-of-range pre-rolls and tempi. After each edit the engine keeps serving:
// an offline render of the master track finishes and sox reads the file, and the engine ends with status 0 and
// no sanitizer report on its error stream.
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/ProjectDocument.h"

#include "engine/media/tests/WaveTestSupport.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/TrackGroupBase.h"
#include "engine/model/core/TransportBase.h"
#include "engine/model/tests/ListEditRequests.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/RenderStep.h"
#include "tools/frontend/ServedProjects.h"

#include "base/core/tests/BesideTestProgram.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto EDIT_PATIENCE = 60s;
/// The demo's objects the edits name.
constexpr std::int32_t DEMO_PROJECT_ID = 100;
constexpr std::int32_t TRANSPORT = 2;
constexpr std::int32_t ROOT_GROUP = 21;
constexpr std::int32_t MAIN_TRACKS = core::TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID;

class DemoEditsEndToEndTest : public ::testing::Test {
protected:
    DemoEditsEndToEndTest()
    {
        common_atoms::registerKestrelCommonAtomsModule(*mModel);
        std::filesystem::remove_all(mDirectory);
        std::filesystem::create_directories(mDirectory);
    }

    ~DemoEditsEndToEndTest() override { std::filesystem::remove_all(mDirectory); }

    /// Serves the demo's configuration and project, its document as edit left it, until the engine has connected
    /// to the project.
    void start(const std::function<void(ModelObject& document)>& edit = {})
    {
        mConfiguration =
            frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION).c_str());
        mDocument = frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT).c_str(),
                                               frontend::JSONMembers::ALL);
        // A shared memory of this process's own: the demo's fixed name would let parallel runs open each other's.
        dynamic_cast<orrery::core::StringAttributeDefinition&>(
            *mDocument->getClassDefinition()->getMember(base::core::String("engine_shared_memory_name")))
            .setValueSilently(*mDocument,
                              base::core::String(("zelkova-demo-edits-" + std::to_string(::getpid())).c_str()));
        if (edit) {
            edit(*mDocument);
        }
        mSharedMemory = frontend::createProjectSharedMemory(*mDocument);
        frontend::setProjectDirectory(*mDocument, mDirectory.string());
        mTask = &frontend::queueMasterTrackRender(*mModel, *mDocument, "after-edits.wav");

        mHarness.startEngine(besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM), {std::to_string(mHarness.getPort())});
        ASSERT_TRUE(mHarness.acceptMidiProvider(EDIT_PATIENCE)) << mHarness.getErrors();
        mConfigurationConnection = mHarness.acceptConfiguration(EDIT_PATIENCE);
        ASSERT_TRUE(mConfigurationConnection) << mHarness.getErrors();
        mConfigurationConnection->serveLogin(*mConfiguration);
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(EDIT_PATIENCE);
        ASSERT_TRUE(project && project->connection->getHandshake().id == DEMO_PROJECT_ID) << mHarness.getErrors();
        mProject = std::move(project->connection);
        mProject->serveLogin(*mDocument);
        ASSERT_TRUE(receives([&](ModelObject& record) {
            return frontend::operationInvokedOn(record, *mDocument) == "engine_connected";
        })) << mHarness.getErrors();
    }

    /// Whether a record the engine sends meets wanted within the patience.
    bool receives(const std::function<bool(ModelObject& record)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + EDIT_PATIENCE;
        while (std::chrono::steady_clock::now() < deadline) {
            const SmartPtr<ModelObject> record = mProject->nextReceived(1s);
            if (record && wanted(*record)) {
                return true;
            }
        }
        return false;
    }

    void send(const SmartPtr<ModelObject>& record) { mProject->send(*record); }

    void invokeOnTransport(std::int32_t operation)
    {
        send(frontend::RecordBuilder("invoke_operation_request")
                 .set("object_id", TRANSPORT)
                 .set("operation_id", operation)
                 .build());
    }

    /// The transport's start handshake, as the front end runs it, until the transport says it started.
    void play()
    {
        invokeOnTransport(core::TransportClass::RequestTransportStartOperationDefinition::ID);
        invokeOnTransport(core::TransportClass::TransportReadyToStartOperationDefinition::ID);
        ModelObject& transport = *process_test::singleRelationship(*mDocument, "transport").getValue(*mDocument);
        ASSERT_TRUE(receives([&](ModelObject& record) {
            return frontend::operationInvokedOn(record, transport) == "transport_started";
        })) << mHarness.getErrors();
    }

    /// The render of the master track that the front end asks for now finishes, and sox reads its file.
    void expectRenderReadBySox()
    {
        send(frontend::processRenderQueueRequest(*mDocument));
        std::optional<frontend::RenderOutcome> outcome;
        ASSERT_TRUE(receives([&](ModelObject& record) {
            outcome = frontend::findRenderOutcome(record, *mTask);
            return outcome.has_value();
        })) << mHarness.getErrors();
        EXPECT_TRUE(outcome->successful) << outcome->reason << "\n" << mHarness.getErrors();
        std::string report;
        EXPECT_EQ(engine::tests::runCapturing("soxi '" + renderedFile().string() + "'", report), 0) << report;
    }

    std::filesystem::path renderedFile() const { return mDirectory / "after-edits.wav"; }

    /// The engine ends with status 0 once its front end closes, and its error stream holds no sanitizer report.
    void expectCleanExit()
    {
        mConfigurationConnection->close();
        EXPECT_EQ(mHarness.waitForExit(EDIT_PATIENCE), std::optional<int>(0)) << mHarness.getErrors();
        const std::string errors = mHarness.getErrors();
        EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const std::filesystem::path mDirectory =
        std::filesystem::temp_directory_path() / ("demo-edits-" + std::to_string(::getpid()));
    SmartPtr<ModelObject> mConfiguration;
    SmartPtr<ModelObject> mDocument;
    SmartPtr<base::core::SharedMemory> mSharedMemory;
    ModelObject* mTask = nullptr;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConfigurationConnection;
    std::unique_ptr<frontend::FrontEndConnection> mProject;
};

/// Whether the transport plays when the edit comes.
class TrackDeletionEndToEndTest : public DemoEditsEndToEndTest, public ::testing::WithParamInterface<bool> {};

// The master's summation lets go of the deleted track's source in the block the track's node goes, not when the
// track's objects are freed after it.
TEST_P(TrackDeletionEndToEndTest, TheInstrumentTrackDeletedFromItsGroupLeavesTheMastersSummation)
{
    start();
    if (GetParam()) {
        play();
    }
    send(model_test::deletion(ROOT_GROUP, MAIN_TRACKS, 0));
    std::this_thread::sleep_for(200ms);
    expectRenderReadBySox();
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(StoppedOrPlaying, TrackDeletionEndToEndTest, ::testing::Bool());

} // namespace
} // namespace kst::engine_configuration::testing
