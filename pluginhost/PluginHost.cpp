/*
 * Holds the process-wide plug-in host state and brings work onto its main thread. Work from other
 * threads enters through the run loop, and performHostAction runs an action followed by the tasks
 * it deferred. Instance lookups read an atomically published slot array without a lock, while
 * changes to it belong to the main thread. Context menu answers pass through one slot under a
 * mutex, with a semaphore to wake the waiter: expectContextMenu comes before the request,
 * waitForContextMenu after it. Unloading takes two passes, so that every deferred plug-in is
 * unloaded before the first library is released.
 */
#include "pluginhost/PluginHost.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/LambdaPluginHostAction.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginInstance.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>

namespace pluginhost {

namespace {

// A plain pointer that keeps nothing alive: code that needs the host beyond the call takes a
// SmartPtr, as runOnPluginHostMainThread does.
std::atomic<PluginHost*> processHost{nullptr};

// Wall-clock time, which jumps when the system clock is set, so differences between two readings
// are no reliable durations.
std::int64_t systemTimeMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

template <typename T>
PluginObjectRegistry<T>::PluginObjectRegistry(PluginHost* host, std::int32_t capacity)
    : mHost(host), mArray(new ObjectArray(capacity))
{
    // mArrays owns the array; mArray is only a plain pointer to the newest one.
    mArrays.push_back(mArray.load(std::memory_order_relaxed));
}

template <typename T>
void PluginObjectRegistry<T>::add(std::int32_t id, T* object)
{
    assert(id >= 0 && "registry ids are not negative");
    // The reference is taken before the slot is filled, so a lookup cannot return an object the
    // registry does not hold yet.
    mObjects.push_back(object);
    ObjectArray* array = mArray.load(std::memory_order_relaxed);
    if (id >= array->getCapacity()) {
        // With 4 slots, id 4 gives max(8, 9) = 9 slots; with 9 slots, id 9 gives max(18, 14) = 18.
        // The sum is done in 64 bits, so doubling a large capacity cannot overflow before the
        // clamp below.
        const std::int64_t capacity = std::max<std::int64_t>(std::int64_t{2} * array->getCapacity(), std::int64_t{id} + 5);
        auto* grown = new ObjectArray(static_cast<std::int32_t>(std::min<std::int64_t>(capacity, INT32_MAX)));
        mArrays.push_back(grown);
        // Relaxed copies are enough: no reader knows the new array until the release store below
        // publishes it with its contents.
        for (std::int32_t index = 0; index < array->getCapacity(); ++index) {
            grown->slot(index).store(array->slot(index).load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        mArray.store(grown, std::memory_order_release); // pairs with the acquire in find()
        array = grown;
    }
    array->slot(id).store(object, std::memory_order_release); // pairs with the acquire in find()
}

template <typename T>
void PluginObjectRegistry<T>::remove(std::int32_t id)
{
    T* object = find(id);
    if (object == nullptr) {
        return;
    }
    // The slot is emptied before the reference is dropped, since erasing may destroy the object
    // and a new lookup must not return it by then.
    mArray.load(std::memory_order_relaxed)->slot(id).store(nullptr, std::memory_order_release);
    const auto found = std::find(mObjects.begin(), mObjects.end(), base::core::SmartPtr<T>(object));
    if (found != mObjects.end()) {
        mObjects.erase(found);
    }
}

template <typename T>
T* PluginObjectRegistry<T>::find(std::int32_t id) const noexcept
{
    // Loaded once, so that the bounds check and the slot access concern the same array even if
    // add() replaces it in between.
    const ObjectArray* array = mArray.load(std::memory_order_acquire); // pairs with the release in add()
    if (id < 0 || id >= array->getCapacity()) {
        return nullptr;
    }
    return array->slot(id).load(std::memory_order_acquire); // pairs with the release in add()
}

// The member functions are defined in this source file, so a registry of another type needs its
// own instantiation here to link.
template class PluginObjectRegistry<PluginInstance>;

// The calling thread becomes the main thread. The registry only stores the pointer to the
// unfinished host; the host is published in the body, once the members of this class are
// initialised.
PluginHost::PluginHost(bool dpiAware)
    : mInstanceRegistry(this, REGISTRY_CAPACITY), mMainThread(base::core::ThreadId::current()),
      mMainLoop(platform::RunLoop::current()), mDpiAware(dpiAware), mClock(&systemTimeMillis)
{
    processHost.store(this);
}

PluginHost::~PluginHost()
{
    PluginHost* expected = this;
    // Clears the pointer only if it still names this host, so the registration of a host made
    // later survives.
    processHost.compare_exchange_strong(expected, nullptr);
}

PluginHost* PluginHost::get() noexcept
{
    return processHost.load();
}

void PluginHost::stopMainLoop()
{
    // Set before the loop is told to stop, so that whoever sees the loop end already reads
    // isMainLoopStopping() as true.
    mMainLoopStopping.store(true, std::memory_order_release);
    mMainLoop.stop();
}

void PluginHost::stopCocoaApplication()
{
    mMainLoopStopping.store(true, std::memory_order_release);
    CocoaPluginHostApplication* application = mCocoaApplication.load();
    if (application == nullptr) {
        stopMainLoop();
        return;
    }
    // The main thread must not take the waiting path below: it would block the very loop that has
    // to run the posted task.
    if (isMainThread()) {
        application->stopTimers();
        if (application->application().isRunning()) {
            application->application().terminate();
        }
        return;
    }
    // Shared by the posted task, the not-running callback and the waiting thread. Either callback
    // may run after the wait is over, hence the shared ownership; a second finish() changes
    // nothing.
    struct Handover {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        void finish()
        {
            const std::lock_guard<std::mutex> guard(lock);
            finished = true;
            done.notify_all();
        }
    };
    const auto handover = std::make_shared<Handover>();
    const base::core::SmartPtr<PluginHost> held(this);
    postToMainThread([held, handover] {
        // The application may have gone while the task waited.
        if (CocoaPluginHostApplication* current = held->mCocoaApplication.load()) {
            current->stopTimers();
            current->application().terminate();
        }
        handover->finish();
    });
    // A loop that stops by itself first would leave the task unrun: its end releases the wait as well.
    application->application().whenNotRunning([handover] { handover->finish(); });
    std::unique_lock<std::mutex> guard(handover->lock);
    // The predicate covers a finish() that came before the wait began, as well as spurious
    // wake-ups.
    handover->done.wait(guard, [&] { return handover->finished; });
}

void PluginHost::postToMainThread(std::function<void()> task)
{
    mMainLoop.post(std::move(task));
}

void PluginHost::performHostAction(PluginHostAction& action)
{
    if (mActionDepth > 0) {
        runMainThreadTasks();
    }
    // Restores the depth even when the action throws. The tasks that action deferred then stay in
    // the list for the next pass.
    struct DepthScope {
        std::int32_t& depth;
        explicit DepthScope(std::int32_t& actionDepth) : depth(actionDepth) { ++depth; }
        ~DepthScope() { --depth; }
    };
    {
        const DepthScope scope(mActionDepth);
        action.run();
        runMainThreadTasks();
    }
}

void PluginHost::postMainThreadTask(std::function<void()> task)
{
    assert(isMainThread() && "main-thread tasks are posted on the main thread");
    mMainThreadTasks.push_back(std::move(task));
}

void PluginHost::runMainThreadTasks()
{
    // A task may add tasks, which run in this pass: the loop re-reads the end, and each task is copied out
    // before it runs, since an addition may move the list.
    for (std::size_t index = 0; index < mMainThreadTasks.size(); ++index) {
        const std::function<void()> task = mMainThreadTasks[index];
        task();
    }
    mMainThreadTasks.clear();
}

void PluginHost::unloadAllPlugins()
{
    std::vector<base::core::SmartPtr<Plugin>> released;
    // Plug-ins with live instances move to the front in their old order and stay loaded.
    const auto unused = std::stable_partition(mLoadedPlugins.begin(), mLoadedPlugins.end(),
                                              [](const auto& plugin) { return plugin->getLiveInstanceCount() != 0; });
    released.assign(std::make_move_iterator(unused), std::make_move_iterator(mLoadedPlugins.end()));
    mLoadedPlugins.erase(unused, mLoadedPlugins.end());
    // The references go only after the list has been shortened, and before the deferred list is
    // walked, so that plug-ins deferred by this release are unloaded in the same call.
    released.clear();
    // Nothing called in these two loops may add to mDeferredUnloads, since a growing vector would
    // invalidate the iteration.
    for (Plugin* plugin : mDeferredUnloads) {
        log(base::core::String("Unloading plugin ") + plugin->getPath());
        plugin->unload();
    }
    for (Plugin* plugin : mDeferredUnloads) {
        log(base::core::String("Unloading plugin library ") + plugin->getPath());
        plugin->releaseBundle();
        plugin->destroyDeferred();
    }
    mDeferredUnloads.clear();
}

void PluginHost::setAudioSettings(std::int32_t sampleRate, std::int32_t blockSize, std::int32_t audioDeviceKind,
                                  const base::core::String& firstDeviceText,
                                  const base::core::String& secondDeviceText)
{
    // Each relaxed store stands alone: another thread may briefly see the new sample rate with the
    // old block size. The device kind and texts are not atomic and stay with the main thread.
    mSampleRate.store(sampleRate, std::memory_order_relaxed);
    mBlockSize.store(blockSize, std::memory_order_relaxed);
    mAudioDeviceKind = audioDeviceKind;
    mAudioDeviceTexts[0] = firstDeviceText;
    mAudioDeviceTexts[1] = secondDeviceText;
}

void PluginHost::trace(const base::core::String& text) const
{
    // The caller has built the text by now, so costly messages are better put behind a check of
    // isTracing().
    if (isTracing()) {
        log(text);
    }
}

void PluginHost::log(const base::core::String& text)
{
    base::core::System::getOutputStream()->println(base::core::String("PluginHost: ") + text);
}

void PluginHost::deliverContextMenu(base::core::SmartPtr<ContextMenuInfo> menu)
{
    {
        const std::lock_guard<std::mutex> lock(mContextMenuLock);
        mDeliveredContextMenu = std::move(menu);
    }
    // Signalled after the lock is released, so the woken thread does not run straight into it. A
    // null menu signals too, and waitForContextMenu turns it into an empty one.
    mContextMenuSemaphore.signal();
}

void PluginHost::deliverContextMenu(std::int32_t instanceId, base::core::SmartPtr<ContextMenuInfo> menu)
{
    {
        const std::lock_guard<std::mutex> lock(mContextMenuLock);
        // While instance 7 is expected, a menu for instance 5 is dropped without a signal and the
        // wait goes on. With -1 any instance's menu is stored.
        if (mExpectedContextMenuInstance >= 0 && mExpectedContextMenuInstance != instanceId) {
            log("Ignoring a context menu for instance " + base::core::String::valueOf(instanceId) +
                " while waiting for instance " + base::core::String::valueOf(mExpectedContextMenuInstance));
            return;
        }
        mDeliveredContextMenu = std::move(menu);
    }
    mContextMenuSemaphore.signal();
}

void PluginHost::expectContextMenu(std::int32_t instanceId)
{
    const std::lock_guard<std::mutex> lock(mContextMenuLock);
    mDeliveredContextMenu = nullptr;
    while (mContextMenuSemaphore.wait(0.0)) {
    }
    mExpectedContextMenuInstance = instanceId;
}

bool PluginHost::waitForContextMenu(double seconds, base::core::SmartPtr<ContextMenuInfo>& menu)
{
    // Waits without the lock, which a delivery needs to store its menu.
    const bool answered = mContextMenuSemaphore.wait(seconds);
    const std::lock_guard<std::mutex> lock(mContextMenuLock);
    mExpectedContextMenuInstance = -1;
    menu = std::move(mDeliveredContextMenu);
    mDeliveredContextMenu = nullptr;
    if (menu) {
        // Delivered as the wait ran out: its signal stays behind, for the next expectation to drain.
        return true;
    }
    // A signal without a menu counts as an answer with no items, so the caller has a menu object
    // whenever the result is true.
    if (answered) {
        menu = new ContextMenuInfo(ContextMenuInfo::Items{});
    }
    return answered;
}

base::core::SmartPtr<ContextMenuInfo> PluginHost::takeDeliveredContextMenu()
{
    const std::lock_guard<std::mutex> lock(mContextMenuLock);
    return std::move(mDeliveredContextMenu);
}

void PluginHost::setSleepAndWakeCallbacks(void (*onSleep)(), void (*onWake)()) noexcept
{
    mOnSleep = onSleep;
    mOnWake = onWake;
}

void PluginHost::systemWillSleep() const
{
    if (mOnSleep != nullptr) {
        mOnSleep();
    }
}

void PluginHost::systemDidWake() const
{
    if (mOnWake != nullptr) {
        mOnWake();
    }
}

void PluginHost::setWorkerThread(base::core::SmartPtr<base::core::Thread> thread)
{
    mWorkerThread = std::move(thread);
}

// Blocks until the worker thread ends, so the worker must not wait for the thread that calls this.
// Clearing the member lets a second call pass straight through.
bool PluginHost::prepareForDeletion()
{
    if (mWorkerThread) {
        mWorkerThread->join();
        mWorkerThread = nullptr;
    }
    return true;
}

void runOnPluginHostMainThread(std::function<void()> function)
{
    // The task holds the host, which a task still queued at its end would otherwise outlive.
    const base::core::SmartPtr<PluginHost> host(PluginHost::get());
    if (!host) {
        return;
    }
    // The wrapper goes with the task when the task never runs.
    const auto wrapper = std::make_shared<std::unique_ptr<PluginHostActionWrapper>>(
        std::make_unique<PluginHostActionWrapper>(new LambdaPluginHostAction(std::move(function))));
    host->postToMainThread([host, wrapper] {
        // Keeps a failed action from throwing into the run loop; exceptions of types not derived
        // from base::core::Exception still pass through.
        try {
            CocoaPluginHostDelegate::performHostAction(wrapper->release());
        } catch (const base::core::Exception& exception) {
            base::core::System::getErrorStream()->println(base::core::String("PluginHost: main-thread task failed: ") +
                                                          exception.getMessage());
        }
    });
}

} // namespace pluginhost
