// The plug-in hosts' providers under other threads: host deaths reported from reply threads while the document
// thread acquires and releases, and an audio thread stamping its blocks while the watchdog reads the stamps.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginHostProxyProvider.h"
#include "engine/plugin/PluginManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;
using core::PluginHostProxyProvider;
using core::PluginManager;

// Runs PluginManager's document-thread work against other threads that post host deaths or write
// block stamps. The providers are used on the document thread only; other threads reach them
// through posted actions, and the stamps are shared as atomics. Each test joins the threads it
// started before the state they use goes away.
class PluginHostsConcurrencyTest : public PluginHostsFixture {};

TEST_F(PluginHostsConcurrencyTest, DeathsPostedFromOtherThreadsRunBetweenTheDocumentThreadsAcquiresAndReleases)
{
    constexpr int ROUNDS = 200;
    constexpr int POSTERS = 3;
    SmartPtr<PluginHostProxyProvider> local;
    onDocumentThread([&] { local = &PluginManager::getInstance().getLocalProvider(); });
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int poster = 0; poster < POSTERS; ++poster) {
        posters.emplace_back([&, poster] {
            // A proxy that is not the provider's: each action finds nothing to do, after reading what the
            // document thread changes.
            auto* stale = reinterpret_cast<pluginhost::PluginHostProxy*>(static_cast<std::uintptr_t>(0x1000 + poster));
            // The addresses 0x1000 to 0x1002 belong to no object, so an action may compare them
            // but must not dereference them.
            for (int round = 0; round < ROUNDS; ++round) {
                if (PluginManager::getInstance().postToProject(new core::ProxyDiedAction(local, stale))) {
                    posted.fetch_add(1);
                }
            }
        });
    }
    for (int round = 0; round < ROUNDS; ++round) {
        // One call per round, rather than one call around the loop, leaves gaps in which posted
        // actions can run.
        onDocumentThread([&] {
            auto& device = newDevice(10 + round);
            local->acquireProxy(device);
            local->releaseProxy(device);
            // Destroys the device on the document thread, and only after the provider has released
            // it.
            mDevices.clear();
        });
    }
    // The posters use local and posted by reference, so they must end before these go out of
    // scope.
    for (auto& poster : posters) {
        poster.join();
    }
    // Neither the stale deaths nor releasing the last device may cost the in-process provider its
    // proxy.
    onDocumentThread([&] { EXPECT_NE(PluginManager::getInstance().getLocalProvider().getProxy(), nullptr); });
    // All 3 * 200 = 600 posts must have been accepted.
    EXPECT_EQ(posted.load(), POSTERS * ROUNDS);
}

TEST_F(PluginHostsConcurrencyTest, AHostKilledWhileTheDocumentThreadAcquiresAndReleasesReachesItsDeviceOnce)
{
    SmartPtr<pluginhost::PluginHostProxy> proxy;
    onDocumentThread([&] {
        const SmartPtr<PluginHostProxyProvider> provider =
            PluginManager::getInstance().getProviderFor(true, false, "concurrent", false);
        load(newDevice(1), provider, 7);
        proxy = core::PluginDeviceHost::of(*mDevices[0]).hostProxy;
    });
    ASSERT_EQ(::kill(proxy->getProcessId(), SIGKILL), 0);
    bool gone = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Keeps the document thread busy until the death arrives, for ten seconds at most, so that a
    // lost report fails the test instead of hanging it.
    for (int round = 0; !gone && std::chrono::steady_clock::now() < end; ++round) {
        onDocumentThread([&] {
            auto& local = PluginManager::getInstance().getLocalProvider();
            auto& device = newDevice(100 + round);
            local.acquireProxy(device);
            local.releaseProxy(device);
            // Removes only this round's device; clearing the list would also destroy device 1,
            // which has yet to receive its crash report.
            mDevices.pop_back();
            gone = PluginManager::getInstance().findRemoteProvider("concurrent") == nullptr;
        });
    }
    EXPECT_TRUE(gone);
    // Comparing the whole list also catches a second report; 7 is the request the device was
    // loaded with.
    EXPECT_EQ(mInvocations.take(), std::vector<std::string>{"1 plugin_host_crashed(7)"});
}

TEST_F(PluginHostsConcurrencyTest, TheWatchdogReadsStampsThatAnAudioThreadWrites)
{
    onDocumentThread([&] { PluginManager::getInstance().getLocalProvider().acquireProxy(newDevice(10)); });
    std::atomic<bool> stop{false};
    auto& stampOf = mDevices[0]->getProcessingStartTimeMs();
    std::thread audio([&] {
        for (std::int64_t block = 1; !stop.load(); ++block) {
            // Relaxed order is enough because the stamp publishes no other data; the reader only
            // needs a whole value.
            stampOf.store(block, std::memory_order_relaxed);
            stampOf.store(0, std::memory_order_relaxed);
        }
    });
    for (int check = 0; check < 200; ++check) {
        // With a clock of 0, each stamp of 1 or more lies in the future, so no device can pass the
        // limit whichever value is read.
        onDocumentThread([&] { PluginManager::getInstance().checkForHungPlugins(0); });
    }
    stop.store(true);
    audio.join();
    onDocumentThread([&] {
        // The loop body ends by storing 0, so after the join the device is outside any block.
        EXPECT_FALSE(PluginManager::getInstance().checkForHungPlugins(0));
        PluginManager::getInstance().getLocalProvider().releaseProxy(*mDevices[0]);
    });
}

} // namespace
} // namespace kst::plugin_test
