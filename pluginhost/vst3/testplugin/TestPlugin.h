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

} // namespace vst3testplugin
