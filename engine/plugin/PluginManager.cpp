/*
 * Chooses the host provider for each plug-in load and passes application-wide settings and checks
 * on to the providers. The in-process provider exists from construction, whereas remote ones are
 * made by getProviderFor and leave through forgetRemoteProvider when their host goes. Calls to all
 * of them run through forEachProvider, which tolerates such departures during the walk. Two
 * separate locks guard what other threads may touch: one the host paths and audio settings, the
 * other the project's object manager.
 */
#include "engine/plugin/PluginManager.h"

#include "engine/plugin/PluginHostProxyProvider.h"

#include "pluginhost/PluginHost.h"

#include "orrery/core/ObjectManager.h"
#include "orrery/core/ObjectManagerAction.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <memory>
#include <vector>

namespace kst::core {

namespace {

/// A host that cannot be told a setting is dead or dying; its death reaches its devices on its own way.
template <typename Send>
void sendIgnoringDeadHost(Send&& send)
{
    // Catching per provider lets the walk go on to the remaining hosts after one has failed. Only
    // an IOException is swallowed; other exceptions pass through.
    try {
        send();
    } catch (const base::core::IOException& exception) {
        base::core::System::getErrorStream()->println(base::core::String("Could not tell a plug-in host: ") +
                                                      exception.getMessage());
    }
}

} // namespace

PluginManager& PluginManager::getInstance()
{
    static PluginManager* const instance = new PluginManager();   // never destroyed: threads may read at exit
    return *instance;
}

PluginManager::PluginManager() : mLocalProvider(new LocalPluginHostProxyProvider())
{
    mRemoteProviders.max_load_factor(1.0F);
}

PluginManager::~PluginManager() = default;

void PluginManager::setPluginHostPaths(const base::core::String& path32, const base::core::String& path64)
{
    const std::lock_guard lock(mPathsLock);
    mPluginHost32Path = path32;
    mPluginHost64Path = path64;
}

base::core::String PluginManager::getPluginHost32Path() const
{
    const std::lock_guard lock(mPathsLock);
    return mPluginHost32Path;
}

base::core::String PluginManager::getPluginHost64Path() const
{
    const std::lock_guard lock(mPathsLock);
    return mPluginHost64Path;
}

void PluginManager::setAudioSettings(const PluginHostAudioSettings& settings)
{
    const std::lock_guard lock(mPathsLock);
    mAudioSettings = settings;
    mHasAudioSettings = true;
}

void PluginManager::clearAudioSettings()
{
    const std::lock_guard lock(mPathsLock);
    // The old values stay in mAudioSettings, but getAudioSettings hands them out only while the
    // flag is set.
    mHasAudioSettings = false;
}

bool PluginManager::getAudioSettings(PluginHostAudioSettings& settings) const
{
    const std::lock_guard lock(mPathsLock);
    // The caller's struct is left untouched when there are no settings, so the return value must
    // be checked before it is used.
    if (mHasAudioSettings) {
        settings = mAudioSettings;
    }
    return mHasAudioSettings;
}

base::core::SmartPtr<PluginHostProxyProvider> PluginManager::getProviderFor(bool is64Bit, bool dpiAware,
                                                                            const base::core::String& sandboxGroup,
                                                                            bool canHostInEngineProcess)
{
    const pluginhost::PluginHost* host = pluginhost::PluginHost::get();
    // Without an in-process host the engine counts as not DPI-aware.
    const bool engineDpiAware = host != nullptr && host->isDpiAware();
    if (is64Bit && canHostInEngineProcess && dpiAware == engineDpiAware) {
        return mLocalProvider;
    }
    // Devices with equal bitness, DPI mode and sandbox group get the same key and so share one
    // host process.
    const std::string key = RemotePluginHostProxyProvider::keyOf(is64Bit, dpiAware, sandboxGroup).toUtf8();
    auto found = mRemoteProviders.find(key);
    if (found == mRemoteProviders.end()) {
        const std::int32_t hostType =
            is64Bit ? RemotePluginHostProxyProvider::HOST_64_BIT : RemotePluginHostProxyProvider::HOST_32_BIT;
        // The new provider starts with the current keyboard flag, since
        // setIsComputerKeyboardNoteInputEnabled only reaches providers that exist when it changes.
        found = mRemoteProviders
                    .emplace(key, new RemotePluginHostProxyProvider(*this, hostType, dpiAware, sandboxGroup,
                                                                    mIsComputerKeyboardNoteInputEnabled))
                    .first;
    }
    return found->second;
}

RemotePluginHostProxyProvider* PluginManager::findRemoteProvider(const base::core::String& key) const
{
    const auto found = mRemoteProviders.find(key.toUtf8());
    return found == mRemoteProviders.end() ? nullptr : found->second.get();
}

void PluginManager::forgetRemoteProvider(RemotePluginHostProxyProvider& provider)
{
    const auto found = mRemoteProviders.find(provider.getKey().toUtf8());
    // The pointer is compared as well as the key, so that a provider which has already been
    // replaced cannot remove its successor's entry.
    if (found != mRemoteProviders.end() && found->second.get() == &provider) {
        mRemoteProviders.erase(found);
    }
}

template <typename Visit>
void PluginManager::forEachProvider(Visit&& visit)
{
    visit(*mLocalProvider);
    // Counted copies serve two ends: a visit that erases its provider from the map does not
    // disturb the iteration, and the provider stays alive until its visit is over.
    std::vector<base::core::SmartPtr<RemotePluginHostProxyProvider>> remote;
    remote.reserve(mRemoteProviders.size());
    for (const auto& [key, provider] : mRemoteProviders) {
        remote.push_back(provider);
    }
    for (const auto& provider : remote) {
        visit(*provider);
    }
}

void PluginManager::setIsComputerKeyboardNoteInputEnabled(bool enabled)
{
    if (enabled == mIsComputerKeyboardNoteInputEnabled) {
        return;
    }
    // Stored before the walk, so a provider made from now on starts with the new value.
    mIsComputerKeyboardNoteInputEnabled = enabled;
    forEachProvider([enabled](PluginHostProxyProvider& provider) {
        sendIgnoringDeadHost([&] { provider.setIsComputerKeyboardNoteInputEnabled(enabled); });
    });
}

void PluginManager::activateAppGui()
{
    forEachProvider(
        [](PluginHostProxyProvider& provider) { sendIgnoringDeadHost([&] { provider.activateAppGui(); }); });
}

void PluginManager::deactivateAppGui()
{
    forEachProvider(
        [](PluginHostProxyProvider& provider) { sendIgnoringDeadHost([&] { provider.deactivateAppGui(); }); });
}

void PluginManager::shutdownAllProxies()
{
    // Each remote provider that has a proxy also leaves the map here, so the next load for its key
    // makes a new provider. The in-process provider remains and can make another proxy.
    forEachProvider([](PluginHostProxyProvider& provider) { provider.shutdownProxy(); });
}

bool PluginManager::checkForHungPlugins(std::int64_t nowMs)
{
    bool anyHung = false;
    forEachProvider([&](PluginHostProxyProvider& provider) { anyHung |= provider.checkForHungPlugins(nowMs); });
    return anyHung;
}

void PluginManager::reportPluginsNoLongerHung()
{
    forEachProvider([](PluginHostProxyProvider& provider) { provider.reportPluginsNoLongerHung(); });
}

void PluginManager::setProjectObjectManager(orrery::core::ObjectManager* manager)
{
    const std::lock_guard lock(mProjectLock);
    mProjectObjectManager = manager;
}

void PluginManager::clearProjectObjectManager(orrery::core::ObjectManager* manager)
{
    const std::lock_guard lock(mProjectLock);
    // If another project has registered its manager in the meantime, the one that is closing must
    // not clear it.
    if (mProjectObjectManager == manager) {
        mProjectObjectManager = nullptr;
    }
}

bool PluginManager::postToProject(orrery::core::ObjectManagerAction* action)
{
    // Takes ownership at once, so that every early return deletes the action. It is declared
    // before the lock and therefore destroyed after the unlock, which keeps the action's
    // destructor, and any provider reference it drops, outside mProjectLock.
    std::unique_ptr<orrery::core::ObjectManagerAction> unposted(action);
    const std::lock_guard lock(mProjectLock);
    if (mProjectObjectManager == nullptr || mProjectObjectManager->isTerminated()) {
        return false;
    }
    // Still under the lock, so clearProjectObjectManager cannot complete between the check and the
    // queueing. From here on the action belongs to the object manager.
    mProjectObjectManager->queueAction(unposted.release());
    return true;
}

} // namespace kst::core
