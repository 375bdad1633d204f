// pluginhost/CocoaPluginHost.h — the application that a hosting process runs on its main thread: the event filter
// that hands the keys the front end plays notes with to the front end, the delegate of the application and of
// every plug-in window (moves, resizes, closing and raising become the instance's notifications), the panel and
// content view of an editor, the wrapper that carries host actions to the main thread and the 0.04 s idle timer.
//
// Threads: main thread only, but for PluginHost::stopCocoaApplication and the posting of wrapped actions.
#pragma once

#include "platform/appkit/AppKit.h"
#include "platform/run_loop/RunLoop.h"

#include "base/core/Object.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace pluginhost {

class MacPluginWindow;
class PluginHost;
class PluginHostAction;
class PluginInstance;

constexpr const char* PLUGIN_WINDOW_WILL_CLOSE = "ZelkovaPluginWindowWillClose";
constexpr const char* PLUGIN_WINDOW_KEY_DOWN = "ZelkovaPluginWindowKeyDown";
constexpr const char* PLUGIN_WINDOW_KEY_UP = "ZelkovaPluginWindowKeyUp";

class PluginView final : public platform::NSView {
public:
    using NSView::NSView;
    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse(const platform::NSEvent*) const override { return true; }
    /// The wheel goes no further.
    void scrollWheel(const platform::NSEvent&) override {}
    void keyDown(const platform::NSEvent& event) override;
    void keyUp(const platform::NSEvent& event) override;
};

class CocoaPluginWindow final : public platform::NSPanel {
public:
    /// initWithContentRect:pluginWindow:parentWindowId:resizable: — makes the content view the window's editor
    /// attaches to; isValid() is false when the window system made no window.
    CocoaPluginWindow(platform::NSRect contentRect, MacPluginWindow& pluginWindow, std::int64_t parentWindowId,
                      bool resizable);

    MacPluginWindow& pluginWindow() const noexcept { return mPluginWindow; }
    std::int64_t parentWindowId() const noexcept { return mParentWindowId; }
    double titleBarHeight() const;

    /// Keys that no view took.
    void keyDown(const platform::NSEvent& event) override;
    void keyUp(const platform::NSEvent& event) override;
    /// Whether the key-down went to the front end (a repeat of a forwarded key is swallowed).
    bool dispatchKeyDownToMainAppWindow(const platform::NSEvent& event);
    bool shouldDispatchKeyDownToMainAppWindow(const platform::NSEvent& event) const;
    void sendKeyDownToMainAppWindow(const platform::NSEvent& event);
    /// Whether the key-up was of a forwarded key, and went to the front end.
    bool sendKeyUpToMainAppWindow(const platform::NSEvent& event);
    /// The key codes whose key-down went to the front end and whose key-up has not yet: one set for the process,
    /// made on first use (before main() in the engine). Main thread.
    static std::set<std::uint16_t>& forwardedKeys();
    /// The nine entries the front end reads of a forwarded key.
    platform::NSDictionary eventDescription(const platform::NSEvent& event) const;

private:
    MacPluginWindow& mPluginWindow;
    std::int64_t mParentWindowId;
};

/// One host action on its way to the main thread, holding a reference to it.
class PluginHostActionWrapper {
public:
    explicit PluginHostActionWrapper(base::core::SmartPtr<PluginHostAction> action);
    ~PluginHostActionWrapper();
    PluginHostAction& hostAction() const noexcept { return *mAction; }

private:
    base::core::SmartPtr<PluginHostAction> mAction;
};

class CocoaPluginHostDelegate final : public platform::NSApplicationDelegate, public platform::NSWindowDelegate {
public:
    /// Observes every window's becoming key and the workspace's sleep and wake.
    explicit CocoaPluginHostDelegate(PluginHost& host);
    ~CocoaPluginHostDelegate() override;

    /// Runs the wrapped action inside the process host's main-thread scope (without a host, just runs it), then
    /// deletes the wrapper, whose one reference the sender handed over.
    static void performHostAction(PluginHostActionWrapper* wrapper);

    void applicationDidFinishLaunching() override;
    void windowWillClose(platform::NSWindow& window) override;
    /// Never lets the kit close a plug-in window: the instance closes its editor, which closes the window.
    bool windowShouldClose(platform::NSWindow& window) override;
    void windowDidBecomeKey(platform::NSWindow& window);
    void windowDidMove(platform::NSWindow& window) override;
    void windowDidResize(platform::NSWindow& window) override;
    platform::NSSize windowWillResize(platform::NSWindow& window, platform::NSSize frameSize) override;
    void receiveSleepNote();
    void receiveWakeNote();
    /// Stops observing windows becoming key.
    void stopObservingKeyWindows();

private:
    PluginInstance* findInstance(const platform::NSWindow& window) const;

    PluginHost& mHost;
    platform::NSNotificationCenter::ObserverId mKeyObserver = 0;
    platform::NSNotificationCenter::ObserverId mSleepObserver;
    platform::NSNotificationCenter::ObserverId mWakeObserver;
};

/// The application with the event filter for the plug-in windows' keys.
class ZKApplication final : public platform::NSApplication {
public:
    explicit ZKApplication(PluginHost& host) : mHost(host) {}
    void sendEvent(const platform::NSEvent& event) override;

private:
    PluginHost& mHost;
};

class CocoaIdleTimer {
public:
    static constexpr std::int64_t UNLOAD_DELAY_MS = 3'001;

    /// initWithPluginHost: — the timer starts on the calling (main) thread's loop.
    explicit CocoaIdleTimer(PluginHost& host);
    /// Invalidates the timer.
    ~CocoaIdleTimer();
    /// One tick: idles the ready instances and unloads the libraries deferred long enough.
    void pluginIdle();

private:
    PluginHost& mHost;
    platform::RunLoop::TimerId mTimer;
};

/// The application of a hosting process: made on its main thread, with the delegate, the idle timer and the window
/// factory in place, then run by run(). One per process.
class CocoaPluginHostApplication {
public:
    explicit CocoaPluginHostApplication(PluginHost& host);
    ~CocoaPluginHostApplication();

    /// Runs the application until it terminates.
    void run();
    ZKApplication& application() noexcept { return *mApplication; }
    CocoaPluginHostDelegate& delegate() noexcept { return *mDelegate; }
    /// The first part of stopping: the idle timer and the key-window observer go. Main thread.
    void stopTimers();

private:
    PluginHost& mHost;
    std::unique_ptr<ZKApplication> mApplication;
    std::unique_ptr<CocoaPluginHostDelegate> mDelegate;
    std::unique_ptr<CocoaIdleTimer> mIdleTimer;
};

} // namespace pluginhost
