// engine/audio_io/tests/JackServerName.h — the name under which a test process starts its own JACK servers.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kst::preferences::testing {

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
            if (file < 0) {
                // No lock to be had: a name of this process's own, as before slots.
                return "zelkova-test-pid" + std::to_string(::getpid());
            }
            // Held, never closed, until the process ends: the kernel then drops the lock whatever ended it.
            if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
                return "zelkova-test-" + std::to_string(slot);
            }
            ::close(file);
            if (slot == SLOTS - 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }();
    return name;
}

} // namespace kst::preferences::testing
