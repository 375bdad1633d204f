// tools/frontend/tests/RunningProgram.h — a program started by a test, such as the scripted front end's, whose
// standard output the test reads as it runs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace frontend::tests {

/// A program, its standard output (with its error stream, when asked) read line by line while it runs. A program still running when this goes is
/// killed, so a failing test does not wait for it.
class RunningProgram {
public:
    /// path is relative to the folder of the running test: finding the program from there keeps build paths
    /// out of the compiled test.
    RunningProgram(const char* path, std::vector<std::string> arguments, bool withErrors = false)
    {
        std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / path).string();
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        mProcess = ::fork();
        if (mProcess == 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
            if (withErrors) {
                ::dup2(pipe[1], STDERR_FILENO);
            }
            std::vector<char*> argv{program.data()};
            for (std::string& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe[1]);
        mOutput = ::fdopen(pipe[0], "r");
    }
    ~RunningProgram()
    {
        if (mProcess > 0) {
            ::kill(mProcess, SIGKILL);
            wait();
        }
        if (mOutput) {
            std::fclose(mOutput);
        }
    }
    /// The next line without its end; "" once the output ended.
    std::string readLine()
    {
        std::string line;
        for (int character; mOutput && (character = std::fgetc(mOutput)) != EOF && character != '\n';) {
            line += static_cast<char>(character);
        }
        return line;
    }
    /// The exit status once the program has ended.
    int wait()
    {
        int status = -1;
        ::waitpid(std::exchange(mProcess, -1), &status, 0);
        return status;
    }

private:
    pid_t mProcess = -1;
    std::FILE* mOutput = nullptr;
};

} // namespace frontend::tests
