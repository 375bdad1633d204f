// pluginhost/Plugin.h — a plug-in library opened by a host, which makes any number of instances, and the plug-in
// standard that knows how to open one. The standards' subclasses hold the library's path, its bundle and their
// standard's entry objects; this base defers the unloading of a library until the host's main thread has moved
// on from its last use.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "platform/core_foundation/CFBundle.h"

#include <cstdint>
#include <vector>

namespace base::core {
class OutputStream;
}

namespace pluginhost {

class Plugin;
class PluginHost;
class PluginInstance;
class PluginMetadata;

/// A plug-in standard; one process-wide object per standard, installed by the standard's code.
class PluginApi {
public:
    static constexpr std::int32_t VST2 = 0;
    static constexpr std::int32_t VST3 = 1;
    static constexpr std::int32_t TYPE_COUNT = 2;

    /// Installs the standard under its type, replacing any earlier one; the object must live as long as the
    /// process. Main thread, before plug-ins load.
    static void install(PluginApi& api);
    /// The standard of the type, or null when none is installed (or the type is unknown).
    static PluginApi* forType(std::int32_t type) noexcept;

    virtual ~PluginApi() = default;
    virtual std::int32_t getType() const = 0;
    virtual base::core::String getName() const = 0;
    /// Opens the library: PluginException (NotAPluginException for a file without the standard's entries).
    virtual base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) = 0;
    virtual const char* getPresetFileExtension() const = 0;
};

class Plugin : public base::core::Object {
public:
    /// Deletes at once while instances live, without a host, or off the host's main thread; on the main thread
    /// it joins the host's deferred unloads instead, stamped with the time.
    bool prepareForDeletion() override;

    virtual int reservedPluginValue() { return 0; }
    /// Ends the use of the library.
    virtual void unload() {}
    virtual void releaseBundle() = 0;
    /// The plug-in id picks a sub-plug-in or class inside the file; empty for the only one.
    virtual base::core::SmartPtr<PluginInstance> createInstance(std::int32_t instanceId,
                                                                const base::core::String& pluginId) = 0;
    /// The plug-ins inside the file; true when it is a shell of several.
    virtual bool getSubPluginIds(std::vector<base::core::String>& ids) = 0;
    virtual base::core::String getPath() = 0;
    virtual PluginApi& getApi() = 0;
    /// Describes the plug-in by making and asking a temporary instance.
    virtual base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& subPluginId) = 0;
    virtual platform::CFBundleRef getBundle() = 0;

    std::int32_t getLiveInstanceCount() const noexcept { return mLiveInstanceCount; }
    void addLiveInstance() noexcept { ++mLiveInstanceCount; }
    void removeLiveInstance() noexcept { --mLiveInstanceCount; }
    std::int64_t getDeferredUnloadTime() const noexcept { return mDeferredUnloadTime; }
    /// Deletes a deferred plug-in once its library is unloaded.
    void destroyDeferred() { deleteThis(); }

protected:
    /// Instances made by it that are not destroyed; main thread only.
    std::int32_t mLiveInstanceCount = 0;
    /// Milliseconds since 1970 when its last reference went.
    std::int64_t mDeferredUnloadTime = 0;
};

/// What a host writes when it is asked to describe a plug-in file.
class PluginMetadata : public base::core::Object {
public:
    PluginMetadata(const base::core::String& vendorName, const base::core::String& productName, PluginApi* api,
                   const base::core::String& uniqueId, const base::core::String& version,
                   const base::core::String& category, std::vector<std::int32_t> deviceTypes);

    /// Vendor, product, unique id, version, category, the device types; not the standard.
    virtual void write(base::core::OutputStream& output) const;

    PluginApi* getApi() const noexcept { return mApi; }

private:
    base::core::String mVendorName;
    base::core::String mProductName;
    PluginApi* mApi;
    base::core::String mUniqueId;
    base::core::String mVersion;
    base::core::String mCategory;
    std::vector<std::int32_t> mDeviceTypes;
};

/// Opens the bundle at the path and checks that it holds x86-64 code: PluginException "Could not convert plug-in
/// path to a CFStringRef", "… to a CFURLRef", "Could not create bundle for plug-in path", or
/// WrongPluginArchitectureException. The caller releases the bundle.
platform::CFBundleRef loadPluginBundle(const base::core::String& path);

} // namespace pluginhost
