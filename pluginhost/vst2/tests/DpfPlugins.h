// pluginhost/vst2/tests/DpfPlugins.h — where Debian's dpf-plugins-vst put their files, for the tests that host
// real VST 2 plug-ins.
#pragma once

#include <cstdio>
#include <string>

namespace pluginhost::test {

/// The file of one of Debian's dpf-plugins-vst plug-ins, from the package's own file list; empty when the
/// package is not installed.
inline std::string dpfPluginFile(const std::string& name)
{
    std::string found;
    FILE* list = popen("dpkg -L dpf-plugins-vst 2>/dev/null", "r");
    if (list == nullptr) {
        return found;
    }
    char line[4096];
    const std::string ending = "/" + name + "-vst.so";
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
            path.pop_back();
        }
        if (path.size() > ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0) {
            found = path;
        }
    }
    pclose(list);
    return found;
}

} // namespace pluginhost::test
