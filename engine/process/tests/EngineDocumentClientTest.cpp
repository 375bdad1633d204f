// The project client against the scripted front end over real TCP: a served document becomes a running project
// engine on the open device that announces itself, and a login that cannot give one reaches the owner as a
// refusal.
#include "engine/process/EngineDocumentClient.h"

#include "engine/process/EngineDocumentObjectManager.h"
#include "engine/process/KestrelEngine.h"
#include "engine/process/tests/ProjectLoginSession.h"

#include "engine/plugin/PluginManager.h"
#include "engine/sequencer/AutomationCurves.h"

#include "engine/model/core/KestrelDocument.h"

#include "engine/node/NodeManager.h"

#include "orrery/client/tests/RecordLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kst::core {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

using ProjectSession = login_test::ProjectLoginSession;
constexpr std::chrono::seconds TIMEOUT = login_test::LOGIN_PATIENCE;

TEST(EngineDocumentClientTest, ALoginRunsTheDocumentsNodeOnTheDeviceAndTellsTheFrontEnd)
{
    ProjectSession session;
    frontend::FrontEndConnection& project = session.connect();
    ASSERT_EQ(session.mOwner.waitForOutcome(), "connected 5");
    EXPECT_TRUE(session.mOwner.wasAttachedWhenConnected());
    // Without a configuration client (a render job) the plug-in hosts are the ones the client was given.
    EXPECT_EQ(PluginManager::getInstance().getPluginHost32Path(), base::core::String("/opt/zelkova/host32"));
    EXPECT_EQ(PluginManager::getInstance().getPluginHost64Path(), base::core::String("/opt/zelkova/host64"));

    const SmartPtr<ModelObject> received = project.nextReceived(TIMEOUT);
    ASSERT_TRUE(received);
    std::vector<std::string> lines;
    orrery::client::testing::appendLines(*received, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"invoke_operation_request 1.97()"}));

    // Decimal automation finds its curves from the engine's first block on.
    EXPECT_NEAR(automationCurveEntry(AUTOMATION_CURVE_ROWS - 1, 16), 0.71812, 5e-6);

    // The audio thread's callbacks now run the project's graph, its root the document's node.
    EXPECT_TRUE(session.mDevice->beginCallback(256, 0));
    EXPECT_EQ(session.mDevice->getBeforeRenderCount(), 1);

    session.mClient->stop();
    session.mClient = nullptr;
    EXPECT_FALSE(engine::AudioBlockSignals::projectEngineAttached.load(std::memory_order_relaxed));
    EXPECT_EQ(NodeManager::running(), nullptr);
    EXPECT_FALSE(NodeManager::areNodeEditsEnabled());
}

TEST(EngineDocumentClientTest, ALoginThatGivesNoEngineReachesTheOwnerAsARefusal)
{
    struct Case {
        const char* name;
        const char* refuseReason;
        bool deviceOpen;
    };
    const Case cases[] = {
        {"refused by the front end", "no such project", true},
        {"device closed before the login ended", "", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ProjectSession fixture;
        if (!test.deviceOpen) {
            fixture.mDevice->closeDevice();
        }
        frontend::FrontEndConnection& project = fixture.connect(test.refuseReason);
        EXPECT_EQ(fixture.mOwner.waitForOutcome(), "refused 5");
        EXPECT_EQ(fixture.mClient->getEngine(), nullptr);
        EXPECT_TRUE(project.waitForClosed(TIMEOUT));
    }
}

} // namespace
} // namespace kst::core
