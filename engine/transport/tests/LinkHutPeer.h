// engine/transport/tests/LinkHutPeer.h — LinkHut, Ableton Link's terminal peer, as a test's peer: it runs as a
// client of a JACK server of its own (the dummy driver), takes its keys from the test ('a' enable, 'e' and 'w'
// tempo up and down, 's' start/stop sync, space start and stop, 'q' quit) and reports its state on one status
// line, which the test reads back. Only inside the test's own network (OwnNetwork.h).
#pragma once

#include "engine/audio_io/tests/JackServerName.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kst::transport_test {

class LinkHutPeer {
public:
    /// The status line's fields.
    struct Status {
        bool enabled = false;
        int peers = -1;
        bool startStopSync = false;
        bool playing = false;
        double tempo = 0.0;
    };

    LinkHutPeer()
        : mServer(kst::preferences::testing::uniqueJackServerName()),
          mOutput("/tmp/" + mServer + "-linkhut.txt")
    {
        // A key for a LinkHut that has ended must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        mJack = spawn({"jackd", "--no-realtime", "-n", mServer, "-d", "dummy", "-r", "48000", "-p", "256"}, -1,
                      "/dev/null");
        // LinkHut gives up while the server is not up yet: it is started again until it reports its state.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            startLinkHut();
            while (std::chrono::steady_clock::now() < deadline && status().peers < 0 && running()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (status().peers >= 0) {
                return;
            }
            quit();
        }
    }
    ~LinkHutPeer()
    {
        quit();
        stop(mJack);
        std::remove(mOutput.c_str());
    }
    LinkHutPeer(const LinkHutPeer&) = delete;
    LinkHutPeer& operator=(const LinkHutPeer&) = delete;

    void press(char key) const
    {
        if (mKeys >= 0) {
            static_cast<void>(::write(mKeys, &key, 1));
        }
    }
    /// Quits LinkHut (then ended by force if need be); its session leaves.
    void quit()
    {
        if (mKeys >= 0) {
            press('q');
            ::close(mKeys);
            mKeys = -1;
        }
        if (mLinkHut > 0) {
            for (int wait = 0; wait < 200 && mLinkHut > 0; ++wait) {
                if (::waitpid(mLinkHut, nullptr, WNOHANG) == mLinkHut) {
                    mLinkHut = -1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            stop(mLinkHut);
        }
    }

    /// The last whole status line; peers −1 before the first.
    Status status() const
    {
        std::ifstream file(mOutput, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        const std::string text = content.str();
        // Each line overwrites the one before it after a carriage return; the last may be half written.
        const std::size_t end = text.rfind('\r');
        const std::size_t begin = end == std::string::npos ? std::string::npos : text.rfind('\r', end - 1);
        Status status;
        if (begin == std::string::npos) {
            return status;
        }
        std::vector<std::string> fields;
        std::stringstream line(text.substr(begin + 1, end - begin - 1));
        for (std::string field; std::getline(line, field, '|');) {
            fields.push_back(field);
        }
        if (fields.size() < 5) {
            return status;
        }
        status.enabled = fields[0].find("yes") != std::string::npos;
        status.peers = std::atoi(fields[1].c_str());
        status.startStopSync = fields[3].find("yes") != std::string::npos;
        status.playing = fields[3].find("[playing]") != std::string::npos;
        status.tempo = std::atof(fields[4].c_str());
        return status;
    }

private:
    void startLinkHut()
    {
        int keys[2] = {-1, -1};
        if (::pipe(keys) == 0) {
            mKeys = keys[1];
            mLinkHut = spawn({"LinkHut"}, keys[0], mOutput);
            ::close(keys[0]);
        }
    }
    /// Whether LinkHut runs; one that ended is waited for.
    bool running()
    {
        if (mLinkHut > 0 && ::waitpid(mLinkHut, nullptr, WNOHANG) == mLinkHut) {
            mLinkHut = -1;
        }
        return mLinkHut > 0;
    }

    pid_t spawn(std::vector<std::string> arguments, int input, const std::string& output) const
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            environment.emplace_back(*variable);
        }
        environment.push_back("JACK_DEFAULT_SERVER=" + mServer);
        environment.push_back("JACK_NO_START_SERVER=1");
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0) {
            posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        }
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            child = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }
    /// Waits up to 3 s for child to end, then ends it by force.
    static void stop(pid_t& child)
    {
        if (child <= 0) {
            return;
        }
        ::kill(child, SIGTERM);
        for (int wait = 0; wait < 300; ++wait) {
            if (::waitpid(child, nullptr, WNOHANG) == child) {
                child = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        child = -1;
    }

    const std::string mServer;
    const std::string mOutput;
    pid_t mJack = -1;
    pid_t mLinkHut = -1;
    int mKeys = -1;
};

} // namespace kst::transport_test
