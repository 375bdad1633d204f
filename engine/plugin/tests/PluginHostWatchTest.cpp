// How the plug-in hosts' devices are watched: plug-ins stuck in one audio block are reported hung once per
// episode and then no longer hung, on the devices' own clock; a host that dies is a crash report on each of its
// devices, whichever thread saw the death.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginHostProxyProvider.h"
#include "engine/plugin/PluginManager.h"

#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/RemotePluginHostProxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;
using core::PluginDeviceContents;
using core::PluginDeviceHost;
using core::PluginHostProxyProvider;
using core::PluginManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Checks how PluginManager reports hung plug-ins and dead hosts by comparing the exact lines its
// devices send toward the front end. The hang tests write block start times by hand and pass in
// the current time, so nothing has to wait. The death tests load devices into one host process,
// end it from outside or from the document thread, and then look at what is left. Devices are
// reached by their position in mDevices, which follows the order of creation. Each take() empties
// the recorded lines, so an expectation covers only what happened since the one before.
constexpr std::int64_t NOW = 50'000;

class PluginHostWatchTest : public PluginHostsFixture {
protected:
    /// Three devices of the in-process host.
    void acquireLocal()
    {
        onDocumentThread([&] {
            auto& local = PluginManager::getInstance().getLocalProvider();
            for (const std::int32_t id : {10, 11, 12}) {
                local.acquireProxy(newDevice(id));
            }
        });
    }
    // Plays the audio thread's part by writing a block's start time. The argument is a position in
    // mDevices, not an object id: 0 is device 10. A start of 0 means the device is outside any
    // block.
    void stamp(std::size_t device, std::int64_t startMs)
    {
        mDevices[device]->getProcessingStartTimeMs().store(startMs);
    }
    bool check(std::int64_t nowMs)
    {
        bool hung = false;
        onDocumentThread([&] { hung = PluginManager::getInstance().checkForHungPlugins(nowMs); });
        return hung;
    }
    // The line expected for a hung device. The process id is the test's own because these devices
    // live in the in-process host, and count is the number of devices that share the host, not the
    // number that hang.
    std::string hung(std::int32_t id, std::int32_t count) const
    {
        return std::to_string(id) + " plugin_hung_while_processing_audio(" + std::to_string(::getpid()) +
               ", true, " + std::to_string(count) + ")";
    }
    static std::string noLongerHung(std::int32_t id)
    {
        return std::to_string(id) + " plugin_no_longer_hung_while_processing_audio()";
    }
    // The in-process provider outlives the test, so every device has to be handed back before the
    // fixture drops it, including one that already left the document.
    void release()
    {
        onDocumentThread([&] {
            for (const auto& device : mDevices) {
                PluginManager::getInstance().getLocalProvider().releaseProxy(*device);
            }
        });
    }
};

TEST_F(PluginHostWatchTest, APlugInInsideOneBlockForMoreThanASecondIsReportedHungOncePerEpisode)
{
    acquireLocal();
    // Both sides of the limit: 50000 - 49000 is exactly 1000 ms and is not yet hung, while the
    // next device's 1001 ms is.
    stamp(0, NOW - 1000);
    stamp(1, NOW - 1001);
    EXPECT_TRUE(check(NOW));
    EXPECT_THAT(mInvocations.take(), ElementsAre(hung(11, 3)));
    // Device 10 is now at 1500 ms and is reported for the first time; device 11 is at 1501 ms but
    // was reported already.
    EXPECT_TRUE(check(NOW + 500));
    EXPECT_THAT(mInvocations.take(), ElementsAre(hung(10, 3))) << "the second is still in its episode";
    // This ends the episodes without touching the stamps, so the later check at NOW + 600 sees
    // 1600 and 1601 ms and reports both devices anew.
    onDocumentThread([&] { PluginManager::getInstance().reportPluginsNoLongerHung(); });
    EXPECT_THAT(mInvocations.take(), UnorderedElementsAre(noLongerHung(10), noLongerHung(11)));
    onDocumentThread([&] { PluginManager::getInstance().reportPluginsNoLongerHung(); });
    EXPECT_THAT(mInvocations.take(), IsEmpty());

    // A block that ended is the end of the episode; a device outside any block is never hung.
    EXPECT_TRUE(check(NOW + 600));
    EXPECT_THAT(mInvocations.take(), UnorderedElementsAre(hung(10, 3), hung(11, 3)));
    // Zero must not be taken for a very old start: at NOW * 10 that would look like a block of 500
    // seconds. Here the check itself sends the no-longer-hung lines.
    stamp(0, 0);
    stamp(1, 0);
    EXPECT_FALSE(check(NOW * 10));
    EXPECT_THAT(mInvocations.take(), UnorderedElementsAre(noLongerHung(10), noLongerHung(11)));
    release();
}

