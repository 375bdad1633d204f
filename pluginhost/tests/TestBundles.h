// pluginhost/tests/TestBundles.h — plug-in files a test makes in a folder of its own: a 32-bit x86 object and
// bundle directories around executables.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace pluginhost::test {

/// A 32-bit x86 ELF object, assembled from one instruction.
inline std::filesystem::path assemble32(const std::filesystem::path& folder)
{
    const std::filesystem::path source = folder / "entry.s";
    std::ofstream(source) << ".text\n.globl entry\nentry:\n  ret\n";
    const std::filesystem::path object = folder / "entry32.o";
    const std::string command = "as --32 -o '" + object.string() + "' '" + source.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return object;
}

/// A bundle directory with the executables of the given folders under Contents.
inline std::filesystem::path bundleDirectory(
    const std::filesystem::path& folder, const char* name,
    const std::vector<std::pair<const char*, std::filesystem::path>>& executables)
{
    const std::filesystem::path bundle = folder / (std::string(name) + ".vst3");
    for (const auto& [architecture, executable] : executables) {
        const std::filesystem::path place = bundle / "Contents" / architecture;
        std::filesystem::create_directories(place);
        std::filesystem::copy_file(executable, place / (std::string(name) + ".so"));
    }
    return bundle;
}

} // namespace pluginhost::test
