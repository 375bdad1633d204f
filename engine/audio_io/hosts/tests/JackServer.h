// engine/audio_io/hosts/tests/JackServer.h — a real JACK server for one test fixture: "jackd --no-realtime" with
// the dummy driver at 48000 Hz and 256 frames under a name of its own, which the process's JACK clients (the
// engine's and the test's peers) use through JACK_DEFAULT_SERVER; JACK_NO_START_SERVER keeps any client from
// starting a server by accident. The server is killed when the object dies.
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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

/// A server name that no other process of this machine uses while this one lives. JACK keeps a machine-wide table
/// of eight servers, and frees the entry of a server that died without unregistering (killed, or its test
/// aborted) only when a server of the same name registers again: with a new name for every test, eight such deaths
/// would leave no server able to start on the machine until it restarts. So names come from a few slots, each held
/// by one process at a time through a lock on a file, and every server of a process takes its slot's name.
inline std::string uniqueJackServerName()
{
    static const std::string name = [] {
        constexpr int SLOTS = 4;
        for (int attempt = 0;; ++attempt) {
            const int slot = attempt % SLOTS;
            const std::string lock = "/tmp/zelkova-jack-test-" + std::to_string(slot) + ".lock";
            const int file = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            // Held, never closed, until the process ends: the kernel then drops the lock whatever ended it.
            if (file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0) {
                return "zelkova-test-" + std::to_string(slot);
            }
            if (file >= 0) {
                ::close(file);
            }
            if (slot == SLOTS - 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }();
    return name;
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
