/*
 * Checks two process-level services: reading an environment variable whose name and value contain
 * non-ASCII text, and the report and signal of a deliberately triggered abort.
 */
#include "base/core/System.h"

#include "base/core/Assert.h"
#include "base/core/String.h"
#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace base::core {
namespace {

TEST(SystemTest, EnvironmentVariablesTravelAsUtf8)
{
    const char* name = "BASE_SYSTEM_TEST_\xc3\x84NDERUNG";
    // The literal is split before the e because a hex escape takes in every hex digit that follows
    // it.
    ASSERT_EQ(setenv(name, "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xb5", 1), 0);
    const String value = System::getEnvironmentVariable(String(u"BASE_SYSTEM_TEST_\u00c4NDERUNG"));
    unsetenv(name);
    EXPECT_EQ(std::u32string(value.begin(), value.end()), U"Gr\u00fc\u00dfe \U0001f3b5");

    EXPECT_TRUE(System::getEnvironmentVariable("BASE_SYSTEM_TEST_UNSET").isEmpty());
}

// The death test runs its block in a child process, so the label set there does not leak into
// later tests.
TEST(SystemTest, SimulatedCrashIsAnIllegalStateAbort)
{
    EXPECT_EXIT(
        {
            processLabel = "ZELKOVA_ENGINE";
            System::simulateCrash();
        },
        ::testing::KilledBySignal(SIGABRT),
        tests::reportPattern("Abort in process [ZELKOVA_ENGINE] ",
                             "\nIllegal state: simulate crash\n\nFile: base-cpp/core/src/main/cpp/System\nLine: 112"
                             "\n\n(stack trace not available on this platform)"));
}

} // namespace
} // namespace base::core
