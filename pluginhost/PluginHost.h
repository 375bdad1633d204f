// pluginhost/PluginHost.h — the plug-in host state of a hosting process, one per process: loaded plug-ins, the
// instance registry, the engine's audio settings, the main thread, the tracing flag and the main-thread tasks.
// In the engine it is made by the entry point on the main thread; a plug-in host process makes its own.
#pragma once

#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/String.h"
#include "base/core/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace pluginhost {

class ContextMenuInfo;
class Plugin;
class PluginHostProxyHandler;
class PluginHost;
class PluginInstance;

/// The registered objects of a host by id, for lock-free lookup from any thread.
template <typename T>
class PluginObjectRegistry {
public:
    /// Slot i holds the object with id i, or null.
    class ObjectArray : public base::core::Object {
    public:
        explicit ObjectArray(std::int32_t capacity) : mCapacity(capacity), mSlots(new std::atomic<T*>[capacity]())
        {
        }
        ~ObjectArray() override { delete[] mSlots; }
        std::int32_t getCapacity() const noexcept { return mCapacity; }
        std::atomic<T*>* getSlots() const noexcept { return mSlots; }

    private:
        const std::int32_t mCapacity;
        std::atomic<T*>* const mSlots;
    };

    PluginObjectRegistry(PluginHost* host, std::int32_t capacity) : mHost(host), mArray(new ObjectArray(capacity)) {}

private:
    PluginHost* mHost;
    std::vector<base::core::SmartPtr<T>> mObjects;
    base::core::SmartPtr<ObjectArray> mArray;
};

class PluginHost : public base::core::Object {
public:
    static constexpr std::int32_t REGISTRY_CAPACITY = 4;
    /// The audio device kind until the engine starts.
    static constexpr std::int32_t NO_AUDIO_DEVICE = 9;

    /// Made on the thread that becomes its main thread; the process's host from then until it is destroyed.
    explicit PluginHost(bool dpiAware);
    ~PluginHost() override;

    /// The process's host, or null.
    static PluginHost* get() noexcept;

    /// The engine's maximum block size in frames, 0 until the engine starts: the frame capacity of every local
    /// audio context.
    std::int32_t getBlockSize() const noexcept { return mBlockSize.load(std::memory_order_relaxed); }
    std::int32_t getSampleRate() const noexcept { return mSampleRate.load(std::memory_order_relaxed); }
    bool isTracing() const noexcept { return mTracing.load(std::memory_order_relaxed); }
    void setTracing(bool tracing) noexcept { mTracing.store(tracing, std::memory_order_relaxed); }
    bool isDpiAware() const noexcept { return mDpiAware; }
    /// The engine's audio settings, handed over on the main thread when the engine starts.
    void setAudioSettings(std::int32_t sampleRate, std::int32_t blockSize, std::int32_t audioDeviceKind,
                          const base::core::String& firstDeviceText, const base::core::String& secondDeviceText);
    std::int32_t getAudioDeviceKind() const noexcept { return mAudioDeviceKind; }
    const base::core::String& getAudioDeviceText(int index) const noexcept { return mAudioDeviceTexts[index]; }

    bool prepareForDeletion() override;

private:
    base::core::SmartPtr<base::core::Thread> mWorkerThread;
    PluginHostProxyHandler* mProxyHandler = nullptr;
    std::vector<base::core::SmartPtr<Plugin>> mLoadedPlugins;
    PluginObjectRegistry<PluginInstance> mInstanceRegistry;
    // The engine's settings, handed over on the main thread and read by contexts made on other threads.
    std::atomic<std::int32_t> mSampleRate{0};
    std::atomic<std::int32_t> mBlockSize{0};
    std::int32_t mAudioDeviceKind = NO_AUDIO_DEVICE;
    base::core::String mAudioDeviceTexts[2];
    base::core::ThreadId mMainThread;
    bool mDpiAware;
    // Written by the thread that applies the engine configuration, read by any thread.
    std::atomic<bool> mTracing{false};
    std::int32_t mActionDepth = 0;
    std::vector<std::function<void()>> mMainThreadTasks;
    base::core::Semaphore mContextMenuSemaphore;
    base::core::SmartPtr<ContextMenuInfo> mDeliveredContextMenu;
    bool mComputerKeyboardNoteInput = false;
    void (*mOnSleep)() = nullptr;
    void (*mOnWake)() = nullptr;
    std::vector<Plugin*> mDeferredUnloads;
};

} // namespace pluginhost
