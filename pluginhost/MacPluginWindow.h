// pluginhost/MacPluginWindow.h — the editor window of an instance as the application kit shows it: a floating
// panel above the front end's window whose content view the editor attaches to. Made by the factory that the
// host application installs; main thread only.
#pragma once

#include "pluginhost/PluginWindow.h"

#include <cstdint>
#include <memory>

namespace pluginhost {

class CocoaPluginWindow;
class PluginView;

class MacPluginWindow : public PluginWindow {
public:
    MacPluginWindow(PluginHost& host, PluginInstance& instance, std::int64_t parentWindowId, PluginEditorPoint origin,
                    PluginEditorSize size);
    /// Closes the native window while the application runs.
    ~MacPluginWindow() override;

    void* getNativeWindow() const override;
    /// The content view's native handle (an X window id), which the editor takes as its parent.
    void* getParentView() const override;
    void setTitle(const base::core::String& title) override;
    /// open: false without a native window; otherwise the window's behaviour, level and place.
    bool setUp() override;
    PluginEditorSize getContentSize() const override;
    /// Keeps the top edge where it is.
    void setContentSize(PluginEditorSize size) override;
    PluginEditorPoint getOrigin() const override;
    void setOrigin(PluginEditorPoint origin) override;
    void orderFront() override;
    void orderOut() override;
    /// x of the frame and the y of its top edge.
    PluginEditorPoint getPosition() const;

    PluginHost& getHost() const noexcept { return mHost; }
    PluginInstance& getInstance() const noexcept { return mInstance; }
    std::int64_t getParentWindowId() const noexcept { return mParentWindowId; }
    CocoaPluginWindow* getCocoaWindow() const noexcept { return mNativeWindow.get(); }
    PluginView* getContentView() const noexcept { return mContentView; }
    /// Made by the native window as it becomes this window's.
    void setNativeWindow(std::unique_ptr<CocoaPluginWindow> window) noexcept;
    void setContentView(PluginView* view) noexcept { mContentView = view; }

private:
    PluginHost& mHost;
    PluginInstance& mInstance;
    std::int64_t mParentWindowId;
    std::unique_ptr<CocoaPluginWindow> mNativeWindow;
    PluginView* mContentView = nullptr;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mX;
    std::int32_t mY;
};

class MacCocoaPluginWindow final : public MacPluginWindow {
public:
    using MacPluginWindow::MacPluginWindow;
};

/// The factory the host application installs: a window with its native panel, or none when the panel cannot be
/// made (no display).
std::unique_ptr<PluginWindow> createMacCocoaPluginWindow(PluginHost& host, PluginInstance& instance,
                                                         std::int64_t parentWindowId, const base::core::String& title,
                                                         PluginEditorPoint origin, PluginEditorSize size,
                                                         bool resizable);

} // namespace pluginhost
