// engine/node/PluginDeviceHostLink.h — what a plug-in device holds of the plug-in host that serves it. The device
// record lives below the plug-in domain and knows nothing of hosts, proxies or audio contexts: the domain makes
// the link when a device first meets a host and keeps its host references in it; the device only holds it and
// lets go of it with itself.
//
// Document thread only.
#pragma once

#include "base/core/Object.h"

namespace kst::core {

class PluginDeviceHostLink : public base::core::Object {
public:
    ~PluginDeviceHostLink() override = default;
};

} // namespace kst::core
