/*
 * Keeps the state of the application, its windows and the notification centres in plain objects
 * and passes window changes on to a WindowBackend. Windows find that backend through the shared
 * application, so the application has to be made first and destroyed last. A window whose native
 * handle is 0 still records its title, level and frame, but tells the backend nothing. Key events
 * run from the application to the event's window and on to its first responder. Frame changes from
 * the program and from the window system meet in applyFrame, which updates the content view and
 * then the delegate.
 */
#include "platform/appkit/AppKit.h"

#include "platform/appkit/WindowBackend.h"
#include "platform/run_loop/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace platform {

namespace {

// Set by the constructor and cleared by the destructor of the application. The atomic protects the
// pointer, not the lifetime of what it points to.
std::atomic<NSApplication*> sharedApplication{nullptr};

// Null both without an application and without a backend; callers treat the two alike. It is
// looked up at each use, so a replaced backend takes effect at once.
WindowBackend* currentBackend() noexcept
{
    NSApplication* application = NSApplication::shared();
    return application != nullptr ? application->backend() : nullptr;
}

WindowBackend::NativeWindow nativeOf(const NSWindow& window)
{
    return {window.nativeHandle(), window.contentView() != nullptr ? window.contentView()->nativeHandle() : 0};
}

} // namespace

// The system's defaults: no button held, the usual repeat timing.
NSUInteger NSEvent::pressedMouseButtons()
{
    return 0;
}

double NSEvent::keyRepeatDelay()
{
    return 0.5;
}

double NSEvent::keyRepeatInterval()
{
    return 0.1;
}

NSNotificationCenter& NSNotificationCenter::defaultCenter()
{
    static NSNotificationCenter center;
    return center;
}

NSNotificationCenter::ObserverId NSNotificationCenter::addObserver(const std::string& name, Observer observer)
{
    const std::lock_guard<std::mutex> lock(mLock);
    const ObserverId id = mNextId++;
    // Held by shared pointer so that a post in progress keeps the function alive even when its
    // entry is removed meanwhile.
    mEntries.push_back({id, name, std::make_shared<Observer>(std::move(observer))});
    return id;
}

// A post that has already collected its observers still calls this one, possibly after the removal
// returns, so whatever the observer refers to must outlive such a post.
void NSNotificationCenter::removeObserver(ObserverId id)
{
    const std::lock_guard<std::mutex> lock(mLock);
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), [id](const Entry& entry) { return entry.id == id; }),
                   mEntries.end());
}

// Works on a snapshot: an observer added during the post does not hear this notification. Posts
// from two threads may run the same observer at the same time.
void NSNotificationCenter::postNotification(const NSNotification& notification)
{
    // Observers run outside the lock: one may add or remove observers, or post in turn.
    std::vector<std::shared_ptr<Observer>> observers;
    {
        const std::lock_guard<std::mutex> lock(mLock);
        for (const Entry& entry : mEntries) {
            if (entry.name == notification.name) {
                observers.push_back(entry.observer);
            }
        }
    }
    for (const auto& observer : observers) {
        (*observer)(notification);
    }
}

// A centre separate from NSNotificationCenter's own: observers added to one do not hear posts to
// the other.
NSNotificationCenter& NSDistributedNotificationCenter::defaultCenter()
{
    static NSNotificationCenter center;
    return center;
}

NSWorkspace& NSWorkspace::sharedWorkspace()
{
    static NSWorkspace workspace;
    return workspace;
}

NSWindow::NSWindow(NSRect contentRect, NSUInteger styleMask)
    : mStyleMask(styleMask), mFrame(frameRectForContentRect(contentRect))
{
    WindowBackend::NativeWindow made;
    WindowBackend* backend = currentBackend();
    // Without a backend, or when it refuses, the handle stays 0, there is no content view and the
    // application does not list the window. A backend found here implies a shared application, so
    // the list can be reached unchecked.
    if (backend != nullptr && backend->createWindow(mFrame, styleMask, made)) {
        mNative = made.window;
        mContentView = std::make_unique<NSView>(NSRect{{}, contentRect.size});
        mContentView->mWindow = this;
        mContentView->mNativeHandle = made.contentArea;
        NSApplication::shared()->mWindows.push_back(this);
    }
}

NSWindow::~NSWindow()
{
    // Children are not owned. Clearing their parent link keeps their own destructors from reaching
    // into this window once it is gone.
    for (NSWindow* child : mChildren) {
        child->mParent = nullptr;
    }
    if (mParent != nullptr) {
        mParent->removeChildWindow(*this);
    }
    destroyNative();
}

// Does nothing the second time, so close() followed by the destructor destroys the native window
// once. The handle is cleared only after the backend call, because nativeOf reads it.
void NSWindow::destroyNative()
{
    if (mNative == 0) {
        return;
    }
    if (WindowBackend* backend = currentBackend()) {
        backend->destroyWindow(nativeOf(*this));
    }
    mNative = 0;
    mVisible = false;
    if (NSApplication* application = NSApplication::shared()) {
        auto& windows = application->mWindows;
        windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    }
}

