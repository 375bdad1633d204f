// pluginhost/vst3/tests/Vst3Fixture.h — a host with audio settings, the test plug-in's library opened beside the
// host's own opening of it (the same loaded object, so the test configures what the host then loads and reads
// the plug-in's call log), and helpers that load it through the VST 3 standard.
#pragma once

#include "base/core/tests/BesideTestProgram.h"
#include "pluginhost/tests/HostFixture.h"
#include "pluginhost/tests/Vst3TestModuleFiles.h"
#include "pluginhost/vst3/Vst3Module.h"
#include "pluginhost/vst3/Vst3Plugin.h"
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pluginhost::test {

inline std::string vst3TestPluginPath(const char* relative)
{
    return base::core::tests::besideTestProgram(relative);
}

/// One variant's library with its table and log.
class Vst3TestLibrary {
public:
    explicit Vst3TestLibrary(const char* relative)
    {
        const std::string binary = Vst3Module::binaryPath(vst3TestPluginPath(relative).c_str()).toUtf8();
        mLibrary = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(mLibrary, nullptr) << dlerror();
        mConfigure = reinterpret_cast<void (*)(const char*)>(dlsym(mLibrary, "vst3TestPluginConfigure"));
        mLog = reinterpret_cast<const char* (*)()>(dlsym(mLibrary, "vst3TestPluginLog"));
        mClearLog = reinterpret_cast<void (*)()>(dlsym(mLibrary, "vst3TestPluginClearLog"));
        configure("");
    }
    ~Vst3TestLibrary() { dlclose(mLibrary); }
    Vst3TestLibrary(const Vst3TestLibrary&) = delete;
    Vst3TestLibrary& operator=(const Vst3TestLibrary&) = delete;

    void configure(const std::string& table)
    {
        mConfigure(table.c_str());
        mClearLog();
    }
    void clearLog() { mClearLog(); }
    void* handle() const { return mLibrary; }

    /// The log's lines without the thread, those that start with one of the prefixes (all for none).
    std::vector<std::string> calls(const std::vector<std::string>& prefixes = {}) const
    {
        std::vector<std::string> lines;
        std::istringstream text(mLog());
        for (auto& [call, thread] : loggedCalls(text)) {
            bool wanted = prefixes.empty();
            for (const std::string& prefix : prefixes) {
                wanted = wanted || call.rfind(prefix, 0) == 0;
            }
            if (wanted) {
                lines.push_back(std::move(call));
            }
        }
        return lines;
    }

    /// The threads (their ids) of the log's lines that start with the prefix.
    std::vector<long> threads(const std::string& prefix) const
    {
        std::vector<long> ids;
        std::istringstream text(mLog());
        for (const auto& [call, thread] : loggedCalls(text, prefix)) {
            ids.push_back(thread);
        }
        return ids;
    }

private:
    void* mLibrary = nullptr;
    void (*mConfigure)(const char*) = nullptr;
    const char* (*mLog)() = nullptr;
    void (*mClearLog)() = nullptr;
};

class Vst3Fixture : public HostFixture {
protected:
    Vst3Fixture() : mLibrary(VST3_TEST_PLUGIN) { mHost->setAudioSettings(48000, 512, 8, "jack", "system"); }
    ~Vst3Fixture() override
    {
        mPlugin = nullptr;
        mHost->unloadAllPlugins();
    }

    void configure(const std::string& table) { mLibrary.configure(table); }
    std::vector<std::string> calls(const std::vector<std::string>& prefixes = {}) const
    {
        return mLibrary.calls(prefixes);
    }

    base::core::SmartPtr<Vst3Plugin> load(const char* relative = VST3_TEST_PLUGIN)
    {
        base::core::SmartPtr<Plugin> plugin =
            Vst3PluginApi::get().loadPlugin(*mHost, vst3TestPluginPath(relative).c_str());
        return static_cast<Vst3Plugin*>(plugin.get());
    }

    /// A created instance of the test plug-in configured with the table, not yet open.
    base::core::SmartPtr<Vst3PluginInstance> instance(const std::string& table, const char* classId = "")
    {
        configure(table);
        mPlugin = load();
        base::core::SmartPtr<PluginInstance> made = mPlugin->createInstance(1, classId);
        return static_cast<Vst3PluginInstance*>(made.get());
    }

    /// As instance, with the parameter list read.
    base::core::SmartPtr<Vst3PluginInstance> withList(const std::string& table)
    {
        base::core::SmartPtr<Vst3PluginInstance> made = instance(table);
        made->reloadParameterList();
        return made;
    }

    /// The misbehaving lines the error stream got while the function ran.
    std::vector<std::string> reports(const std::function<void()>& function)
    {
        startCapture();
        function();
        std::istringstream errors(stopCapture().second);
        std::vector<std::string> lines;
        for (std::string line; std::getline(errors, line);) {
            const std::size_t at = line.find(" is misbehaving: ");
            if (at != std::string::npos) {
                lines.push_back(line.substr(at + 17));
            }
        }
        return lines;
    }

    /// Closes, detaches and drops the instance, as the host retires one.
    static void retire(base::core::SmartPtr<Vst3PluginInstance>& instance)
    {
        instance->close();
        instance = nullptr;
    }

    Vst3TestLibrary mLibrary;
    base::core::SmartPtr<Vst3Plugin> mPlugin;
};

} // namespace pluginhost::test
