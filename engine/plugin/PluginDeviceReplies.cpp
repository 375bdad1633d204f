/*
 * Moves a plug-in host's answers from the thread that delivers them to the device they belong to.
 * Each handler gets its device reference under its own lock, wraps it with the answer in an action
 * and passes that to PluginManager::postToProject. When the action runs, execute checks that the
 * device still takes part, and perform then calls the stored success or failure function or
 * applyPluginNotifications. A reply handler gives its reference away with the first answer; a
 * notifications handler keeps its own until releaseTarget, since more batches can follow.
 */
#include "engine/plugin/PluginDeviceReplies.h"

#include "engine/model/core/PluginDeviceContents.h"
#include "engine/plugin/PluginDeviceNotificationListener.h"
#include "engine/plugin/PluginManager.h"

#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostReply.h"

#include "orrery/core/ObjectManager.h"

#include <utility>

namespace kst::core {

PluginDeviceContentsAsyncReplyHandler::PluginDeviceContentsAsyncReplyHandler(PluginDeviceContents& target,
                                                                             std::int32_t requestId,
                                                                             Success onSuccess, Failure onFailure)
    : mTarget(&target), mRequestId(requestId), mOnSuccess(onSuccess), mOnFailure(onFailure)
{
}

PluginDeviceContentsAsyncReplyHandler::~PluginDeviceContentsAsyncReplyHandler() = default;

// Empties the member under the lock, so when an answer and releaseTarget meet on two threads just
// one of them gets the device. This relies on a moved-from pointer being empty.
base::core::SmartPtr<PluginDeviceContents> PluginDeviceContentsAsyncReplyHandler::takeTarget()
{
    const std::lock_guard lock(mLock);
    return std::move(mTarget);
}

void PluginDeviceContentsAsyncReplyHandler::onReply(const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    base::core::SmartPtr<PluginDeviceContents> target = takeTarget();
    // Empty after releaseTarget or an earlier answer; the reply is then dropped and neither stored
    // function runs.
    if (target) {
        PluginManager::getInstance().postToProject(
            new PluginDeviceAsyncReplyAction(std::move(target), mRequestId, mOnSuccess, reply));
    }
}

// Takes the same single reference as onReply, so one request ends in success or in failure, not in
// both.
void PluginDeviceContentsAsyncReplyHandler::onError(const base::core::String& message)
{
    base::core::SmartPtr<PluginDeviceContents> target = takeTarget();
    if (target) {
        PluginManager::getInstance().postToProject(
            new PluginDeviceAsyncErrorAction(std::move(target), mRequestId, mOnFailure, message));
    }
}

void PluginDeviceContentsAsyncReplyHandler::releaseTarget()
{
    // The returned reference is a temporary that dies after takeTarget has unlocked, so a device
    // whose last reference this was is not destroyed under mLock.
    takeTarget();
}

PluginDeviceContentsNotificationsHandler::PluginDeviceContentsNotificationsHandler(PluginDeviceContents& target)
    : mTarget(&target)
{
}

PluginDeviceContentsNotificationsHandler::~PluginDeviceContentsNotificationsHandler() = default;

void PluginDeviceContentsNotificationsHandler::onNotifications(
    const base::core::SmartPtr<pluginhost::PluginNotifications>& notifications)
{
    base::core::SmartPtr<PluginDeviceContents> target;
    {
        // Copies instead of moving, because later batches need the target too. The lock covers
        // just the copy; a batch that got its copy before releaseTarget is still posted, and
        // execute decides whether it counts.
        const std::lock_guard lock(mLock);
        target = mTarget;
    }
    // An empty batch pointer is stopped here, which is what lets perform dereference
    // mNotifications without a test.
    if (target && notifications) {
        PluginManager::getInstance().postToProject(
            new PluginDeviceNotificationsAction(std::move(target), notifications));
    }
}

void PluginDeviceContentsNotificationsHandler::releaseTarget()
{
    // Declared before the guard so that it is destroyed after it: the reference is given up once
    // mLock is free.
    base::core::SmartPtr<PluginDeviceContents> released;
    const std::lock_guard lock(mLock);
    released = std::move(mTarget);
}

PluginDeviceAction::PluginDeviceAction(base::core::SmartPtr<PluginDeviceContents> target)
    : mTarget(std::move(target))
{
}

PluginDeviceAction::~PluginDeviceAction() = default;

void PluginDeviceAction::execute(orrery::core::ObjectManager& manager)
{
    // Tested when the action runs, not when it is posted, because the device can leave the
    // document in between. The counted reference keeps the object valid for this question even
    // then.
    if (manager.isShutdownRequested() || manager.isTerminated() || mTarget->isRemovedFromDocument()) {
        return;
    }
    perform(*mTarget);
}

PluginDeviceAsyncReplyAction::PluginDeviceAsyncReplyAction(base::core::SmartPtr<PluginDeviceContents> target,
                                                           std::int32_t requestId,
                                                           PluginDeviceContentsAsyncReplyHandler::Success onSuccess,
                                                           base::core::SmartPtr<pluginhost::PluginHostReply> reply)
    : PluginDeviceAction(std::move(target)), mRequestId(requestId), mOnSuccess(onSuccess), mReply(std::move(reply))
{
}

PluginDeviceAsyncReplyAction::~PluginDeviceAsyncReplyAction() = default;

void PluginDeviceAsyncReplyAction::perform(PluginDeviceContents& target)
{
    mOnSuccess(target, mRequestId, mReply);
}

PluginDeviceAsyncErrorAction::PluginDeviceAsyncErrorAction(base::core::SmartPtr<PluginDeviceContents> target,
                                                           std::int32_t requestId,
                                                           PluginDeviceContentsAsyncReplyHandler::Failure onFailure,
                                                           base::core::String message)
    : PluginDeviceAction(std::move(target)), mRequestId(requestId), mOnFailure(onFailure), mMessage(std::move(message))
{
}

void PluginDeviceAsyncErrorAction::perform(PluginDeviceContents& target)
{
    mOnFailure(target, mRequestId, mMessage);
}

PluginDeviceNotificationsAction::PluginDeviceNotificationsAction(
    base::core::SmartPtr<PluginDeviceContents> target,
    base::core::SmartPtr<pluginhost::PluginNotifications> notifications)
    : PluginDeviceAction(std::move(target)), mNotifications(std::move(notifications))
{
}

PluginDeviceNotificationsAction::~PluginDeviceNotificationsAction() = default;

void PluginDeviceNotificationsAction::perform(PluginDeviceContents& target)
{
    applyPluginNotifications(target, *mNotifications);
}

} // namespace kst::core
