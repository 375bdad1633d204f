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

#include "orrery/core/ObjectManager.h"
#include "orrery/core/ObjectManagerAction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

/// An action that tells whether it ran inside an action of the manager it was queued with.
class ActionProbe final : public orrery::core::ObjectManagerAction {
public:
    explicit ActionProbe(std::promise<bool>& ran) : mRan(ran) {}
    void execute(orrery::core::ObjectManager& manager) override { mRan.set_value(manager.isOnManagerThread()); }

private:
    std::promise<bool>& mRan;
};

TEST(EngineDocumentClientTest, TheProjectsEngineGivesThePlugInHostsItsDeviceAndItsDocumentThreadWhileItRuns)
{
    PluginManager& plugins = PluginManager::getInstance();
    {
        ProjectSession session;
        session.connect();
        ASSERT_EQ(session.mOwner.waitForOutcome(), "connected 5");
        PluginHostAudioSettings audio;
        ASSERT_TRUE(plugins.getAudioSettings(audio));
        EXPECT_EQ(audio.sampleRate, 48000.0);
        EXPECT_EQ(audio.internalBlockSize, session.mClient->getEngine()->getInternalBlockSize());
        // A host death seen off the document thread is handled in an action of the project.
        std::promise<bool> ran;
        EXPECT_TRUE(plugins.postToProject(new ActionProbe(ran)));
        auto result = ran.get_future();
        ASSERT_EQ(result.wait_for(TIMEOUT), std::future_status::ready);
        EXPECT_TRUE(result.get());
        // Without hung plug-ins the watchdog's check, on the configuration's tick, answers false.
        std::promise<bool> hung;
        KestrelEngine* engine = session.mClient->getEngine();
        session.mClient->getObjectManager()->asyncExec([&] { hung.set_value(engine->checkForHungPlugins(1'000'000)); });
        auto hungResult = hung.get_future();
        ASSERT_EQ(hungResult.wait_for(TIMEOUT), std::future_status::ready);
        EXPECT_FALSE(hungResult.get());
        session.mClient->stop();
        session.mClient = nullptr;
        EXPECT_FALSE(plugins.getAudioSettings(audio));
    }
    std::promise<bool> never;
    EXPECT_FALSE(plugins.postToProject(new ActionProbe(never)));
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