void NSWindow::setContentView(std::unique_ptr<NSView> view)
{
    // The new view takes over the native content area from the old one, so this must come before
    // the old view is released by the final move.
    if (view) {
        view->mWindow = this;
        view->mNativeHandle = mContentView ? mContentView->mNativeHandle : 0;
    }
    // The old view is about to be destroyed and must not go on receiving key events.
    if (mFirstResponder == mContentView.get()) {
        mFirstResponder = nullptr;
    }
    mContentView = std::move(view);
}

void NSWindow::setTitle(const std::string& title)
{
    mTitle = title;
    // The title is kept even when the window is invalid; only the backend call is skipped. The
    // methods below use the same guard.
    if (WindowBackend* backend = isValid() ? currentBackend() : nullptr) {
        backend->setTitle(nativeOf(*this), title);
    }
}

void NSWindow::setLevel(NSInteger level)
{
    mLevel = level;
    if (WindowBackend* backend = isValid() ? currentBackend() : nullptr) {
        // The backend knows only kept above or not: the floating level 3 gives true, the normal
        // level 0 false.
        backend->setKeptAbove(nativeOf(*this), level > NSNormalWindowLevel);
    }
}

bool NSWindow::setTransientFor(std::int64_t nativeParent)
{
    WindowBackend* backend = isValid() ? currentBackend() : nullptr;
    return backend != nullptr && backend->setTransientFor(nativeOf(*this), nativeParent);
}

void NSWindow::orderFront()
{
    if (WindowBackend* backend = isValid() ? currentBackend() : nullptr) {
        backend->show(nativeOf(*this));
        mVisible = true;
    }
}

void NSWindow::orderOut()
{
    if (WindowBackend* backend = isValid() ? currentBackend() : nullptr) {
        backend->hide(nativeOf(*this));
        mVisible = false;
    }
}

void NSWindow::orderFrontRegardless()
{
    if (WindowBackend* backend = isValid() ? currentBackend() : nullptr) {
        backend->show(nativeOf(*this));
        backend->raise(nativeOf(*this));
        mVisible = true;
    }
}

void NSWindow::setFrameOrigin(NSPoint origin)
{
    setFrame({origin, mFrame.size}, true);
}

void NSWindow::setFrame(NSRect frame, bool)
{
    applyFrame(frame, true);
}

void NSWindow::applyFrame(NSRect frame, bool toSystem)
{
    // An unchanged frame ends here, so a window system that reports back the frame just set does
    // not cause a second round of delegate calls.
    if (frame == mFrame) {
        return;
    }
    if (WindowBackend* backend = toSystem && isValid() ? currentBackend() : nullptr) {
        backend->setFrame(nativeOf(*this), frame);
    }
    // Both comparisons need the old frame, so they come before it is overwritten. The delegate is
    // called after frame and content view are up to date, for the resize first and then the move.
    const bool moved = !(frame.origin == mFrame.origin);
    const bool resized = !(frame.size == mFrame.size);
    mFrame = frame;
    if (mContentView && resized) {
        mContentView->mFrame = {{}, contentRect().size};
    }
    if (mDelegate != nullptr && resized) {
        mDelegate->windowDidResize(*this);
    }
    if (mDelegate != nullptr && moved) {
        mDelegate->windowDidMove(*this);
    }
}

void NSWindow::flushWindowIfNeeded()
{
    if (WindowBackend* backend = isValid() ? currentBackend() : nullptr) {
        backend->flush();
    }
}

void NSWindow::close()
{
    // The delegate hears first, while the native window still exists.
    if (mDelegate != nullptr) {
        mDelegate->windowWillClose(*this);
    }
    // Children lose their native windows without their delegates being told, and they stay in the
    // list of children. The loop runs over a copy, so it does not depend on that list staying
    // unchanged.
    for (NSWindow* child : std::vector<NSWindow*>(mChildren)) {
        child->destroyNative();
    }
    destroyNative();
}

void NSWindow::performClose()
{
    if (mDelegate == nullptr || mDelegate->windowShouldClose(*this)) {
        close();
    }
}

void NSWindow::addChildWindow(NSWindow& child)
{
    if (child.mParent == this) {
        return;
    }
    // A child has at most one parent, so it leaves the old one's list before joining this one.
    if (child.mParent != nullptr) {
        child.mParent->removeChildWindow(child);
    }
    child.mParent = this;
    mChildren.push_back(&child);
}

void NSWindow::removeChildWindow(NSWindow& child)
{
    mChildren.erase(std::remove(mChildren.begin(), mChildren.end(), &child), mChildren.end());
    if (child.mParent == this) {
        child.mParent = nullptr;
    }
}

bool NSWindow::makeFirstResponder(NSResponder* responder)
{
    // The responder is not owned. Apart from the content view, which setContentView clears, the
    // caller must replace it before it is destroyed.
    mFirstResponder = responder;
    return true;
}

