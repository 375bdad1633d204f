// pluginhost/vst3/Vst3Plugin.h — the VST 3 standard of the plug-in host: the standard object and a loaded
// module, which runs the module's entry, keeps its factory and the descriptions of its audio-module classes,
// describes them to the front end and makes their instances.
//
// Threads: the plug-in host's main thread only.
#pragma once

#include "pluginhost/Plugin.h"
#include "pluginhost/vst3/Vst3Base.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pluginhost {

class Vst3Module;

class Vst3PluginApi final : public PluginApi {
public:
    /// The process's object, installed under type 1 on first use.
    static Vst3PluginApi& get();

    std::int32_t getType() const override { return VST3; }
    base::core::String getName() const override;
    base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) override;
    const char* getPresetFileExtension() const override { return "vstpreset"; }
};

class Vst3Plugin final : public Plugin {
public:
    Vst3Plugin(const base::core::String& path, PluginHost* host);
    ~Vst3Plugin() override;

    /// Opens the module, runs its entry and lists its audio-module classes: PluginException "Could not load
    /// executable: <reason>", "Could not run bundle entry function", "VST 3 entry function returned a null
    /// factory", NotAPluginException without GetPluginFactory. A failure leaves the module exited and closed.
    /// Called once, by loadPlugin.
    void load();

    /// Releases the factory and runs the module's exit.
    void unload() override;
    /// Releases the bundle and closes the module's library.
    void releaseBundle() override;
    base::core::SmartPtr<PluginInstance> createInstance(std::int32_t instanceId,
                                                        const base::core::String& pluginId) override;
    bool getSubPluginIds(std::vector<base::core::String>& ids) override;
    base::core::String getPath() override { return mPath; }
    PluginApi& getApi() override { return Vst3PluginApi::get(); }
    base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& subPluginId) override;
    platform::CFBundleRef getBundle() override { return mBundle; }

    /// The recorded class's name, empty for a class not recorded.
    base::core::String getClassName(const base::core::String& classId) const;
    /// The recorded class's version, empty without a second description.
    base::core::String getClassVersion(const base::core::String& classId) const;
    /// The recorded class's sub-categories, empty without a second description.
    base::core::String getClassSubCategories(const base::core::String& classId) const;
    /// The factory's vendor, asked each time; empty without a factory.
    base::core::String getFactoryVendor() const;
    /// The class of an empty id when exactly one is recorded, else the id as it is.
    base::core::String selectClass(const base::core::String& classId) const;

    Steinberg::IPluginFactory* getFactory() const noexcept { return mFactory; }
    PluginHost* getHost() const noexcept { return mHost; }
    const std::vector<std::string>& getClassIds() const noexcept { return mClassIds; }

    /// The sub-categories' pieces after the first joined with " / ", or the whole text with fewer than two.
    static base::core::String displayCategory(const base::core::String& subCategories);
    /// The first piece of the sub-categories.
    static base::core::String firstSubCategory(const base::core::String& subCategories);

private:
    void releaseFactory() noexcept;

    base::core::String mPath;
    PluginHost* mHost;
    Steinberg::IPluginFactory* mFactory = nullptr;
    Steinberg::IPluginFactory2* mFactory2 = nullptr;
    platform::CFBundleRef mBundle = nullptr;
    std::unique_ptr<Vst3Module> mModule;
    std::vector<std::string> mClassIds;
    std::map<std::string, Steinberg::PClassInfo> mClassInfos;
    std::map<std::string, Steinberg::PClassInfo2> mClassInfos2;
};

} // namespace pluginhost
