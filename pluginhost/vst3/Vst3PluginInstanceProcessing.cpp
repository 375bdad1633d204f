// The audio block of a VST 3 instance. Until the block exchange with the plug-in is in place the instance
// keeps no native context and reports every block as silent without calling the plug-in.
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include "pluginhost/PluginAudioContext.h"

namespace pluginhost {

base::core::SmartPtr<PluginNativeAudioContext> Vst3PluginInstance::createNativeAudioContext(PluginIOState&)
{
    return nullptr;
}

std::int32_t Vst3PluginInstance::process(std::int32_t, bool, bool)
{
    return 0;
}

} // namespace pluginhost
