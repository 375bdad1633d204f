// orrery/core/DefaultObjectManager.h — the object manager bound to an EventDrivenThread: either one of its own,
// named "DefaultObjectManager" and without ticks, which its creator starts and which goes with the manager, or a
// shared one given by the creator, as the engine's managers share the "Object Manager" thread and its tick. The
// manager registers for its thread's ticks. Until finishSetup the thread that sets the manager up counts as the
// manager's thread.
#pragma once

#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/ObjectManager.h"

#include <atomic>
#include <memory>

namespace orrery::core {

class DefaultObjectManager : public ObjectManager {
public:
    explicit DefaultObjectManager(MonotonicClock clock = std::chrono::steady_clock::now);
    ~DefaultObjectManager() override;

    /// Creates the manager's own thread (not started: getEventDrivenThread, then start) and makes root the
    /// document.
    void setRootObject(ModelObject* root) override;
    /// Makes root the document on thread, which is shared and must outlive the manager.
    virtual void setRootObjectAndThread(ModelObject* root, EventDrivenThread* thread);
    EventDrivenThread* getEventDrivenThread() const noexcept { return mThread; }

    /// Posts action to the thread.
    void queueAction(ObjectManagerAction* action) override;
    /// true in set-up, else on the event thread only.
    bool isOnManagerThread() const override;
    void finishSetup() override;
    void processEvents() override;
    /// Also ends the loop of an own thread.
    void shutdownNow() override;

protected:
    /// Leaves the thread's ticks before anything of the manager goes, so no tick reaches a dying manager.
    bool prepareForDeletion() override;

private:
    EventDrivenThread* mThread = nullptr;
    std::unique_ptr<EventDrivenThread> mOwnThread;
    std::atomic<bool> mInSetup{true};
};

} // namespace orrery::core
