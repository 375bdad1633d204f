/*
 * Ties an object manager to the event thread that runs its actions, whether made here or lent by
 * the caller. A root setter has to run before actions are queued or events processed, because
 * those calls use mThread without a null test.
 */
#include "orrery/core/DefaultObjectManager.h"

#include "orrery/core/ObjectManagerAction.h"

namespace orrery::core {

DefaultObjectManager::DefaultObjectManager(MonotonicClock clock) : ObjectManager(std::move(clock)) {}

DefaultObjectManager::~DefaultObjectManager()
{
    if (mOwnThread) {
        EventDrivenThread::dispose(std::move(mOwnThread));
    }
}

void DefaultObjectManager::setRootObject(ModelObject* root)
{
    mOwnThread = EventDrivenThread::create("DefaultObjectManager", base::core::Thread::NORMAL);
    mThread = mOwnThread.get();
    ObjectManager::setRootObject(root);
    mThread->addObjectManager(this);
}

void DefaultObjectManager::setRootObjectAndThread(ModelObject* root, EventDrivenThread* thread)
{
    mThread = thread;
    ObjectManager::setRootObject(root);
    // Registered last, so a tick of a shared thread that is already running finds the root in
    // place.
    mThread->addObjectManager(this);
}

void DefaultObjectManager::queueAction(ObjectManagerAction* action)
{
    action->setObjectManager(this);
    mThread->post(action);
}

bool DefaultObjectManager::isOnManagerThread() const
{
    // Set-up is tested first, which also gives an answer while mThread is still null.
    return mInSetup.load() || mThread->isEventThread();
}

void DefaultObjectManager::finishSetup()
{
    mInSetup.store(false);
}

void DefaultObjectManager::processEvents()
{
    mThread->processEvents();
}

void DefaultObjectManager::shutdownNow()
{
    ObjectManager::shutdownNow();
    // A lent thread keeps running, as other managers may share it.
    if (mOwnThread) {
        mOwnThread->quit();
    }
}

bool DefaultObjectManager::prepareForDeletion()
{
    if (mThread) {
        mThread->removeObjectManager(this);
    }
    return ObjectManager::prepareForDeletion();
}

} // namespace orrery::core
