/*
 * Starts real programs through ChildProcess and checks their exit status, their output and the
 * process id through its stages. That id is -1 before a launch, positive while the child is
 * unreaped and 0 once it has been waited for. Launching logs to standard output and a failing exit
 * is reported on standard error, so the tests capture both around the calls that write there.
 */
#include "base/core/ChildProcess.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace base::core {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Gives -1 for a child that did not exit by itself, for instance one ended by a signal, as real
// exit codes run from 0 to 255.
int exitCodeOf(std::int32_t status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ChildProcessTest, EchoRunsWithItsArgumentsAndIsWaitedFor)
{
    ChildProcess child;
    CaptureStdout();
    child.launch({"/bin/echo", "hello", "world"}, nullptr);
    const pid_t processId = child.getProcessId();
    CaptureStderr();
    const std::int32_t status = child.waitFor();
    EXPECT_EQ(GetCapturedStderr(), "");
    // The child writes to the same standard output, after the line logged before it started.
    EXPECT_EQ(GetCapturedStdout(), "About to start the following process:  /bin/echo hello world\nhello world\n");
    EXPECT_GT(processId, 0);
    EXPECT_EQ(exitCodeOf(status), 0);
    EXPECT_EQ(child.getProcessId(), 0);
    // The child is already reaped, so a second wait has to answer with the status kept from the
    // first.
    EXPECT_EQ(child.waitFor(), status);
}

TEST(ChildProcessTest, ProgramThatCannotRunExitsWith255)
{
    for (const char* program : {"/nonexistent/program", "no-such-program-on-the-path"}) {
        ChildProcess child;
        CaptureStdout();
        child.launch({program}, nullptr);
        GetCapturedStdout();
        // Must be read before waiting, which resets the id to 0.
        const std::string processId = std::to_string(child.getProcessId());
        CaptureStderr();
        EXPECT_EQ(exitCodeOf(child.waitFor()), 255) << program;
        EXPECT_EQ(GetCapturedStderr(), "Child process with PID " + processId + " exited with error code: 255\n");
    }
}

TEST(ChildProcessTest, DestroyingARunningChildKillsAndReapsIt)
{
    SmartPtr<ChildProcess> child = makeSmart<ChildProcess>();
    CaptureStdout();
    // Sleeps for an hour, so the child is surely still running when it is destroyed, and a
    // destructor that merely waited would hang the test.
    child->launch({"sleep", "3600"}, nullptr);
    GetCapturedStdout();
    const pid_t processId = child->getProcessId();
    CaptureStderr();
    child.reset();
    EXPECT_EQ(GetCapturedStderr(), "");
    int status;
    EXPECT_EQ(::waitpid(processId, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);  // reaped: no zombie is left
}

TEST(ChildProcessTest, EmptyArgumentsLaunchNothing)
{
    ChildProcess child;
    CaptureStdout();
    EXPECT_THROW(child.launch({}, nullptr), IOException);
    EXPECT_EQ(GetCapturedStdout(), "About to start the following process: \n");
    EXPECT_EQ(child.getProcessId(), -1);
}

// The checked count is one above the number of arguments: 10,240 arguments give 10,241, the first
// value beyond the range.
TEST(ChildProcessTest, MoreThan10239ArgumentsFailTheRangeAssertion)
{
    // The modes are global, so they are saved here and put back below; otherwise later tests in
    // this process would also throw on failed assertions.
    const std::deque<int> modes = assertionModes;
    assertionModes.push_back(ASSERTION_MODE_THROW);
    ChildProcess child;
    std::string report;
    CaptureStdout();
    CaptureStderr();
    try {
        child.launch(std::vector<String>(10240, "/bin/true"), nullptr);
    } catch (const AssertionFailedException& exception) {
        report = exception.getReport().toUtf8();
    }
    GetCapturedStderr();
    GetCapturedStdout();
    assertionModes = modes;
    const char* function =
        "void base::core::ChildProcess::launch(const std::vector<String> &, base::core::Environment *)";
    // The report holds the function's signature, a file name and the number 90 word for word, so a
    // change to any of them in the assertion must be repeated here.
    EXPECT_EQ(report, formatAssertionFailure("argc in range 1...10240 (10241 in range 1...10240)", String::EMPTY,
                                             function, "base-cpp/core/src/main/cpp/ChildProcess", 90)
                          .toUtf8());
    EXPECT_EQ(child.getProcessId(), -1);
}

} // namespace
} // namespace base::core
