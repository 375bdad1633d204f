// pluginhost/LambdaPluginHostAction.h — a piece of work that any thread hands to the plug-in host's main thread.
#pragma once

#include "pluginhost/PluginHostRequest.h"

#include <functional>

namespace pluginhost {

class LambdaPluginHostAction final : public PluginHostAction {
public:
    explicit LambdaPluginHostAction(std::function<void()> function) : mFunction(std::move(function)) {}

    /// std::bad_function_call for an empty function.
    void run() override { mFunction(); }

private:
    std::function<void()> mFunction;
};

} // namespace pluginhost