TEST_F(PluginHostWatchTest, TheCountHoldsDevicesThatLeftTheDocumentWhichAreNeverReported)
{
    acquireLocal();
    // Leaving the document does not release the device from its provider, so the count stays 3
    // although device 12 gets no line, neither when it hangs nor when the episode ends.
    onDocumentThread([&] { mDevices[2]->markRemovedFromDocument(); });
    for (std::size_t device = 0; device < 3; ++device) {
        stamp(device, NOW - 2000);
    }
    EXPECT_TRUE(check(NOW));
    EXPECT_THAT(mInvocations.take(), UnorderedElementsAre(hung(10, 3), hung(11, 3)));
    onDocumentThread([&] { PluginManager::getInstance().reportPluginsNoLongerHung(); });
    EXPECT_THAT(mInvocations.take(), UnorderedElementsAre(noLongerHung(10), noLongerHung(11)));
    release();
}

// Sets up one host process with devices in three different states and checks what its death does
// to each. loadThree must run first, since expectCrashReported compares against the proxy it keeps
// in mProxy.
class PluginHostDeathTest : public PluginHostsFixture {
protected:
    /// Devices 10 (loaded, request 1), 11 (loaded, request 2, left the document) and 12 (no instance, an unload
    /// under way) of one host process.
    SmartPtr<PluginHostProxyProvider> loadThree()
    {
        SmartPtr<PluginHostProxyProvider> provider;
        onDocumentThread([&] {
            provider = PluginManager::getInstance().getProviderFor(true, false, "death", false);
            load(newDevice(10), provider, 1);
            load(newDevice(11), provider, 2);
            mDevices[1]->markRemovedFromDocument();
            auto& unloading = newDevice(12);
            provider->acquireProxy(unloading);
            // Set by hand to imitate an unload that is still waiting, so the test can see that a
            // death clears this reference too.
            PluginDeviceHost::of(unloading).unloadingHostProxyProvider = provider;
            // The flag is set in advance so that the later isHung check proves the death resets
            // it.
            mDevices[0]->setHung(true);
            mProxy = PluginDeviceHost::of(*mDevices[0]).hostProxy;
        });
        // Drops the messages that loading produced; the count of two in expectCrashReported is
        // meant for the death alone.
        takeNodeMessages();
        return provider;
    }

