/*
 * Starts an Xvfb process for a test, reads from a pipe which display it chose, and opens a
 * connection to that display. The constructor does this in order and returns early on failure,
 * which leaves mUser null; the other methods need a connection, so isRunning has to be asked
 * first. Queries wait for the server's reply, while requests that act as the user or window
 * manager are flushed and not waited for. The destructor closes the connection before it ends the
 * process.
 */
#include "platform/appkit/tests/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::test {

namespace {

// Collects the digits up to the newline that Xvfb writes after its display number. A timeout, a
// read error or a closed pipe gives an empty string, even if some digits had arrived.
std::string readDisplayNumber(int descriptor)
{
    std::string number;
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        // The ten seconds apply to each byte, since the wait starts anew on every pass.
        if (poll(&ready, 1, 10000) <= 0) {
            return {};
        }
        char c = 0;
        if (read(descriptor, &c, 1) != 1) {
            return {};
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
}

Atom atom(Display* display, const char* name)
{
    // False asks the server to create the name if it is not known yet.
    return XInternAtom(display, name, False);
}

} // namespace

XvfbServer::XvfbServer()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return;
    }
    mPid = fork();
    if (mPid == 0) {
        close(pipeEnds[0]);
        // The write end stays open across exec, and Xvfb is told its descriptor number as text.
        const std::string fd = std::to_string(pipeEnds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only if exec failed. _exit skips the exit handlers and stream flushing that the
        // child copied from the test process.
        _exit(127);
    }
    // The parent must give up its own write end; otherwise a child that dies early would not show
    // as end of file and the read would wait for its timeout.
    close(pipeEnds[1]);
    const std::string number = mPid > 0 ? readDisplayNumber(pipeEnds[0]) : std::string();
    close(pipeEnds[0]);
    if (number.empty()) {
        return;
    }
    if (const char* old = std::getenv("DISPLAY")) {
        mHadDisplay = true;
        mOldDisplay = old;
    }
    const std::string name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    mUser = XOpenDisplay(name.c_str());
}

XvfbServer::~XvfbServer()
{
    if (mUser != nullptr) {
        XCloseDisplay(mUser);
    }
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        // Collects the exit status, so that no zombie process stays behind for each server
        // started.
        waitpid(mPid, nullptr, 0);
    }
    if (mHadDisplay) {
        setenv("DISPLAY", mOldDisplay.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

int XvfbServer::screenHeight() const
{
    return DisplayHeight(mUser, DefaultScreen(mUser));
}

std::string XvfbServer::title(Window window) const
{
    char* name = nullptr;
    if (XFetchName(mUser, window, &name) == 0 || name == nullptr) {
        return {};
    }
    // Xlib allocated the name, so it is copied before being freed.
    std::string text(name);
    XFree(name);
    return text;
}

Window XvfbServer::transientFor(Window window) const
{
    Window parent = 0;
    return XGetTransientForHint(mUser, window, &parent) != 0 ? parent : 0;
}

bool XvfbServer::isKeptAbove(Window window) const
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most 16 atoms. A window without the property still gives Success, but with null
    // data, hence the second check.
    if (XGetWindowProperty(mUser, window, atom(mUser, "_NET_WM_STATE"), 0, 16, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success ||
        data == nullptr) {
        return false;
    }
    bool above = false;
    const Atom wanted = atom(mUser, "_NET_WM_STATE_ABOVE");
    for (unsigned long index = 0; index < count; ++index) {
        // Xlib hands out items of format 32 as longs, whatever the size of a long, so reading them
        // as Atom is right on 64-bit systems too.
        above = above || reinterpret_cast<Atom*>(data)[index] == wanted;
    }
    XFree(data);
    return above;
}

bool XvfbServer::isMapped(Window window) const
{
    XWindowAttributes attributes;
    // IsViewable asks for more than being mapped: the window's ancestors have to be mapped as
    // well.
    return XGetWindowAttributes(mUser, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

void XvfbServer::geometry(Window window, int& x, int& y, unsigned& width, unsigned& height) const
{
    Window root = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(mUser, window, &root, &x, &y, &width, &height, &border, &depth);
    Window child = 0;
    // XGetGeometry gave x and y relative to the parent. This replaces them with the position on
    // the root, which also holds when the window lies inside another one.
    XTranslateCoordinates(mUser, window, root, 0, 0, &x, &y, &child);
}

Window XvfbServer::parentOf(Window window) const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(mUser, window, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    // The list of children is not needed, but Xlib allocates it and the caller has to free it.
    if (children) {
        XFree(children);
    }
    return parent;
}

void XvfbServer::sendDelete(Window window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(mUser, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(mUser, "WM_DELETE_WINDOW"));
    // With an empty event mask the server sends the event to the client that created the window,
    // here the kit.
    XSendEvent(mUser, window, False, NoEventMask, &event);
    XFlush(mUser);
}

Window XvfbServer::createForeignWindow() const
{
    const Window window = XCreateSimpleWindow(mUser, DefaultRootWindow(mUser), 0, 0, 10, 10, 0, 0, 0);
    // Waits until the server has handled the request, so the id is valid when another connection
    // names it.
    XSync(mUser, False);
    return window;
}

void XvfbServer::move(Window window, int x, int y) const
{
    XMoveWindow(mUser, window, x, y);
    XFlush(mUser);
}

void XvfbServer::resize(Window window, unsigned width, unsigned height) const
{
    XResizeWindow(mUser, window, width, height);
    XFlush(mUser);
}

void XvfbServer::sendKey(Window window, const char* key, bool press, unsigned int state) const
{
    const KeySym symbol = XStringToKeysym(key);
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = mUser;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(mUser);
    event.xkey.state = state;
    // Keycodes depend on the server's keyboard map, so the symbol is looked up on this display.
    event.xkey.keycode = XKeysymToKeycode(mUser, symbol);
    event.xkey.same_screen = True;
    // True lets the event travel up to an ancestor when no client has selected such keys on the
    // window itself.
    XSendEvent(mUser, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(mUser);
}

void XvfbServer::focus(Window window) const
{
    XSetInputFocus(mUser, window, RevertToParent, CurrentTime);
    XFlush(mUser);
}

} // namespace platform::test
