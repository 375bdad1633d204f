/*
 * Ties plug-in devices to the proxy of the host that runs their plug-ins, from the first acquire
 * to the host's shutdown or death. The multi-device base keeps one proxy and the set of devices
 * using it; the subclasses supply createProxy, and the remote one also leaves the manager's map
 * once its proxy is gone. A proxy goes in one of two ways: shutDownProxyNow ends it in order,
 * while handleProxyDied also resets the devices. Deaths arrive through the listener, directly or
 * by way of a queued ProxyDiedAction, and both routes end in handleProxyDied.
 */
#include "engine/plugin/PluginHostProxyProvider.h"

#include "engine/model/core/PluginDeviceContents.h"
#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginManager.h"

#include "engine/node/ProcessSettings.h"

#include "engine/graph/Arguments.h"

#include "pluginhost/LocalPluginHostProxy.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst3/Vst3Plugin.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <vector>

namespace kst::core {

namespace {

/// The devices as they are now: a device's report may lead the front end's answer to change the set.
std::vector<PluginDeviceContents*> snapshot(const std::set<PluginDeviceContents*>& devices)
{
    return {devices.begin(), devices.end()};
}

} // namespace

MultiDevicePluginHostProxyProvider::MultiDevicePluginHostProxyProvider() = default;

MultiDevicePluginHostProxyProvider::~MultiDevicePluginHostProxyProvider() = default;

base::core::SmartPtr<pluginhost::PluginHostProxy> MultiDevicePluginHostProxyProvider::acquireProxy(
    PluginDeviceContents& device)
{
    // createProxy may throw. The device joins the set only at the end, so a failed start leaves it
    // out and the next acquire tries again.
    if (!mProxy) {
        mProxy = createProxy();
    }
    // The flag may have been set while there was no proxy to tell, so it is passed on here; it
    // goes out again on each acquire while it is on.
    if (mIsComputerKeyboardNoteInputEnabled) {
        mProxy->setIsComputerKeyboardNoteInputEnabled(true);
    }
    mDevices.insert(&device);
    return mProxy;
}

void MultiDevicePluginHostProxyProvider::releaseProxy(PluginDeviceContents& device)
{
    mDevices.erase(&device);
    // The in-process host stays for the next device.
    if (mDevices.empty() && mProxy && !isLocal()) {
        shutDownProxyNow();
    }
}

void MultiDevicePluginHostProxyProvider::shutdownProxy()
{
    if (mProxy) {
        shutDownProxyNow();
    }
}

void MultiDevicePluginHostProxyProvider::shutDownProxyNow()
{
    // Leaving the manager's map may drop the last reference to this provider.
    const base::core::SmartPtr<PluginHostProxyProvider> self(this);
    mProxy->shutdown();
    // Cleared before onProxyShutDown, so that whatever runs from there already finds the provider
    // without a proxy.
    mProxy = nullptr;
    onProxyShutDown();
}

void MultiDevicePluginHostProxyProvider::activateAppGui()
{
    if (mProxy) {
        mProxy->activateAppGui();
    }
}

void MultiDevicePluginHostProxyProvider::deactivateAppGui()
{
    if (mProxy) {
        mProxy->deactivateAppGui();
    }
}

void MultiDevicePluginHostProxyProvider::setIsComputerKeyboardNoteInputEnabled(bool enabled)
{
    if (enabled == mIsComputerKeyboardNoteInputEnabled) {
        return;
    }
    // Kept even without a proxy; acquireProxy hands it to the next one.
    mIsComputerKeyboardNoteInputEnabled = enabled;
    if (mProxy) {
        mProxy->setIsComputerKeyboardNoteInputEnabled(enabled);
    }
}

void MultiDevicePluginHostProxyProvider::handleProxyDied(pluginhost::PluginHostProxy* proxy)
{
    // Handling a death clears mProxy, so a second report of the same proxy stops here, as does a
    // late one for a host that was shut down in the meantime.
    if (proxy == nullptr || proxy != mProxy.get()) {
        return;
    }
    // The devices let go of this provider, and leaving the manager's map lets go of it too.
    const base::core::SmartPtr<PluginHostProxyProvider> self(this);
    // Keeps the dead proxy's object alive through the loop, after the devices have dropped their
    // references, so that its address still identifies it in the messages to the nodes.
    const base::core::SmartPtr<pluginhost::PluginHostProxy> dead = mProxy;
    for (PluginDeviceContents* device : snapshot(mDevices)) {
        device->setHung(false);
        PluginDeviceHost* host = PluginDeviceHost::find(*device);
        if (host == nullptr) {
            continue;
        }
        // Cleared even when the device holds no proxy any more: a host that is gone has no unload
        // left to finish.
        host->unloadingHostProxyProvider = nullptr;
        if (!host->hostProxy) {
            continue;
        }
        // A device that was taken out of the document gets no crash report, but its host state
        // below is reset all the same.
        if (!device->isRemovedFromDocument()) {
            device->pluginHostCrashed(device->getLoadRequestId());
        }
        // The crash report comes before this reset, so whatever it triggers still sees the device
        // with its old proxy and instance id.
        host->hostProxy = nullptr;
        host->hostProxyProvider = nullptr;
        device->setPluginInstanceId(PluginDeviceContents::NO_INSTANCE);
        device->setPluginInstanceIdToDestroy(PluginDeviceContents::NO_INSTANCE);
        host->audioContext = nullptr;
        if (EngineObjectNode* node = device->getNode()) {
            auto* arguments = new engine::Arguments;
            // Identity only: the node compares it with the proxy it holds and drops its own reference.
            arguments->addPointer(dead.get());
            EngineObject::sendMessageToNode(node, HOST_DIED_MESSAGE, arguments);
        }
    }
    mDevices.clear();
    mProxy = nullptr;
    onProxyShutDown();
}

bool MultiDevicePluginHostProxyProvider::checkForHungPlugins(std::int64_t nowMs)
{
    if (!mProxy) {
        return false;
    }
    const std::int32_t processId = mProxy->getProcessId();
    const bool inEngine = mProxy->isInEngineProcess();
    // Counts the whole served set, including devices removed from the document, which the loop
    // skips.
    const auto count = static_cast<std::int32_t>(mDevices.size());
    bool anyHung = false;
    for (PluginDeviceContents* device : snapshot(mDevices)) {
        if (device->isRemovedFromDocument()) {
            continue;
        }
        // Relaxed order is enough: the stamp is judged by its own value and no other data is read
        // on the strength of it.
        const std::int64_t started = device->getProcessingStartTimeMs().load(std::memory_order_relaxed);
        // A stamp of 0 means that no block is being processed. The comparison is strict: with a
        // start at 5000 the device is not yet hung at 6000, but it is at 6001.
        if (started != 0 && started + HANG_THRESHOLD_MS < nowMs) {
            anyHung = true;
            // The hung flag limits the report to one per episode, while anyHung stays true on
            // every check for as long as the plug-in is stuck.
            if (!device->isHung()) {
                device->setHung(true);
                device->pluginHungWhileProcessingAudio(processId, inEngine, count);
            }
        } else if (device->isHung()) {
            device->setHung(false);
            device->pluginNoLongerHungWhileProcessingAudio();
        }
    }
    return anyHung;
}

void MultiDevicePluginHostProxyProvider::reportPluginsNoLongerHung()
{
    // The stamps are not consulted, so a device that is still stuck is reported as hung again by
    // the next checkForHungPlugins.
    for (PluginDeviceContents* device : snapshot(mDevices)) {
        if (device->isHung() && !device->isRemovedFromDocument()) {
            device->setHung(false);
            device->pluginNoLongerHungWhileProcessingAudio();
        }
    }
}

LocalPluginHostProxyProvider::LocalPluginHostProxyProvider()
{
    pluginhost::Vst2PluginApi::get();
    pluginhost::Vst3PluginApi::get();
}

base::core::SmartPtr<pluginhost::PluginHostProxy> LocalPluginHostProxyProvider::createProxy()
{
    pluginhost::PluginHost* host = pluginhost::PluginHost::get();
    if (host == nullptr) {
        throw base::core::IOException("No plug-in host runs in the engine process");
    }
    return new pluginhost::LocalPluginHostProxy(*host);
}

RemotePluginHostProxyProviderManager::RemotePluginHostProxyProviderManager(
    RemotePluginHostProxyProvider& provider) noexcept
    : mProvider(&provider)
{
}

void RemotePluginHostProxyProviderManager::proxyDied(pluginhost::RemotePluginHostProxy& proxy,
                                                     const base::core::String&, bool onDocumentThread)
{
    // Loaded once, so that the null check and the uses below work on the same value even if
    // forgetProvider runs in between.
    RemotePluginHostProxyProvider* const provider = mProvider.load();
    if (provider == nullptr) {
        return;
    }
    if (onDocumentThread) {
        provider->handleProxyDied(&proxy);
        return;
    }
    // The action holds a counted reference to the provider, which keeps it alive until the action
    // has run or been deleted.
    PluginManager::getInstance().postToProject(new ProxyDiedAction(provider, &proxy));
}

void RemotePluginHostProxyProviderManager::forgetProvider() noexcept
{
    mProvider.store(nullptr);
}

base::core::String RemotePluginHostProxyProvider::keyOf(bool is64Bit, bool dpiAware,
                                                        const base::core::String& sandboxGroup)
{
    // The suffix order is part of the key, because getKey rebuilds it to find the map entry again.
    // For the group "fx", a 32-bit DPI-aware host gives "fx-32-dpi-aware" and a 64-bit host
    // without DPI awareness plain "fx".
    base::core::String key = sandboxGroup;
    if (!is64Bit) {
        key = key + "-32";
    }
    if (dpiAware) {
        key = key + "-dpi-aware";
    }
    return key;
}

RemotePluginHostProxyProvider::RemotePluginHostProxyProvider(PluginManager& manager, std::int32_t hostType,
                                                             bool dpiAware, const base::core::String& sandboxGroup,
                                                             bool keyboardNoteInputEnabled)
    : mManager(manager),
      mHostType(hostType),
      mDpiAware(dpiAware),
      mSandboxGroup(sandboxGroup),
      mDiedListener(new RemotePluginHostProxyProviderManager(*this))
{
    // Only stored, as there is no proxy yet; the first acquireProxy sends it.
    storeComputerKeyboardNoteInputEnabled(keyboardNoteInputEnabled);
}

RemotePluginHostProxyProvider::~RemotePluginHostProxyProvider()
{
    // The listener is counted and was handed to the proxies, so it may outlast this provider; with
    // its pointer emptied, a later report returns early.
    mDiedListener->forgetProvider();
}

base::core::String RemotePluginHostProxyProvider::getKey() const
{
    return keyOf(mHostType == HOST_64_BIT, mDpiAware, mSandboxGroup);
}

base::core::SmartPtr<pluginhost::PluginHostProxy> RemotePluginHostProxyProvider::createProxy()
{
    pluginhost::RemotePluginHostSettings settings;
    switch (mHostType) {
    case HOST_64_BIT:
        settings.executable = mManager.getPluginHost64Path();
        break;
    case HOST_32_BIT:
        settings.executable = mManager.getPluginHost32Path();
        break;
    default:
        BASE_ASSERT(false, "Unknow plugin host type");
    }
    PluginHostAudioSettings audio;
    // The settings are copied at this moment. A host that is already running keeps the values it
    // was started with, and later changes reach only hosts started afterwards.
    if (!mManager.getAudioSettings(audio)) {
        throw base::core::IOException("No audio engine runs to start a plug-in host for");
    }
    settings.sandboxGroup = mSandboxGroup;
    // The cast drops any fraction: 44100.0 becomes 44100.
    settings.sampleRate = static_cast<std::int32_t>(audio.sampleRate);
    settings.internalBlockSize = audio.internalBlockSize;
    settings.dpiAware = mDpiAware;
    settings.audioDeviceKind = audio.deviceKind;
    settings.audioDeviceTexts[0] = audio.deviceIdentifier;
    settings.audioDeviceTexts[1] = audio.deviceName;
    settings.trace = ProcessSettings::shouldTraceInPluginHost.load(std::memory_order_relaxed);
    settings.debug = ProcessSettings::shouldDebugPluginHost.load(std::memory_order_relaxed);
    return new pluginhost::RemotePluginHostProxy(mDiedListener, settings, pluginhost::getPluginAudioAreaBlockCount());
}

void RemotePluginHostProxyProvider::onProxyShutDown()
{
    mManager.forgetRemoteProvider(*this);
}

ProxyDiedAction::ProxyDiedAction(base::core::SmartPtr<PluginHostProxyProvider> provider,
                                 pluginhost::PluginHostProxy* proxy)
    : mProvider(std::move(provider)), mProxy(proxy)
{
}

ProxyDiedAction::~ProxyDiedAction() = default;

void ProxyDiedAction::execute(orrery::core::ObjectManager&)
{
    // Time has passed since the death was seen, so handleProxyDied compares the address with the
    // current proxy again and ignores the report if they differ.
    mProvider->handleProxyDied(mProxy);
}

} // namespace kst::core
