// engine/transport/tests/OwnNetwork.h — runs a test that opens Ableton Link sessions inside a network namespace of
// its own, so that no session (ours or a peer's) is ever announced beyond the machine: the test binary runs
// itself again for that one test under `unshare -n`, with `lo` up, multicast on and 224.0.0.0/4 routed through
// it. The inner run refuses to go on unless `lo` is the only interface it sees. Where namespaces are not allowed,
// the test is skipped.
#pragma once

#include "engine/transport/tests/LoopbackOnly.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace kst::transport_test {

inline constexpr const char* OWN_NETWORK_VARIABLE = "KST_LINK_TEST_OWN_NETWORK";

/// Runs arguments (a program and its arguments) and answers its exit status; -1 when it could not run.
inline int runProgram(std::initializer_list<std::string> arguments, bool ownNetwork = false)
{
    std::vector<std::string> strings(arguments);
    std::vector<char*> argv;
    for (std::string& argument : strings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    if (ownNetwork) {
        environment.emplace_back(std::string(OWN_NETWORK_VARIABLE) + "=1");
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

enum class NetworkRun {
    /// This run is the one in the test's own network: the test goes on.
    INSIDE,
    /// The test ran in its own network in a child run, whose outcome is reported: the test returns.
    DONE,
    /// No network namespace can be had here: the test is skipped.
    UNAVAILABLE,
};

/// Inside the test's own network, INSIDE. Otherwise runs the current test again in a namespace of its own and
/// reports its outcome as this test's (DONE), or answers UNAVAILABLE.
inline NetworkRun runInOwnNetwork()
{
    if (std::getenv(OWN_NETWORK_VARIABLE) != nullptr) {
        if (!seesOnlyLoopback()) {
            ADD_FAILURE() << "A Link test must see no network interface but lo; it does not run here";
            return NetworkRun::DONE;
        }
        return NetworkRun::INSIDE;
    }
    if (runProgram({"unshare", "-n", "true"}) != 0) {
        return NetworkRun::UNAVAILABLE;
    }
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "The test binary cannot find itself";
        return NetworkRun::DONE;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const int status = runProgram({"unshare", "-n", "sh", "-c",
                                   "ip link set lo multicast on up && ip route add 224.0.0.0/4 dev lo && "
                                   "exec \"$0\" \"$@\"",
                                   std::string(self, static_cast<std::size_t>(length)), filter},
                                  true);
    EXPECT_EQ(status, 0) << "the run in the test's own network failed; its output is above";
    return NetworkRun::DONE;
}

} // namespace kst::transport_test

/// The first statement of a test that opens Link sessions: what follows runs in the test's own network only.
#define RUN_IN_OWN_NETWORK()                                                                                        \
    do {                                                                                                            \
        switch (::kst::transport_test::runInOwnNetwork()) {                                                        \
        case ::kst::transport_test::NetworkRun::INSIDE:                                                            \
            break;                                                                                                  \
        case ::kst::transport_test::NetworkRun::DONE:                                                              \
            return;                                                                                                 \
        case ::kst::transport_test::NetworkRun::UNAVAILABLE:                                                       \
            GTEST_SKIP() << "This test needs a network namespace of its own (unshare -n), not allowed here";     \
        }                                                                                                           \
    } while (false)
