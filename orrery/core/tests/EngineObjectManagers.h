// orrery/core/tests/EngineObjectManagers.h — stand-ins for the engine process's two object managers, overriding
// what the real ones override, so the thread and manager contracts they rely on are tested here:
// - DocumentManagerDouble (a project document): counts as on its thread while it has no engine; opens and
//   publishes an edit batch around each action; reads the invariant-check switch from a setting; ticks only with
//   an engine, delivering node messages inside an action of its own, under its own lock.
// - ConfigurationManagerDouble (the engine configuration): each tick wakes two waiting threads, then does its
//   device work inside an action.
// Their logs are written on the event thread; a test reads them after a round trip through that thread.
#pragma once

#include "orrery/core/DefaultObjectManager.h"

#include "base/core/Mutex.h"
#include "base/core/Semaphore.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace orrery::core::test {

class DocumentManagerDouble final : public DefaultObjectManager {
public:
    using DefaultObjectManager::DefaultObjectManager;

    bool isOnManagerThread() const override { return !mHasEngine.load() || DefaultObjectManager::isOnManagerThread(); }
    void beginAction() override
    {
        mLog.push_back("open edit batch");
        DefaultObjectManager::beginAction();
    }
    void endAction() override
    {
        DefaultObjectManager::endAction();
        mLog.push_back("publish edit batch");
    }
    bool isInvariantCheckEnabled() override { return mInvariantChecks.load(); }
    void tick() override
    {
        std::lock_guard lock(mOwnLock);
        if (!mHasEngine.load()) {
            return;
        }
        beginAction();
        mLog.push_back("deliver node messages");
        endAction();
    }

    std::atomic<bool> mHasEngine{false};
    std::atomic<bool> mInvariantChecks{false};
    std::vector<std::string> mLog;

private:
    base::core::Mutex mOwnLock;
};

class ConfigurationManagerDouble final : public DefaultObjectManager {
public:
    using DefaultObjectManager::DefaultObjectManager;

    void tick() override
    {
        mFirstWaiter.signal();
        mSecondWaiter.signal();
        beginAction();
        mLog.push_back("device work");
        endAction();
    }

    base::core::Semaphore mFirstWaiter;
    base::core::Semaphore mSecondWaiter;
    std::vector<std::string> mLog;
};

} // namespace orrery::core::test
