/*
 * Opens a VST 2 plug-in file, finds its entry function, lists the plug-ins inside it, and makes
 * instances and descriptions of them. loadPlugin builds a Vst2Plugin and runs load, which must
 * succeed first because listing and creating need the entry point it stores. Listing calls that
 * entry point and, for a plain plug-in, parks the resulting effect in mCachedEffect;
 * createInstance passes the parked effect on, so one effect serves both steps. The bundle has to
 * outlive the effects, since their code lies in it.
 */
#include "pluginhost/vst2/Vst2Plugin.h"

#include "base/core/OutputStream.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/vst2/Vst2PluginInstance.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace pluginhost {

namespace {

// Holds a single number with no other data published through it, so relaxed loads and stores are
// enough.
std::atomic<std::int32_t> currentShellPluginId{0};

/// Looks an entry up by name in the bundle's executable.
void* findFunction(platform::CFBundleRef bundle, const char* name)
{
    const platform::CFStringRef text =
        platform::CFStringCreateWithCString(platform::kCFAllocatorDefault, name, platform::kCFStringEncodingUTF8);
    void* function = platform::CFBundleGetFunctionPointerForName(bundle, text);
    // The string came from a Create function, so this function owns it and has to release it once
    // the lookup is done.
    platform::CFRelease(text);
    return function;
}

// Resolves links and relative parts so that two spellings of one file compare equal. A path that
// cannot be resolved gives an empty text, which liesInPlugin takes as "not in the plug-in".
std::string realPath(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

/// Whether the address lies in an object loaded from the plug-in's file, or from inside its bundle directory: a
/// symbol named "main" may otherwise be found in another object than the plug-in's.
bool liesInPlugin(void* address, const base::core::String& path)
{
    Dl_info info{};
    // dladdr answers 0 when the address belongs to no loaded object; an object without a file name
    // cannot be compared either.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return false;
    }
    const std::string object = realPath(info.dli_fname);
    const std::string plugin = realPath(path.toUtf8().c_str());
    if (object.empty() || plugin.empty()) {
        return false;
    }
    // The slash test keeps a longer sibling name from matching. For the plug-in /p/a.vst, the
    // object /p/a.vst/x.so is accepted, while /p/a.vst2/x.so shares the prefix but has '2' where
    // the slash must be.
    return object == plugin || (object.size() > plugin.size() && object.compare(0, plugin.size(), plugin) == 0 &&
                                object[plugin.size()] == '/');
}

/// The shell sub-plug-in id of a plug-in id text: decimal, blanks around it allowed, 0 for an empty text.
std::int32_t parseShellPluginId(const base::core::String& pluginId)
{
    return pluginId.isEmpty() ? 0 : pluginId.toInt32();
}

// Ends the effect, whose pointer must not be used afterwards. Exceptions from the plug-in stop
// here because the destructor reaches this through releaseBundle, and one escaping there would end
// the process.
void closeEffect(vst2::AEffect* effect) noexcept
{
    try {
        effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    } catch (...) {
    }
}

} // namespace

std::int32_t getCurrentVst2ShellPluginId() noexcept
{
    return currentShellPluginId.load(std::memory_order_relaxed);
}

void setCurrentVst2ShellPluginId(std::int32_t id) noexcept
{
    currentShellPluginId.store(id, std::memory_order_relaxed);
}

Vst2PluginApi& Vst2PluginApi::get()
{
    // The lambda runs once, when the static reference is initialised, so the object is installed a
    // single time even if several threads make the first call together.
    static Vst2PluginApi& api = [] () -> Vst2PluginApi& {
        static Vst2PluginApi object;
        PluginApi::install(object);
        return object;
    }();
    return api;
}

base::core::String Vst2PluginApi::getName() const
{
    return "VST 2.4";
}

base::core::SmartPtr<Plugin> Vst2PluginApi::loadPlugin(PluginHost& host, const base::core::String& path)
{
    base::core::SmartPtr<Vst2Plugin> plugin = new Vst2Plugin(path, &host);
    // Loading is kept out of the constructor: if it throws, the object is already complete, so its
    // destructor can run and release a bundle that was opened before the failure.
    plugin->load();
    return plugin;
}

Vst2Plugin::Vst2Plugin(const base::core::String& path, PluginHost* host) : mPath(path), mHost(host) {}

Vst2Plugin::~Vst2Plugin()
{
    releaseBundle();
}

void Vst2Plugin::load()
{
    mBundle = loadPluginBundle(mPath);
    void* entry = findFunction(mBundle, "VSTPluginMain");
    if (entry == nullptr) {
        // A host executable has a "main" of its own, and the lookup may find that one; calling it
        // as an entry point would be disastrous, hence the check of where the address lies.
        entry = findFunction(mBundle, "main");
        if (entry != nullptr && !liesInPlugin(entry, mPath)) {
            entry = nullptr;
        }
    }
    if (entry == nullptr) {
        throw NotAPluginException();
    }
    mEntryPoint = reinterpret_cast<vst2::VstPluginMainProc>(entry);
}

