/*
 * Connects the kit's window and application events to the plug-in host. Key events in an editor
 * window are either posted to the front end as distributed notifications or left to the kit,
 * window events become notifications on the owning PluginInstance, and a repeating timer drives
 * idle calls and the delayed unloading of plug-ins. Handlers find the instance by matching the
 * native window against the host's registry. CocoaPluginHostApplication owns the application, its
 * delegate and the timer, and registers itself with the host for as long as it lives.
 */
#include "pluginhost/CocoaPluginHost.h"

#include "pluginhost/LambdaPluginHostAction.h"
#include "pluginhost/MacPluginWindow.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginInstance.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace pluginhost {

namespace {

using platform::NSEvent;
using platform::NSEventType;
using platform::NSWindow;

constexpr platform::NSUInteger STYLE_RESIZABLE = 27;
constexpr platform::NSUInteger STYLE_FIXED = 19;
// A key pressed with any of these modifier bits set is not taken as a note and stays with the
// editor.
constexpr platform::NSUInteger MODIFIERS_THAT_KEEP_KEYS = 0x1E0000;
// Inclusive: key codes 0 to 6 count as notes, 7 does not.
constexpr std::uint16_t HIGHEST_NOTE_KEY = 6;
constexpr std::chrono::milliseconds IDLE_INTERVAL{40};

// Main thread only: what the last key event said of caps lock.
bool capsLockKnown = false;
// Means nothing until capsLockKnown is set, so the first key event in an editor reports the state
// whatever it is.
bool capsLockOn = false;

/// Runs the work as a host action, so that main-thread tasks queued by the plug-in run around it.
template <typename Work>
void inHostScope(PluginHost& host, Work&& work)
{
    // The action is held only until performHostAction returns, and callers capture locals by
    // reference, so the work has to finish inside that call.
    const base::core::SmartPtr<PluginHostAction> action = new LambdaPluginHostAction(std::forward<Work>(work));
    host.performHostAction(*action);
}

/// The instance whose editor's window is the window, or null.
PluginInstance* findInstanceOf(PluginHost& host, const NSWindow& window)
{
    for (const auto& instance : host.getInstanceRegistry().getObjects()) {
        const PluginWindow* pluginWindow = instance->getWindow();
        if (pluginWindow != nullptr && pluginWindow->isNativeWindow(&window)) {
            return instance.get();
        }
    }
    return nullptr;
}

void postToFrontEnd(const char* name, platform::NSDictionary userInfo = {})
{
    platform::NSDistributedNotificationCenter::defaultCenter().postNotification({name, nullptr, std::move(userInfo)});
}

} // namespace

// Key codes whose key down was posted to the front end and whose key up has not yet followed. The
// set is shared by all editor windows, so a key pressed in one and released in another is still
// paired.
std::set<std::uint16_t>& CocoaPluginWindow::forwardedKeys()
{
    static std::set<std::uint16_t> keys;
    return keys;
}

// A key that the kit delivers to the view is handed to its window, which forwards it without the
// tests of shouldDispatchKeyDownToMainAppWindow. A view outside a window drops it.
void PluginView::keyDown(const NSEvent& event)
{
    if (window() != nullptr) {
        window()->keyDown(event);
    }
}

void PluginView::keyUp(const NSEvent& event)
{
    if (window() != nullptr) {
        window()->keyUp(event);
    }
}

CocoaPluginWindow::CocoaPluginWindow(platform::NSRect contentRect, MacPluginWindow& pluginWindow,
                                     std::int64_t parentWindowId, bool resizable)
    : NSPanel(contentRect, resizable ? STYLE_RESIZABLE : STYLE_FIXED), mPluginWindow(pluginWindow),
      mParentWindowId(parentWindowId)
{
    // Without a native window the panel gets no view, and mPluginWindow is not told of one.
    if (!isValid()) {
        return;
    }
    auto view = std::make_unique<PluginView>(platform::NSRect{{}, contentRect.size});
    // Has to come before the move below, which leaves view null. The panel owns the view;
    // mPluginWindow receives only a plain pointer to it.
    mPluginWindow.setContentView(view.get());
    setContentView(std::move(view));
    setShowsResizeIndicator(resizable);
    setFloatingPanel(true);
}

