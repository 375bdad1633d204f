/*
 * Checks how the project's object manager ties its actions to the engine's node batches, to the
 * configuration manager's actions and to its thread. The fixture joins a scripted device, an
 * engine and two loggers that write to one shared log, so the order of entries shows how actions
 * nest. Tests drive actions by hand or through tick, then count batches by applying them on the
 * test thread. setEngine is the turning point: it enables node edits and opens a batch that the
 * next endAction publishes, and markShutDown ends both edits and ticks. The switch for node edits
 * is static, so managers share it.
 */
#include "engine/process/EngineDocumentObjectManager.h"

#include "engine/process/EngineConfiguration.h"
#include "engine/process/KestrelEngine.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/node/NodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectManagerListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kst::core {
namespace {

using base::core::SmartPtr;

using Log = std::vector<std::string>;

/// The configuration's manager, logging where its actions begin and end.
class LoggingConfigurationManager final : public orrery::core::DefaultObjectManager {
public:
    explicit LoggingConfigurationManager(Log& log) : mLog(log) {}
    // Neither override calls the base class, so an action here leaves nothing but its log entry.
    void beginAction() override { mLog.push_back("configuration begins"); }
    void endAction() override { mLog.push_back("configuration ends"); }

private:
    Log& mLog;
};

/// Logs the project manager's own action notifications, which clients use to flush their changes.
class LoggingListener final : public orrery::core::ObjectManagerListener {
public:
    explicit LoggingListener(Log& log) : mLog(log) {}
    void actionStarted(orrery::core::ObjectManager&) override { mLog.push_back("project begins"); }
    void actionFinished(orrery::core::ObjectManager&) override { mLog.push_back("project ends"); }
    void objectManagerShutDown(orrery::core::ObjectManager&) override {}
    void lockCreated(orrery::core::Lock&) override {}
    void lockRemoved(orrery::core::Lock&) override {}

private:
    Log& mLog;
};

// The engine is built but not yet handed to the manager; a test that needs it calls setEngine
// itself, which lets the state before that be checked too.
class EngineDocumentObjectManagerTest : public ::testing::Test {
protected:
    EngineDocumentObjectManagerTest()
        : mDevice(new engine::tests::ScriptedIoDevice(false, 48000.0, 256)), mEngine(mDevice, nullptr),
          mConfiguration(new LoggingConfigurationManager(mLog)),
          mManager(new EngineDocumentObjectManager(nullptr, mConfiguration.get())),
          mListener(new LoggingListener(mLog))
    {
        // Done in the body because the node manager needs the addresses of both the engine and the
        // object manager.
        mEngine.setNodeManager(std::make_unique<NodeManager>(&mEngine, mManager.get()));
        mManager->addListener(mListener.get());
    }

    // Runs before the members are destroyed, so the listener is detached while the log it writes
    // to still exists.
    ~EngineDocumentObjectManagerTest() override { mManager->removeListener(mListener.get()); }

    /// The batches published since the last call, as the audio thread would apply them.
    std::size_t publishedBatches() { return mEngine.getNodeManager()->applyPublishedBatchesRtSafe(); }

