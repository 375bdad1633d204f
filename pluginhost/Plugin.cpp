/*
 * Finds the object for a plug-in standard, opens a plug-in's bundle and decides how an
 * unreferenced library goes. Standards are stored in a small table indexed by type, which lookups
 * then read. Opening a bundle turns the path into a string, a URL and then a bundle; each step
 * needs the one before, and a failed step ends in an exception. An idle plug-in released on the
 * main thread is handed to the host's list instead of being deleted.
 */
#include "pluginhost/Plugin.h"

#include "base/core/OutputStream.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginInstance.h"

#include <array>
#include <atomic>

namespace pluginhost {

namespace {

// Slots hold plain pointers that the table does not own; one that was never filled reads as null.
std::array<std::atomic<PluginApi*>, PluginApi::TYPE_COUNT> installedApis{};

/// Releases a CoreFoundation object at the end of its scope.
struct Released {
    platform::CFTypeRef object;
    ~Released()
    {
        // CFRelease crashes on null, so an empty holder must skip it.
        if (object != nullptr) {
            platform::CFRelease(object);
        }
    }
};

} // namespace

PluginException* PluginException::clone() const
{
    return new PluginException(*this, CloneTag{});
}

void PluginApi::install(PluginApi& api)
{
    const std::int32_t type = api.getType();
    // A type other than 0 or 1 would index outside the table, so such a standard is dropped
    // silently and forType answers null for it.
    if (type >= 0 && type < TYPE_COUNT) {
        installedApis[static_cast<std::size_t>(type)].store(&api);
    }
}

PluginApi* PluginApi::forType(std::int32_t type) noexcept
{
    return type >= 0 && type < TYPE_COUNT ? installedApis[static_cast<std::size_t>(type)].load() : nullptr;
}

bool Plugin::prepareForDeletion()
{
    PluginHost* host = PluginHost::get();
    if (mLiveInstanceCount > 0 || host == nullptr || !host->isMainThread()) {
        return true;
    }
    mDeferredUnloadTime = host->currentTimeMillis();
    // The list holds a bare pointer, not a reference. Returning false keeps the object alive for
    // it until destroyDeferred is called.
    host->getDeferredUnloads().push_back(this);
    return false;
}

PluginMetadata::PluginMetadata(const base::core::String& vendorName, const base::core::String& productName,
                               PluginApi* api, const base::core::String& uniqueId, const base::core::String& version,
                               const base::core::String& category, std::vector<std::int32_t> deviceTypes)
    : mVendorName(vendorName), mProductName(productName), mApi(api), mUniqueId(uniqueId), mVersion(version),
      mCategory(category), mDeviceTypes(std::move(deviceTypes))
{
}

void PluginMetadata::write(base::core::OutputStream& output) const
{
    // The order is the format: no field names are written, so a reader must take the texts in just
    // this sequence.
    for (const base::core::String* text : {&mVendorName, &mProductName, &mUniqueId, &mVersion, &mCategory}) {
        output.writeString(*text);
    }
    output.writeInt32(static_cast<std::int32_t>(mDeviceTypes.size()));
    output.writeInt32Array(mDeviceTypes.data(), mDeviceTypes.size());
}

platform::CFBundleRef loadPluginBundle(const base::core::String& path)
{
    const platform::CFStringRef text =
        platform::CFStringCreateWithCString(platform::kCFAllocatorDefault, path.toUtf8().c_str(),
                                            platform::kCFStringEncodingUTF8);
    if (text == nullptr) {
        throw PluginException("Could not convert plug-in path to a CFStringRef");
    }
    const Released releasedText{text};
    // The last argument says that the path is a directory, which a bundle is on disk.
    const platform::CFURLRef url = platform::CFURLCreateWithFileSystemPath(platform::kCFAllocatorDefault, text,
                                                                           platform::kCFURLPOSIXPathStyle, true);
    if (url == nullptr) {
        throw PluginException("Could not convert plug-in path to a CFURLRef");
    }
    const Released releasedUrl{url};
    // No Released holder here, since on success the bundle passes to the caller; the architecture
    // failure below has to release it by hand.
    const platform::CFBundleRef bundle = platform::CFBundleCreate(platform::kCFAllocatorDefault, url);
    if (bundle == nullptr) {
        throw PluginException("Could not create bundle for plug-in path");
    }
    const platform::CFArrayRef architectures = platform::CFBundleCopyExecutableArchitectures(bundle);
    const Released releasedArchitectures{architectures};
    bool x86_64 = false;
    bool i386 = false;
    const platform::CFIndex count = platform::CFArrayGetCount(architectures);
    for (platform::CFIndex index = 0; index < count && !(x86_64 && i386); ++index) {
        std::int32_t architecture = 0;
        const auto* number = static_cast<platform::CFNumberRef>(platform::CFArrayGetValueAtIndex(architectures, index));
        if (platform::CFNumberGetValue(number, platform::kCFNumberSInt32Type, &architecture)) {
            x86_64 = x86_64 || architecture == platform::kCFBundleExecutableArchitectureX86_64;
            i386 = i386 || architecture == platform::kCFBundleExecutableArchitectureI386;
        }
    }
    // A list of i386 and x86_64 passes, i386 alone does not.
    if (!x86_64) {
        platform::CFRelease(bundle);
        throw WrongPluginArchitectureException();
    }
    return bundle;
}

} // namespace pluginhost