    /// What the death left: the crash reports, the node messages, and the devices cleared.
    void expectCrashReported(const SmartPtr<PluginHostProxyProvider>& provider)
    {
        // Only device 10 is told, with the request number it was loaded with: 11 has left the
        // document and 12 has no instance.
        EXPECT_THAT(mInvocations.take(), ElementsAre("10 plugin_host_crashed(1)"));
        const std::vector<std::pair<std::uint32_t, const void*>> messages = takeNodeMessages();
        // Nodes are told by a different rule than the front end: device 11 still has a loaded
        // instance, so its node hears of the death even though the device left the document.
        ASSERT_EQ(messages.size(), 2u) << "the two loaded devices";
        for (const auto& [id, proxy] : messages) {
            EXPECT_EQ(id, PluginHostProxyProvider::HOST_DIED_MESSAGE);
            EXPECT_EQ(proxy, mProxy.get());
        }
        onDocumentThread([&] {
            for (const auto& device : mDevices) {
                SCOPED_TRACE(device->getObjectId());
                const PluginDeviceHost& host = PluginDeviceHost::of(*device);
                EXPECT_EQ(host.hostProxy, nullptr);
                EXPECT_EQ(host.hostProxyProvider, nullptr);
                EXPECT_EQ(host.unloadingHostProxyProvider, nullptr);
                EXPECT_EQ(device->getPluginInstanceId(), PluginDeviceContents::NO_INSTANCE);
                EXPECT_EQ(device->getPluginInstanceIdToDestroy(), PluginDeviceContents::NO_INSTANCE);
                EXPECT_FALSE(device->isHung());
            }
            // The manager has forgotten the provider, but the caller's pointer keeps it alive, so
            // its device count can still be read.
            EXPECT_EQ(PluginManager::getInstance().findRemoteProvider("death"), nullptr);
            EXPECT_EQ(dynamic_cast<core::MultiDevicePluginHostProxyProvider&>(*provider).getDeviceCount(), 0u);
        });
    }

    // Holds the proxy after the devices let go of it. While it is held, no new proxy can get the
    // same address, which the comparisons by pointer rely on.
    SmartPtr<pluginhost::PluginHostProxy> mProxy;
};

TEST_F(PluginHostDeathTest, AHostKilledUnderItsDevicesIsACrashReportOnEachDeviceStillInTheDocument)
{
    const SmartPtr<PluginHostProxyProvider> provider = loadThree();
    ASSERT_EQ(::kill(mProxy->getProcessId(), SIGKILL), 0);
    // The reply thread sees the death and queues its action for the document thread.
    ASSERT_TRUE(eventually([&] {
        // The lookup runs on the document thread, and each short call leaves room for the queued
        // death action to run between two polls.
        bool gone = false;
        onDocumentThread([&] { gone = PluginManager::getInstance().findRemoteProvider("death") == nullptr; });
        return gone;
    }));
    expectCrashReported(provider);
    // A report of the old proxy changes nothing.
    onDocumentThread([&] {
        auto& device = newDevice(13);
        const SmartPtr<PluginHostProxyProvider> next =
            PluginManager::getInstance().getProviderFor(true, false, "death", false);
        // A new provider under the same name now has a live proxy. The two stale reports pair the
        // old proxy first with this new provider, then with the old one; neither may touch device
        // 13.
        load(device, next, 3);
        PluginManager::getInstance().postToProject(new core::ProxyDiedAction(next, mProxy.get()));
        PluginManager::getInstance().postToProject(new core::ProxyDiedAction(provider, mProxy.get()));
    });
    // A second call, so that the actions posted in the first can run before the state is checked.
    onDocumentThread([&] {
        EXPECT_NE(PluginDeviceHost::of(*mDevices.back()).hostProxy, nullptr);
        EXPECT_NE(PluginManager::getInstance().findRemoteProvider("death"), nullptr);
    });
    EXPECT_THAT(mInvocations.take(), IsEmpty());
}

TEST_F(PluginHostDeathTest, ADeathSeenOnTheDocumentThreadIsHandledAtOnce)
{
    const SmartPtr<PluginHostProxyProvider> provider = loadThree();
    onDocumentThread([&] {
        auto& remote = static_cast<pluginhost::RemotePluginHostProxy&>(*mProxy);
        // Reports the death directly, without killing the process, so no reply thread is needed to
        // notice it.
        remote.handleHostDeath("the main pipe broke", true);
        // Checked inside the same call, where an action that was merely queued could not have run
        // yet.
        EXPECT_EQ(PluginManager::getInstance().findRemoteProvider("death"), nullptr) << "before the action ends";
    });
    expectCrashReported(provider);
}

} // namespace
} // namespace kst::plugin_test
