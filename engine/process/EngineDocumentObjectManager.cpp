#include "engine/process/EngineDocumentObjectManager.h"

#include "engine/process/ActionScope.h"
#include "engine/process/KestrelEngine.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSettings.h"

namespace kst::core {

EngineDocumentObjectManager::EngineDocumentObjectManager(EngineDocumentClient* client,
                                                         orrery::core::ObjectManager* configurationObjectManager)
    : mClient(client), mConfigurationObjectManager(configurationObjectManager)
{
}

EngineDocumentObjectManager::~EngineDocumentObjectManager()
{
    NodeManager::setNodeEditsEnabled(false);
}

void EngineDocumentObjectManager::setEngine(KestrelEngine* engine)
{
    mEngine = engine;
    if (!mBatchOpen) {
        openBatch();
    }
    mEngineReady = true;
    NodeManager::setNodeEditsEnabled(true);
}

void EngineDocumentObjectManager::markShutDown()
{
    const std::lock_guard lock(mTickMutex);
    mShutDown = true;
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
