// pluginhost/PluginHostProxyHandler.h — the host side's sink for what its requests and instances send back:
// replies, errors and notification batches. The in-process handler hands them straight to the engine's reply
// and notifications handlers; a host process writes them to its pipe.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace pluginhost {

class PluginAudioContext;
class PluginHost;
class PluginHostReply;
class PluginHostRequest;
class PluginIOState;
class PluginInstance;
class PluginNotifications;

class PluginHostProxyHandler : public base::core::Object {
public:
    /// The reply of a request that expects one.
    virtual void sendReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply) = 0;
    /// A reply without a body.
    virtual void sendEmptyReply(PluginHostRequest& request) = 0;
    virtual void sendError(PluginHostRequest& request, const base::core::String& message) = 0;
    /// A batch of one instance's notifications.
    virtual void sendNotifications(const base::core::SmartPtr<PluginNotifications>& notifications) = 0;
    /// Ends the host.
    virtual void shutdownHost() = 0;
    virtual void reservedHandlerHook() {}
    virtual void reservedHandlerHook2() {}
    /// The host-side audio context of an instance.
    virtual base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance,
                                                                        const PluginIOState& ioState) = 0;
};

} // namespace pluginhost
