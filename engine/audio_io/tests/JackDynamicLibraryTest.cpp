// Loading the JACK client library by name: a missing file, a library without one of the functions, and the real
// library installed here.
#include "engine/audio_io/JackDynamicLibrary.h"
#include "engine/audio_io/tests/JackLibraryFailures.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace kst::preferences {
namespace {

/// The message of the exception that loading throws; empty when the library loads.
std::string loadFailure(JackDynamicLibrary& library)
{
    try {
        library.ensureLoaded();
    } catch (const base::core::Exception& exception) {
        return exception.getMessage().toUtf8();
    }
    return "";
}

TEST(JackDynamicLibraryTest, AMissingFileOrAMissingSymbolLeavesTheLibraryNotLoaded)
{
    for (const auto& row : testing::JACK_LIBRARY_FAILURES) {
        SCOPED_TRACE(row.file);
        JackDynamicLibrary library(row.file.c_str());
        // Twice: a failed load is tried again in full, never half-bound.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(loadFailure(library), row.failure);
            EXPECT_FALSE(library.isLoaded());
        }
    }
}

TEST(JackDynamicLibraryTest, TheMissingFileIsReportedAsNotFound)
{
    JackDynamicLibrary library("libjack-not-installed.so.0");
    EXPECT_THROW(library.ensureLoaded(), base::core::DynamicLibraryNotFoundException);
}

TEST(JackDynamicLibraryTest, TheInstalledLibraryBindsEveryFunction)
{
    JackDynamicLibrary& library = JackDynamicLibrary::getInstance();
    EXPECT_EQ(library.getFileName(), "libjack.so.0");
    ASSERT_EQ(loadFailure(library), "");
    ASSERT_TRUE(library.isLoaded());
    const JackFunctions& functions = library;
    EXPECT_NE(functions.jack_get_version_string, nullptr);
    EXPECT_NE(functions.jack_port_flags, nullptr);
    EXPECT_NE(functions.jack_set_latency_callback, nullptr);
    EXPECT_NE(std::string(functions.jack_get_version_string()), "");
    EXPECT_EQ(&JackDynamicLibrary::getInstance(), &library) << "one process-wide library";
}

} // namespace
} // namespace kst::preferences
