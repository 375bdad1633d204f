// pluginhost/PluginHostProxy.h — the engine's handle on one plug-in host, in process or a host process: it
// builds requests, sends them, makes audio contexts and detaches instances. Requests are sent from the engine's
// document thread; the sender never waits for the host.
#pragma once

#include "base/core/Object.h"

#include <cstdint>

namespace pluginhost {

class PluginAudioContext;
class PluginHost;
class PluginHostAsyncReplyHandler;
class PluginHostProxyHandler;
class PluginHostRequest;
class PluginIOState;

class PluginHostProxy : public base::core::Object {
public:
    /// host is the in-process host, null for a host process.
    explicit PluginHostProxy(PluginHost* host);
    ~PluginHostProxy() override;

    virtual std::int32_t getProcessId() = 0;
    virtual bool isInEngineProcess() = 0;
    /// Stops replies and notifications for the instance: its pending requests reach nobody.
    virtual void detachPluginInstance(std::int32_t instanceId) = 0;
    virtual base::core::SmartPtr<PluginAudioContext> createAudioContext(std::int32_t instanceId,
                                                                        const PluginIOState& ioState) = 0;
    /// Sends the request; the reply handler receives its reply or error when it expects one.
    virtual void sendRequest(PluginHostRequest& request,
                             const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler) = 0;

    const base::core::SmartPtr<PluginHostProxyHandler>& getHandler() const noexcept { return mHandler; }
    void setHandler(base::core::SmartPtr<PluginHostProxyHandler> handler);
    /// The next instance's id: from 1, never given out twice.
    std::int32_t takeNextInstanceId() noexcept { return mNextInstanceId++; }

protected:
    /// The host-side handler copied into every request; null on the engine side of a host process.
    base::core::SmartPtr<PluginHostProxyHandler> mHandler;
    std::int32_t mNextInstanceId = 1;
    base::core::SmartPtr<PluginHost> mHost;
};

} // namespace pluginhost
