#include "pluginhost/PluginHostProxy.h"

#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostProxyHandler.h"

namespace pluginhost {

PluginHostProxy::PluginHostProxy(PluginHost* host) : mHost(host) {}

PluginHostProxy::~PluginHostProxy() = default;

void PluginHostProxy::setHandler(base::core::SmartPtr<PluginHostProxyHandler> handler)
{
    mHandler = std::move(handler);
}

} // namespace pluginhost
