// The plug-in host program: the standards it hosts, then the host.
#include "pluginhost/host/PluginHostProcess.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst3/Vst3Plugin.h"

int main(int argc, char** argv)
{
    pluginhost::Vst2PluginApi::get();
    pluginhost::Vst3PluginApi::get();
    return pluginhost::runPluginHostProcess(argc, argv);
}
