// base/core/tests/BesideTestProgram.h — the files a test reads and the programs it starts, found from the folder
// of the running test executable.
#pragma once

#include <filesystem>
#include <string>

namespace base::core::tests {

/// The native path of a file that the build names relative to the folder of the running test executable
/// (engine_test_paths in cmake/EngineModule.cmake). A checkout's absolute path in a compile command would make the
/// test's objects differ from checkout to checkout, so a second clone would find none of them in the compiler cache.
inline std::string besideTestProgram(const char* relative)
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / relative).lexically_normal().string();
}

} // namespace base::core::tests
