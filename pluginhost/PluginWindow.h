// pluginhost/PluginWindow.h — the editor window of a plug-in instance, as the instance sees it, and what the
// window hands to the instance: the editor's size and the input events it forwards to the plug-in. The windowing
// layer installs the factory that makes windows; without one an instance opens no editor. Main thread only.
#pragma once

#include "base/core/String.h"

#include <cstdint>
#include <memory>

namespace pluginhost {

class PluginHost;
class PluginInstance;

struct PluginEditorSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PluginEditorSize&, const PluginEditorSize&) = default;
};

struct PluginEditorPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PluginEditorPoint&, const PluginEditorPoint&) = default;
};

/// A key or mouse-wheel event that the window passes on to the plug-in's editor.
struct PluginEditorEvent {
    /// The host's modifier bits.
    static constexpr std::int32_t SHIFT = 1;
    static constexpr std::int32_t CONTROL = 2;
    static constexpr std::int32_t COMMAND = 4;
    static constexpr std::int32_t OPTION = 8;

    /// The key's character as one UTF-16 unit, 0 for none.
    char16_t key = 0;
    /// The key's virtual code.
    std::int16_t keyCode = 0;
    std::int32_t modifiers = 0;
    /// The wheel's distance, positive away from the user.
    float wheelDistance = 0.0f;
};

class PluginWindow {
public:
    /// What makes a window for an instance at a place, of a content size, tied to the front end's window with the
    /// id; null when it cannot.
    using Factory = std::unique_ptr<PluginWindow> (*)(PluginHost& host, PluginInstance& instance,
                                                      std::int64_t parentWindowId, const base::core::String& title,
                                                      PluginEditorPoint origin,
                                                      PluginEditorSize size, bool resizable);
    static void setFactory(Factory factory) noexcept;
    static Factory getFactory() noexcept;

    virtual ~PluginWindow() = default;

    virtual double getScaleFactor() const { return 1.0; }
    /// Whether the native window is this one's.
    virtual bool isNativeWindow(const void* nativeWindow) const { return nativeWindow == getNativeWindow(); }
    virtual void* getNativeWindow() const = 0;
    /// The native handle the editor attaches to.
    virtual void* getParentView() const { return getNativeWindow(); }
    virtual void setTitle(const base::core::String& title) = 0;
    /// Finishes the window once the editor is attached; false when that fails.
    virtual bool setUp() = 0;
    virtual PluginEditorSize getContentSize() const = 0;
    virtual void setContentSize(PluginEditorSize size) = 0;
    virtual PluginEditorPoint getOrigin() const = 0;
    virtual void setOrigin(PluginEditorPoint origin) = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
};

} // namespace pluginhost