// The height the frame adds around the content: a frame 422 high with content 400 high gives 22.
double CocoaPluginWindow::titleBarHeight() const
{
    return frame().size.height - contentRectForFrameRect(frame()).size.height;
}

void CocoaPluginWindow::keyDown(const NSEvent& event)
{
    sendKeyDownToMainAppWindow(event);
}

// The result is dropped on purpose of pairing alone: a key up whose key down was not forwarded
// posts nothing.
void CocoaPluginWindow::keyUp(const NSEvent& event)
{
    sendKeyUpToMainAppWindow(event);
}

// True means the event is used up and must not reach the editor. When key 3 goes down it is posted
// and enters the set; its repeats then find it there and are swallowed without another post.
bool CocoaPluginWindow::dispatchKeyDownToMainAppWindow(const NSEvent& event)
{
    if (forwardedKeys().count(event.keyCode) != 0) {
        return true;
    }
    if (shouldDispatchKeyDownToMainAppWindow(event)) {
        sendKeyDownToMainAppWindow(event);
        return true;
    }
    return false;
}

bool CocoaPluginWindow::shouldDispatchKeyDownToMainAppWindow(const NSEvent& event) const
{
    // Where the editor's own windows hold the focus the kit cannot see their responder; it sees only its own.
    const platform::NSResponder* responder = firstResponder();
    // Takes only a fresh press without those modifiers, and not while a text input has the focus,
    // where the same keys are typing. A repeat of a key that was not forwarded stays with the
    // editor that got the press.
    return mPluginWindow.getHost().isComputerKeyboardNoteInputEnabled() && !event.isARepeat &&
           (event.modifierFlags & MODIFIERS_THAT_KEEP_KEYS) == 0 &&
           (responder == nullptr || !responder->conformsToTextInput()) && event.keyCode <= HIGHEST_NOTE_KEY;
}

void CocoaPluginWindow::sendKeyDownToMainAppWindow(const NSEvent& event)
{
    // Recorded so that the matching key up is forwarded too. A code already in the set is not
    // added twice, so several key downs still need just one key up.
    forwardedKeys().insert(event.keyCode);
    postToFrontEnd(PLUGIN_WINDOW_KEY_DOWN, eventDescription(event));
}

// Erasing doubles as the test, so a forwarded key yields one key up. False tells sendEvent that
// the editor saw the key down and should get the key up as well.
bool CocoaPluginWindow::sendKeyUpToMainAppWindow(const NSEvent& event)
{
    if (forwardedKeys().erase(event.keyCode) == 0) {
        return false;
    }
    postToFrontEnd(PLUGIN_WINDOW_KEY_UP, eventDescription(event));
    return true;
}

// The mouse buttons and the repeat timings are read when this runs, not taken from the event. The
// window id is that of the parent window given at construction, not of this panel.
platform::NSDictionary CocoaPluginWindow::eventDescription(const NSEvent& event) const
{
    return {
        {"windowId", std::int64_t{mParentWindowId}},
        {"modifierFlags", static_cast<std::int64_t>(event.modifierFlags)},
        {"pressedMouseButtons", static_cast<std::int64_t>(NSEvent::pressedMouseButtons())},
        {"keyRepeatDelay", NSEvent::keyRepeatDelay()},
        {"keyRepeatInterval", NSEvent::keyRepeatInterval()},
        {"characters", event.characters},
        {"charactersIgnoringModifiers", event.charactersIgnoringModifiers},
        {"isARepeat", event.isARepeat},
        {"keyCode", std::int64_t{event.keyCode}},
    };
}

PluginHostActionWrapper::PluginHostActionWrapper(base::core::SmartPtr<PluginHostAction> action)
    : mAction(std::move(action))
{
}

PluginHostActionWrapper::~PluginHostActionWrapper() = default;

