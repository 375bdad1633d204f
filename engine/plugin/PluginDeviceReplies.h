// engine/plugin/PluginDeviceReplies.h — how a plug-in host's answers reach a plug-in device: the reply handler of
// one request and the receiver of one instance's notification batches are called on the thread that delivers
// them (a host process's reply thread, the in-process host's main thread, or the thread that saw the host die);
// they only post an action to the current project's document thread, where it reaches the device unless the
// device left the document meanwhile or the project is shutting down.
//
// The handlers' target is the one value two threads share: a counted reference behind a small lock, dropped on
// the document thread when the device lets go of the instance.
#pragma once

#include "pluginhost/PluginHostHandlers.h"

#include "orrery/core/ObjectManagerAction.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <mutex>

namespace pluginhost {
class PluginHostReply;
class PluginNotifications;
} // namespace pluginhost

namespace kst::core {

class PluginDeviceContents;

/// The reply handler of one request of a plug-in device.
class PluginDeviceContentsAsyncReplyHandler final : public pluginhost::PluginHostAsyncReplyHandler {
public:
    using Success = void (*)(PluginDeviceContents& target, std::int32_t requestId,
                             const base::core::SmartPtr<pluginhost::PluginHostReply>& reply);
    using Failure = void (*)(PluginDeviceContents& target, std::int32_t requestId,
                             const base::core::String& message);

    PluginDeviceContentsAsyncReplyHandler(PluginDeviceContents& target, std::int32_t requestId, Success onSuccess,
                                          Failure onFailure);
    ~PluginDeviceContentsAsyncReplyHandler() override;

    /// Any thread: posts the reply (or the error) on; a request is answered once, so the target goes with it.
    void onReply(const base::core::SmartPtr<pluginhost::PluginHostReply>& reply) override;
    void onError(const base::core::String& message) override;
    void releaseTarget() override;

private:
    base::core::SmartPtr<PluginDeviceContents> takeTarget();

    std::mutex mLock;
    base::core::SmartPtr<PluginDeviceContents> mTarget;
    const std::int32_t mRequestId;
    const Success mOnSuccess;
    const Failure mOnFailure;
};

/// The receiver of the notification batches of one plug-in instance.
class PluginDeviceContentsNotificationsHandler final : public pluginhost::PluginNotificationsHandler {
public:
    explicit PluginDeviceContentsNotificationsHandler(PluginDeviceContents& target);
    ~PluginDeviceContentsNotificationsHandler() override;

    /// Any thread.
    void onNotifications(const base::core::SmartPtr<pluginhost::PluginNotifications>& notifications) override;
    /// Later batches reach nobody. Document thread.
    void releaseTarget();

private:
    std::mutex mLock;
    base::core::SmartPtr<PluginDeviceContents> mTarget;
};

/// An answer of a plug-in host, carried to its device on the document thread.
class PluginDeviceAction : public orrery::core::ObjectManagerAction {
public:
    explicit PluginDeviceAction(base::core::SmartPtr<PluginDeviceContents> target);
    ~PluginDeviceAction() override;

    /// Nothing while the manager shuts down or once the device left the document; else perform.
    void execute(orrery::core::ObjectManager& manager) final;

protected:
    virtual void perform(PluginDeviceContents& target) = 0;

private:
    const base::core::SmartPtr<PluginDeviceContents> mTarget;
};

class PluginDeviceAsyncReplyAction final : public PluginDeviceAction {
public:
    PluginDeviceAsyncReplyAction(base::core::SmartPtr<PluginDeviceContents> target, std::int32_t requestId,
                                 PluginDeviceContentsAsyncReplyHandler::Success onSuccess,
                                 base::core::SmartPtr<pluginhost::PluginHostReply> reply);
    ~PluginDeviceAsyncReplyAction() override;

protected:
    void perform(PluginDeviceContents& target) override;

private:
    const std::int32_t mRequestId;
    const PluginDeviceContentsAsyncReplyHandler::Success mOnSuccess;
    const base::core::SmartPtr<pluginhost::PluginHostReply> mReply;
};

class PluginDeviceAsyncErrorAction final : public PluginDeviceAction {
public:
    PluginDeviceAsyncErrorAction(base::core::SmartPtr<PluginDeviceContents> target, std::int32_t requestId,
                                 PluginDeviceContentsAsyncReplyHandler::Failure onFailure, base::core::String message);

protected:
    void perform(PluginDeviceContents& target) override;

private:
    const std::int32_t mRequestId;
    const PluginDeviceContentsAsyncReplyHandler::Failure mOnFailure;
    const base::core::String mMessage;
};

class PluginDeviceNotificationsAction final : public PluginDeviceAction {
public:
    PluginDeviceNotificationsAction(base::core::SmartPtr<PluginDeviceContents> target,
                                    base::core::SmartPtr<pluginhost::PluginNotifications> notifications);
    ~PluginDeviceNotificationsAction() override;

protected:
    /// The batch, in order; then the not-automatable values it left go to the device's node.
    void perform(PluginDeviceContents& target) override;

private:
    const base::core::SmartPtr<pluginhost::PluginNotifications> mNotifications;
};

} // namespace kst::core
