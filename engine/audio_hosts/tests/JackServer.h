// engine/audio_hosts/tests/JackServer.h — a real JACK server for one test fixture: "jackd --no-realtime" with
// the dummy driver at 48000 Hz and 256 frames under a name of its own, which the process's JACK clients (the
// engine's and the test's peers) use through JACK_DEFAULT_SERVER; JACK_NO_START_SERVER keeps any client from
// starting a server by accident. The server is killed when the object dies.
#pragma once

#include "engine/audio_io/tests/JackServerName.h"

#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kst::preferences::testing {

/// Points the process's JACK clients at a server named name and forbids them to start one.
inline void useJackServer(const std::string& name)
{
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

class JackServer {
public:
    explicit JackServer(std::string name = uniqueJackServerName()) : mName(std::move(name)) { useJackServer(mName); }
    ~JackServer() { stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& getName() const noexcept { return mName; }

    /// Starts the server and waits until a client can open; false when none could within 20 s.
    bool start()
    {
        mPid = ::fork();
        if (mPid == 0) {
            // The server's chatter is not the test's output.
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("jackd", "jackd", "--no-realtime", "-n", mName.c_str(), "-d", "dummy", "-r", "48000", "-p",
                     "256", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Each refused probe would print JACK's complaint.
        jack_set_error_function([](const char*) {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    /// Ends the server (SIGKILL after 5 s of SIGTERM) and waits for it.
    void stop()
    {
        if (mPid <= 0) {
            return;
        }
        ::kill(mPid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(mPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(mPid, SIGKILL);
                ::waitpid(mPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        mPid = -1;
    }

private:
    const std::string mName;
    pid_t mPid = -1;
};

} // namespace kst::preferences::testing