// The callbacks capture this, so the destructor has to remove all of them. Sleep and wake come
// from the workspace's own centre, and their tokens must go back to that one, not to the default
// centre.
CocoaPluginHostDelegate::CocoaPluginHostDelegate(PluginHost& host) : mHost(host)
{
    mKeyObserver = platform::NSNotificationCenter::defaultCenter().addObserver(
        platform::NSWindowDidBecomeKeyNotification, [this](const platform::NSNotification& notification) {
            // The observer is not tied to one window, so windowDidBecomeKey must also cope with
            // windows that belong to no instance.
            windowDidBecomeKey(*static_cast<NSWindow*>(const_cast<void*>(notification.object)));
        });
    platform::NSNotificationCenter& workspace = platform::NSWorkspace::sharedWorkspace().notificationCenter();
    mSleepObserver = workspace.addObserver(platform::NSWorkspaceWillSleepNotification,
                                           [this](const platform::NSNotification&) { receiveSleepNote(); });
    mWakeObserver = workspace.addObserver(platform::NSWorkspaceDidWakeNotification,
                                          [this](const platform::NSNotification&) { receiveWakeNote(); });
}

CocoaPluginHostDelegate::~CocoaPluginHostDelegate()
{
    stopObservingKeyWindows();
    platform::NSNotificationCenter& workspace = platform::NSWorkspace::sharedWorkspace().notificationCenter();
    workspace.removeObserver(mSleepObserver);
    workspace.removeObserver(mWakeObserver);
}

// Runs from stopTimers and again from the destructor; clearing the token keeps the second call
// from passing the old one.
void CocoaPluginHostDelegate::stopObservingKeyWindows()
{
    platform::NSNotificationCenter::defaultCenter().removeObserver(mKeyObserver);
    mKeyObserver = 0;
}

void CocoaPluginHostDelegate::performHostAction(PluginHostActionWrapper* wrapper)
{
    // Takes ownership of the wrapper, which is deleted on return and also when the action throws.
    // The action runs either way; without a current host it merely runs outside a host scope.
    const std::unique_ptr<PluginHostActionWrapper> held(wrapper);
    if (PluginHost* host = PluginHost::get()) {
        host->performHostAction(held->hostAction());
    } else {
        held->hostAction().run();
    }
}

PluginInstance* CocoaPluginHostDelegate::findInstance(const NSWindow& window) const
{
    return findInstanceOf(mHost, window);
}

void CocoaPluginHostDelegate::applicationDidFinishLaunching()
{
    if (platform::NSApplication* application = platform::NSApplication::shared()) {
        application->setActivationPolicy(platform::NSApplicationActivationPolicyAccessory);
    }
}

void CocoaPluginHostDelegate::windowWillClose(NSWindow& window)
{
    // Works on a copy, because closing a child may change the window's list of children during the
    // loop.
    for (NSWindow* child : std::vector<NSWindow*>(window.childWindows())) {
        child->close();
    }
    postToFrontEnd(PLUGIN_WINDOW_WILL_CLOSE);
}

// The answer is always false, so the kit does not close the window itself. The queued task closes
// the editor instead, and a window without an instance, or with a closed one, is left alone.
bool CocoaPluginHostDelegate::windowShouldClose(NSWindow& window)
{
    PluginInstance* instance = findInstance(window);
    if (instance != nullptr && instance->getProcessingState() != PluginInstance::CLOSED) {
        const base::core::SmartPtr<PluginInstance> held(instance);
        runOnPluginHostMainThread([held] {
            // Asked again because the instance may have been closed while the task was queued, as
            // after two quick clicks; the second task then sends no second notification. The
            // SmartPtr keeps the instance alive until the task has run.
            if (held->getProcessingState() != PluginInstance::CLOSED) {
                held->closeEditor();
                held->sendNotification(new PluginWindowClosedNotification());
            }
        });
    }
    return false;
}

void CocoaPluginHostDelegate::windowDidBecomeKey(NSWindow& window)
{
    inHostScope(mHost, [&] {
        PluginInstance* instance = findInstance(window);
        if (instance != nullptr && instance->getProcessingState() != PluginInstance::CLOSED) {
            const base::core::SmartPtr<PluginInstance> held(instance);
            runOnPluginHostMainThread([held] { held->sendNotification(new PluginWindowRaisedByUserNotification()); });
        }
        // Applies to whichever window became key, even one without an instance.
        window.setLevel(platform::NSFloatingWindowLevel);
        window.orderFrontRegardless();
    });
}

