// The VST 2 host callback under load, for ThreadSanitizer: while an audio thread runs 100,000 blocks in which
// the test plug-in sends events and automation and asks for the time, a thread of the plug-in's own sends
// events, window sizes, automation and IO changes and asks for the block size and the latencies, and the main
// thread runs its idle steps and posted work. Nothing the plug-in thread asked of the main thread is lost. The
// test plug-in only: Debian's plug-ins are not instrumented.
#include "pluginhost/vst2/tests/Vst2ProcessFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pluginhost::test {
namespace {

using ::testing::ElementsAre;
using base::core::SmartPtr;

using Vst2CallbackConcurrencyTest = Vst2ProcessFixture;

TEST_F(Vst2CallbackConcurrencyTest, PluginThreadCallsWhileTheAudioThreadProcesses)
{
    constexpr int BLOCKS = 100000;
    constexpr int PLUGIN_CALLS = 2000;
    Vst2PluginInstance& running =
        run("quiet 1\nflags 17\nrect 320|200\nparameter Gain|\nparameter Pan|\ncanDo sendVstMidiEvent|1\n"
            "call 8\ncall 0|0|0|0.5\ncall 7\ncall 23\nsendEvent 1|3|144|60|100");
    running.openEditor(0, "Title", false, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
    ASSERT_NE(running.getWindow(), nullptr);
    vst2::AEffect* effect = running.getEffect();

    std::atomic<int> finished{0};
    std::thread audio([&] {
        for (int block = 0; block < BLOCKS; ++block) {
            clearOutgoing();
            process(64, block % 2 == 0);
        }
        ++finished;
    });
    std::thread plugin([&] {
        vst2::VstEvents none{};
        for (int i = 0; i < PLUGIN_CALLS; ++i) {
            Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterProcessEvents, 0, 0, &none, 0.0f);
            Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterSizeWindow, 100 + i % 500, 200, nullptr,
                                                 0.0f);
            Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterAutomate, 1, 0, nullptr,
                                                 static_cast<float>(i) / PLUGIN_CALLS);
            Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterGetTime, 0, 0, nullptr, 0.0f);
            Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
            for (const vst2::VstInt32 opcode : {vst2::audioMasterGetBlockSize, vst2::audioMasterGetInputLatency,
                                                vst2::audioMasterGetOutputLatency, vst2::audioMasterIOChanged,
                                                vst2::audioMasterGetCurrentProcessLevel}) {
                Vst2PluginInstance::vst2HostCallback(effect, opcode, 0, 0, nullptr, 0.0f);
            }
        }
        ++finished;
    });
    while (finished.load() < 2) {
        runPosted();
        asAction([&] { running.idle(); });
    }
    audio.join();
    plugin.join();
    runPosted();
    asAction([&] { running.idle(); });

    EXPECT_EQ(lastBlock().blocks, BLOCKS);
    EXPECT_EQ(lastBlock().answers[3], vst2::kVstProcessLevelRealtime);
    EXPECT_EQ(outgoing().size(), 1U);
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{100 + (PLUGIN_CALLS - 1) % 500, 200}));
    int fromPluginThread = 0;
    int fromAudioThread = 0;
    int misbehaving = 0;
    for (const std::string& notification : mSink->notifications) {
        fromPluginThread += notification.rfind("UpdateParameterNotification(1,", 0) == 0 ? 1 : 0;
        fromAudioThread += notification == "UpdateParameterNotification(0, 0.5)" ? 1 : 0;
        misbehaving += notification.rfind("PluginMisbehaving(", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(fromPluginThread, PLUGIN_CALLS);
    EXPECT_GT(fromAudioThread, 0);
    EXPECT_EQ(misbehaving, 1);
    running.closeEditor();
}

// The audio thread asks whether an editor is open for the tail of every silent block while the main thread opens
// and closes the editor: it reads the editor's flag, never the window the main thread replaces.
TEST_F(Vst2CallbackConcurrencyTest, AudioThreadTailTestWhileTheEditorOpensAndCloses)
{
    constexpr int BLOCKS = 20000;
    Vst2PluginInstance& running = run("quiet 1\nflags 17\nrect 320|200");
    std::atomic<bool> finished{false};
    std::thread audio([&] {
        for (int block = 0; block < BLOCKS; ++block) {
            process(64, false);
        }
        finished.store(true);
    });
    int openings = 0;
    while (!finished.load()) {
        running.openEditor(0, "Title", false, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
        openings += running.isEditorOpen() ? 1 : 0;
        running.closeEditor();
        EXPECT_FALSE(running.isEditorOpen());
    }
    audio.join();
    EXPECT_EQ(lastBlock().blocks, BLOCKS);
    EXPECT_GT(openings, 0);
}

// A latency-check vendor's plug-in thread reports IO changes while the main thread restarts processing and takes
// a new IO state each time: the check reads the latency kept beside the state, never the state being replaced,
// and an unchanged latency is still not marked; the instance's going is seen by a plug-in thread still calling.
TEST_F(Vst2CallbackConcurrencyTest, LatencyCheckFromAPluginThreadWhileTheMainThreadTakesNewIOStates)
{
    constexpr int RESTARTS = 300;
    SmartPtr<Vst2PluginInstance> made = instance("quiet 1\nvendor u-he\ndelay 64");
    made->open();
    made->finishInitialization(mSink.get());
    made->markReady();
    ASSERT_TRUE(made->hasLatencyCheckQuirk());
    vst2::AEffect* effect = made->getEffect();
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread plugin([&] {
        started.store(true);
        while (!stop.load()) {
            Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterIOChanged, 0, 0, nullptr, 0.0f);
        }
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    for (int restart = 0; restart < RESTARTS; ++restart) {
        asAction([&] {
            // A restart that changed parameters is no no-op restart: the throttle never stops the check.
            made->markParameterValuesChanged();
            bool parametersChanged = false;
            made->readyToRestartProcessing(parametersChanged);
        });
    }
    stop.store(true);
    plugin.join();
    // The last reports' restart is asked for and taken; then one more report with the latency unchanged.
    runPosted();
    asAction([&] {
        made->idle();
        bool parametersChanged = false;
        made->readyToRestartProcessing(parametersChanged);
    });
    mHost->setTracing(true);
    Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    startCapture();
    asAction([&] { made->idle(); });
    EXPECT_THAT(stopCapture().first, ::testing::HasSubstr("Processing plugin state changes: io-buses\n"));
    mHost->setTracing(false);

    // The host marks the instance as going while the plug-in thread still calls: from then on no call reaches it.
    stop.store(false);
    std::thread late([&] {
        while (!stop.load()) {
            Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterIOChanged, 0, 0, nullptr, 0.0f);
        }
    });
    made->setBeingDestroyed();
    stop.store(true);
    late.join();
    EXPECT_EQ(Vst2PluginInstance::vst2HostCallback(effect, vst2::audioMasterIOChanged, 0, 0, nullptr, 0.0f), 0);
    made->close();
}

} // namespace
} // namespace pluginhost::test
