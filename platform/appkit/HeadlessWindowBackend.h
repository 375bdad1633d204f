// platform/appkit/HeadlessWindowBackend.h — a window system without a screen, for tests: it keeps each window's
// state as the kit set it, and what a user would do (move, resize, close, focus, type) is injected through the
// windows' system* calls and NSApplication::sendEvent.
#pragma once

#include "platform/appkit/WindowBackend.h"

#include <cstdint>
#include <map>
#include <string>

namespace platform {

class HeadlessWindowBackend final : public WindowBackend {
public:
    struct State {
        NSRect frame;
        std::string title;
        bool visible = false;
        bool above = false;
        std::int64_t transientFor = 0;
        int raises = 0;
    };

    /// Ids from setTransientFor that name a window; any other is refused.
    void addForeignWindow(std::int64_t id) { mForeignWindows[id] = true; }
    /// The state of a live window, or null.
    const State* find(std::uint64_t window) const;
    std::size_t windowCount() const noexcept { return mWindows.size(); }

    bool createWindow(NSRect frame, NSUInteger styleMask, NativeWindow& made) override;
    void destroyWindow(const NativeWindow& window) override;
    void setTitle(const NativeWindow& window, const std::string& title) override;
    void setFrame(const NativeWindow& window, NSRect frame) override;
    void show(const NativeWindow& window) override;
    void hide(const NativeWindow& window) override;
    void raise(const NativeWindow& window) override;
    void setKeptAbove(const NativeWindow& window, bool above) override;
    bool setTransientFor(const NativeWindow& window, std::int64_t parent) override;

private:
    std::map<std::uint64_t, State> mWindows;
    std::map<std::int64_t, bool> mForeignWindows;
    std::uint64_t mNextId = 1;
};

} // namespace platform