// Moves while the window is opening or hidden are not reported. Coordinates are cut toward zero,
// so 120.8 is sent as 120.
void CocoaPluginHostDelegate::windowDidMove(NSWindow& window)
{
    PluginInstance* instance = findInstance(window);
    if (instance == nullptr || instance->isWindowOpening() || instance->isWindowHidden()) {
        return;
    }
    const platform::NSPoint origin = window.frame().origin;
    instance->sendNotification(
        new PluginWindowMovedNotification(static_cast<std::int32_t>(origin.x), static_cast<std::int32_t>(origin.y)));
}

void CocoaPluginHostDelegate::windowDidResize(NSWindow& window)
{
    PluginInstance* instance = findInstance(window);
    if (instance == nullptr || !instance->canResizeEditor()) {
        return;
    }
    // The editor's size is that of the content, without the title bar.
    const platform::NSSize size = window.contentRectForFrameRect(window.frame()).size;
    const auto width = static_cast<std::int32_t>(size.width);
    const auto height = static_cast<std::int32_t>(size.height);
    // Both limits are inclusive: 10 and 16000 pass, 9 and 16001 are ignored.
    if (instance->isWindowOpening() || width < 10 || width > 16000 || height < 10 || height > 16000) {
        return;
    }
    const bool byUser = !instance->isHostResizingWindow();
    // Only a resize by the user is passed on to the editor. One made by the host is just reported,
    // with byUser false.
    if (byUser) {
        instance->setEditorSize(width, height);
    }
    // Asked a second time, as the answer may differ after setEditorSize.
    if (instance->canResizeEditor()) {
        instance->sendNotification(new PluginWindowSizedNotification(width, height, byUser));
    }
}

platform::NSSize CocoaPluginHostDelegate::windowWillResize(NSWindow& window, platform::NSSize frameSize)
{
    PluginInstance* instance = findInstance(window);
    if (instance == nullptr) {
        return frameSize;
    }
    // The proposed size covers the whole frame, but the editor's limits apply to the content, so
    // it is converted, constrained in place and converted back. With a title bar of 22, a frame of
    // 400 by 322 is content of 400 by 300; if that is constrained to 400 by 200, the result is 400
    // by 222.
    const platform::NSRect content = window.contentRectForFrameRect({window.frame().origin, frameSize});
    PluginEditorSize size{static_cast<std::int32_t>(content.size.width), static_cast<std::int32_t>(content.size.height)};
    instance->constrainEditorSize(size);
    return window
        .frameRectForContentRect({content.origin, {static_cast<double>(size.width), static_cast<double>(size.height)}})
        .size;
}

void CocoaPluginHostDelegate::receiveSleepNote()
{
    mHost.systemWillSleep();
}

void CocoaPluginHostDelegate::receiveWakeNote()
{
    mHost.systemDidWake();
}

void ZKApplication::sendEvent(const NSEvent& event)
{
    inHostScope(mHost, [&] {
        if (event.type != NSEventType::KEY_DOWN && event.type != NSEventType::KEY_UP &&
            event.type != NSEventType::FLAGS_CHANGED) {
            NSApplication::sendEvent(event);
            return;
        }
        PluginInstance* instance = nullptr;
        CocoaPluginWindow* pluginWindow = nullptr;
        // Climbs from the event's window to the first one that belongs to an instance, so keys in
        // a child window count for the editor above it. Both pointers are set in the same pass and
        // so describe the same window.
        for (NSWindow* window = event.window; window != nullptr && instance == nullptr; window = window->parentWindow()) {
            instance = findInstanceOf(mHost, *window);
            pluginWindow = dynamic_cast<CocoaPluginWindow*>(window);
        }
        if (instance == nullptr || pluginWindow == nullptr) {
            NSApplication::sendEvent(event);
            return;
        }
        const bool capsLock = (event.modifierFlags & platform::NSEventModifierFlagCapsLock) != 0;
        // Compared on each key event in an editor, so a change made while another application had
        // the focus is noticed at the next key.
        if (!capsLockKnown || capsLock != capsLockOn) {
            capsLockKnown = true;
            capsLockOn = capsLock;
            instance->sendNotification(new CapsLockStateChangedNotification(capsLock));
        }
        bool handled = false;
        if (event.type == NSEventType::KEY_DOWN) {
            handled = pluginWindow->dispatchKeyDownToMainAppWindow(event);
        } else if (event.type == NSEventType::KEY_UP) {
            handled = pluginWindow->sendKeyUpToMainAppWindow(event);
        }
        // A FLAGS_CHANGED event is never marked as handled, so it goes on to the kit after the
        // caps lock check.
        if (!handled) {
            NSApplication::sendEvent(event);
        }
    });
}

