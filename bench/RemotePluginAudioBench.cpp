// One 256-frame stereo block of a plug-in in a host process: the remote audio context's bind, process command,
// result and unbind, with the scripted plug-in running in the scripted host program. Yardstick, in the same run:
// a bare round trip of the same 15 + 4 bytes between two processes over a pair of FIFOs, plus a direct call of the
// same plug-in on a block of the same size. Goal: the remote block within 1.3 times the yardstick. Both sides wait
// on another process, so they are timed as separate cases of one run (BM_RemoteBlock / BM_FifoRoundTripAndCall).
#include "base/core/SharedMemory.h"
#include "base/core/String.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/RemotePluginHostProxy.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::int32_t FRAMES = 256;

class Replies final : public pluginhost::PluginHostAsyncReplyHandler {
public:
    void onReply(const base::core::SmartPtr<pluginhost::PluginHostReply>& reply) override
    {
        created = static_cast<pluginhost::CreatePluginInstanceReply*>(reply.get());
        done = true;
    }
    void onError(const base::core::String&) override { done = true; }
    void releaseTarget() override {}
    base::core::SmartPtr<pluginhost::CreatePluginInstanceReply> created;
    std::atomic<bool> done{false};
};

class NoManager final : public pluginhost::RemotePluginHostProxyManager {
public:
    void proxyDied(pluginhost::RemotePluginHostProxy&, const base::core::String&, bool) override {}
};

base::core::SmartPtr<base::core::SharedMemory> makeArea()
{
    auto area = base::core::SharedMemory::create(
        base::core::String("pluginhost-bench-") + base::core::String::valueOf(static_cast<int>(::getpid())),
        pluginhost::PluginAudioBlock::SIZE);
    ::setenv(pluginhost::PLUGIN_AUDIO_SEGMENT_VARIABLE, area->getSystemName().c_str(), 1);
    pluginhost::setPluginAudioArea(area->getAddress(), 1);
    return area;
}

void BM_RemoteBlock(benchmark::State& state)
{
    const auto area = makeArea();
    const std::string fixture = "/tmp/pluginhost-bench-" + std::to_string(::getpid()) + ".fixture";
    std::ofstream(fixture) << "product Gain\ninput Main 2\noutput Main 2\n";
    pluginhost::RemotePluginHostSettings settings;
    settings.executable = PLUGINHOST_SCRIPTED_HOST;
    settings.sampleRate = 48000;
    settings.internalBlockSize = FRAMES;
    const base::core::SmartPtr<pluginhost::RemotePluginHostProxy> proxy =
        new pluginhost::RemotePluginHostProxy(new NoManager(), settings, 1);
    const base::core::SmartPtr<Replies> replies = new Replies();
    const std::int32_t id =
        proxy->createPluginInstance(pluginhost::PluginApi::VST2, fixture.c_str(), {}, {}, replies, nullptr);
    while (!replies->done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!replies->created) {
        state.SkipWithError("no instance");
        return;
    }
    const auto context = proxy->createAudioContext(id, *replies->created->getIOState());
    for (auto _ : state) {
        context->bindToAudioThread(0);
        benchmark::DoNotOptimize(context->process(FRAMES, true, true));
        context->unbindFromAudioThread();
    }
    proxy->shutdown();
    ::unlink(fixture.c_str());
}

void BM_FifoRoundTripAndCall(benchmark::State& state)
{
    const std::string base = "/tmp/pluginhost-bench-fifo-" + std::to_string(::getpid());
    const std::string toChild = base + "-a";
    const std::string fromChild = base + "-b";
    ::mkfifo(toChild.c_str(), 0600);
    ::mkfifo(fromChild.c_str(), 0600);
    const pid_t child = ::fork();
    if (child == 0) {
        const int input = ::open(toChild.c_str(), O_RDONLY);
        const int output = ::open(fromChild.c_str(), O_WRONLY);
        std::uint8_t message[15];
        const std::int32_t result = 2 * FRAMES;
        while (::read(input, message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
            if (::write(output, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
                break;
            }
        }
        ::_exit(0);
    }
    const int output = ::open(toChild.c_str(), O_WRONLY);
    const int input = ::open(fromChild.c_str(), O_RDONLY);
    ::unlink(toChild.c_str());
    ::unlink(fromChild.c_str());

    // The same plug-in, called directly on a block of its own.
    const base::core::SmartPtr<pluginhost::PluginHost> host = new pluginhost::PluginHost(false);
    const base::core::SmartPtr<pluginhost::test::ScriptedPluginInstance> instance =
        new pluginhost::test::ScriptedPluginInstance(host.get(), 1, {});
    instance->recordAudioCalls(false);
    std::uint8_t message[15] = {2};
    std::int32_t result = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(instance->process(FRAMES, true, true));
        if (::write(output, message, sizeof message) != static_cast<ssize_t>(sizeof message) ||
            ::read(input, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
            state.SkipWithError("the child went");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    ::close(output);
    ::close(input);
    ::waitpid(child, nullptr, 0);
}

BENCHMARK(BM_RemoteBlock)->UseRealTime();
BENCHMARK(BM_FifoRoundTripAndCall)->UseRealTime();

} // namespace
