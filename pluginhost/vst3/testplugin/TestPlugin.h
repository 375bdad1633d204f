// pluginhost/vst3/testplugin/TestPlugin.h — what the test plug-in's entry functions use of the module they
// belong to.
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

#include <string>

namespace vst3testplugin {

/// Appends the call, with the calling thread's id, to the log.
void logCall(const std::string& call);
/// Replaces the behaviour table with the file that VST3_TEST_PLUGIN_BEHAVIOUR names, when it names one.
void readBehaviourFile();
/// A new factory with one reference for the caller.
Steinberg::IPluginFactory* makeFactory();

/// An editor's own window inside its parent on the display DISPLAY names, over a connection of its own.
struct X11Child;
/// Null when no display opens.
X11Child* openX11Child(unsigned long parent, int width, int height);
unsigned long x11ChildWindow(const X11Child* child);
/// Destroys the window and closes the connection; null does nothing.
void closeX11Child(X11Child* child);

} // namespace vst3testplugin
