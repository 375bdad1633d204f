// The kit's windows on an X server: a top-level window per panel with a child window as its content area, which
// a plug-in's editor takes as its parent. What the server reports arrives through the main run loop, which watches
// the connection.
#include "platform/appkit/WindowBackend.h"

#include "platform/run_loop/RunLoop.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace platform {

namespace {

// Xlib's default handler ends the process on any protocol error, which a window id from outside can cause; the
// errors are counted instead, and the calls that can cause one compare the count around a round trip.
std::atomic<unsigned long> errorCount{0};

// Xlib ignores the return value. An error surfaces only when its answer is read, so a comparison
// of the count means something only after a round trip.
int countError(Display*, XErrorEvent*)
{
    errorCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

/// The target's virtual key codes of its ANSI layout, by the unshifted key symbol.
std::uint16_t keyCodeOf(KeySym symbol, unsigned int x11KeyCode)
{
    static const std::map<KeySym, std::uint16_t> codes = {
        {XK_a, 0},        {XK_s, 1},          {XK_d, 2},          {XK_f, 3},          {XK_h, 4},
        {XK_g, 5},        {XK_z, 6},          {XK_x, 7},          {XK_c, 8},          {XK_v, 9},
        {XK_b, 11},       {XK_q, 12},         {XK_w, 13},         {XK_e, 14},         {XK_r, 15},
        {XK_y, 16},       {XK_t, 17},         {XK_1, 18},         {XK_2, 19},         {XK_3, 20},
        {XK_4, 21},       {XK_6, 22},         {XK_5, 23},         {XK_equal, 24},     {XK_9, 25},
        {XK_7, 26},       {XK_minus, 27},     {XK_8, 28},         {XK_0, 29},         {XK_bracketright, 30},
        {XK_o, 31},       {XK_u, 32},         {XK_bracketleft, 33}, {XK_i, 34},       {XK_p, 35},
        {XK_Return, 36},  {XK_l, 37},         {XK_j, 38},         {XK_apostrophe, 39}, {XK_k, 40},
        {XK_semicolon, 41}, {XK_backslash, 42}, {XK_comma, 43},   {XK_slash, 44},     {XK_n, 45},
        {XK_m, 46},       {XK_period, 47},    {XK_Tab, 48},       {XK_space, 49},     {XK_grave, 50},
        {XK_BackSpace, 51}, {XK_Escape, 53},  {XK_Shift_L, 56},   {XK_Caps_Lock, 57}, {XK_Alt_L, 58},
        {XK_Control_L, 59}, {XK_Shift_R, 60}, {XK_Alt_R, 61},     {XK_Control_R, 62}, {XK_Super_L, 55},
        {XK_Super_R, 54},
    };
    // The symbol must be the unshifted one: XK_A is not in the table, XK_a is.
    const auto found = codes.find(symbol);
    // The offset keeps unlisted keys distinct from the table's codes, which end at 62. X key code
    // 111, for instance, becomes 256 + 111 = 367.
    return found != codes.end() ? found->second : static_cast<std::uint16_t>(0x100 + x11KeyCode);
}

/// The modifier bit that the key itself carries, or 0.
NSUInteger modifierOfKey(KeySym symbol)
{
    switch (symbol) {
    case XK_Shift_L:
    case XK_Shift_R:
        return NSEventModifierFlagShift;
    case XK_Control_L:
    case XK_Control_R:
        return NSEventModifierFlagControl;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return NSEventModifierFlagOption;
    case XK_Super_L:
    case XK_Super_R:
        return NSEventModifierFlagCommand;
    case XK_Caps_Lock:
        return NSEventModifierFlagCapsLock;
    default:
        return 0;
    }
}

// Takes Mod1 as Alt and Mod4 as Super, the usual assignment on X servers. ShiftMask with Mod4Mask
// gives Shift and Command; bits not tested here, such as mouse buttons, are dropped.
NSUInteger modifiersOfState(unsigned int state)
{
    NSUInteger flags = 0;
    flags |= (state & LockMask) != 0 ? NSEventModifierFlagCapsLock : 0;
    flags |= (state & ShiftMask) != 0 ? NSEventModifierFlagShift : 0;
    flags |= (state & ControlMask) != 0 ? NSEventModifierFlagControl : 0;
    flags |= (state & Mod1Mask) != 0 ? NSEventModifierFlagOption : 0;
    flags |= (state & Mod4Mask) != 0 ? NSEventModifierFlagCommand : 0;
    return flags;
}

// Translates the key as if the given modifiers were held. The event is taken by value, so
// replacing its state leaves the caller's event as it was.
std::string textOf(XKeyEvent event, unsigned int state)
{
    event.state = state;
    char text[32];
    KeySym symbol = 0;
    const int length = XLookupString(&event, text, sizeof text, &symbol, nullptr);
    // XLookupString does not terminate the text, so its length comes from the return value. Keys
    // without text give an empty string.
    return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

// Owns the display connection and translates both ways. Kit calls become Xlib requests, flushed at
// once where no reply is awaited; incoming events go from readEvents through dispatch to the
// NSWindow they concern. The two directions meet in WindowState::requested, which separates the
// echo of a setFrame from a change made by the user or the window manager.
class X11WindowBackend final : public WindowBackend {
public:
    explicit X11WindowBackend(Display* display);
    ~X11WindowBackend() override;

    bool createWindow(NSRect frame, NSUInteger styleMask, NativeWindow& made) override;
    void destroyWindow(const NativeWindow& window) override;
    void setTitle(const NativeWindow& window, const std::string& title) override;
    void setFrame(const NativeWindow& window, NSRect frame) override;
    void show(const NativeWindow& window) override;
    void hide(const NativeWindow& window) override;
    void raise(const NativeWindow& window) override;
    void setKeptAbove(const NativeWindow& window, bool above) override;
    bool setTransientFor(const NativeWindow& window, std::int64_t parent) override;
    void flush() override { XFlush(mDisplay); }

private:
    // A place in root coordinates, with the origin at the top left and y downwards. Equality is
    // exact, which is what matching a report against a request relies on.
    struct Geometry {
        int x;
        int y;
        unsigned int width;
        unsigned int height;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };
    struct WindowState {
        // Remembered from the style mask because setFrame has to rebuild the size hints without
        // it.
        bool resizable = false;
        /// Geometries asked for and not yet reported back, oldest first.
        std::vector<Geometry> requested;
    };

    Geometry toX(NSRect frame) const;
    NSRect toKit(const Geometry& geometry) const;
    void setSizeHints(Window window, const Geometry& geometry, bool resizable);
    void readEvents();
    /// Events that a round trip took into Xlib's queue leave the connection quiet: they are read on the next pass
    /// of the loop.
    void readQueuedEventsSoon();
    void dispatch(XEvent& event);
    void configured(NSWindow& window, Window native, const XConfigureEvent& event);
    void keyEvent(NSWindow& window, XKeyEvent& event, bool press);

    Display* mDisplay;
    Window mRoot;
    // Read once on construction, so toX and toKit flip around the same height.
    int mScreenHeight;
    Atom mProtocols;
    Atom mDeleteWindow;
    Atom mState;
    Atom mStateAbove;
    Atom mWindowType;
    Atom mWindowTypeUtility;
    Atom mName;
    Atom mUtf8;
    RunLoop& mLoop;
    RunLoop::SourceId mSource;
    // Posted callbacks hold a weak reference to this. It expires with the backend, so a callback
    // that runs later does not touch a dead object.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    std::map<Window, WindowState> mWindows;
    // X key codes now held down, shared by all windows; keyEvent uses them to recognize repeats.
    std::set<unsigned int> mPressedKeys;
};

// Takes the run loop of the constructing thread, so that thread is the one that reads events.
// XInternAtom with False creates a missing atom, so the names resolve whether or not a window
// manager has used them.
X11WindowBackend::X11WindowBackend(Display* display)
    : mDisplay(display), mRoot(DefaultRootWindow(display)), mScreenHeight(DisplayHeight(display, DefaultScreen(display))),
      mProtocols(XInternAtom(display, "WM_PROTOCOLS", False)),
      mDeleteWindow(XInternAtom(display, "WM_DELETE_WINDOW", False)),
      mState(XInternAtom(display, "_NET_WM_STATE", False)),
      mStateAbove(XInternAtom(display, "_NET_WM_STATE_ABOVE", False)),
      mWindowType(XInternAtom(display, "_NET_WM_WINDOW_TYPE", False)),
      mWindowTypeUtility(XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False)),
      mName(XInternAtom(display, "_NET_WM_NAME", False)), mUtf8(XInternAtom(display, "UTF8_STRING", False)),
      mLoop(RunLoop::current())
{
    // Held keys then repeat as presses without releases between them, which tells a repeat from a new press.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    mSource = mLoop.addSource(ConnectionNumber(display), [this] { readEvents(); });
}

X11WindowBackend::~X11WindowBackend()
{
    *mAlive = false;
    // The source watches the connection's descriptor, so it has to go before XCloseDisplay closes
    // that descriptor.
    mLoop.removeSource(mSource);
    XCloseDisplay(mDisplay);
}

// Flips y and moves the origin from the bottom edge to the top. On a screen 1080 high, a frame at
// y 200 with height 400 lands at 1080 - 200 - 400 = 480. Sizes are at least 1 because X refuses a
// zero width or height, and fractions are cut off.
X11WindowBackend::Geometry X11WindowBackend::toX(NSRect frame) const
{
    const auto width = static_cast<unsigned int>(std::max(1.0, frame.size.width));
    const auto height = static_cast<unsigned int>(std::max(1.0, frame.size.height));
    return {static_cast<int>(frame.origin.x),
            static_cast<int>(mScreenHeight - frame.origin.y - static_cast<double>(height)), width, height};
}

NSRect X11WindowBackend::toKit(const Geometry& geometry) const
{
    // The inverse of toX: 1080 - 480 - 400 gives 200 again. The height is subtracted as a double,
    // since unsigned arithmetic would wrap for a window reaching below the screen: y 900 with
    // height 400 must give -220.
    return {{static_cast<double>(geometry.x), static_cast<double>(mScreenHeight - geometry.y) - geometry.height},
            {static_cast<double>(geometry.width), static_cast<double>(geometry.height)}};
}

void X11WindowBackend::setSizeHints(Window window, const Geometry& geometry, bool resizable)
{
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) {
        return;
    }
    // Marks position and size as chosen by the user, which asks the window manager to keep them
    // instead of placing the window itself.
    hints->flags = USPosition | USSize;
    hints->x = geometry.x;
    hints->y = geometry.y;
    hints->width = static_cast<int>(geometry.width);
    hints->height = static_cast<int>(geometry.height);
    // Equal minimum and maximum sizes are how a window manager learns that a window is fixed. They
    // name the current size, so they must be renewed with each resize the kit asks for.
    if (!resizable) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = hints->width;
        hints->min_height = hints->max_height = hints->height;
    }
    XSetWMNormalHints(mDisplay, window, hints);
    XFree(hints);
}

