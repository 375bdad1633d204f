// engine/plugin/PluginDeviceHost.h — what a plug-in device holds of the plug-in host that serves it: the provider
// of its last load, the provider of an unload under way, the host proxy and audio context of its instance, its
// current and held-back I/O states and the receiver of its instance's notifications. The device record keeps it
// as its host link; it is made when the device first meets a host.
//
// Document thread only.
#pragma once

#include "engine/node/PluginDeviceHostLink.h"

#include "base/core/Object.h"

namespace pluginhost {
class PluginAudioContext;
class PluginHostProxy;
class PluginIOState;
class PluginNotificationsHandler;
} // namespace pluginhost

namespace kst::core {

class PluginDeviceContents;
class PluginHostProxyProvider;
class PluginParameterBatch;

class PluginDeviceHost final : public PluginDeviceHostLink {
public:
    PluginDeviceHost();
    ~PluginDeviceHost() override;

    /// The device's host link, made when it has none.
    static PluginDeviceHost& of(PluginDeviceContents& device);
    /// Null while the device has met no host.
    static PluginDeviceHost* find(const PluginDeviceContents& device) noexcept;

    base::core::SmartPtr<PluginHostProxyProvider> hostProxyProvider;
    /// Non-null while an unload is under way.
    base::core::SmartPtr<PluginHostProxyProvider> unloadingHostProxyProvider;
    base::core::SmartPtr<pluginhost::PluginHostProxy> hostProxy;
    base::core::SmartPtr<pluginhost::PluginAudioContext> audioContext;
    base::core::SmartPtr<pluginhost::PluginIOState> ioState;
    /// Held back during the restart handshake.
    base::core::SmartPtr<pluginhost::PluginIOState> pendingIoState;
    base::core::SmartPtr<pluginhost::PluginNotificationsHandler> notificationsHandler;
    /// The values of parameters the plug-in does not publish, gathered while a notification batch is applied and
    /// handed to the node after it.
    base::core::SmartPtr<PluginParameterBatch> pendingNotAutomatableValues;
};

} // namespace kst::core
