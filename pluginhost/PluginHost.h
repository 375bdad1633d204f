// pluginhost/PluginHost.h — the plug-in host state of a hosting process, one per process: loaded plug-ins, the
// instance registry, the engine's audio settings, the main thread, the tracing flag and the main-thread tasks.
// In the engine it is made by the entry point on the main thread; a plug-in host process makes its own.
//
// Threads: everything but the registry lookup, the settings, the flags and postToMainThread belongs to the main
// thread (the thread that made the host and runs its run loop).
#pragma once

#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/String.h"
#include "base/core/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {
class RunLoop;
}

namespace pluginhost {

class CocoaPluginHostApplication;
class ContextMenuInfo;
class Plugin;
class PluginHost;
class PluginHostAction;
class PluginHostProxyHandler;
class PluginInstance;

/// The registered objects of a host by id. Lookup takes no lock and may run on any thread; add and remove run on
/// the main thread. The slot array is replaced, never resized in place, and a replaced one lives as long as the
/// registry, so a reader that loaded it just before it was replaced still reads valid slots.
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
        std::atomic<T*>& slot(std::int32_t index) const noexcept { return mSlots[index]; }

    private:
        const std::int32_t mCapacity;
        std::atomic<T*>* const mSlots;
    };

    PluginObjectRegistry(PluginHost* host, std::int32_t capacity);

    /// Registers the object under its id (0 or more), growing the slots to max(2 × capacity, id + 5) when the id
    /// does not fit. Main thread.
    void add(std::int32_t id, T* object);
    /// Clears the id's slot and drops the registry's reference. Main thread.
    void remove(std::int32_t id);
    /// The object with the id, or null (also for a negative id or one past the slots). Any thread.
    T* find(std::int32_t id) const noexcept;
    std::int32_t getCapacity() const noexcept { return mArray.load(std::memory_order_acquire)->getCapacity(); }
    const std::vector<base::core::SmartPtr<T>>& getObjects() const noexcept { return mObjects; }

private:
    PluginHost* mHost;
    std::vector<base::core::SmartPtr<T>> mObjects;
    /// The current array (released with a store that pairs with the readers' acquire), and every one it replaced.
    std::atomic<ObjectArray*> mArray;
    std::vector<base::core::SmartPtr<ObjectArray>> mArrays;
};

class PluginHost : public base::core::Object {
public:
    static constexpr std::int32_t REGISTRY_CAPACITY = 4;
    /// The audio device kind until the engine starts.
    static constexpr std::int32_t NO_AUDIO_DEVICE = 9;
    using Clock = std::int64_t (*)();

    /// Made on the thread that becomes its main thread, whose run loop then runs the host's actions; the
    /// process's host from then until it is destroyed.
    explicit PluginHost(bool dpiAware);
    ~PluginHost() override;

    /// The process's host, or null.
    static PluginHost* get() noexcept;

    bool isMainThread() const noexcept { return base::core::ThreadId::current() == mMainThread; }
    /// Ends the main thread's loop once the task in hand is done. Any thread.
    void stopMainLoop();
    /// Whether the main loop or the application was told to stop: work posted now may never run. Any thread.
    bool isMainLoopStopping() const noexcept { return mMainLoopStopping.load(std::memory_order_acquire); }
    /// Stops the host's application: its idle timer and key-window observer go, then it terminates on the main
    /// thread; called from another thread this returns once that has happened (or the application stopped by
    /// itself). Without an application it ends the main loop. Any thread.
    void stopCocoaApplication();
    /// The application that runs the main thread, set while it exists. Main thread.
    void setCocoaApplication(CocoaPluginHostApplication* application) noexcept { mCocoaApplication = application; }
    /// Runs the task on the main thread's loop after what was posted before it. Any thread.
    void postToMainThread(std::function<void()> task);
    /// Runs an action on the main thread: the pending main-thread tasks first when another action is running
    /// further up the stack (a plug-in's nested event loop), then the action, then the tasks again.
    void performHostAction(PluginHostAction& action);
    /// Defers a task to the end of the running action. Main thread.
    void postMainThreadTask(std::function<void()> task);
    /// Runs every task in order, tasks added meanwhile too, then empties the list. Main thread.
    void runMainThreadTasks();

    PluginObjectRegistry<PluginInstance>& getInstanceRegistry() noexcept { return mInstanceRegistry; }
    PluginInstance* findInstance(std::int32_t instanceId) const noexcept { return mInstanceRegistry.find(instanceId); }
    std::vector<base::core::SmartPtr<Plugin>>& getLoadedPlugins() noexcept { return mLoadedPlugins; }
    /// Plug-ins whose last reference went on the main thread, their libraries still loaded.
    std::vector<Plugin*>& getDeferredUnloads() noexcept { return mDeferredUnloads; }
    /// Releases every loaded plug-in without a live instance, then unloads every deferred one. Main thread.
    void unloadAllPlugins();

