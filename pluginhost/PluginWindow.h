// pluginhost/PluginWindow.h — the editor window of a plug-in instance, as the instance sees it, and what the
// window hands to the instance: the editor's size and the input events it forwards to the plug-in.
#pragma once

#include <cstdint>

namespace pluginhost {

struct PluginEditorSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

/// A key or mouse-wheel event that the window passes on to the plug-in's editor.
struct PluginEditorEvent;

class PluginWindow {
public:
    virtual ~PluginWindow() = default;
};

} // namespace pluginhost
