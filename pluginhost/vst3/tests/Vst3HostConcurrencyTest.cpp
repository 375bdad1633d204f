// Plug-in threads, the test plug-in's own among them, calling the host object while the main thread detaches
// it: every call answers, and none that starts after the detach reaches the instance.
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"
#include "pluginhost/vst3/tests/Vst3HostRecordingInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using namespace Steinberg;

using Vst3HostConcurrencyTest = Vst3Fixture;

TEST_F(Vst3HostConcurrencyTest, noCallAfterTheDetachReachesTheInstance)
{
    constexpr int ROUNDS = 20;
    constexpr int THREADS = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        // The latency-check vendor makes a latency restart ask the instance, which shows a call that got
        // through.
        configure("vendor=u-he\nedit thread=1");
        mPlugin = load();
        SmartPtr<Vst3HostRecordingInstance> made = new Vst3HostRecordingInstance(mHost.get(), mPlugin.get());
        made->finishInitialization(mSink.get());
        made->mapParameter(7, 0);
        Vst3Host* host = made->getVst3Host();
        host->addRef();
        configure("edit go=1");
        std::atomic<int> started{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < THREADS; ++thread) {
            threads.emplace_back([&, thread] {
                ++started;
                ViewRect rectangle{0, 0, 100, 100};
                while (!stop.load()) {
                    host->restartComponent(Vst3Host::kLatencyChanged);
                    host->beginEdit(thread == 0 ? 7 : 8);
                    host->performEdit(7, 0.5);
                    host->endEdit(7);
                    host->resizeView(nullptr, &rectangle);
                }
            });
        }
        while (started.load() < THREADS) {
            std::this_thread::yield();
        }
        // The plug-in's own thread calls the host too before the detach; a generous bound keeps a failure finite.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (calls({"Controller::editingStarted"}).empty() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        made->prepareForDeletion();
        made->detached.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop.store(true);
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(made->latencyQuestionsAfterDetach.load(), 0);
        EXPECT_GT(made->latencyQuestions.load(), 0);
        runPosted();
        made->close();
        EXPECT_EQ(calls({"Controller::editThread"}), std::vector<std::string>{"Controller::editThread called"});
        made = nullptr;
        EXPECT_EQ(host->restartComponent(Vst3Host::kLatencyChanged), kResultFalse);
        host->release();
    }
}

// Plug-in threads restart with a latency change while the main thread restarts processing and takes a new IO
// state each time: the latency-check vendor's question reads the latency kept beside the state, never the state
// being replaced.
TEST_F(Vst3HostConcurrencyTest, latencyCheckWhileTheMainThreadTakesNewIOStates)
{
    constexpr int THREADS = 2;
    constexpr int RESTARTS = 2000;
    configure("vendor=u-he");
    mPlugin = load();
    SmartPtr<Vst3HostRecordingInstance> made = new Vst3HostRecordingInstance(mHost.get(), mPlugin.get());
    made->finishInitialization(mSink.get());
    Vst3Host* host = made->getVst3Host();
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&] {
            for (int restart = 0; restart < RESTARTS; ++restart) {
                host->restartComponent(Vst3Host::kLatencyChanged);
            }
            ++finished;
        });
    }
    int restarts = 0;
    while (finished.load() < THREADS || restarts == 0) {
        // A restart that changed parameters is no no-op restart: the throttle never stops the check.
        made->markParameterValuesChanged();
        bool parametersChanged = false;
        made->readyToRestartProcessing(parametersChanged);
        ++restarts;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    runPosted();
    // The latency never changed, so a last restart after the state was taken marks none.
    bool parametersChanged = false;
    made->readyToRestartProcessing(parametersChanged);
    made->handler()->restartComponent(Vst3Host::kLatencyChanged);
    EXPECT_FALSE(made->marks()[1]);
    made->close();
}

} // namespace
} // namespace pluginhost::test
