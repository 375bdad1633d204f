// The parameters and programs of a VST 3 instance. Until the controller's parameter list is read the instance
// offers no parameters and no programs.
#include "pluginhost/vst3/Vst3PluginInstance.h"

namespace pluginhost {

std::int32_t Vst3PluginInstance::getProgramCount()
{
    return 0;
}

base::core::String Vst3PluginInstance::getProgramName(std::int32_t)
{
    return {};
}

void Vst3PluginInstance::changeProgramFromAudioThread(std::int32_t, std::int32_t) {}

void Vst3PluginInstance::setCurrentProgram(std::int32_t) {}

base::core::String Vst3PluginInstance::getParameterDisplay(PluginParameterInfo&)
{
    return {};
}

base::core::String Vst3PluginInstance::computeParameterTextFromNormalizedValue(PluginParameterInfo&, double)
{
    return {};
}

double Vst3PluginInstance::getParameterNormalizedValue(PluginParameterInfo&)
{
    return 0.0;
}

double Vst3PluginInstance::computeParameterNormalizedValueFromText(PluginParameterInfo&, const base::core::String&)
{
    return 0.0;
}

void Vst3PluginInstance::readParameterList() {}

void Vst3PluginInstance::readParameterInfo(PluginParameterInfo&) {}

} // namespace pluginhost
