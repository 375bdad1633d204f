// pluginhost/vst3/testplugin/TestPluginX11.cpp — the test plug-in's X11 editor window, in a unit of its own so
// that Xlib's macros meet none of the interface names.
#include "pluginhost/vst3/testplugin/TestPlugin.h"

#include <X11/Xlib.h>

struct vst3testplugin::X11Child {
    Display* display = nullptr;
    Window window = 0;
};

vst3testplugin::X11Child* vst3testplugin::openX11Child(unsigned long parent, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return nullptr;
    }
    const Window window =
        XCreateSimpleWindow(display, parent, 0, 0, static_cast<unsigned>(width > 0 ? width : 1),
                            static_cast<unsigned>(height > 0 ? height : 1), 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    return new X11Child{display, window};
}

unsigned long vst3testplugin::x11ChildWindow(const X11Child* child)
{
    return child ? child->window : 0;
}

void vst3testplugin::closeX11Child(X11Child* child)
{
    if (!child) {
        return;
    }
    XDestroyWindow(child->display, child->window);
    XCloseDisplay(child->display);
    delete child;
}
