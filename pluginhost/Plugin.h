// pluginhost/Plugin.h — a plug-in library opened by a host, which makes any number of instances. The plug-in
// standards' subclasses hold the library's path, its bundle and their standard's entry objects.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>

namespace pluginhost {

class PluginInstance;

class Plugin : public base::core::Object {
public:
    virtual int reservedPluginValue() { return 0; }
    /// Ends the use of the library.
    virtual void unload() {}
    virtual void releaseBundle() = 0;
    /// The plug-in id picks a sub-plug-in or class inside the file; empty for the only one.
    virtual base::core::SmartPtr<PluginInstance> createInstance(std::int32_t instanceId,
                                                                const base::core::String& pluginId) = 0;
    virtual base::core::String getPath() = 0;

    std::int32_t getLiveInstanceCount() const noexcept { return mLiveInstanceCount; }

protected:
    /// Instances made by it that are not destroyed; main thread only.
    std::int32_t mLiveInstanceCount = 0;
    /// Milliseconds since 1970 when its last reference went.
    std::int64_t mDeferredUnloadTime = 0;
};

} // namespace pluginhost
