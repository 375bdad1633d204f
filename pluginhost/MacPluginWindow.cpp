/*
 * Wraps the native panel of a plug-in editor. The factory makes the wrapper, then the panel that
 * refers back to it, and hands the panel over; setUp must follow to give it its delegate,
 * behaviour, parent and place. Without a panel the size and position getters answer with the
 * values given at construction, and the setters do nothing. Coordinates are AppKit's, with the
 * origin at the bottom left and y growing upwards, which decides the arithmetic of resizing and of
 * getPosition.
 */
#include "pluginhost/MacPluginWindow.h"

#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/PluginHost.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

namespace pluginhost {

namespace {

/// Can join all spaces, managed, full-screen auxiliary.
constexpr platform::NSUInteger COLLECTION_BEHAVIOR = 261;

} // namespace

MacPluginWindow::MacPluginWindow(PluginHost& host, PluginInstance& instance, std::int64_t parentWindowId,
                                 PluginEditorPoint origin, PluginEditorSize size)
    : mHost(host), mInstance(instance), mParentWindowId(parentWindowId), mWidth(size.width), mHeight(size.height),
      mX(origin.x), mY(origin.y)
{
}

MacPluginWindow::~MacPluginWindow()
{
    const platform::NSApplication* application = platform::NSApplication::shared();
    // The panel is closed only while the application runs; otherwise the owned object is just
    // destroyed.
    if (mNativeWindow && application != nullptr && application->isRunning()) {
        mNativeWindow->close();
    }
}

void MacPluginWindow::setNativeWindow(std::unique_ptr<CocoaPluginWindow> window) noexcept
{
    mNativeWindow = std::move(window);
}

void* MacPluginWindow::getNativeWindow() const
{
    // Converted to NSWindow before it becomes a void pointer, so a receiver must cast it back to
    // exactly that type; a cast to the derived class could give another address.
    return static_cast<platform::NSWindow*>(mNativeWindow.get());
}

void* MacPluginWindow::getParentView() const
{
    // The pointer's value is the view's native handle, not the address of the C++ view object.
    // Null as long as there is no content view.
    return mContentView != nullptr ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(mContentView->nativeHandle()))
                                   : nullptr;
}

void MacPluginWindow::setTitle(const base::core::String& title)
{
    if (mNativeWindow) {
        mNativeWindow->setTitle(title.toUtf8());
    }
}

bool MacPluginWindow::setUp()
{
    if (!mNativeWindow || !mNativeWindow->isValid()) {
        return false;
    }
    CocoaPluginWindow& window = *mNativeWindow;
    if (const platform::NSApplication* application = platform::NSApplication::shared()) {
        // The application's delegate is also the window delegate, so the panel's moves, resizes
        // and close requests arrive there. The cast crosses from one base to the other and gives
        // null for a delegate that does not implement both.
        window.setDelegate(dynamic_cast<platform::NSWindowDelegate*>(application->delegate()));
    }
    window.setIgnoresMouseEvents(false);
    window.setAcceptsMouseMovedEvents(true);
    window.setMovableByWindowBackground(false);
    // A panel hides by default when its application is not the active one, which would make the
    // editor vanish as soon as the user turned to another application.
    window.setHidesOnDeactivate(false);
    window.setAllowsToolTipsWhenApplicationIsInactive(true);
    window.setReleasedWhenClosed(true);
    // Keeps the editor above windows of the normal level, even without a parent.
    window.setLevel(platform::NSFloatingWindowLevel);
    window.setCollectionBehavior(COLLECTION_BEHAVIOR);
    // The front end's window id is outside input: one that names no window leaves the panel without a parent.
    if (mParentWindowId != 0 && !window.setTransientFor(mParentWindowId)) {
        base::core::System::getErrorStream()->println(base::core::String("Plugin window parent ") +
                                                      base::core::String::valueOf(mParentWindowId) +
                                                      " names no window; the window stays on its own");
    }
    const platform::NSPoint origin{static_cast<double>(mX), static_cast<double>(mY)};
    // The panel is moved only when it is not already at the requested place.
    if (!(window.frame().origin == origin)) {
        window.setFrameOrigin(origin);
    }
    return true;
}

