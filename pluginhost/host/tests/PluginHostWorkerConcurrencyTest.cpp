// A worker pipe of the host process served while the host's main thread restarts the instance it runs, taking a
// new IO state with a new audio context each time: the worker must find the context without reading the state
// the main thread replaces (TSan), and a command that found the old context finishes on live memory (ASan).
#include "pluginhost/host/PluginHostProcess.h"

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/RemotePluginAudioContextProxy.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace pluginhost::test {
namespace {

constexpr std::int32_t INSTANCE = 7;
constexpr std::int32_t BLOCKS = 2;
constexpr int COMMANDS = 2'000;

/// Writes a command for INSTANCE on block 0, as the engine's proxy does; process asks for 64 frames, input active
/// and realtime.
bool sendCommand(int output, std::uint8_t command)
{
    std::uint8_t bytes[RemotePluginAudioContextProxy::PROCESS_MESSAGE_SIZE];
    const std::size_t length = RemotePluginAudioContextProxy::encodeCommand(bytes, command, 0, INSTANCE, 64, true, true);
    return ::write(output, bytes, length) == static_cast<ssize_t>(length);
}

TEST(PluginHostWorkerConcurrencyTest, AudioCommandsRunWhileTheMainThreadTakesNewIOStates)
{
    static std::vector<std::uint8_t> area(BLOCKS * PluginAudioBlock::SIZE);
    setPluginAudioArea(area.data(), BLOCKS);
    const base::core::SmartPtr<PluginHost> host = new PluginHost(false);
    host->setAudioSettings(44'100, 64, 1, "dummy", "dummy");
    PluginScript script;
    script.inputBuses = {{"In", {0, 1}}};
    script.outputBuses = {{"Out", {0, 1}}};
    const base::core::SmartPtr<ScriptedPluginInstance> plugin = new ScriptedPluginInstance(host.get(), INSTANCE, script);
    plugin->recordAudioCalls(false);
    plugin->finishInitialization(nullptr);
    host->getInstanceRegistry().add(INSTANCE, plugin.get());

    int commands[2];
    int replies[2];
    ASSERT_EQ(::pipe(commands), 0);
    ASSERT_EQ(::pipe(replies), 0);
    std::thread worker(serveWorker, std::ref(*host), commands[0], replies[1]);
    std::atomic<int> answered{0};
    std::atomic<int> restartsDone{0};
    std::thread engine([&] {
        sendCommand(commands[1], RemotePluginAudioContextProxy::START);
        for (int command = 0; command < COMMANDS; ++command) {
            // As an engine that stops its blocks for a restart, no command runs beside a restart that began before
            // the last one ended; two commands a restart, however the threads are scheduled.
            while (restartsDone.load() < command / 2 - 1) {
                std::this_thread::yield();
            }
            std::int32_t result = 0;
            if (!sendCommand(commands[1], RemotePluginAudioContextProxy::PROCESS)
                || ::read(replies[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
                break;
            }
            answered.fetch_add(1);
        }
        sendCommand(commands[1], RemotePluginAudioContextProxy::QUIT);
    });
    // A restart after every second command, running beside the two commands that follow it.
    int restarts = 0;
    while (answered.load() < COMMANDS) {
        while (answered.load() < std::min(2 * (restarts + 1), COMMANDS)) {
            std::this_thread::yield();
        }
        if (answered.load() == COMMANDS) {
            break;
        }
        plugin->script().latency = ++restarts;   // a restart that changes nothing would be throttled
        bool parametersChanged = false;
        plugin->readyToRestartProcessing(parametersChanged);
        restartsDone.store(restarts);
    }
    engine.join();
    worker.join();
    ::close(commands[1]);
    ::close(replies[0]);
    EXPECT_EQ(answered.load(), COMMANDS);
    EXPECT_GT(restarts, 10);
    EXPECT_EQ(plugin->getCurrentAudioContext(), plugin->getIOState()->getAudioContext().get());
    host->getInstanceRegistry().remove(INSTANCE);
}

} // namespace
} // namespace pluginhost::test
