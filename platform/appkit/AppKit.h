// platform/appkit/AppKit.h — the target's application kit as far as the plug-in editor windows use it: the
// application object and its event dispatch, windows and panels with their delegates, views, key events and the
// notification centres. The selectors keep their names as methods; coordinates keep the target's convention
// (origin at the bottom left of the screen, y upwards). A window system backend makes the native windows: X11 when a
// display opens, a headless one that tests drive, or none, in which case no window can be made.
//
// Threads: everything here belongs to the main thread (the thread whose run loop the application runs), except
// NSApplication::isRunning and the notification centres' post, which any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using NSInteger = std::int64_t;
using NSUInteger = std::uint64_t;

struct NSPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const NSPoint&, const NSPoint&) = default;
};

struct NSSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const NSSize&, const NSSize&) = default;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
    friend bool operator==(const NSRect&, const NSRect&) = default;
};

constexpr NSUInteger NSWindowStyleMaskTitled = 1;
constexpr NSUInteger NSWindowStyleMaskClosable = 2;
constexpr NSUInteger NSWindowStyleMaskResizable = 8;
constexpr NSUInteger NSWindowStyleMaskUtilityWindow = 16;
constexpr NSInteger NSNormalWindowLevel = 0;
constexpr NSInteger NSFloatingWindowLevel = 3;

enum class NSEventType : NSUInteger { LEFT_MOUSE_DOWN = 1, KEY_DOWN = 10, KEY_UP = 11, FLAGS_CHANGED = 12 };
constexpr NSUInteger NSEventModifierFlagCapsLock = 1u << 16;
constexpr NSUInteger NSEventModifierFlagShift = 1u << 17;
constexpr NSUInteger NSEventModifierFlagControl = 1u << 18;
constexpr NSUInteger NSEventModifierFlagOption = 1u << 19;
constexpr NSUInteger NSEventModifierFlagCommand = 1u << 20;

class NSWindow;
class RunLoop;
class WindowBackend;

/// An input event as the application dispatches it. Key codes are the target's virtual key codes: 0 to 6 for
/// a, s, d, f, h, g and z, the target's codes for the other keys of its ANSI layout, and 0x100 and above for keys
/// that layout lacks.
struct NSEvent {
    NSEventType type = NSEventType::KEY_DOWN;
    NSUInteger modifierFlags = 0;
    std::uint16_t keyCode = 0;
    std::string characters;
    std::string charactersIgnoringModifiers;
    bool isARepeat = false;
    /// The window the event belongs to, or none.
    NSWindow* window = nullptr;

    /// The mouse buttons held now, one bit each.
    static NSUInteger pressedMouseButtons();
    /// Seconds before a held key repeats, and between repeats.
    static double keyRepeatDelay();
    static double keyRepeatInterval();
};

/// A value of a notification's user information.
using NSValue = std::variant<std::int64_t, double, bool, std::string>;
using NSDictionary = std::map<std::string, NSValue>;

struct NSNotification {
    std::string name;
    /// The object the notification is about (a window), or none.
    const void* object = nullptr;
    NSDictionary userInfo;
};

/// Observers by name, called in the order they were added on the posting thread.
class NSNotificationCenter {
public:
    using Observer = std::function<void(const NSNotification&)>;
    using ObserverId = std::uint64_t;

    /// The process's own centre.
    static NSNotificationCenter& defaultCenter();

    ObserverId addObserver(const std::string& name, Observer observer);
    /// An unknown id does nothing.
    void removeObserver(ObserverId id);
    /// Delivers at once to every observer of the name. Thread-safe: yes.
    void postNotification(const NSNotification& notification);

private:
    struct Entry {
        ObserverId id;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mLock;
    std::vector<Entry> mEntries;    // under mLock
    ObserverId mNextId = 1;         // under mLock
};

/// The centre through which applications tell each other; no system-wide one exists here, so posts reach the
/// observers of this process.
class NSDistributedNotificationCenter {
public:
    static NSNotificationCenter& defaultCenter();
};

constexpr const char* NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
constexpr const char* NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
constexpr const char* NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

/// The system's sleep and wake arrive on its notification centre; nothing here posts them but tests.
class NSWorkspace {
public:
    static NSWorkspace& sharedWorkspace();
    NSNotificationCenter& notificationCenter() { return mCenter; }

private:
    NSNotificationCenter mCenter;
};

class NSResponder {
public:
    virtual ~NSResponder() = default;
    virtual void keyDown(const NSEvent&) {}
    virtual void keyUp(const NSEvent&) {}
    /// Whether the responder's class takes text input (conforms to the text-input protocols).
    virtual bool conformsToTextInput() const { return false; }
};

class NSView : public NSResponder {
public:
    /// initWithFrame:
    explicit NSView(NSRect frame) : mFrame(frame) {}

