// platform/appkit/tests/XvfbServer.h — a real X server for a test: Xvfb on a display it picks itself, named in
// DISPLAY while the object lives, and a second connection that plays the user and the window manager.
#pragma once

#include <cstdint>
#include <string>

// Xlib's own names stay out of the tests that use this: its headers' macros clash with GoogleTest.
struct _XDisplay;

namespace platform::test {

using Window = unsigned long;

class XvfbServer {
public:
    /// The key-state bits of the X protocol.
    static constexpr unsigned int SHIFT = 1;
    static constexpr unsigned int SUPER = 64;

    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// False when Xvfb could not be started (the tests then skip).
    bool isRunning() const noexcept { return mUser != nullptr; }
    int screenHeight() const;
    /// A window of another application (the front end's).
    Window createForeignWindow() const;
    void move(Window window, int x, int y) const;
    void resize(Window window, unsigned width, unsigned height) const;

    /// What the user's connection reads of a window.
    std::string title(Window window) const;
    Window transientFor(Window window) const;
    bool isKeptAbove(Window window) const;
    bool isMapped(Window window) const;
    /// The window's parent in the window tree, 0 when it has none (or is gone).
    Window parentOf(Window window) const;
    /// x, y of the window on the root, width and height.
    void geometry(Window window, int& x, int& y, unsigned& width, unsigned& height) const;
    /// The window manager's close message, a key as the server would send it, and the input focus.
    void sendDelete(Window window) const;
    /// key: the key symbol's name ("z", "Shift_L").
    void sendKey(Window window, const char* key, bool press, unsigned int state = 0) const;
    void focus(Window window) const;

private:
    int mPid = -1;
    std::string mOldDisplay;
    bool mHadDisplay = false;
    _XDisplay* mUser = nullptr;
};

} // namespace platform::test