void NSWindow::sendEvent(const NSEvent& event)
{
    // Without a first responder the window handles the key itself. Event types other than key down
    // and key up are dropped here.
    NSResponder& target = mFirstResponder != nullptr ? *mFirstResponder : *this;
    if (event.type == NSEventType::KEY_DOWN) {
        target.keyDown(event);
    } else if (event.type == NSEventType::KEY_UP) {
        target.keyUp(event);
    }
}

// A pure move skips the delegate's size check. With y pointing upwards, keeping the top edge means
// raising the origin: at y 100 and height 300 the top is 400, so an allowed height of 250 gives y
// 150.
void NSWindow::systemChangedFrame(NSRect frame)
{
    if (frame.size == mFrame.size) {
        applyFrame(frame, false);
        return;
    }
    // The window system has resized already; a size the delegate does not allow is applied after.
    const NSSize allowed = mDelegate != nullptr ? mDelegate->windowWillResize(*this, frame.size) : frame.size;
    if (allowed == frame.size) {
        applyFrame(frame, false);
        return;
    }
    // Keeps the top edge where the user left it.
    frame.origin.y += frame.size.height - allowed.height;
    frame.size = allowed;
    applyFrame(frame, true);
}

void NSWindow::systemMadeKey()
{
    NSNotificationCenter::defaultCenter().postNotification({NSWindowDidBecomeKeyNotification, this, {}});
}

void NSPanel::setFloatingPanel(bool floating)
{
    mFloating = floating;
    setLevel(floating ? NSFloatingWindowLevel : NSNormalWindowLevel);
}

NSApplication::NSApplication()
{
    NSApplication* expected = nullptr;
    // Installs this application only when there is none yet. The run loop taken below is that of
    // the constructing thread, which therefore has to be the main thread.
    const bool first = sharedApplication.compare_exchange_strong(expected, this);
    assert(first && "one application per process");
    (void)first;
    mLoop = &RunLoop::current();
    mBackend = openX11WindowBackend();
}

NSApplication::~NSApplication()
{
    assert(mWindows.empty() && "windows outlive their application");
    // Comes before the backend and the shared pointer go, so the waiting functions can still use
    // both.
    runWhatWaits(false);
    mBackend.reset();
    NSApplication* expected = this;
    sharedApplication.compare_exchange_strong(expected, nullptr);
}

NSApplication* NSApplication::shared() noexcept
{
    return sharedApplication.load();
}

void NSApplication::activateIgnoringOtherApps(bool)
{
    for (NSWindow* window : mWindows) {
        if (window->isVisible()) {
            window->orderFrontRegardless();
        }
    }
}

void NSApplication::sendEvent(const NSEvent& event)
{
    if (event.window != nullptr) {
        event.window->sendEvent(event);
    }
}

void NSApplication::run()
{
    {
        // The flags are set before the delegate is told, so it already sees isRunning() as true.
        // The lock is released first because the mutex is not recursive and isRunning() takes it.
        const std::lock_guard<std::mutex> lock(mRunningLock);
        mRunning = true;
        mReturned = false;
    }
    if (mDelegate != nullptr) {
        mDelegate->applicationDidFinishLaunching();
    }
    mLoop->run();
    runWhatWaits(true);
}

// Flags and list change under one lock, so with returned true a function is either in the swapped
// list or sees mReturned and runs at once. The calls come after unlocking, so a function may
// itself call whenNotRunning.
void NSApplication::runWhatWaits(bool returned)
{
    std::vector<std::function<void()>> waiting;
    {
        const std::lock_guard<std::mutex> lock(mRunningLock);
        mRunning = false;
        mReturned = returned;
        waiting.swap(mWhenNotRunning);
    }
    for (const auto& function : waiting) {
        function();
    }
}

void NSApplication::terminate()
{
    {
        const std::lock_guard<std::mutex> lock(mRunningLock);
        // isRunning() turns false here, but mReturned stays false, so whenNotRunning keeps
        // queueing until run() has really ended.
        mRunning = false;
    }
    mLoop->stop();
}

bool NSApplication::isRunning() const noexcept
{
    const std::lock_guard<std::mutex> lock(mRunningLock);
    return mRunning;
}

void NSApplication::whenNotRunning(std::function<void()> function)
{
    {
        const std::lock_guard<std::mutex> lock(mRunningLock);
        // Tests mReturned rather than mRunning, which is also false before run() starts and
        // between terminate() and the end of the loop.
        if (!mReturned) {
            mWhenNotRunning.push_back(std::move(function));
            return;
        }
    }
    // Runs on the caller's thread; queued functions run on the thread that ends run() or destroys
    // the application.
    function();
}

void NSApplication::setBackend(std::unique_ptr<WindowBackend> backend)
{
    assert(mWindows.empty() && "a backend goes with its windows");
    mBackend = std::move(backend);
}

// Matches the outer window or its content area, since the two can have different native handles.
NSWindow* NSApplication::findWindow(std::uint64_t nativeHandle) const noexcept
{
    for (NSWindow* window : mWindows) {
        if (window->nativeHandle() == nativeHandle ||
            (window->contentView() != nullptr && window->contentView()->nativeHandle() == nativeHandle)) {
            return window;
        }
    }
    return nullptr;
}

} // namespace platform
