// orrery/core/ObjectManagerAction.h — a unit of work on a document. Any thread queues actions with its object
// manager, which runs them one at a time on its event thread between beginAction and endAction; the thread owns
// and deletes a queued action after it has run.
#pragma once

#include "base/core/Object.h"
#include "base/core/Runnable.h"

namespace orrery::core {

class ObjectManager;

class ObjectManagerAction : public base::core::Runnable {
public:
    ObjectManagerAction();
    ~ObjectManagerAction() override;

    /// Runs the action as one action of its manager (executeAction).
    void run() override;
    /// The work itself, on the manager's event thread.
    virtual void execute(ObjectManager& manager) = 0;

    ObjectManager* getObjectManager() const noexcept { return mManager.get(); }
    /// Called by the manager that queues the action; the action keeps the manager alive until it is deleted.
    void setObjectManager(ObjectManager* manager);

private:
    base::core::SmartPtr<ObjectManager> mManager;
};

} // namespace orrery::core
