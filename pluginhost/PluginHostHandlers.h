// pluginhost/PluginHostHandlers.h — the engine side's receivers of what a plug-in host sends back: the reply
// handler of a request and the notifications handler of an instance. They are called on the thread that
// delivers the host's answer (in process the host's main thread, for a host process its reply thread) and post
// the work on to the document thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace pluginhost {

class PluginHostReply;
class PluginNotifications;

class PluginHostAsyncReplyHandler : public base::core::Object {
public:
    /// The reply of the request; null for a request answered without a reply object.
    virtual void onReply(const base::core::SmartPtr<PluginHostReply>& reply) = 0;
    virtual void onError(const base::core::String& message) = 0;
    /// Forgets the receiver, so that a late reply or error reaches nobody.
    virtual void releaseTarget() = 0;
};

class PluginNotificationsHandler : public base::core::Object {
public:
    /// One batch of an instance's notifications, to be applied in order.
    virtual void onNotifications(const base::core::SmartPtr<PluginNotifications>& notifications) = 0;
};

} // namespace pluginhost
