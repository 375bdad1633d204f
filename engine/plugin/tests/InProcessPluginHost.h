// engine/plugin/tests/InProcessPluginHost.h — the process's one in-process plug-in host, which a test binary's
// suites share: made on first use unless another is current, and kept for the life of the binary.
#pragma once

#include "pluginhost/PluginHost.h"

namespace kst::plugin_test {

inline pluginhost::PluginHost& inProcessPluginHost()
{
    // Held here as well as by the host's own current pointer: a host another suite makes later becomes the
    // current one, and this one stays held rather than lost.
    static pluginhost::PluginHost* made = nullptr;
    if (pluginhost::PluginHost::get() == nullptr) {
        made = new pluginhost::PluginHost(false);
        made->incrementRefCount();
    }
    return *pluginhost::PluginHost::get();
}

} // namespace kst::plugin_test
