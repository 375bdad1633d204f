/*
 * Keeps a window system in memory: creating a window adds a State under a fresh id, the setters
 * write into that entry, and find reads it back. Nothing is reported to the kit from here.
 * setTransientFor accepts only ids given to addForeignWindow beforehand.
 */
#include "platform/appkit/HeadlessWindowBackend.h"

namespace platform {

const HeadlessWindowBackend::State* HeadlessWindowBackend::find(std::uint64_t window) const
{
    const auto found = mWindows.find(window);
    // Map nodes stay put, so the pointer remains good while other windows come and go, until this
    // one is destroyed.
    return found != mWindows.end() ? &found->second : nullptr;
}

bool HeadlessWindowBackend::createWindow(NSRect frame, NSUInteger, NativeWindow& made)
{
    made.window = mNextId++;
    // Both ids come from one counter: the first window is 1 and its content area 2.
    made.contentArea = mNextId++;
    mWindows[made.window].frame = frame;
    return true;
}

void HeadlessWindowBackend::destroyWindow(const NativeWindow& window)
{
    mWindows.erase(window.window);
}

void HeadlessWindowBackend::setTitle(const NativeWindow& window, const std::string& title)
{
    mWindows[window.window].title = title;
}

void HeadlessWindowBackend::setFrame(const NativeWindow& window, NSRect frame)
{
    mWindows[window.window].frame = frame;
}

void HeadlessWindowBackend::show(const NativeWindow& window)
{
    mWindows[window.window].visible = true;
}

void HeadlessWindowBackend::hide(const NativeWindow& window)
{
    mWindows[window.window].visible = false;
}

void HeadlessWindowBackend::raise(const NativeWindow& window)
{
    ++mWindows[window.window].raises;
}

void HeadlessWindowBackend::setKeptAbove(const NativeWindow& window, bool above)
{
    mWindows[window.window].above = above;
}

bool HeadlessWindowBackend::setTransientFor(const NativeWindow& window, std::int64_t parent)
{
    if (mForeignWindows.count(parent) == 0) {
        return false;
    }
    mWindows[window.window].transientFor = parent;
    return true;
}

} // namespace platform
