// pluginhost/vst2/Vst2Plugin.h — the VST 2.4 standard of the plug-in host: the standard object, a loaded VST 2
// file (a plain ELF shared object or a bundle directory) with its entry point, which lists the plug-ins inside
// it, makes their instances and describes them, and the description with the VST 2 extras.
//
// Threads: everything runs on the plug-in host's main thread; the current shell id is read by the host callback
// on whatever thread a plug-in's entry point calls it.
#pragma once

#include "pluginhost/Plugin.h"
#include "pluginhost/vst2/Vst2Interface.h"

#include <cstdint>

namespace pluginhost {

class Vst2PluginApi final : public PluginApi {
public:
    /// The process's object, installed under type 0 on first use.
    static Vst2PluginApi& get();

    std::int32_t getType() const override { return VST2; }
    base::core::String getName() const override;
    base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) override;
    const char* getPresetFileExtension() const override { return "fxb"; }
};

class Vst2Plugin final : public Plugin {
public:
    Vst2Plugin(const base::core::String& path, PluginHost* host);
    ~Vst2Plugin() override;

    /// Opens the file and finds "VSTPluginMain", else the legacy Linux "main" when it lies in the file itself:
    /// NotAPluginException without either, the bundle loader's failures otherwise. Called once, by loadPlugin.
    void load();

    void releaseBundle() override;
    base::core::SmartPtr<PluginInstance> createInstance(std::int32_t instanceId,
                                                        const base::core::String& pluginId) override;
    /// Ids as decimal texts. A plain plug-in's effect is kept for the next instance; a shell's is closed.
    bool getSubPluginIds(std::vector<base::core::String>& ids) override;
    base::core::String getPath() override { return mPath; }
    PluginApi& getApi() override { return Vst2PluginApi::get(); }
    base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& subPluginId) override;
    platform::CFBundleRef getBundle() override { return mBundle; }

    vst2::VstPluginMainProc getEntryPoint() const noexcept { return mEntryPoint; }

private:
    base::core::String mPath;
    platform::CFBundleRef mBundle = nullptr;
    vst2::VstPluginMainProc mEntryPoint = nullptr;
    PluginHost* mHost;
    /// An effect the listing made, which the next instance takes over instead of calling the entry again.
    vst2::AEffect* mCachedEffect = nullptr;
};

class Vst2PluginMetadata final : public PluginMetadata {
public:
    Vst2PluginMetadata(const base::core::String& vendorName, const base::core::String& productName,
                       const base::core::String& uniqueId, const base::core::String& version,
                       const base::core::String& category, std::vector<std::int32_t> deviceTypes,
                       std::int32_t numInputs, std::int32_t numOutputs);

    /// The base fields, then the input and output counts as int32 and a byte that is always 0.
    void write(base::core::OutputStream& output) const override;

    std::int32_t getNumInputs() const noexcept { return mNumInputs; }
    std::int32_t getNumOutputs() const noexcept { return mNumOutputs; }

private:
    std::int32_t mNumInputs;
    std::int32_t mNumOutputs;
    bool mFlag = false;
};

/// The sub-plug-in id that audioMasterCurrentId answers while an entry point runs: set by every instance's
/// creation, process-wide.
std::int32_t getCurrentVst2ShellPluginId() noexcept;
void setCurrentVst2ShellPluginId(std::int32_t id) noexcept;

} // namespace pluginhost