PluginEditorSize MacPluginWindow::getContentSize() const
{
    if (!mNativeWindow) {
        return {mWidth, mHeight};
    }
    const platform::NSSize size = mNativeWindow->contentRect().size;
    // Fractions are cut off: a width of 300.5 is reported as 300.
    return {static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
}

void MacPluginWindow::setContentSize(PluginEditorSize size)
{
    // A request for the current size ends here, without a resize or redraw.
    if (!mNativeWindow || getContentSize() == size) {
        return;
    }
    CocoaPluginWindow& window = *mNativeWindow;
    platform::NSRect content = window.contentRect();
    // Keeps the top edge in place, as the origin is the bottom edge. With y 100 and height 300, a
    // new height of 200 gives y 100 + 300 - 200 = 200, and the top stays at 400. This must come
    // before the old height is overwritten.
    content.origin.y += content.size.height - size.height;
    content.size = {static_cast<double>(size.width), static_cast<double>(size.height)};
    // Holds back drawing until the flush below, so that the new frame and its contents appear
    // together.
    window.disableScreenUpdatesUntilFlush();
    // setFrame takes the outer frame, so the content rectangle is first enlarged by the title bar
    // and borders.
    window.setFrame(window.frameRectForContentRect(content), true);
    window.flushWindowIfNeeded();
    window.displayIfNeeded();
}

PluginEditorPoint MacPluginWindow::getOrigin() const
{
    if (!mNativeWindow) {
        return {mX, mY};
    }
    const platform::NSPoint origin = mNativeWindow->frame().origin;
    return {static_cast<std::int32_t>(origin.x), static_cast<std::int32_t>(origin.y)};
}

void MacPluginWindow::setOrigin(PluginEditorPoint origin)
{
    // getOrigin cuts off fractions, so a panel at 10.4 counts as being at 10 and is not moved
    // there.
    if (mNativeWindow && !(getOrigin() == origin)) {
        mNativeWindow->setFrameOrigin({static_cast<double>(origin.x), static_cast<double>(origin.y)});
    }
}

PluginEditorPoint MacPluginWindow::getPosition() const
{
    if (!mNativeWindow) {
        return {mX, mY};
    }
    const platform::NSRect frame = mNativeWindow->frame();
    // The top left corner, unlike getOrigin: a frame at y 100 with height 322 gives 422.
    return {static_cast<std::int32_t>(frame.origin.x), static_cast<std::int32_t>(frame.origin.y + frame.size.height)};
}

void MacPluginWindow::orderFront()
{
    if (mNativeWindow) {
        mNativeWindow->orderFront();
    }
}

void MacPluginWindow::orderOut()
{
    if (mNativeWindow) {
        mNativeWindow->orderOut();
    }
}

// The string argument is ignored, and setUp is left to the caller.
std::unique_ptr<PluginWindow> createMacCocoaPluginWindow(PluginHost& host, PluginInstance& instance,
                                                         std::int64_t parentWindowId, const base::core::String&,
                                                         PluginEditorPoint origin, PluginEditorSize size,
                                                         bool resizable)
{
    // Made first, and on the heap, because the panel keeps a reference to it that must stay valid
    // after the pointer is returned.
    auto window = std::make_unique<MacCocoaPluginWindow>(host, instance, parentWindowId, origin, size);
    const platform::NSRect content{{static_cast<double>(origin.x), static_cast<double>(origin.y)},
                                   {static_cast<double>(size.width), static_cast<double>(size.height)}};
    auto native = std::make_unique<CocoaPluginWindow>(content, *window, parentWindowId, resizable);
    // On failure the panel is destroyed before the wrapper it refers to, as locals go in reverse
    // order.
    if (!native->isValid()) {
        return nullptr;
    }
    window->setNativeWindow(std::move(native));
    return window;
}

} // namespace pluginhost
