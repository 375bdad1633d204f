// engine/plugin/PluginHostProxyProvider.h — who gives plug-in devices their plug-in host: the in-process host
// (one LocalPluginHostProxyProvider) or a host process per sandbox group, bitness and DPI mode (one
// RemotePluginHostProxyProvider each). A provider makes its host's proxy on first use, keeps the set of devices it
// serves, shuts a host process down when its last device leaves, tells hung plug-ins from its devices' hang stamps,
// and turns its host's death into a crash report on each of its devices.
//
// Document thread only, but for RemotePluginHostProxyProviderManager::proxyDied, which any thread may call: off
// the document thread it only queues a ProxyDiedAction for the current project.
#pragma once

#include "pluginhost/RemotePluginHostProxy.h"

#include "orrery/core/ObjectManagerAction.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <atomic>
#include <cstdint>
#include <set>

namespace pluginhost {
class PluginHostProxy;
}

namespace kst::core {

class PluginDeviceContents;
class PluginManager;

class PluginHostProxyProvider : public base::core::Object {
public:
    /// A hang stamp older than this, in milliseconds, is a plug-in stuck in one block.
    static constexpr std::int64_t HANG_THRESHOLD_MS = 1000;
    /// The node message that tells a device's node its host died; it carries the dead proxy (identity only).
    static constexpr std::uint32_t HOST_DIED_MESSAGE = 3;

    /// The host's proxy, made on first use (an IOException when it cannot be), with one reference for the caller;
    /// device joins the served set.
    virtual base::core::SmartPtr<pluginhost::PluginHostProxy> acquireProxy(PluginDeviceContents& device) = 0;
    /// device leaves the set; a host process whose last device left is shut down, the in-process host stays.
    virtual void releaseProxy(PluginDeviceContents& device) = 0;
    /// Shuts the host down and lets its proxy go; the devices keep what they hold.
    virtual void shutdownProxy() = 0;
    virtual void activateAppGui() = 0;
    virtual void deactivateAppGui() = 0;
    virtual void setIsComputerKeyboardNoteInputEnabled(bool enabled) = 0;
    /// Each device of a host that died hears it once; a report for another proxy than the current one is ignored.
    virtual void handleProxyDied(pluginhost::PluginHostProxy* proxy) = 0;
    /// Reports the devices that have been inside one block for more than HANG_THRESHOLD_MS, once per episode,
    /// and those no longer stuck; whether any device is hung. nowMs: the clock of the devices' hang stamps.
    virtual bool checkForHungPlugins(std::int64_t nowMs) = 0;
    virtual void reportPluginsNoLongerHung() = 0;
    virtual bool isLocal() const = 0;

protected:
    virtual base::core::SmartPtr<pluginhost::PluginHostProxy> createProxy() = 0;
    /// After the proxy was shut down or died.
    virtual void onProxyShutDown() = 0;
};

class MultiDevicePluginHostProxyProvider : public PluginHostProxyProvider {
public:
    MultiDevicePluginHostProxyProvider();
    ~MultiDevicePluginHostProxyProvider() override;

    base::core::SmartPtr<pluginhost::PluginHostProxy> acquireProxy(PluginDeviceContents& device) override;
    void releaseProxy(PluginDeviceContents& device) override;
    void shutdownProxy() override;
    void activateAppGui() override;
    void deactivateAppGui() override;
    void setIsComputerKeyboardNoteInputEnabled(bool enabled) override;
    void handleProxyDied(pluginhost::PluginHostProxy* proxy) override;
    bool checkForHungPlugins(std::int64_t nowMs) override;
    void reportPluginsNoLongerHung() override;
    bool isLocal() const override { return false; }

    pluginhost::PluginHostProxy* getProxy() const noexcept { return mProxy.get(); }
    std::size_t getDeviceCount() const noexcept { return mDevices.size(); }
    bool isComputerKeyboardNoteInputEnabled() const noexcept { return mIsComputerKeyboardNoteInputEnabled; }

protected:
    void onProxyShutDown() override {}
    /// The flag before there is a proxy to tell: nothing is sent.
    void storeComputerKeyboardNoteInputEnabled(bool enabled) noexcept { mIsComputerKeyboardNoteInputEnabled = enabled; }

private:
    /// The proxy's shutdown, then it goes and onProxyShutDown.
    void shutDownProxyNow();