// The timer belongs to the loop of the constructing thread, and the destructor asks for the
// current loop again, so both must run on the same thread. The callback captures this, hence the
// removal on destruction.
CocoaIdleTimer::CocoaIdleTimer(PluginHost& host)
    : mHost(host), mTimer(platform::RunLoop::current().addTimer(IDLE_INTERVAL, [this] { pluginIdle(); }))
{
}

CocoaIdleTimer::~CocoaIdleTimer()
{
    platform::RunLoop::current().removeTimer(mTimer);
}

void CocoaIdleTimer::pluginIdle()
{
    inHostScope(mHost, [this] {
        // A copy: an idle call may take an instance off the registry.
        const std::vector<base::core::SmartPtr<PluginInstance>> instances = mHost.getInstanceRegistry().getObjects();
        for (const auto& instance : instances) {
            if (instance->isReady()) {
                instance->idle();
            }
        }
        std::vector<Plugin*>& deferred = mHost.getDeferredUnloads();
        if (deferred.empty()) {
            return;
        }
        const auto now = static_cast<std::uint64_t>(mHost.currentTimeMillis());
        // Collected first, because the loop that unloads erases from deferred and would upset an
        // iteration over it.
        std::vector<Plugin*> due;
        for (Plugin* plugin : deferred) {
            // A plug-in is due as soon as the full delay has passed; exactly UNLOAD_DELAY_MS is
            // enough.
            if (now - static_cast<std::uint64_t>(plugin->getDeferredUnloadTime()) >=
                static_cast<std::uint64_t>(UNLOAD_DELAY_MS)) {
                due.push_back(plugin);
            }
        }
        for (Plugin* plugin : due) {
            PluginHost::log(base::core::String("Unloading plugin ") + plugin->getPath());
            plugin->unload();
            plugin->releaseBundle();
            // Looked up afresh, since earlier erasures shift the positions. The entry goes before
            // destroyDeferred, after which the pointer is not used again, so the list holds no
            // plug-in that has been destroyed.
            deferred.erase(std::find(deferred.begin(), deferred.end(), plugin));
            plugin->destroyDeferred();
        }
    });
}

CocoaPluginHostApplication::CocoaPluginHostApplication(PluginHost& host)
    : mHost(host), mApplication(std::make_unique<ZKApplication>(host)),
      mDelegate(std::make_unique<CocoaPluginHostDelegate>(host)), mIdleTimer(std::make_unique<CocoaIdleTimer>(host))
{
    // The application, the window factory and the host learn of these objects only once all three
    // members exist.
    mApplication->setDelegate(mDelegate.get());
    PluginWindow::setFactory(&createMacCocoaPluginWindow);
    host.setCocoaApplication(this);
}

// Takes back what the constructor registered before the members are destroyed, so that neither the
// host nor the application is left pointing at them.
CocoaPluginHostApplication::~CocoaPluginHostApplication()
{
    mHost.setCocoaApplication(nullptr);
    PluginWindow::setFactory(nullptr);
    mApplication->setDelegate(nullptr);
}

void CocoaPluginHostApplication::run()
{
    mApplication->run();
}

void CocoaPluginHostApplication::stopTimers()
{
    // A null timer marks an earlier call, so a repeat does nothing. Idle calls, deferred unloads
    // and the handling of key windows end here, while sleep and wake are observed until the
    // delegate is destroyed.
    if (mIdleTimer) {
        mDelegate->stopObservingKeyWindows();
        mIdleTimer.reset();
    }
}

} // namespace pluginhost