    NSRect frame() const noexcept { return mFrame; }
    NSWindow* window() const noexcept { return mWindow; }
    /// The native handle that a plug-in's own windows attach to (an X window id), 0 before the view is a
    /// window's content view.
    std::uint64_t nativeHandle() const noexcept { return mNativeHandle; }

    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool acceptsFirstMouse(const NSEvent*) const { return false; }
    virtual void scrollWheel(const NSEvent&) {}
    static bool requiresConstraintBasedLayout() { return false; }

private:
    friend class NSWindow;
    NSRect mFrame;
    NSWindow* mWindow = nullptr;
    std::uint64_t mNativeHandle = 0;
};

class NSWindowDelegate {
public:
    virtual ~NSWindowDelegate() = default;
    virtual void windowWillClose(NSWindow&) {}
    virtual bool windowShouldClose(NSWindow&) { return true; }
    virtual void windowDidMove(NSWindow&) {}
    virtual void windowDidResize(NSWindow&) {}
    /// The frame size the window takes when the user resizes it to frameSize.
    virtual NSSize windowWillResize(NSWindow&, NSSize frameSize) { return frameSize; }
};

class NSWindow : public NSResponder {
public:
    /// initWithContentRect:styleMask:backing:defer: — the native window is made at once; without a backend, or
    /// when it refuses, the window is not valid and shows nothing.
    NSWindow(NSRect contentRect, NSUInteger styleMask);
    ~NSWindow() override;
    NSWindow(const NSWindow&) = delete;
    NSWindow& operator=(const NSWindow&) = delete;

    bool isValid() const noexcept { return mNative != 0; }
    /// The native window's id (an X window id), 0 when not valid.
    std::uint64_t nativeHandle() const noexcept { return mNative; }
    NSUInteger styleMask() const noexcept { return mStyleMask; }

    NSRect frame() const noexcept { return mFrame; }
    /// The window system draws the title bar outside the native window: frame and content are one rectangle.
    NSRect contentRectForFrameRect(NSRect frame) const noexcept { return frame; }
    NSRect frameRectForContentRect(NSRect content) const noexcept { return content; }
    NSRect contentRect() const noexcept { return contentRectForFrameRect(mFrame); }

    /// The window owns its content view, whose native handle is the native content area's.
    NSView* contentView() const noexcept { return mContentView.get(); }
    void setContentView(std::unique_ptr<NSView> view);

    NSWindowDelegate* delegate() const noexcept { return mDelegate; }
    void setDelegate(NSWindowDelegate* delegate) noexcept { mDelegate = delegate; }

    const std::string& title() const noexcept { return mTitle; }
    void setTitle(const std::string& title);
    NSInteger level() const noexcept { return mLevel; }
    /// Above the normal level the window is kept above the others.
    virtual void setLevel(NSInteger level);
    /// The native window this one stays with (the front end's window id): false, and no such tie, when the id
    /// names no window.
    bool setTransientFor(std::int64_t nativeParent);

    bool isVisible() const noexcept { return mVisible; }
    void orderFront();
    void orderOut();
    void orderFrontRegardless();
    void setFrameOrigin(NSPoint origin);
    /// Moves and resizes the window; the delegate hears of it before this returns, as of a change by the user.
    void setFrame(NSRect frame, bool display);
    void disableScreenUpdatesUntilFlush() {}
    void flushWindowIfNeeded();
    void displayIfNeeded() {}

    /// Tells the delegate, closes the child windows' native windows with its own and leaves the window invalid.
    void close();
    /// The close button: closes when the delegate allows it.
    void performClose();

    NSWindow* parentWindow() const noexcept { return mParent; }
    const std::vector<NSWindow*>& childWindows() const noexcept { return mChildren; }
    void addChildWindow(NSWindow& child);
    void removeChildWindow(NSWindow& child);

    NSResponder* firstResponder() const noexcept { return mFirstResponder; }
    /// Null makes the window itself the first responder again.
    bool makeFirstResponder(NSResponder* responder);
    virtual bool canBecomeKeyWindow() const { return true; }
    virtual bool canBecomeMainWindow() const { return true; }
    /// Key events go to the first responder, else to the window.
    virtual void sendEvent(const NSEvent& event);

    // Settings the window system here has no counterpart for; kept as set.
    void setIgnoresMouseEvents(bool value) noexcept { mIgnoresMouseEvents = value; }
    void setAcceptsMouseMovedEvents(bool value) noexcept { mAcceptsMouseMovedEvents = value; }
    void setMovableByWindowBackground(bool value) noexcept { mMovableByWindowBackground = value; }
    void setHidesOnDeactivate(bool value) noexcept { mHidesOnDeactivate = value; }
    void setAllowsToolTipsWhenApplicationIsInactive(bool value) noexcept { mAllowsToolTips = value; }
    void setReleasedWhenClosed(bool value) noexcept { mReleasedWhenClosed = value; }
    void setCollectionBehavior(NSUInteger behavior) noexcept { mCollectionBehavior = behavior; }
    NSUInteger collectionBehavior() const noexcept { return mCollectionBehavior; }
    bool hidesOnDeactivate() const noexcept { return mHidesOnDeactivate; }

