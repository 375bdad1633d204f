// The editor view and the parameter context menus of a VST 3 instance. Until the view is hosted the instance
// offers no editor, and the plug-in gets no context menu.
#include "pluginhost/vst3/Vst3PluginInstance.h"

namespace pluginhost {

bool Vst3PluginInstance::supportsViewDpiScaling()
{
    return false;
}

bool Vst3PluginInstance::hasEditor()
{
    return false;
}

bool Vst3PluginInstance::canResizeEditor()
{
    return false;
}

bool Vst3PluginInstance::constrainEditorSizeQuery(std::int32_t&, std::int32_t&)
{
    return false;
}

void Vst3PluginInstance::closeEditor() {}

void Vst3PluginInstance::mouseWheel(const PluginEditorEvent&) {}

void Vst3PluginInstance::keyDown(const PluginEditorEvent&) {}

void Vst3PluginInstance::keyUp(const PluginEditorEvent&) {}

void Vst3PluginInstance::setEditorFocus(bool) {}

void Vst3PluginInstance::constrainEditorSize(PluginEditorSize&) {}

bool Vst3PluginInstance::getPluginSize(PluginEditorSize&)
{
    return false;
}

void Vst3PluginInstance::attachEditor() {}

bool Vst3PluginInstance::resizePlugin(std::int32_t, std::int32_t)
{
    return false;
}

void Vst3PluginInstance::requestWindowResize(std::int32_t, std::int32_t) {}

Steinberg::Vst::IContextMenu* Vst3PluginInstance::createParameterContextMenu(Steinberg::Vst::ParamID)
{
    return nullptr;
}

} // namespace pluginhost
