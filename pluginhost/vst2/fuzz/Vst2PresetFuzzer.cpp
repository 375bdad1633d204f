// Feeds arbitrary bytes to the VST 2 program and bank loader as a file, against the test plug-in in this process:
// the first byte picks the plug-in (parameter values or program chunks), the rest is the file. No count or size
// the file declares may size memory before its bytes are there, every malformed file ends in an IOException,
// and whatever happens every effBeginSetProgram is ended and the preset-operation flag is clear again.
#include "base/core/Exception.h"
#include "base/core/tests/BesideTestProgram.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst2/Vst2PluginInstance.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace {

using base::core::SmartPtr;

struct Instances {
    SmartPtr<pluginhost::PluginHost> host = new pluginhost::PluginHost(false);
    SmartPtr<pluginhost::Plugin> plugin;
    SmartPtr<pluginhost::PluginInstance> parameters;
    SmartPtr<pluginhost::PluginInstance> chunks;
    int (*openProgramChanges)() = nullptr;
    std::string folder;
    std::string file;
};

Instances& instances()
{
    static Instances* made = [] {
        auto* result = new Instances;
        const std::string library = base::core::tests::besideTestProgram(VST2_TEST_PLUGIN);
        // The same loaded object the host opens: the table configured here is the one its effects read.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto configure = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "vst2TestPluginConfigure"));
        result->openProgramChanges = reinterpret_cast<int (*)()>(dlsym(handle, "vst2TestPluginOpenProgramChanges"));
        if (configure == nullptr || result->openProgramChanges == nullptr) {
            std::abort();
        }
        result->host->setAudioSettings(48000, 512, 0, "", "");
        result->plugin = pluginhost::Vst2PluginApi::get().loadPlugin(*result->host, library.c_str());
        const auto make = [&](const char* table) {
            configure(table);
            SmartPtr<pluginhost::PluginInstance> instance = result->plugin->createInstance(1, "");
            instance->open();
            return instance;
        };
        result->parameters = make("quiet 1\nprograms 3\nparameter A|%|1\nparameter B|%|1\nparameter C|%|1");
        result->chunks = make("quiet 1\nflags 48\nprograms 2\nparameter A|%|1");
        char pattern[] = "/tmp/vst2-preset-fuzz-XXXXXX";
        result->folder = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        result->file = result->folder + "/preset.fxb";
        std::atexit([] { std::filesystem::remove_all(instances().folder); });
        return result;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    Instances& state = instances();
    pluginhost::PluginInstance& instance = (data[0] & 1) != 0 ? *state.chunks : *state.parameters;
    std::FILE* file = std::fopen(state.file.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    try {
        instance.loadPreset(state.file.c_str());
    } catch (const base::core::IOException&) {
    }
    if (state.openProgramChanges() != 0 || instance.isHostOperationInProgress()) {
        std::abort();
    }
    return 0;
}
