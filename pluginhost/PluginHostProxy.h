// pluginhost/PluginHostProxy.h — the engine's handle on one plug-in host, in process or a host process: it
// builds requests, sends them, makes audio contexts and detaches instances. Requests are sent from the engine's
// document thread; the sender never waits for the host.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>

namespace pluginhost {

class ContextMenuInfo;
class PluginAudioContext;
class PluginHost;
class PluginHostAsyncReplyHandler;
class PluginHostProxyHandler;
class PluginHostRequest;
class PluginIOState;
class PluginNotificationsHandler;

class PluginHostProxy : public base::core::Object {
public:
    /// host is the in-process host, null for a host process.
    explicit PluginHostProxy(PluginHost* host);
    ~PluginHostProxy() override;

    virtual std::int32_t getProcessId() = 0;
    virtual bool isInEngineProcess() = 0;

    // Each builds one request and sends it; the reply handler, where there is one, receives its reply or error.
    // The exceptions of sendRequest reach the caller, except in shutdown.

    /// Gives the new instance the next id and returns it; the notifications handler receives the instance's
    /// notifications once the creation reply has passed.
    virtual std::int32_t createPluginInstance(std::int32_t apiType, const base::core::String& location,
                                              const base::core::String& pluginId,
                                              const base::core::String& initialState,
                                              const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler,
                                              const base::core::SmartPtr<PluginNotificationsHandler>& notifications);
    /// Detaches the instance first.
    virtual void destroyPluginInstance(std::int32_t instanceId);
    virtual void unloadPlugin(std::int32_t instanceId,
                              const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler);
    /// Stops replies and notifications for the instance: its pending requests reach nobody.
    virtual void detachPluginInstance(std::int32_t instanceId) = 0;
    /// A size is sent only when both its sides lie in 10..16000; the position as it is.
    virtual void openGui(std::int32_t instanceId, std::int64_t parentWindow, const base::core::String& title,
                         bool hasPosition, std::int32_t x, std::int32_t y, double scaleFactor, bool hasSize,
                         std::int32_t width, std::int32_t height, std::int32_t displayX, std::int32_t displayY,
                         std::int32_t displayWidth, std::int32_t displayHeight);
    virtual void showGui(std::int32_t instanceId);
    virtual void hideGui(std::int32_t instanceId);
    virtual void setWindowTitle(std::int32_t instanceId, const base::core::String& title);
    virtual void closeGui(std::int32_t instanceId);
    virtual base::core::SmartPtr<PluginAudioContext> createAudioContext(std::int32_t instanceId,
                                                                        const PluginIOState& ioState) = 0;
    virtual void setAudioInputBusActiveState(std::int32_t instanceId, std::int32_t busIndex, bool active);
    virtual void activateAppGui();
    virtual void deactivateAppGui();
    virtual void loadPreset(std::int32_t instanceId, const base::core::String& path,
                            const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler);
    virtual void savePreset(std::int32_t instanceId, const base::core::String& path,
                            const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler);
    virtual void setCurrentProgram(std::int32_t instanceId, std::int32_t program);
    virtual void computeParameterTextFromNormalizedValue(
        std::int32_t instanceId, std::int32_t pluginIndex, double normalizedValue,
        const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler);
    virtual void computeParameterNormalizedValueFromText(
        std::int32_t instanceId, std::int32_t pluginIndex, const base::core::String& text,
        const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler);
    /// An IOException from sending is swallowed: the host may be gone already.
    virtual void shutdown();
    virtual void readyToRestartProcessing(std::int32_t instanceId,
                                          const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler);
    virtual void ping(const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler);
    virtual void updateTrackInfo(std::int32_t instanceId, const base::core::String& title, std::int32_t colour,
                                 std::int32_t index, const base::core::String& uuid);
    virtual void updateHardwareChannelMapping(std::int32_t instanceId, std::int32_t inputLeft,
                                              std::int32_t inputRight);
    virtual void createdContextMenu(std::int32_t instanceId, const base::core::SmartPtr<ContextMenuInfo>& menu);
    virtual void invokeDebugAction(std::int32_t instanceId, const base::core::String& name);
    virtual void setIsComputerKeyboardNoteInputEnabled(bool enabled);
    /// Sends the request; the reply handler receives its reply or error when it expects one.
    virtual void sendRequest(PluginHostRequest& request,
                             const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler) = 0;

    const base::core::SmartPtr<PluginHostProxyHandler>& getHandler() const noexcept { return mHandler; }
    void setHandler(base::core::SmartPtr<PluginHostProxyHandler> handler);
    /// The next instance's id: from 1, never given out twice.
    std::int32_t takeNextInstanceId() noexcept { return mNextInstanceId++; }

protected:
    /// Gives the request the proxy's handler and sends it with the reply handler.
    void send(PluginHostRequest& request,
              const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler = nullptr);

    /// The host-side handler copied into every request; null on the engine side of a host process.
    base::core::SmartPtr<PluginHostProxyHandler> mHandler;
    std::int32_t mNextInstanceId = 1;
    base::core::SmartPtr<PluginHost> mHost;
};

} // namespace pluginhost
