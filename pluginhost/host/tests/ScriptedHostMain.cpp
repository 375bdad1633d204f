// The plug-in host program as tests run it: the scripted standard, under the VST 2 type, in place of the real ones.
#include "pluginhost/host/PluginHostProcess.h"
#include "pluginhost/tests/ScriptedPluginApi.h"

int main(int argc, char** argv)
{
    static pluginhost::test::ScriptedPluginApi api(pluginhost::PluginApi::VST2);
    pluginhost::PluginApi::install(api);
    return pluginhost::runPluginHostProcess(argc, argv);
}
