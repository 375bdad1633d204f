#include "engine/plugin/PluginDeviceHost.h"

#include "engine/model/core/PluginDeviceContents.h"
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginHostProxyProvider.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginIOState.h"

namespace kst::core {

PluginDeviceHost::PluginDeviceHost() = default;

PluginDeviceHost::~PluginDeviceHost() = default;

PluginDeviceHost& PluginDeviceHost::of(PluginDeviceContents& device)
{
    if (PluginDeviceHost* host = find(device)) {
        return *host;
    }
    const base::core::SmartPtr<PluginDeviceHost> host = new PluginDeviceHost();
    device.setHostLink(host);
    return *host;
}

PluginDeviceHost* PluginDeviceHost::find(const PluginDeviceContents& device) noexcept
{
    // The plug-in domain is the only one that makes a device's link.
    return static_cast<PluginDeviceHost*>(device.getHostLink());
}

} // namespace kst::core
