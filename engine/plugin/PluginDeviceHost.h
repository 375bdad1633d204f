// engine/plugin/PluginDeviceHost.h — what a plug-in device holds of the plug-in host that serves it: the provider
// of its last load, the provider of an unload under way, the host proxy and audio context of its instance, its
// current and held-back I/O states, the receiver of its instance's notifications and the values of parameters the
// plug-in does not publish, gathered for the node. The device record keeps it as its host link; it is made when
// the device first meets a host.
//
// Document thread only.
#pragma once

#include "engine/node/PluginDeviceHostLink.h"

#include "base/core/Object.h"

#include <cstdint>
#include <deque>
#include <functional>

namespace pluginhost {
class PluginAudioContext;
class PluginHostProxy;
class PluginIOState;
} // namespace pluginhost

namespace kst::core {

class PluginDeviceContents;
class PluginDeviceContentsNotificationsHandler;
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
    /// The device's host link while it holds an instance (loaded or loading); null otherwise.
    static PluginDeviceHost* withInstance(const PluginDeviceContents& device) noexcept;
    /// Hands the host proxy and the instance id to send while the device holds an instance; a send that meets a
    /// host gone or going (an I/O error) is dropped, as that host's death reaches the device on its own path.
    static void sendIgnoringHostFailure(const PluginDeviceContents& device,
                                        const std::function<void(pluginhost::PluginHostProxy&, std::int32_t)>& send);

    /// An unload message the node has yet to answer, and the instance it was sent for.
    struct UnloadAwaitingNode {
        std::int32_t requestId;
        /// The front end's unload; else an instance that a later load let go of, unloaded without an answer.
        bool answersFrontEnd;
        base::core::SmartPtr<pluginhost::PluginHostProxy> proxy;
        std::int32_t instanceId;
        /// The provider that served the instance a load let go of.
        base::core::SmartPtr<PluginHostProxyProvider> provider;
        /// A load let go of the front end's instance before the node answered.
        bool replacedByLoad = false;
    };

    base::core::SmartPtr<PluginHostProxyProvider> hostProxyProvider;
    /// Non-null while an unload is under way.
    base::core::SmartPtr<PluginHostProxyProvider> unloadingHostProxyProvider;
    base::core::SmartPtr<pluginhost::PluginHostProxy> hostProxy;
    base::core::SmartPtr<pluginhost::PluginAudioContext> audioContext;
    base::core::SmartPtr<pluginhost::PluginIOState> ioState;
    /// Held back during the restart handshake.
    base::core::SmartPtr<pluginhost::PluginIOState> pendingIoState;
    base::core::SmartPtr<PluginDeviceContentsNotificationsHandler> notificationsHandler;
    /// Gathered while a notification batch or an instance state is applied; null once handed to the node.
    base::core::SmartPtr<PluginParameterBatch> pendingNotAutomatableValues;
    /// The receiver of the instance's notifications lets go of the device, which it holds, and goes.
    void releaseNotificationsHandler();
    /// Set-or-append into pendingNotAutomatableValues (made when null): a later value of an index replaces the
    /// earlier one.
    void gatherNotAutomatableValue(std::int32_t pluginParameterIndex, float normalizedValue);
    /// In the order the node answers them.
    std::deque<UnloadAwaitingNode> unloadsAwaitingNode;
};

} // namespace kst::core
