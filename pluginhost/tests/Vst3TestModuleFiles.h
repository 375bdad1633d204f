// pluginhost/tests/Vst3TestModuleFiles.h — our own VST 3 test module's behaviour table and call log as files,
// named in the environment while this lives, so that a host process started meanwhile loads the module configured
// and logs its calls where the test reads them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pluginhost::test {

class Vst3TestModuleFiles {
public:
    /// The table's "name=value" lines; the files are named after the test binary's process and name.
    Vst3TestModuleFiles(const std::string& name, const std::string& table)
        : behaviour("/tmp/" + name + "-" + std::to_string(::getpid()) + ".behaviour"),
          log("/tmp/" + name + "-" + std::to_string(::getpid()) + ".log")
    {
        std::ofstream(behaviour) << table;
        std::filesystem::remove(log);
        ::setenv("VST3_TEST_PLUGIN_BEHAVIOUR", behaviour.c_str(), 1);
        ::setenv("VST3_TEST_PLUGIN_LOG", log.c_str(), 1);
    }
    ~Vst3TestModuleFiles()
    {
        ::unsetenv("VST3_TEST_PLUGIN_BEHAVIOUR");
        ::unsetenv("VST3_TEST_PLUGIN_LOG");
        std::filesystem::remove(behaviour);
        std::filesystem::remove(log);
    }
    Vst3TestModuleFiles(const Vst3TestModuleFiles&) = delete;
    Vst3TestModuleFiles& operator=(const Vst3TestModuleFiles&) = delete;

    /// The logged calls that start with call, each with the id of the thread that made it.
    std::vector<std::pair<std::string, long>> calls(const std::string& call) const
    {
        std::vector<std::pair<std::string, long>> found;
        std::ifstream file(log);
        for (std::string line; std::getline(file, line);) {
            const std::size_t at = line.rfind(" @");
            if (line.rfind(call, 0) == 0 && at != std::string::npos) {
                found.emplace_back(line.substr(0, at), std::stol(line.substr(at + 2)));
            }
        }
        return found;
    }

    const std::string behaviour;
    const std::string log;
};

} // namespace pluginhost::test
