/*
 * Keeps the host-side state attached to a plug-in device: the host proxy, the notifications
 * handler and parameter values waiting to be handed on. The state is made on first demand and
 * stored as the device's host link, where later lookups find it. Calls to the plug-in host pass
 * through a check that both a proxy and an instance exist.
 */
#include "engine/plugin/PluginDeviceHost.h"

#include "engine/model/core/PluginDeviceContents.h"
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceReplies.h"
#include "engine/plugin/PluginHostProxyProvider.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginIOState.h"

#include "base/core/Exception.h"

#include <algorithm>

namespace kst::core {

PluginDeviceHost::PluginDeviceHost() = default;

PluginDeviceHost::~PluginDeviceHost() = default;

PluginDeviceHost& PluginDeviceHost::of(PluginDeviceContents& device)
{
    if (PluginDeviceHost* host = find(device)) {
        return *host;
    }
    const base::core::SmartPtr<PluginDeviceHost> host = new PluginDeviceHost();
    // The device's link keeps the host alive once the local pointer goes, so the returned
    // reference is good only while that link stays.
    device.setHostLink(host);
    return *host;
}

// Makes nothing, unlike of: a device without a link gives null.
PluginDeviceHost* PluginDeviceHost::find(const PluginDeviceContents& device) noexcept
{
    // The plug-in domain is the only one that makes a device's link.
    return static_cast<PluginDeviceHost*>(device.getHostLink());
}

void PluginDeviceHost::releaseNotificationsHandler()
{
    if (notificationsHandler) {
        // The handler is cut from its target before the reference is dropped, because another
        // holder could keep the handler itself alive.
        notificationsHandler->releaseTarget();
        notificationsHandler = nullptr;
    }
}

void PluginDeviceHost::gatherNotAutomatableValue(std::int32_t pluginParameterIndex, float normalizedValue)
{
    if (!pendingNotAutomatableValues) {
        pendingNotAutomatableValues = new PluginParameterBatch();
    }
    std::vector<PluginParameterBatch::Entry>& entries = pendingNotAutomatableValues->entries;
    // One entry per parameter, the latest value winning: 3 at 0.2, 5 at 0.7, then 3 at 0.9 leaves
    // 3 at 0.9 and 5 at 0.7.
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const PluginParameterBatch::Entry& entry) {
        return entry.pluginParameterIndex == pluginParameterIndex;
    });
    if (found != entries.end()) {
        found->normalizedValue = normalizedValue;
    } else {
        entries.push_back({pluginParameterIndex, normalizedValue});
    }
}

PluginDeviceHost* PluginDeviceHost::withInstance(const PluginDeviceContents& device) noexcept
{
    PluginDeviceHost* host = find(device);
    return host != nullptr && host->hostProxy && device.getPluginInstanceId() != PluginDeviceContents::NO_INSTANCE
               ? host
               : nullptr;
}

void PluginDeviceHost::sendIgnoringHostFailure(
    const PluginDeviceContents& device, const std::function<void(pluginhost::PluginHostProxy&, std::int32_t)>& send)
{
    PluginDeviceHost* host = withInstance(device);
    if (host == nullptr) {
        return;
    }
    try {
        // Only an IOException is swallowed; anything else send throws reaches the caller.
        send(*host->hostProxy, device.getPluginInstanceId());
    } catch (const base::core::IOException&) {
        // Dropped: see the declaration.
    }
}

} // namespace kst::core
