#include "pluginhost/PluginAudioContext.h"

#include "pluginhost/PluginHost.h"
#include "pluginhost/tests/PluginAudioAreaFixture.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pluginhost::test {
namespace {

class PluginAudioContextConcurrencyTest : public PluginAudioAreaFixture {};

// The main thread arms and disarms the debug flags while an audio thread binds and processes; a simulated hang
// then stalls the audio thread for no time, and each armed hang is taken by at most one call.
TEST_F(PluginAudioContextConcurrencyTest, TheMainThreadSetsTheSimulateFlagsWhileAnAudioThreadProcesses)
{
    setSimulatedAudioHangLength(std::chrono::milliseconds(0));
    const base::core::SmartPtr<PluginHost> host = new PluginHost(false);
    host->setAudioSettings(44'100, 64, 1, "dummy", "dummy");
    PluginScript script;
    script.inputBuses = {{"In", {0, 1}}};
    script.outputBuses = {{"Out", {0, 1}}};
    base::core::SmartPtr<ScriptedPluginInstance> plugin = new ScriptedPluginInstance(host.get(), 1, script);
    plugin->recordAudioCalls(false);
    plugin->takeIOState();
    PluginAudioContext& context = *plugin->getIOState()->getAudioContext();
    constexpr int BLOCKS = 20'000;
    std::atomic<bool> done{false};
    // The blocks wait for the first flags: on a loaded machine they could otherwise all run before this thread
    // sets any.
    std::atomic<bool> armedOnce{false};
    std::thread audio([&] {
        while (!armedOnce.load()) {
            std::this_thread::yield();
        }
        context.bindToAudioThread(0);
        context.startProcessing();
        context.unbindFromAudioThread();
        for (int block = 0; block < BLOCKS; ++block) {
            context.bindToAudioThread(block % AREA_BLOCKS);
            context.getOutputChannels()[1][0] = static_cast<float>(block);
            context.process(64, true, false);
            context.unbindFromAudioThread();
        }
        context.bindToAudioThread(0);
        context.stopProcessing();
        done.store(true);
    });
    int armed = 0;
    while (!done.load()) {
        plugin->setSimulateAudioHang(true);
        ++armed;
        plugin->setSimulateAudioCrash(false);
        armedOnce.store(true);
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(plugin->processCount(), BLOCKS + 2);
    EXPECT_EQ(plugin->getProcessingState(), PluginInstance::NOT_PROCESSING);
    EXPECT_GT(armed, 0);
    setSimulatedAudioHangLength(std::chrono::milliseconds(10'000));
}

} // namespace
} // namespace pluginhost::test
