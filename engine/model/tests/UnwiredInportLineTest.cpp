// A device contents whose in-port proxy list holds a notes proxy where the audio one belongs and whose out-port
// proxy reads that notes proxy: neither connection is made, and each leaves one error line naming the object and
// its inport, written when the document thread delivers the nodes' messages, not while the graph runs.
#include "engine/devices/DeviceRecords.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/NodeManager.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Context.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <string>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// Builds a device contents from bare objects, gives it a node tree and runs that tree's process
// function once on the test's own thread. Stderr is captured twice, first around fetching and
// running the function, then around deliverComponentMessages, and keeping the two texts apart is
// what shows when the error lines are written. The nodes are created in a batch that is published
// and applied before the function is asked for, and the model is taken apart in a second batch.
TEST(UnwiredInportLineTest, ConnectionsTheGraphCannotMakeAreReportedOnTheDocumentThread)
{
    constexpr std::uint32_t FRAMES = 64;
    orrery::core::Model& model = schemaModel();
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    RunningDeviceNodes running;
    auto& manager = running.manager;

    auto contents = newBareCoreObject<core::DeviceContents>(model, "device_contents", 1);
    SmartPtr<ModelObject> notesIn = newProxy("proxy_in_port_component", 12, "note_port");
    SmartPtr<ModelObject> out = newProxy("proxy_out_port_component", 16, "audio_port", &core::ChannelCount::MONO);
    auto settings = newBareCoreObject<core::ComponentSettings>(model, "component_settings", 20);
    dynamic_cast<core::Component&>(*out).setSettings(settings.get());
    const auto connection = newBareCoreObject(model, "inport_connection", 21);
    // The audio out-port proxy gets this connection as its inport 0, and the source is notes proxy
    // 12. That mismatch of kinds is what yields the line about object 16.
    dynamic_cast<core::InportConnection&>(*connection).setProcessableSourceComponent(notesIn.get());
    settings->insertIntoInportConnections(connection.get(), 0);
    contents->insertIntoProxyInPorts(notesIn.get(), 0);
    contents->insertIntoProxyOutPorts(out.get(), 0);
    contents->insertIntoComponentsToExecute(notesIn.get(), 0);
    contents->insertIntoComponentsToExecute(out.get(), 1);
    manager.beginBatch();
    auto* node = contents->createNode<core::RootGenericModuleNode>();
    node->initialize();
    manager.publishBatch();
    manager.applyPublishedBatchesRtSafe();
    node->setInputActivity(0, true);
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48000.0;

    testing::internal::CaptureStderr();
    const engine::ProcessableAndProcessFunc function = node->getProcessFunc();
    ASSERT_FALSE(function.isNull());
    function(&context);
    const std::string whileRunning = testing::internal::GetCapturedStderr();
    // The count is one although two lines are expected below, so it is not a count of the lines.
    EXPECT_EQ(node->getUnwiredCount(), 1u);
    testing::internal::CaptureStderr();
    manager.deliverComponentMessages();
    // The two captures are joined so that the text checks find a line whenever it was written;
    // only the search in whileRunning alone settles the moment.
    const std::string delivered = whileRunning + testing::internal::GetCapturedStderr();
    EXPECT_EQ(whileRunning.find("stays unconnected"), std::string::npos) << whileRunning;
    EXPECT_NE(delivered.find("In-port proxy 0 of device_contents #1 is no audio proxy"), std::string::npos)
        << delivered;
    EXPECT_NE(delivered.find("Inport 0 of proxy_out_port_component #16 stays unconnected: audio and events do not "
                             "connect"),
              std::string::npos)
        << delivered;
    // The first and last occurrence coincide when there is just one. Two failed searches would be
    // equal as well, but the expectation above has already ruled that out.
    EXPECT_EQ(delivered.find("Inport 0 of"), delivered.rfind("Inport 0 of")) << "one line per relink";

    // The settings and lists let go of the objects first and the local pointers follow, all before
    // publishBatch, so that the edits to the nodes go out in this one batch.
    manager.beginBatch();
    dynamic_cast<core::Component&>(*out).setSettings(nullptr);
    contents->removeAllComponentsToExecute();
    contents->removeAllProxyOutPorts();
    contents->removeAllProxyInPorts();
    settings = nullptr;
    notesIn = nullptr;
    out = nullptr;
    contents = nullptr;
    manager.publishBatch();
    EXPECT_EQ(settleDeletions(manager), 0u);
}

} // namespace
} // namespace kst::model_test
