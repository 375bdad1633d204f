// engine/plugin/tests/IdleHostProxy.h — a host proxy that a plug-in device's node only holds, for tests and
// benchmarks that attach an in-process context to the node directly: every request is dropped.
#pragma once

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHostProxy.h"

#include <cstdint>

namespace kst::plugin_test {

class IdleHostProxy final : public pluginhost::PluginHostProxy {
public:
    IdleHostProxy() : PluginHostProxy(nullptr) {}
    std::int32_t getProcessId() override { return 0; }
    bool isInEngineProcess() override { return true; }
    void detachPluginInstance(std::int32_t) override {}
    base::core::SmartPtr<pluginhost::PluginAudioContext> createAudioContext(std::int32_t,
                                                                            const pluginhost::PluginIOState&) override
    {
        return nullptr;
    }
    void sendRequest(pluginhost::PluginHostRequest&,
                     const base::core::SmartPtr<pluginhost::PluginHostAsyncReplyHandler>&) override
    {
    }
};

} // namespace kst::plugin_test
