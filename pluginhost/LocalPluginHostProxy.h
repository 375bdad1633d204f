// pluginhost/LocalPluginHostProxy.h — the plug-in host in the engine's own process: its proxy, which runs the
// very request objects a host process would read from its pipe on the process's main thread, and its handler,
// which hands replies and notification batches straight to the engine's handlers.
//
// Threads: requests are sent and instances detached on the engine's document thread; replies, errors and
// batches come from the main thread. The pending requests and the notification handlers have a mutex each,
// never held together.
#pragma once

#include "base/core/Mutex.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginHostProxyHandler.h"

#include <unordered_map>
#include <vector>

namespace pluginhost {

class PluginNotificationsHandler;

class LocalPluginHostProxy final : public PluginHostProxy {
public:
    /// Makes its handler and makes it the host's.
    explicit LocalPluginHostProxy(PluginHost& host);
    ~LocalPluginHostProxy() override;

    std::int32_t getProcessId() override;
    bool isInEngineProcess() override { return true; }
    void detachPluginInstance(std::int32_t instanceId) override;
    /// The context that the IO state carries already.
    base::core::SmartPtr<PluginAudioContext> createAudioContext(std::int32_t instanceId,
                                                                const PluginIOState& ioState) override;
    void sendRequest(PluginHostRequest& request,
                     const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler) override;

    /// The handler's side: a reply (or none) for a pending request, an error, a batch.
    void deliverReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply);
    void deliverError(PluginHostRequest& request, const base::core::String& message);
    void deliverNotifications(const base::core::SmartPtr<PluginNotifications>& notifications);

    std::size_t getPendingRequestCount();

private:
    /// Takes the request off the pending list; null when it was not pending.
    base::core::SmartPtr<PluginHostRequest> takePending(PluginHostRequest& request);

    base::core::Mutex mPendingLock;
    std::vector<base::core::SmartPtr<PluginHostRequest>> mPendingRequests;
    base::core::Mutex mNotificationHandlerLock;
    std::unordered_map<std::int32_t, base::core::SmartPtr<PluginNotificationsHandler>> mNotificationHandlers;
};

class LocalPluginHostProxyHandler final : public PluginHostProxyHandler {
public:
    LocalPluginHostProxyHandler(PluginHost& host, LocalPluginHostProxy& proxy);

    void sendReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply) override;
    void sendEmptyReply(PluginHostRequest& request) override;
    void sendError(PluginHostRequest& request, const base::core::String& message) override;
    void sendNotifications(const base::core::SmartPtr<PluginNotifications>& notifications) override;
    /// Unloads the host's plug-ins and stops its main loop.
    void shutdownHost() override;
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance,
                                                                const PluginIOState& ioState) override;

    /// The proxy goes first: it forgets its handler's way back.
    void forgetProxy() noexcept { mProxy = nullptr; }

private:
    base::core::SmartPtr<PluginHost> mHost;
    LocalPluginHostProxy* mProxy;
};

} // namespace pluginhost
