/*
 * Tells which plug-in API each of the two device contents loads through and gives its identifier
 * as a string, converting the VST2 device id to text and returning the VST3 one as it is.
 */
#include "engine/plugin/Vst2PluginDeviceContents.h"
#include "engine/plugin/Vst3PluginDeviceContents.h"

#include "pluginhost/Plugin.h"

namespace kst::core {

std::int32_t Vst2PluginDeviceContents::getPluginApiType() const
{
    return pluginhost::PluginApi::VST2;
}

base::core::String Vst2PluginDeviceContents::getPluginIdentifier() const
{
    return base::core::String::valueOf(getVstDeviceId());
}

std::int32_t Vst3PluginDeviceContents::getPluginApiType() const
{
    return pluginhost::PluginApi::VST3;
}

base::core::String Vst3PluginDeviceContents::getPluginIdentifier() const
{
    return getVstDeviceId();
}

} // namespace kst::core
