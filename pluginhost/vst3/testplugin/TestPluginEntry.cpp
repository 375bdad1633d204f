// pluginhost/vst3/testplugin/TestPluginEntry.cpp — the test plug-in's Linux entry functions, built once per
// variant: TEST_PLUGIN_VARIANT 0 is the working module, 1 exports no GetPluginFactory, 2 answers a null factory
// and 3 has ModuleEntry answer false.
#include "pluginhost/vst3/testplugin/TestPlugin.h"

#include <sstream>

#ifndef TEST_PLUGIN_VARIANT
#define TEST_PLUGIN_VARIANT 0
#endif

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void* sharedLibraryHandle)
{
    vst3testplugin::readBehaviourFile();
    std::ostringstream handle;
    handle << sharedLibraryHandle;
    vst3testplugin::logCall("ModuleEntry " + handle.str());
    return TEST_PLUGIN_VARIANT != 3;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    vst3testplugin::logCall("ModuleExit");
    return true;
}

#if TEST_PLUGIN_VARIANT != 1
__attribute__((visibility("default"))) Steinberg::IPluginFactory* GetPluginFactory()
{
    vst3testplugin::logCall("GetPluginFactory");
    return TEST_PLUGIN_VARIANT == 2 ? nullptr : vst3testplugin::makeFactory();
}
#endif

} // extern "C"