    // What the window system reports, called by the backends (and tests through the headless one).
    /// The user (or the window manager) moved or resized the window to the frame.
    void systemChangedFrame(NSRect frame);
    /// The user pressed the close button.
    void systemAskedToClose() { performClose(); }
    /// The window became the key window.
    void systemMadeKey();

private:
    void destroyNative();
    /// Takes the frame, telling the window system when it does not know it yet, and the delegate.
    void applyFrame(NSRect frame, bool toSystem);

    NSUInteger mStyleMask;
    NSRect mFrame;
    std::uint64_t mNative = 0;
    std::unique_ptr<NSView> mContentView;
    NSWindowDelegate* mDelegate = nullptr;
    std::string mTitle;
    NSInteger mLevel = NSNormalWindowLevel;
    bool mVisible = false;
    NSWindow* mParent = nullptr;
    std::vector<NSWindow*> mChildren;
    NSResponder* mFirstResponder = nullptr;
    bool mIgnoresMouseEvents = false;
    bool mAcceptsMouseMovedEvents = false;
    bool mMovableByWindowBackground = true;
    bool mHidesOnDeactivate = true;
    bool mAllowsToolTips = false;
    bool mReleasedWhenClosed = true;
    NSUInteger mCollectionBehavior = 0;
};

class NSPanel : public NSWindow {
public:
    using NSWindow::NSWindow;
    bool isFloatingPanel() const noexcept { return mFloating; }
    /// A floating panel sits at the floating level.
    void setFloatingPanel(bool floating);
    void setShowsResizeIndicator(bool shows) noexcept { mShowsResizeIndicator = shows; }
    bool showsResizeIndicator() const noexcept { return mShowsResizeIndicator; }

private:
    bool mFloating = false;
    bool mShowsResizeIndicator = true;
};

class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillUpdate() {}
};

constexpr NSInteger NSApplicationActivationPolicyRegular = 0;
constexpr NSInteger NSApplicationActivationPolicyAccessory = 1;

/// The process's application (NSApp), made on the main thread. Its window system backend is chosen when it is
/// made: X11 when the display opens, none otherwise; tests install the headless one.
class NSApplication {
public:
    NSApplication();
    virtual ~NSApplication();
    NSApplication(const NSApplication&) = delete;
    NSApplication& operator=(const NSApplication&) = delete;

    /// The process's application, or null.
    static NSApplication* shared() noexcept;

    NSApplicationDelegate* delegate() const noexcept { return mDelegate; }
    void setDelegate(NSApplicationDelegate* delegate) noexcept { mDelegate = delegate; }
    NSInteger activationPolicy() const noexcept { return mActivationPolicy; }
    void setActivationPolicy(NSInteger policy) noexcept { mActivationPolicy = policy; }
    void activateIgnoringOtherApps(bool);
    void deactivate() {}

    /// Dispatches an event: to its window, when it has one.
    virtual void sendEvent(const NSEvent& event);
    /// Tells the delegate the application finished launching, then runs the main thread's loop until terminate.
    void run();
    /// The application stops running at once and run() returns once the task in hand is done. Main thread.
    void terminate();
    /// Whether run() is running. Thread-safe: yes.
    bool isRunning() const noexcept;
    /// Runs the function once run() has returned: at once when it has, else at its end — or at the application's,
    /// should it never run. A caller before run() began must not be told "not running" while run() is about to
    /// start. Thread-safe: yes.
    void whenNotRunning(std::function<void()> function);

    WindowBackend* backend() const noexcept { return mBackend.get(); }
    /// Replaces the backend; windows of the old one must be gone.
    void setBackend(std::unique_ptr<WindowBackend> backend);
    const std::vector<NSWindow*>& windows() const noexcept { return mWindows; }
    NSWindow* findWindow(std::uint64_t nativeHandle) const noexcept;

private:
    friend class NSWindow;
    /// run() ended (returned) or the application goes: what whenNotRunning keeps runs now.
    void runWhatWaits(bool returned);

    RunLoop* mLoop;
    NSApplicationDelegate* mDelegate = nullptr;
    NSInteger mActivationPolicy = NSApplicationActivationPolicyRegular;
    std::unique_ptr<WindowBackend> mBackend;
    std::vector<NSWindow*> mWindows;
    mutable std::mutex mRunningLock;
    bool mRunning = false;                                  // under mRunningLock
    bool mReturned = false;                                 // under mRunningLock: run() has returned
    std::vector<std::function<void()>> mWhenNotRunning;     // under mRunningLock
};

} // namespace platform
