// Feeds arbitrary bytes to the ".vstpreset" reader as a file, against the test plug-in in this process: no entry
// may hand the plug-in bytes the file does not hold, and every malformed file ends in an IOException.
#include "base/core/Exception.h"
#include "base/core/tests/BesideTestProgram.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/vst3/Vst3Module.h"
#include "pluginhost/vst3/Vst3Plugin.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace {

using base::core::SmartPtr;

struct FuzzedInstance {
    SmartPtr<pluginhost::PluginHost> host = new pluginhost::PluginHost(false);
    SmartPtr<pluginhost::Plugin> plugin;
    SmartPtr<pluginhost::PluginInstance> instance;
    void (*clearLog)() = nullptr;
    std::string folder;
    std::string file;
};

FuzzedInstance& fuzzed()
{
    static FuzzedInstance* made = [] {
        auto* result = new FuzzedInstance;
        const std::string bundle = base::core::tests::besideTestProgram(VST3_TEST_PLUGIN);
        // The same loaded object the host opens, for its call log, which would otherwise grow without end.
        const std::string library = pluginhost::Vst3Module::binaryPath(bundle.c_str()).toUtf8();
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        result->clearLog = reinterpret_cast<void (*)()>(dlsym(handle, "vst3TestPluginClearLog"));
        if (result->clearLog == nullptr) {
            std::abort();
        }
        result->host->setAudioSettings(48000, 512, 0, "", "");
        result->plugin = pluginhost::Vst3PluginApi::get().loadPlugin(*result->host, bundle.c_str());
        result->instance = result->plugin->createInstance(1, "");
        char pattern[] = "/tmp/vst3-preset-fuzz-XXXXXX";
        result->folder = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        result->file = result->folder + "/preset.vstpreset";
        std::atexit([] { std::filesystem::remove_all(fuzzed().folder); });
        return result;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedInstance& state = fuzzed();
    std::FILE* file = std::fopen(state.file.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        state.instance->loadPreset(state.file.c_str());
    } catch (const base::core::IOException&) {
    }
    state.clearLog();
    return 0;
}
