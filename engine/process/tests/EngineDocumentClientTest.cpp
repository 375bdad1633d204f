// The project client against the scripted front end over real TCP: a served document becomes a running project
// engine on the open device that announces itself, and a login that cannot give one reaches the owner as a
// refusal.
#include "engine/process/EngineDocumentClient.h"

#include "engine/process/EngineDocumentObjectManager.h"
#include "engine/process/KestrelEngine.h"
#include "engine/process/tests/ProjectDocument.h"

#include "engine/plugin/PluginManager.h"
#include "engine/sequencer/AutomationCurves.h"

#include "engine/model/core/KestrelDocument.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/graph/AudioBlockSignals.h"
#include "engine/node/NodeManager.h"

#include "orrery/client/tests/RecordLines.h"
#include "orrery/core/EventDrivenThread.h"

#include "tools/frontend/EngineHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kst::core {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::chrono::seconds TIMEOUT{20};
constexpr std::int32_t PROJECT_ID = 5;
constexpr std::int32_t DOCUMENT_OBJECT_ID = 1;

/// The engine configuration's part: it hears of the login's outcome on the "Object Manager" thread.
class RecordingOwner final : public ProjectOwner {
public:
    void onProjectConnected(EngineDocumentClient& client) override { record("connected", client); }
    void onProjectLoginRefused(EngineDocumentClient& client) override { record("refused", client); }

    /// The first outcome, or nothing after TIMEOUT.
    std::optional<std::string> waitForOutcome()
    {
        std::unique_lock lock(mMutex);
        if (!mChanged.wait_for(lock, TIMEOUT, [this] { return !mOutcomes.empty(); })) {
            return std::nullopt;
        }
        return mOutcomes.front();
    }
    /// Whether the engine ran on the device while the owner heard of the connection.
    bool wasAttachedWhenConnected() const
    {
        const std::lock_guard lock(mMutex);
        return mAttached;
    }

private:
    void record(const char* outcome, EngineDocumentClient& client)
    {
        const std::lock_guard lock(mMutex);
        mOutcomes.emplace_back(outcome + std::string(" ") + std::to_string(client.getDocumentId()));
        // Relaxed, as the engine writes it: the same thread wrote it in init.
        mAttached = client.getEngine() != nullptr &&
                    engine::AudioBlockSignals::projectEngineAttached.load(std::memory_order_relaxed);
        mChanged.notify_all();
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mOutcomes;
    bool mAttached = false;
};

/// One project connection's both ends: the client on its "Object Manager" thread with an owner and an open
/// device, and the front end serving the document.
class ProjectSession {
public:
    ProjectSession()
    {
        mDocument = process_test::newProjectDocument(*mModel, DOCUMENT_OBJECT_ID);
        mOwnerManager->setRootObjectAndThread(process_test::newProjectDocument(*mModel, DOCUMENT_OBJECT_ID).get(),
                                              mThread.get());
        mOwnerManager->finishSetup();
        mThread->setTickInterval(0.015);
        mThread->start();
        mDevice->startProcessing();
    }

    ~ProjectSession()
    {
        if (mClient) {
            mClient->stop();
            mClient = nullptr;
        }
        mOwnerManager->shutdown();
        mThread->quit();
        // The manager leaves its thread when it goes, so it must go while the thread is still there.
        mOwnerManager = nullptr;
        orrery::core::EventDrivenThread::dispose(std::move(mThread));
    }

    /// Connects the client (started) and answers its login as the front end; the project connection stays open.
    frontend::FrontEndConnection& connect(const base::core::String& refuseReason = {})
    {
        std::thread engineSide([this] {
            mClient = EngineDocumentClient::connectToProject(nullptr, "localhost", mHarness.getPort(), mModel,
                                                             PROJECT_ID, *mThread, mDevice, &mOwner,
                                                             mOwnerManager.get());
            mClient->setPluginHostPaths("/opt/zelkova/host32", "/opt/zelkova/host64");
            mClient->start();
        });
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(TIMEOUT);
        engineSide.join();
        EXPECT_TRUE(project.has_value());
        mProject = std::move(project->connection);
        frontend::LoginOptions options;
        options.refuseReason = refuseReason;
        mProject->serveLogin(*mDocument, options);
        return *mProject;
    }

    SmartPtr<orrery::core::Model> mModel = process_test::newProjectModel();
    SmartPtr<ModelObject> mDocument;
    std::unique_ptr<orrery::core::EventDrivenThread> mThread{
        orrery::core::EventDrivenThread::create("Object Manager", base::core::Thread::NORMAL)};
    SmartPtr<orrery::core::DefaultObjectManager> mOwnerManager{new orrery::core::DefaultObjectManager()};
    const SmartPtr<engine::tests::ScriptedIoDevice> mDevice{new engine::tests::ScriptedIoDevice(false, 48000.0, 256)};
    RecordingOwner mOwner;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mProject;
    SmartPtr<EngineDocumentClient> mClient;
};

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
