// engine/process/EngineDocumentObjectManager.h — the object manager of the project document. Once the project's
// engine exists, every action on the document is also one edit batch of the engine's node manager, published when
// the action ends, and every tick of the shared "Object Manager" thread delivers the nodes' messages inside such
// an action. With an engine configuration, each action of the project nests in one of the configuration's, so
// that changes to both documents reach the front end together: the configuration's begins first and ends last.
//
// Thread-safe: the actions, the tick and setEngine run on the "Object Manager" thread; markShutDown runs on the
// thread that destroys the client, and mTickMutex keeps a tick from running across it.
#pragma once

#include "orrery/core/DefaultObjectManager.h"

#include <mutex>

namespace kst::core {

class EngineDocumentClient;
class KestrelEngine;

class EngineDocumentObjectManager final : public orrery::core::DefaultObjectManager {
public:
    /// client owns the manager; configurationObjectManager (may be null) must outlive it.
    EngineDocumentObjectManager(EngineDocumentClient* client, orrery::core::ObjectManager* configurationObjectManager);
    /// Clears the process-wide node-edits flag.
    ~EngineDocumentObjectManager() override;

    EngineDocumentClient* getClient() const noexcept { return mClient; }
    KestrelEngine* getEngine() const noexcept { return mEngine; }

    /// The engine was built, with its node manager: from now on actions are edit batches. Opens the batch of the
    /// action running now (login ends inside one), enables node edits. The engine must outlive the manager's
    /// actions.
    void setEngine(KestrelEngine* engine);
    /// The client is going: later ticks do nothing, and actions still queued for the manager open no batch of
    /// the engine that goes with the client. Waits for a running tick.
    void markShutDown();

    /// Any thread until the engine exists or while setting up; then the "Object Manager" thread only.
    bool isOnManagerThread() const override;
    void beginAction() override;
    void endAction() override;
    /// The engine configuration's "should_check_document_invariants", as it last logged in.
    bool isInvariantCheckEnabled() override;
    void tick() override;

private:
    void openBatch();

    EngineDocumentClient* const mClient;
    orrery::core::ObjectManager* const mConfigurationObjectManager;
    KestrelEngine* mEngine = nullptr;
    bool mEngineReady = false;
    bool mBatchOpen = false;
    bool mShutDown = false;   // under mTickMutex
    std::mutex mTickMutex;
};

} // namespace kst::core