// Both pointers are cleared after use, so a second call, such as the destructor's after an
// explicit release, does nothing.
void Vst2Plugin::releaseBundle()
{
    // An effect the listing left must go while its code is still loaded.
    if (mCachedEffect != nullptr) {
        closeEffect(mCachedEffect);
        mCachedEffect = nullptr;
    }
    if (mBundle != nullptr) {
        platform::CFRelease(mBundle);
        mBundle = nullptr;
    }
}

bool Vst2Plugin::getSubPluginIds(std::vector<base::core::String>& ids)
{
    vst2::AEffect* effect = mEntryPoint != nullptr ? mEntryPoint(&Vst2PluginInstance::vst2HostCallback) : nullptr;
    // The magic number shows that the returned memory really is an effect; its other fields are
    // not read before this test.
    if (effect == nullptr || effect->magic != vst2::kEffectMagic) {
        throw PluginException("createAEffectInstance returned NULL");
    }
    if (effect->dispatcher(effect, vst2::effGetPlugCategory, 0, 0, nullptr, 0.0f) == vst2::kPlugCategShell) {
        // Names are written here and not used; room for plug-ins that write past the documented length.
        char name[1024] = {};
        // A shell names its sub-plug-ins one after another until it answers 0; a bound keeps a shell that never
        // does from growing the list forever.
        constexpr int MAX_SUB_PLUGINS = 65536;
        for (int count = 0; count < MAX_SUB_PLUGINS; ++count) {
            const auto id = static_cast<std::int32_t>(
                effect->dispatcher(effect, vst2::effShellGetNextPlugin, 0, 0, name, 0.0f));
            if (id == 0) {
                break;
            }
            // Stored as decimal text, the form parseShellPluginId reads back when createInstance
            // receives the id.
            ids.push_back(base::core::String::valueOf(id));
        }
        closeEffect(effect);
        return true;
    }
    ids.push_back(base::core::String::valueOf(effect->uniqueID));
    // Listing again replaces the parked effect, so the earlier one is closed here or nothing would
    // refer to it any more.
    if (mCachedEffect != nullptr) {
        closeEffect(mCachedEffect);
    }
    mCachedEffect = effect;
    return false;
}

base::core::SmartPtr<PluginInstance> Vst2Plugin::createInstance(std::int32_t instanceId,
                                                                const base::core::String& pluginId)
{
    const std::int32_t shellPluginId = parseShellPluginId(pluginId);
    base::core::SmartPtr<Vst2PluginInstance> instance = new Vst2PluginInstance(mHost, instanceId, this, shellPluginId);
    // The member is cleared before create runs, so the effect has one owner: the new instance
    // closes it, and neither releaseBundle nor a later createInstance can pick it up again.
    vst2::AEffect* cached = mCachedEffect;
    mCachedEffect = nullptr;
    instance->create(cached);
    return instance;
}

// Makes a temporary instance, which may take over the effect parked by the listing, and copies out
// what the description needs without calling open. The instance goes when the function returns, so
// nothing in the result may point into it.
base::core::SmartPtr<PluginMetadata> Vst2Plugin::createMetadata(const base::core::String& subPluginId)
{
    const base::core::SmartPtr<PluginInstance> created = createInstance(1, subPluginId);
    auto& instance = static_cast<Vst2PluginInstance&>(*created);
    std::vector<std::int32_t> deviceTypes = instance.getDeviceTypes();
    const base::core::String vendor = instance.getVendorName();
    const base::core::String product = instance.getProductName();
    const base::core::String uniqueId = instance.getUniqueIdString();
    const base::core::String version = instance.getVersionString();
    const base::core::String category = instance.getCategory();
    return new Vst2PluginMetadata(vendor, product, uniqueId, version, category, std::move(deviceTypes),
                                  std::max(instance.getEffect()->numInputs, 0),
                                  std::max(instance.getEffect()->numOutputs, 0));
}

Vst2PluginMetadata::Vst2PluginMetadata(const base::core::String& vendorName, const base::core::String& productName,
                                       const base::core::String& uniqueId, const base::core::String& version,
                                       const base::core::String& category, std::vector<std::int32_t> deviceTypes,
                                       std::int32_t numInputs, std::int32_t numOutputs)
    : PluginMetadata(vendorName, productName, &Vst2PluginApi::get(), uniqueId, version, category,
                     std::move(deviceTypes)),
      mNumInputs(numInputs), mNumOutputs(numOutputs)
{
}

void Vst2PluginMetadata::write(base::core::OutputStream& output) const
{
    PluginMetadata::write(output);
    output.writeInt32(mNumInputs);
    output.writeInt32(mNumOutputs);
    output.writeBool(mFlag);
}

} // namespace pluginhost