    base::core::SmartPtr<pluginhost::PluginHostProxy> mProxy;
    /// Not counted: each device holds its provider instead. In address order.
    std::set<PluginDeviceContents*> mDevices;
    bool mIsComputerKeyboardNoteInputEnabled = false;
};

/// The plug-in host of the engine's own process: it stays when its last device leaves.
class LocalPluginHostProxyProvider final : public MultiDevicePluginHostProxyProvider {
public:
    /// Installs the plug-in standards that the in-process host loads.
    LocalPluginHostProxyProvider();

    bool isLocal() const override { return true; }

protected:
    /// A proxy for the process's PluginHost, whose handler becomes the host's; an IOException without one.
    base::core::SmartPtr<pluginhost::PluginHostProxy> createProxy() override;
};

class RemotePluginHostProxyProvider;

/// The died-listener of one remote provider's proxies.
class RemotePluginHostProxyProviderManager final : public pluginhost::RemotePluginHostProxyManager {
public:
    /// provider owns the manager.
    explicit RemotePluginHostProxyProviderManager(RemotePluginHostProxyProvider& provider) noexcept;

    /// On the document thread the provider handles the death at once; from any other thread a ProxyDiedAction is
    /// queued for the current project, or nothing happens without one.
    void proxyDied(pluginhost::RemotePluginHostProxy& proxy, const base::core::String& reason,
                   bool onDocumentThread) override;

    /// The provider is going: a death reported later reaches nobody.
    void forgetProvider() noexcept;

private:
    /// Cleared by the provider's destructor on the document thread; read by the thread that saw the death.
    std::atomic<RemotePluginHostProxyProvider*> mProvider;
};

/// The host process of one sandbox group, bitness and DPI mode.
class RemotePluginHostProxyProvider final : public MultiDevicePluginHostProxyProvider {
public:
    static constexpr std::int32_t HOST_32_BIT = 0;
    static constexpr std::int32_t HOST_64_BIT = 1;

    /// The key the manager files a host process under: the group, then "-32" for a 32-bit host, then
    /// "-dpi-aware" for a DPI-aware one.
    static base::core::String keyOf(bool is64Bit, bool dpiAware, const base::core::String& sandboxGroup);

    RemotePluginHostProxyProvider(PluginManager& manager, std::int32_t hostType, bool dpiAware,
                                  const base::core::String& sandboxGroup, bool keyboardNoteInputEnabled);
    ~RemotePluginHostProxyProvider() override;

    base::core::String getKey() const;
    std::int32_t getHostType() const noexcept { return mHostType; }

protected:
    /// Starts the host process with the settings the engine gave of its audio device; an IOException without
    /// them or when the host does not start.
    base::core::SmartPtr<pluginhost::PluginHostProxy> createProxy() override;
    /// Leaves the manager's map: the next device of the key starts a new host process.
    void onProxyShutDown() override;

private:
    PluginManager& mManager;
    const std::int32_t mHostType;
    const bool mDpiAware;
    const base::core::String mSandboxGroup;
    const base::core::SmartPtr<RemotePluginHostProxyProviderManager> mDiedListener;
};

/// A host death that a thread other than the document thread saw, handled on the document thread.
class ProxyDiedAction final : public orrery::core::ObjectManagerAction {
public:
    /// proxy: identity only.
    ProxyDiedAction(base::core::SmartPtr<PluginHostProxyProvider> provider, pluginhost::PluginHostProxy* proxy);
    ~ProxyDiedAction() override;

    void execute(orrery::core::ObjectManager& manager) override;

private:
    const base::core::SmartPtr<PluginHostProxyProvider> mProvider;
    pluginhost::PluginHostProxy* const mProxy;
};

} // namespace kst::core
