// platform/appkit/WindowBackend.h — what the application kit asks of a window system: native windows with a
// content area, their title, place, visibility and stacking. Rectangles are in the kit's coordinates (origin at
// the bottom left, y upwards); a backend converts them to its own. A backend reports what its window system does
// through the windows' system* calls, on the main thread.
#pragma once

#include "platform/appkit/AppKit.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class WindowBackend {
public:
    struct NativeWindow {
        std::uint64_t window = 0;
        std::uint64_t contentArea = 0;
    };

    virtual ~WindowBackend() = default;

    /// Makes a top-level window with the frame and a content area filling it; false when the system refuses.
    virtual bool createWindow(NSRect frame, NSUInteger styleMask, NativeWindow& made) = 0;
    virtual void destroyWindow(const NativeWindow& window) = 0;
    virtual void setTitle(const NativeWindow& window, const std::string& title) = 0;
    virtual void setFrame(const NativeWindow& window, NSRect frame) = 0;
    virtual void show(const NativeWindow& window) = 0;
    virtual void hide(const NativeWindow& window) = 0;
    virtual void raise(const NativeWindow& window) = 0;
    virtual void setKeptAbove(const NativeWindow& window, bool above) = 0;
    /// Ties the window to a native window of another application; false when the id names none.
    virtual bool setTransientFor(const NativeWindow& window, std::int64_t parent) = 0;
    /// Sends what is queued to the window system.
    virtual void flush() {}
};

/// The window system of the display named by DISPLAY, or null when there is none or it cannot be opened. Its
/// connection is watched by the run loop of the calling thread, which must be the main thread.
std::unique_ptr<WindowBackend> openX11WindowBackend();

} // namespace platform