    /// The engine's maximum block size in frames, 0 until the engine starts: the frame capacity of every local
    /// audio context.
    std::int32_t getBlockSize() const noexcept { return mBlockSize.load(std::memory_order_relaxed); }
    std::int32_t getSampleRate() const noexcept { return mSampleRate.load(std::memory_order_relaxed); }
    /// The engine's audio settings, handed over on the main thread when the engine starts.
    void setAudioSettings(std::int32_t sampleRate, std::int32_t blockSize, std::int32_t audioDeviceKind,
                          const base::core::String& firstDeviceText, const base::core::String& secondDeviceText);
    std::int32_t getAudioDeviceKind() const noexcept { return mAudioDeviceKind; }
    const base::core::String& getAudioDeviceText(int index) const noexcept { return mAudioDeviceTexts[index]; }
    bool isDpiAware() const noexcept { return mDpiAware; }

    bool isTracing() const noexcept { return mTracing.load(std::memory_order_relaxed); }
    void setTracing(bool tracing) noexcept { mTracing.store(tracing, std::memory_order_relaxed); }
    /// "PluginHost: " and the text as one line on the output stream, when tracing.
    void trace(const base::core::String& text) const;
    /// "PluginHost: " and the text as one line on the output stream.
    static void log(const base::core::String& text);

    PluginHostProxyHandler* getProxyHandler() const noexcept { return mProxyHandler; }
    void setProxyHandler(PluginHostProxyHandler* handler) noexcept { mProxyHandler = handler; }

    /// Stores a menu the front end delivered for the main thread, which waits for it, and wakes that thread.
    void deliverContextMenu(base::core::SmartPtr<ContextMenuInfo> menu);
    /// The same for the instance's menu; ignored while the main thread waits for another instance's.
    void deliverContextMenu(std::int32_t instanceId, base::core::SmartPtr<ContextMenuInfo> menu);
    /// Before the front end is asked for an instance's menu: empties the slot and drains the semaphore, so that an
    /// answer that came too late for an earlier menu fills no later one. Main thread.
    void expectContextMenu(std::int32_t instanceId);
    /// Waits up to the bound for the expected menu: true with the menu (empty for none) when it came, false when
    /// the time ran out; either way no menu is expected afterwards. Main thread.
    bool waitForContextMenu(double seconds, base::core::SmartPtr<ContextMenuInfo>& menu);
    base::core::SmartPtr<ContextMenuInfo> takeDeliveredContextMenu();
    base::core::Semaphore& getContextMenuSemaphore() noexcept { return mContextMenuSemaphore; }

    /// Brings the host's application to the front, ignoring other applications, and sends it back; nothing
    /// while the host has no application object of its own. Main thread.
    virtual void activateApplication() {}
    virtual void deactivateApplication() {}

    bool isComputerKeyboardNoteInputEnabled() const noexcept { return mComputerKeyboardNoteInput; }
    void setComputerKeyboardNoteInputEnabled(bool enabled) noexcept { mComputerKeyboardNoteInput = enabled; }

    /// What the system's sleep and wake notifications call.
    void setSleepAndWakeCallbacks(void (*onSleep)(), void (*onWake)()) noexcept;
    void systemWillSleep() const;
    void systemDidWake() const;

    /// Milliseconds since 1970, from the system clock unless a test set its own.
    std::int64_t currentTimeMillis() const { return mClock(); }
    void setClock(Clock clock) noexcept { mClock = clock; }

    /// A thread the host owns and joins before it goes.
    void setWorkerThread(base::core::SmartPtr<base::core::Thread> thread);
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
    platform::RunLoop& mMainLoop;
    bool mDpiAware;
    // Written by the thread that applies the engine configuration and by debug actions, read by any thread.
    std::atomic<bool> mTracing{false};
    std::int32_t mActionDepth = 0;
    std::vector<std::function<void()>> mMainThreadTasks;
    base::core::Semaphore mContextMenuSemaphore;
    std::mutex mContextMenuLock;
    base::core::SmartPtr<ContextMenuInfo> mDeliveredContextMenu;
    /// The instance whose menu the main thread waits for, -1 for none; under mContextMenuLock.
    std::int32_t mExpectedContextMenuInstance = -1;
    std::atomic<bool> mMainLoopStopping{false};
    bool mComputerKeyboardNoteInput = false;
    void (*mOnSleep)() = nullptr;
    void (*mOnWake)() = nullptr;
    std::vector<Plugin*> mDeferredUnloads;
    Clock mClock;
    std::atomic<CocoaPluginHostApplication*> mCocoaApplication{nullptr};
};

/// Runs the function on the host's main thread as a host action; returns at once. Nothing happens when the
/// process has no host.
void runOnPluginHostMainThread(std::function<void()> function);

} // namespace pluginhost
