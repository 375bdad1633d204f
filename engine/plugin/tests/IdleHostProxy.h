// engine/plugin/tests/IdleHostProxy.h — a host proxy that a plug-in device's node only holds, for tests and
// benchmarks that attach an in-process context to the node directly: every request is dropped.
#pragma once

#include "engine/plugin/PluginDeviceContentsNode.h"

#include "engine/graph/Arguments.h"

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

/// The proxy attachInProcess gives every node, kept for the binary's life since nodes may outlive their test.
inline pluginhost::PluginHostProxy* idleHostProxy()
{
    static pluginhost::PluginHostProxy* const proxy = [] {
        auto* made = new IdleHostProxy();
        made->incrementRefCount();
        return made;
    }();
    return proxy;
}

/// Attaches context to node under the idle proxy.
inline void attachInProcess(core::PluginDeviceContentsNode& node, pluginhost::PluginAudioContext& context,
                            bool noteOutput = false)
{
    engine::Arguments arguments;
    arguments.addCountedObject(idleHostProxy());
    arguments.addCountedObject(&context);
    arguments.addBool(noteOutput);
    node.handleMessage(core::PluginDeviceContentsNode::ATTACH_MESSAGE, &arguments);
}

} // namespace kst::plugin_test
