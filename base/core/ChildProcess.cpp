#include "base/core/ChildProcess.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace base::core {

namespace {

constexpr int MIN_ARGUMENT_COUNT = 1;
constexpr int MAX_ARGUMENT_COUNT = 10240;
constexpr int EXEC_FAILED_EXIT_CODE = 255;

String rangeConditionText(int argc)
{
    const String range = String::valueOf(MIN_ARGUMENT_COUNT) + "..." + String::valueOf(MAX_ARGUMENT_COUNT);
    return String("argc in range ") + range + " (" + String::valueOf(argc) + " in range " + range + ")";
}

void checkArgumentCount(int argc)
{
    // The texts name the site as reports have always named it, so that reports stay comparable.
    static volatile unsigned char ignoreFlag = 0;
    BASE_ASSERT_SITE(ignoreFlag, argc >= MIN_ARGUMENT_COUNT && argc <= MAX_ARGUMENT_COUNT, rangeConditionText(argc),
                     String::EMPTY,
                     "void base::core::ChildProcess::launch(const std::vector<String> &, base::core::Environment *)",
                     "base-cpp/core/src/main/cpp/ChildProcess", 90);
}

/// The child shares this process's memory until it has called exec or _exit, so it does nothing else.
pid_t startProgram(char* const* argumentVector)
{
    const pid_t processId = ::vfork();
    if (processId == 0) {
        ::execvp(argumentVector[0], argumentVector);
        ::_exit(EXEC_FAILED_EXIT_CODE);
    }
    return processId;
}

} // namespace

ChildProcess::~ChildProcess()
{
    if (mProcessId > 0) {
        ::kill(mProcessId, SIGKILL);
        waitFor();
    }
}

void ChildProcess::launch(const std::vector<String>& arguments, Environment*)
{
    StringBuilder line;
    line.append("About to start the following process: ");
    for (const String& argument : arguments) {
        line.append(U' ');
        line.append(argument);
    }
    System::getOutputStream()->println(line);
    checkArgumentCount(static_cast<int>(arguments.size()) + 1);
    if (arguments.empty()) {
        throw IOException("Could not launch process");
    }
    // Everything the child needs is prepared here: it must not allocate.
    std::vector<std::string> texts;
    texts.reserve(arguments.size());
    std::vector<char*> argumentVector;
    argumentVector.reserve(arguments.size() + 1);
    for (const String& argument : arguments) {
        texts.push_back(argument.toUtf8());
        argumentVector.push_back(texts.back().data());
    }
    argumentVector.push_back(nullptr);
    mProcessId = startProgram(argumentVector.data());
    if (mProcessId == -1) {
        throw IOException("Could not launch process");
    }
}

bool ChildProcess::hasEnded(std::int32_t& exitCode) const noexcept
{
    if (mProcessId <= 0) {
        return false;
    }
    siginfo_t info {};
    // WNOWAIT leaves the child to waitFor, which owns the reaping.
    if (::waitid(P_PID, static_cast<id_t>(mProcessId), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
        return false;
    }
    exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

std::int32_t ChildProcess::waitFor()
{
    if (mProcessId <= 0) {
        return mExitStatus;
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(mProcessId, &status, 0);
    } while (result == -1 && errno == EINTR);
    const String processId = String::valueOf(mProcessId);
    if (result == mProcessId) {
        // Only the exit-code byte counts; a child ended by a signal has none and is not reported.
        const int exitCode = (status >> 8) & 0xFF;
        if (exitCode != 0) {
            System::getErrorStream()->println(String("Child process with PID ") + processId +
                                              " exited with error code: " + String::valueOf(exitCode));
        }
    } else {
        System::getErrorStream()->println(String("Can't wait for child process with PID ") + processId + ": " +
                                          systemErrorText(errno));
        status = -1;
    }
    mExitStatus = status;
    mProcessId = 0;
    return status;
}

} // namespace base::core