bool X11WindowBackend::createWindow(NSRect frame, NSUInteger styleMask, NativeWindow& made)
{
    const Geometry geometry = toX(frame);
    XSetWindowAttributes attributes{};
    // StructureNotifyMask brings the ConfigureNotify events and FocusChangeMask the FocusIn events
    // that dispatch handles.
    attributes.event_mask = StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask;
    attributes.background_pixel = BlackPixel(mDisplay, DefaultScreen(mDisplay));
    const unsigned long before = errorCount.load(std::memory_order_relaxed);
    const Window window = XCreateWindow(mDisplay, mRoot, geometry.x, geometry.y, geometry.width, geometry.height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel,
                                        &attributes);
    // The content area selects keys alone; moves and focus are followed on the top-level window.
    attributes.event_mask = KeyPressMask | KeyReleaseMask;
    const Window content = XCreateWindow(mDisplay, window, 0, 0, geometry.width, geometry.height, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attributes);
    // Creation errors arrive asynchronously, so the count is compared only after this round trip.
    // False keeps the events that arrive meanwhile in the queue, and readQueuedEventsSoon below
    // sees to them.
    XSync(mDisplay, False);
    if (errorCount.load(std::memory_order_relaxed) != before) {
        // Destroying the top-level window takes its content area with it. Should the window itself
        // not exist, the resulting error is merely counted.
        XDestroyWindow(mDisplay, window);
        XFlush(mDisplay);
        return false;
    }
    // The content area is mapped once here but stays unseen until show maps its parent.
    XMapWindow(mDisplay, content);
    Atom protocols[] = {mDeleteWindow};
    // Without this protocol a window manager has no way to ask for a close and may cut the
    // client's connection instead. The request arrives in dispatch as a ClientMessage.
    XSetWMProtocols(mDisplay, window, protocols, 1);
    XChangeProperty(mDisplay, window, mWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&mWindowTypeUtility), 1);
    const bool resizable = (styleMask & NSWindowStyleMaskResizable) != 0;
    setSizeHints(window, geometry, resizable);
    mWindows[window].resizable = resizable;
    made.window = window;
    made.contentArea = content;
    readQueuedEventsSoon();
    return true;
}

