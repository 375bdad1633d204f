#include "engine/process/EngineDocumentObjectManager.h"

#include "engine/process/ActionScope.h"
#include "engine/process/KestrelEngine.h"

#include "engine/plugin/PluginManager.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSettings.h"

#include <atomic>

namespace kst::core {

namespace {

// Node edits are one process-wide switch. An earlier session's manager can outlive its session (an action posted to
// its ended thread holds it until the poster lets go), so only the manager that turned the switch on last turns it
// off: else an old manager going late would cut off the next session's edits.
std::atomic<const EngineDocumentObjectManager*> sEditsOwner{nullptr};

void endEditsOf(const EngineDocumentObjectManager* manager) noexcept
{
    const EngineDocumentObjectManager* expected = manager;
    if (sEditsOwner.compare_exchange_strong(expected, nullptr)) {
        NodeManager::setNodeEditsEnabled(false);
    }
}

} // namespace

EngineDocumentObjectManager::EngineDocumentObjectManager(EngineDocumentClient* client,
                                                         orrery::core::ObjectManager* configurationObjectManager)
    : mClient(client), mConfigurationObjectManager(configurationObjectManager)
{
}

EngineDocumentObjectManager::~EngineDocumentObjectManager()
{
    endEditsOf(this);
    PluginManager::getInstance().clearProjectObjectManager(this);
}

void EngineDocumentObjectManager::setEngine(KestrelEngine* engine)
{
    mEngine = engine;
    if (!mBatchOpen) {
        openBatch();
    }
    mEngineReady = true;
    sEditsOwner.store(this);
    NodeManager::setNodeEditsEnabled(true);
    // Host deaths that a reply thread sees are handled in this project's actions.
    PluginManager::getInstance().setProjectObjectManager(this);
}

void EngineDocumentObjectManager::markShutDown()
{
    const std::lock_guard lock(mTickMutex);
    mShutDown = true;
    // A stopped session takes no more edits, however long something else keeps its manager.
    endEditsOf(this);
    PluginManager::getInstance().clearProjectObjectManager(this);
    if (mBatchOpen) {
        // The batch goes unpublished with the engine's node manager; no action may queue into it any more.
        NodeManager::exchangeCurrent(nullptr);
        mBatchOpen = false;
    }
    mEngine = nullptr;
}

bool EngineDocumentObjectManager::isOnManagerThread() const
{
    return !mEngineReady || DefaultObjectManager::isOnManagerThread();
}

void EngineDocumentObjectManager::beginAction()
{
    if (mConfigurationObjectManager != nullptr) {
        mConfigurationObjectManager->beginAction();
    }
    if (mEngine != nullptr && !mBatchOpen) {
        openBatch();
    }
    DefaultObjectManager::beginAction();
}

void EngineDocumentObjectManager::endAction()
{
    DefaultObjectManager::endAction();
    if (mEngine != nullptr && mBatchOpen) {
        mEngine->getNodeManager()->publishBatch();
        NodeManager::exchangeCurrent(nullptr);
        mBatchOpen = false;
    }
    if (mConfigurationObjectManager != nullptr) {
        mConfigurationObjectManager->endAction();
    }
}

bool EngineDocumentObjectManager::isInvariantCheckEnabled()
{
    // Relaxed: a setting on its own; no other data is published with it.
    return ProcessSettings::shouldCheckDocumentInvariants.load(std::memory_order_relaxed);
}

void EngineDocumentObjectManager::tick()
{
    const std::lock_guard lock(mTickMutex);
    if (!mEngineReady || mShutDown) {
        return;
    }
    const ActionScope action(*this);
    mEngine->getNodeManager()->deliverComponentMessages();
}

void EngineDocumentObjectManager::openBatch()
{
    NodeManager* nodeManager = mEngine->getNodeManager();
    NodeManager::exchangeCurrent(nodeManager);
    nodeManager->beginBatch();
    mBatchOpen = true;
}

} // namespace kst::core
