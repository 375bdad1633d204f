// pluginhost/vst2/tests/Vst2Fixture.h — a host with audio settings, the test plug-in's library opened beside the
// host's own opening of it (the same loaded object, so the test configures what the host then loads and reads
// the plug-in's log of dispatcher calls), and helpers that load it through the VST 2 standard.
#pragma once

#include "base/core/tests/BesideTestProgram.h"
#include "pluginhost/tests/HostFixture.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst2/Vst2PluginInstance.h"
#include "pluginhost/vst2/tests/DpfPlugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <sstream>
#include <string>
#include <vector>

namespace pluginhost::test {

inline std::string vst2TestPluginPath(const char* relative)
{
    return base::core::tests::besideTestProgram(relative);
}

class Vst2Fixture : public HostFixture {
protected:
    Vst2Fixture()
    {
        mHost->setAudioSettings(48000, 512, 0, "", "");
        mLibrary = dlopen(vst2TestPluginPath(VST2_TEST_PLUGIN).c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(mLibrary, nullptr) << dlerror();
        mConfigure = reinterpret_cast<void (*)(const char*)>(dlsym(mLibrary, "vst2TestPluginConfigure"));
        mLog = reinterpret_cast<const char* (*)()>(dlsym(mLibrary, "vst2TestPluginLog"));
        mLiveEffects = reinterpret_cast<int (*)()>(dlsym(mLibrary, "vst2TestPluginLiveEffects"));
        mCallOnOwnThread =
            reinterpret_cast<int (*)(vst2::VstIntPtr*, int)>(dlsym(mLibrary, "vst2TestPluginCallOnOwnThread"));
        configure("");
    }
    ~Vst2Fixture() override
    {
        mPlugin = nullptr;
        mHost->unloadAllPlugins();
        EXPECT_EQ(mLiveEffects(), 0) << "the host left effects open";
        dlclose(mLibrary);
    }

    void configure(const std::string& table)
    {
        mConfigure(table.c_str());
        mLogTaken = 0;
    }
    int liveEffects() const { return mLiveEffects(); }
    /// The answers of the table's threadCall calls, made by the effect made last from a thread of its own.
    std::vector<vst2::VstIntPtr> callOnPluginThread()
    {
        vst2::VstIntPtr answers[16] = {};
        const int made = mCallOnOwnThread(answers, 16);
        return std::vector<vst2::VstIntPtr>(answers, answers + std::min(made, 16));
    }

    base::core::SmartPtr<Vst2Plugin> load(const char* relative = VST2_TEST_PLUGIN)
    {
        base::core::SmartPtr<Plugin> plugin = Vst2PluginApi::get().loadPlugin(*mHost, vst2TestPluginPath(relative).c_str());
        return static_cast<Vst2Plugin*>(plugin.get());
    }

    /// A created instance of the test plug-in configured with the table, not yet open.
    base::core::SmartPtr<Vst2PluginInstance> instance(const std::string& table, const char* pluginId = "")
    {
        configure(table);
        mPlugin = load();
        base::core::SmartPtr<PluginInstance> made = mPlugin->createInstance(1, pluginId);
        return static_cast<Vst2PluginInstance*>(made.get());
    }

    /// The plug-in's log lines since the last configuration or takeLog.
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> lines;
        std::istringstream text(std::string(mLog()).substr(mLogTaken));
        mLogTaken += std::string(mLog()).size() - mLogTaken;
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line.substr(0, line.rfind(" thread ")));
        }
        return lines;
    }
    /// The opcodes of the dispatcher calls among lines.
    static std::vector<int> opcodes(const std::vector<std::string>& lines)
    {
        std::vector<int> result;
        for (const std::string& line : lines) {
            if (line.rfind("dispatch ", 0) == 0) {
                result.push_back(std::stoi(line.substr(9)));
            }
        }
        return result;
    }
    static int count(const std::vector<std::string>& lines, const std::string& prefix)
    {
        int result = 0;
        for (const std::string& line : lines) {
            result += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return result;
    }

    void* mLibrary = nullptr;
    void (*mConfigure)(const char*) = nullptr;
    const char* (*mLog)() = nullptr;
    int (*mLiveEffects)() = nullptr;
    int (*mCallOnOwnThread)(vst2::VstIntPtr*, int) = nullptr;
    std::size_t mLogTaken = 0;
    base::core::SmartPtr<Vst2Plugin> mPlugin;
};

} // namespace pluginhost::test