    // Declared first and so destroyed last: both loggers keep a reference to it. The members below
    // also follow their dependencies, the device before the engine and the configuration before
    // the manager that points to it.
    Log mLog;
    SmartPtr<engine::tests::ScriptedIoDevice> mDevice;
    KestrelEngine mEngine;
    SmartPtr<LoggingConfigurationManager> mConfiguration;
    SmartPtr<EngineDocumentObjectManager> mManager;
    // Managers hold their listeners counted.
    SmartPtr<LoggingListener> mListener;
};

TEST_F(EngineDocumentObjectManagerTest, EveryActionIsOneBatchOnceTheEngineExists)
{
    mManager->beginAction();
    mManager->endAction();
    // Without an engine an action publishes nothing and leaves node edits off.
    EXPECT_EQ(publishedBatches(), 0u);
    EXPECT_FALSE(NodeManager::areNodeEditsEnabled());

    // Login ends inside an action: the batch it opens goes out with that action.
    mManager->beginAction();
    mManager->setEngine(&mEngine);
    EXPECT_TRUE(NodeManager::areNodeEditsEnabled());
    EXPECT_EQ(NodeManager::current(), mEngine.getNodeManager());
    mManager->endAction();
    EXPECT_EQ(publishedBatches(), 1u);
    // The current node manager is set only within an action, so it is null again once the action
    // ends.
    EXPECT_EQ(NodeManager::current(), nullptr);

    for (int action = 0; action < 3; ++action) {
        mManager->beginAction();
        EXPECT_EQ(NodeManager::current(), mEngine.getNodeManager());
        mManager->endAction();
    }
    // Three actions without edits still give three batches. The login's batch is not counted
    // again, as the earlier call already applied it.
    EXPECT_EQ(publishedBatches(), 3u);
}

TEST_F(EngineDocumentObjectManagerTest, TheConfigurationsActionEnclosesTheProjects)
{
    // No engine is set here, so the nesting holds before login as well.
    mManager->beginAction();
    mManager->endAction();
    EXPECT_EQ(mLog, (Log{"configuration begins", "project begins", "project ends", "configuration ends"}));
}

TEST_F(EngineDocumentObjectManagerTest, TicksRunOnlyWhileTheEngineIsReadyAndTheClientStays)
{
    mManager->tick();
    EXPECT_TRUE(mLog.empty());

    mManager->setEngine(&mEngine);
    // setEngine was called outside an action, so this closes the batch it opened.
    mManager->endAction();
    // Applies the login's batch so that the next count covers the tick alone; clearing the log
    // does the same for the entries of the unpaired endAction.
    publishedBatches();
    mLog.clear();
    mManager->tick();
    EXPECT_EQ(publishedBatches(), 1u);
    EXPECT_EQ(mLog, (Log{"configuration begins", "project begins", "project ends", "configuration ends"}));

    mLog.clear();
    // The engine is still set, so it is the shutdown alone that now keeps the tick from starting
    // an action.
    mManager->markShutDown();
    mManager->tick();
    EXPECT_EQ(publishedBatches(), 0u);
    EXPECT_TRUE(mLog.empty());
}

TEST(EngineDocumentObjectManagerThreadTest, AnyThreadIsTheManagersUntilTheEngineExists)
{
    const SmartPtr<orrery::core::Model> model = engine_configuration::testing::newConfigurationModel();
    const SmartPtr<orrery::core::ModelObject> root(
        model->getClass(engine_configuration::EngineConfigurationClass::ID)->newInstance());
    // The test does not run on this thread, so the manager's thread check can tell the two apart.
    orrery::core::EventDrivenThread thread;
    const SmartPtr<engine::tests::ScriptedIoDevice> device(new engine::tests::ScriptedIoDevice(false, 48000.0, 256));
    KestrelEngine engine(device, nullptr);
    // A null configuration is allowed: the manager then has no outer action to enclose its own.
    const SmartPtr<EngineDocumentObjectManager> manager(new EngineDocumentObjectManager(nullptr, nullptr));
    engine.setNodeManager(std::make_unique<NodeManager>(&engine, manager.get()));
    manager->setRootObjectAndThread(root.get(), &thread);
    manager->finishSetup();
    EXPECT_TRUE(manager->isOnManagerThread());
    manager->setEngine(&engine);
    // The same calling thread was accepted just before setEngine; from then on only the given
    // thread counts.
    EXPECT_FALSE(manager->isOnManagerThread());
    manager->endAction();
    manager->shutdownNow();
}

TEST_F(EngineDocumentObjectManagerTest, NodeEditsEndWithTheSessionAndAnOlderManagerGoingLateLeavesTheNextOnesOn)
{
    // A second manager on the same engine, held by a local pointer so that the test can choose
    // when it goes.
    SmartPtr<EngineDocumentObjectManager> older(new EngineDocumentObjectManager(nullptr, nullptr));
    older->setEngine(&mEngine);
    ASSERT_TRUE(NodeManager::areNodeEditsEnabled());
    older->markShutDown();
    EXPECT_FALSE(NodeManager::areNodeEditsEnabled()) << "a stopped session takes no edits";

    mManager->setEngine(&mEngine);
    // Released only after the next manager has enabled edits. If its destruction cleared the
    // shared switch regardless of who had set it, the running session would lose its edits.
    older = nullptr;
    EXPECT_TRUE(NodeManager::areNodeEditsEnabled()) << "the older manager went after the next session began";
    mManager->markShutDown();
    EXPECT_FALSE(NodeManager::areNodeEditsEnabled());
}

} // namespace
} // namespace kst::core
