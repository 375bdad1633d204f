// pluginhost/tests/Vst3TestModuleFiles.h — our own VST 3 test module's behaviour table and call log as files,
// named in the environment while this lives, so that a host process started meanwhile loads the module configured
// and logs its calls where the test reads them; and the reading of that log, which every test of the module shares.
#pragma once

#include "base/core/tests/ScopedEnvironmentVariable.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <fstream>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace pluginhost::test {

/// The test module's logged calls that start with the prefix (all for none), each with the id of the thread that
/// made it.
inline std::vector<std::pair<std::string, long>> loggedCalls(std::istream& log, const std::string& prefix = "")
{
    std::vector<std::pair<std::string, long>> found;
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.rfind(" @");
        if (line.rfind(prefix, 0) == 0 && at != std::string::npos) {
            found.emplace_back(line.substr(0, at), std::stol(line.substr(at + 2)));
        }
    }
    return found;
}

class Vst3TestModuleFiles {
public:
    /// The table's "name=value" lines; the files are named after name in a fresh directory.
    Vst3TestModuleFiles(const std::string& name, const std::string& table)
        : mBehaviour(mDirectory.native(name + ".behaviour")),
          mLog(mDirectory.native(name + ".log")),
          mBehaviourVariable("VST3_TEST_PLUGIN_BEHAVIOUR", mBehaviour.c_str()),
          mLogVariable("VST3_TEST_PLUGIN_LOG", mLog.c_str())
    {
        std::ofstream(mBehaviour) << table;
    }

    /// The logged calls that start with call, each with the id of the thread that made it.
    std::vector<std::pair<std::string, long>> calls(const std::string& call) const
    {
        std::ifstream file(mLog);
        return loggedCalls(file, call);
    }

private:
    // Declared first so that it goes last, once the variables no longer name files in it.
    const base::core::tests::TemporaryDirectory mDirectory;
    const std::string mBehaviour;
    const std::string mLog;
    const base::core::tests::ScopedEnvironmentVariable mBehaviourVariable;
    const base::core::tests::ScopedEnvironmentVariable mLogVariable;
};

} // namespace pluginhost::test
