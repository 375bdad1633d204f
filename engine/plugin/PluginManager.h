// engine/plugin/PluginManager.h — the process's plug-in manager: the executables its plug-in host processes are
// started from, the host-proxy providers (the in-process host's, and one per host process key), which of them
// serves a device, and the settings and checks fanned out to all of them (the computer-keyboard flag, the
// application's activation, the hang watchdog, the shutdown of every host). Every walk visits the in-process
// provider first, then the host processes.
//
// Threads: the providers and the flag are the document thread's ("Object Manager"); the executables and the audio
// settings may be read from any thread; the project's object manager, which host deaths seen on other threads are
// posted to, is guarded by a lock of its own. Realtime-safe: no.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orrery::core {
class ObjectManager;
class ObjectManagerAction;
} // namespace orrery::core

namespace kst::core {

class LocalPluginHostProxyProvider;
class PluginHostProxyProvider;
class RemotePluginHostProxyProvider;

/// What a host process is started with of the engine's audio device.
struct PluginHostAudioSettings {
    double sampleRate = 0.0;
    /// The engine's internal block size for the device's buffer size.
    std::int32_t internalBlockSize = 0;
    /// The device's host-API type number (1 dummy, 2 CoreAudio, 8 JACK).
    std::int32_t deviceKind = 0;
    base::core::String deviceIdentifier;
    base::core::String deviceName;
};

class PluginManager {
public:
    /// Made on first use; lives until the process ends.
    static PluginManager& getInstance();

    /// The host executables, 32-bit first, 64-bit second, as the project's login or the render job gives them.
    void setPluginHostPaths(const base::core::String& path32, const base::core::String& path64);
    base::core::String getPluginHost32Path() const;
    base::core::String getPluginHost64Path() const;
    /// The project's engine gives its device's settings when it starts and takes them back when it goes; a host
    /// process started without them fails to start.
    void setAudioSettings(const PluginHostAudioSettings& settings);
    void clearAudioSettings();
    /// Whether an engine gave its settings; settings holds them then.
    bool getAudioSettings(PluginHostAudioSettings& settings) const;

    /// The provider of a device's load: the in-process host for a 64-bit plug-in that may run in the engine
    /// and wants the engine's DPI mode; otherwise the host process of its key, made when there is none (it starts
    /// its process on its first acquire).
    base::core::SmartPtr<PluginHostProxyProvider> getProviderFor(bool is64Bit, bool dpiAware,
                                                                 const base::core::String& sandboxGroup,
                                                                 bool canHostInEngineProcess);
    LocalPluginHostProxyProvider& getLocalProvider() noexcept { return *mLocalProvider; }
    /// The host process filed under key; null without one.
    RemotePluginHostProxyProvider* findRemoteProvider(const base::core::String& key) const;
    std::size_t getRemoteProviderCount() const noexcept { return mRemoteProviders.size(); }
    /// A provider whose host went leaves the map; the next device of its key makes a new one.
    void forgetRemoteProvider(RemotePluginHostProxyProvider& provider);

    /// Stored and passed to every provider when it differs.
    void setIsComputerKeyboardNoteInputEnabled(bool enabled);
    bool isComputerKeyboardNoteInputEnabled() const noexcept { return mIsComputerKeyboardNoteInputEnabled; }
    void activateAppGui();
    void deactivateAppGui();
    /// Every host is shut down; the devices keep what they hold.
    void shutdownAllProxies();
    /// Asks every provider, whatever the earlier answers; whether any device is hung.
    bool checkForHungPlugins(std::int64_t nowMs);
    void reportPluginsNoLongerHung();

    /// The object manager of the project document that host deaths seen off the document thread are handled
    /// in; null while no project runs. Any thread.
    void setProjectObjectManager(orrery::core::ObjectManager* manager);
    /// Clears it only while it is manager.
    void clearProjectObjectManager(orrery::core::ObjectManager* manager);
    /// Queues the action for the project's document thread; without a project (or one shutting down) the action
    /// is deleted and false returned. Any thread.
    bool postToProject(orrery::core::ObjectManagerAction* action);

private:
    PluginManager();
    ~PluginManager();

    /// The in-process provider, then each host process: a provider may leave the map meanwhile.
    template <typename Visit>
    void forEachProvider(Visit&& visit);

    mutable std::mutex mPathsLock;
    base::core::String mPluginHost32Path;
    base::core::String mPluginHost64Path;
    bool mHasAudioSettings = false;
    PluginHostAudioSettings mAudioSettings;
    const base::core::SmartPtr<LocalPluginHostProxyProvider> mLocalProvider;
    /// By the UTF-8 bytes of the key.
    std::unordered_map<std::string, base::core::SmartPtr<RemotePluginHostProxyProvider>> mRemoteProviders;
    bool mIsComputerKeyboardNoteInputEnabled = false;
    std::mutex mProjectLock;
    orrery::core::ObjectManager* mProjectObjectManager = nullptr;
};

} // namespace kst::core
