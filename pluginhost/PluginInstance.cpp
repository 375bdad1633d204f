#include "pluginhost/PluginInstance.h"

#include "pluginhost/Plugin.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginWindow.h"

namespace pluginhost {

PluginInstance::PluginInstance(PluginHost* host, std::int32_t instanceId, Plugin* plugin)
    : mHost(host), mInstanceId(instanceId), mPlugin(plugin), mProductName("(Unknown Product Name)"),
      mVendorName("(Unknown Vendor Name)")
{
}

PluginInstance::~PluginInstance() = default;

void PluginInstance::setWindowTitle(const base::core::String&) {}

void PluginInstance::idle() {}

void PluginInstance::parameterValueChangedByPlugin(std::int32_t, std::uint32_t, double) {}

void PluginInstance::beginParameterEdit(std::int32_t, std::uint32_t) {}

void PluginInstance::endParameterEdit(std::int32_t, std::uint32_t) {}

void PluginInstance::invokeDebugAction(const base::core::String&) {}

base::core::SmartPtr<NotAutomatableParameterValues> PluginInstance::collectNotAutomatableParameterValues()
{
    return nullptr;
}

} // namespace pluginhost