void X11WindowBackend::destroyWindow(const NativeWindow& window)
{
    // The server destroys the content area along with its parent.
    XDestroyWindow(mDisplay, window.window);
    XFlush(mDisplay);
    mWindows.erase(window.window);
}

void X11WindowBackend::setTitle(const NativeWindow& window, const std::string& title)
{
    // Sets the older WM_NAME property; _NET_WM_NAME below carries the same bytes declared as
    // UTF-8, and window managers that know it prefer it.
    XStoreName(mDisplay, window.window, title.c_str());
    XChangeProperty(mDisplay, window.window, mName, mUtf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XFlush(mDisplay);
}

void X11WindowBackend::setFrame(const NativeWindow& window, NSRect frame)
{
    const Geometry geometry = toX(frame);
    WindowState& state = mWindows[window.window];
    // Lets configured recognize the resulting report as an echo; otherwise the kit's own move
    // would come back to it as a change from outside.
    state.requested.push_back(geometry);
    // The hints go ahead of the resize, because a window manager could hold a fixed window to its
    // old minimum and maximum.
    setSizeHints(window.window, geometry, state.resizable);
    XMoveResizeWindow(mDisplay, window.window, geometry.x, geometry.y, geometry.width, geometry.height);
    // X does not resize a child with its parent, so the content area is made to fill the new size
    // explicitly.
    XResizeWindow(mDisplay, window.contentArea, geometry.width, geometry.height);
    XFlush(mDisplay);
}

void X11WindowBackend::show(const NativeWindow& window)
{
    XMapWindow(mDisplay, window.window);
    XFlush(mDisplay);
}

void X11WindowBackend::hide(const NativeWindow& window)
{
    XUnmapWindow(mDisplay, window.window);
    XFlush(mDisplay);
}

void X11WindowBackend::raise(const NativeWindow& window)
{
    XRaiseWindow(mDisplay, window.window);
    XFlush(mDisplay);
}

void X11WindowBackend::setKeptAbove(const NativeWindow& window, bool above)
{
    // The property for a window manager that reads it when the window maps, and the request for one that runs.
    if (above) {
        XChangeProperty(mDisplay, window.window, mState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&mStateAbove), 1);
    } else {
        XDeleteProperty(mDisplay, window.window, mState);
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.window;
    event.xclient.message_type = mState;
    event.xclient.format = 32;
    // In the _NET_WM_STATE message 1 adds the state and 0 removes it; the 1 in the fourth slot
    // says that an ordinary application is asking.
    event.xclient.data.l[0] = above ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(mStateAbove);
    event.xclient.data.l[3] = 1;
    // Window managers listen on the root window with these masks, so the message goes there and
    // not to the window itself.
    XSendEvent(mDisplay, mRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(mDisplay);
}

bool X11WindowBackend::setTransientFor(const NativeWindow& window, std::int64_t parent)
{
    // X resource ids have at most 29 bits. Checking before the cast also keeps a negative number
    // from turning into a large id.
    if (parent <= 0 || parent > 0x1FFFFFFF) {
        return false;
    }
    const unsigned long before = errorCount.load(std::memory_order_relaxed);
    XWindowAttributes attributes;
    // Asks for the attributes only to learn whether the window exists. The call waits for its
    // reply, so an error from a bad id has been counted when it returns.
    const Status found = XGetWindowAttributes(mDisplay, static_cast<Window>(parent), &attributes);
    // Stands before the check so that events queued by the round trip get read on both outcomes.
    readQueuedEventsSoon();
    if (found == 0 || errorCount.load(std::memory_order_relaxed) != before) {
        return false;
    }
    XSetTransientForHint(mDisplay, window.window, static_cast<Window>(parent));
    XFlush(mDisplay);
    return true;
}

void X11WindowBackend::readEvents()
{
    // Drains the queue completely: once Xlib has taken the bytes from the connection, the
    // descriptor no longer wakes the loop for events left behind.
    while (XPending(mDisplay) > 0) {
        XEvent event;
        XNextEvent(mDisplay, &event);
        dispatch(event);
    }
}

void X11WindowBackend::readQueuedEventsSoon()
{
    // QueuedAlready counts what Xlib holds without touching the connection. Posting, instead of
    // dispatching here, keeps window callbacks from running inside createWindow before its caller
    // has the new handles.
    if (XEventsQueued(mDisplay, QueuedAlready) > 0) {
        mLoop.post([this, alive = std::weak_ptr<bool>(mAlive)] {
            if (alive.lock()) {
                readEvents();
            }
        });
    }
}

void X11WindowBackend::dispatch(XEvent& event)
{
    NSApplication* application = NSApplication::shared();
    NSWindow* window = application != nullptr ? application->findWindow(event.xany.window) : nullptr;
    // An event for a window the application does not know, or one arriving without an application,
    // is dropped.
    if (window == nullptr) {
        return;
    }
    switch (event.type) {
    case ConfigureNotify:
        // Lets through only reports about the top-level window, whose geometry is what the kit
        // calls the frame.
        if (event.xconfigure.window == window->nativeHandle()) {
            configured(*window, event.xconfigure.window, event.xconfigure);
        }
        break;
    case FocusIn:
        // NotifyPointer means that the pointer lies in the window while the focus is set on an
        // ancestor or follows the pointer, so the window itself was not given the focus.
        if (event.xfocus.detail != NotifyPointer) {
            window->systemMadeKey();
        }
        break;
    case ClientMessage:
        if (event.xclient.message_type == mProtocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == mDeleteWindow) {
            window->systemAskedToClose();
        }
        break;
    case KeyPress:
    case KeyRelease:
        keyEvent(*window, event.xkey, event.type == KeyPress);
        break;
    default:
        break;
    }
}

// Decides whether a reported geometry is news to the kit. The position is first brought into root
// coordinates, the ones toX used for the requests, or no echo would match. A report sent by the
// window manager already has them.
void X11WindowBackend::configured(NSWindow& window, Window native, const XConfigureEvent& event)
{
    Geometry geometry{event.x, event.y, static_cast<unsigned int>(event.width),
                      static_cast<unsigned int>(event.height)};
    if (!event.send_event) {
        // A window manager's frame makes the coordinates its own; the root's are wanted.
        Window child = 0;
        // This round trip may queue more events. They need no extra post, since dispatch runs
        // inside the loop of readEvents, which asks again.
        XTranslateCoordinates(mDisplay, native, mRoot, 0, 0, &geometry.x, &geometry.y, &child);
    }
    auto& requested = mWindows[native].requested;
    // Requests older than the match are dropped with it, as they have been overtaken. With A, B
    // and C outstanding, a report of B removes A and B and leaves C.
    const auto echo = std::find(requested.begin(), requested.end(), geometry);
    if (echo != requested.end()) {
        // What this process asked for: the kit knew of it when it asked.
        requested.erase(requested.begin(), echo + 1);
        return;
    }
    // The geometry matches no request, so it was set or adjusted by someone else. The outstanding
    // requests are forgotten and the kit is told the actual frame.
    requested.clear();
    window.systemChangedFrame(toKit(geometry));
}

// Turns an X key event into a kit event: modifier keys become FLAGS_CHANGED without text, other
// keys KEY_DOWN or KEY_UP with it.
void X11WindowBackend::keyEvent(NSWindow& window, XKeyEvent& event, bool press)
{
    // Index 0 is the unshifted symbol, so the key code stays the same with Shift held, as
    // keyCodeOf needs.
    const KeySym symbol = XLookupKeysym(&event, 0);
    const NSUInteger own = modifierOfKey(symbol);
    NSEvent kitEvent;
    kitEvent.window = &window;
    kitEvent.keyCode = keyCodeOf(symbol, event.keycode);
    kitEvent.modifierFlags = modifiersOfState(event.state);
    if (own != 0) {
        kitEvent.type = NSEventType::FLAGS_CHANGED;
        // The state is the one before the key: the key's own bit changes with it.
        if (own == NSEventModifierFlagCapsLock) {
            // Caps Lock toggles, so a press flips the bit found in the state: clear before, set in
            // the event. A release passes the state on unchanged.
            kitEvent.modifierFlags ^= press ? own : 0;
        } else if (press) {
            kitEvent.modifierFlags |= own;
        } else {
            // On release the state still contains the key: letting go of Shift arrives with
            // ShiftMask set, and the kit must see it cleared.
            kitEvent.modifierFlags &= ~own;
        }
    } else {
        kitEvent.type = press ? NSEventType::KEY_DOWN : NSEventType::KEY_UP;
        kitEvent.characters = textOf(event, event.state);
        // A state of 0 leaves out Shift as well, so Shift with the A key gives "A" above and "a"
        // here.
        kitEvent.charactersIgnoringModifiers = textOf(event, 0);
    }
    if (press) {
        // insert reports false for a key already in the set, which makes this press a repeat. The
        // release below must erase the key, or its next press would count as one too.
        kitEvent.isARepeat = !mPressedKeys.insert(event.keycode).second;
    } else {
        mPressedKeys.erase(event.keycode);
    }
    if (NSApplication* application = NSApplication::shared()) {
        application->sendEvent(kitEvent);
    }
}

} // namespace

std::unique_ptr<WindowBackend> openX11WindowBackend()
{
    const char* name = std::getenv("DISPLAY");
    // A missing or empty DISPLAY is an ordinary run without a screen and passes without a message;
    // only a display that was named and fails to open is reported.
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        base::core::System::getErrorStream()->println(base::core::String("Could not open the display ") + name +
                                                      ": plug-in windows stay closed");
        return nullptr;
    }
    // The handler applies to the whole process, other users of Xlib included. It has to be in
    // place before the backend's first window call, because createWindow and setTransientFor rely
    // on the count.
    XSetErrorHandler(&countError);
    // The backend takes over the connection and closes it in its destructor.
    return std::make_unique<X11WindowBackend>(display);
}

} // namespace platform
