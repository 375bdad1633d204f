// A plug-in device's load against what happens meanwhile: its host process dies before answering, the death
// noticed on the document thread or on the host's reply thread, or the device leaves its document before the
// answer arrives.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginHostProxyProvider.h"


#include "pluginhost/RemotePluginHostProxy.h"

#include <gmock/gmock.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kst::plugin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::int32_t DEVICE = 10;
constexpr std::int32_t REQUEST = 31;

class PluginDeviceMembershipTest : public PluginHostsFixture {
protected:
    /// The lines the front end is told until the load's answer, and what the death reported late after it.
    std::vector<std::string> linesUntilAnswered()
    {
        return invocationsUntil(
            [](const std::string& line) { return line.find("engine_failed_to_load_plugin(") != std::string::npos; });
    }
};

struct DeathCase {
    const char* name;
    /// Kills the device's host; document thread.
    std::function<void(pluginhost::RemotePluginHostProxy&)> kill;
    /// The load's lines: a crash report only when the death reaches the device before the load's error.
    bool reportsCrash;
};

TEST_F(PluginDeviceMembershipTest, AHostThatDiesDuringALoadFailsTheLoadAndIsACrashOnlyWhereTheDocumentSawIt)
{
    const DeathCase cases[] = {
        {"seen on the document thread",
         [](pluginhost::RemotePluginHostProxy& proxy) { proxy.handleHostDeath("the main pipe broke", true); }, true},
        {"seen on the reply thread",
         [](pluginhost::RemotePluginHostProxy& proxy) { ASSERT_EQ(::kill(proxy.getProcessId(), SIGKILL), 0); },
         false},
    };
    // A plug-in file that is a pipe nobody writes: the host process opens it to load the plug-in and waits.
    const std::string blocking = "/tmp/engine-plugin-blocking-" + std::to_string(::getpid()) + ".fixture";
    ASSERT_EQ(::mkfifo(blocking.c_str(), 0600), 0);
    std::int32_t id = DEVICE;
    for (const DeathCase& test : cases) {
        SCOPED_TRACE(test.name);
        onDocumentThread([&] {
            core::PluginDeviceContents& device = newDevice(id);
            placeInDocument(device, 100 * id);
            device.askEngineToLoadPlugin(REQUEST, blocking.c_str(), true, false, "", "blocking", false);
            ASSERT_NE(core::PluginDeviceHost::of(device).hostProxy, nullptr);
            test.kill(static_cast<pluginhost::RemotePluginHostProxy&>(*core::PluginDeviceHost::of(device).hostProxy));
        });
        const std::string prefix = std::to_string(id) + " ";
        const auto failed = StartsWith(prefix + "engine_failed_to_load_plugin(" + std::to_string(REQUEST) +
                                       ", Plugin host died: ");
        if (test.reportsCrash) {
            EXPECT_THAT(linesUntilAnswered(),
                        ElementsAre(prefix + "plugin_host_crashed(" + std::to_string(REQUEST) + ")", failed));
        } else {
            EXPECT_THAT(linesUntilAnswered(), ElementsAre(failed));
        }
        onDocumentThread([&] {
            const core::PluginDeviceHost& host = core::PluginDeviceHost::of(*mDevices.back());
            EXPECT_EQ(host.hostProxy, nullptr);
            EXPECT_EQ(host.hostProxyProvider, nullptr);
            EXPECT_EQ(mDevices.back()->getPluginInstanceId(), core::PluginDeviceContents::NO_INSTANCE);
        });
        ++id;
    }
    ::unlink(blocking.c_str());
}

TEST_F(PluginDeviceMembershipTest, AfterTheDeviceLeftItsDocumentALateLoadReplyDoesNothing)
{
    const ScriptedPluginFile plugin("membership", "product Late\nparameter 0 100 0.5 Gain\noutput Out 2\n");
    // The in-process host makes the instance on this thread when it runs what was posted to it; its reply is
    // sent after the removal, or queued for the document thread while the removal is under way.
    for (const bool replyQueuedFirst : {false, true}) {
        SCOPED_TRACE(replyQueuedFirst ? "queued before the removal" : "sent after the removal");
        const std::int32_t id = replyQueuedFirst ? DEVICE + 1 : DEVICE;
        DocumentPlace* place = nullptr;
        core::PluginDeviceContents* device = nullptr;
        onDocumentThread([&] {
            device = &newDevice(id);
            place = &placeInDocument(*device, 100 * id);
            device->askEngineToLoadPlugin(REQUEST, plugin.path.c_str(), true, false, "", "", true);
        });
        takeNodeMessages();
        if (replyQueuedFirst) {
            std::promise<void> entered;
            std::promise<void> queued;
            std::thread removal([&] {
                onDocumentThread([&] {
                    entered.set_value();
                    queued.get_future().wait();
                    removeFromDocument(*place);
                });
            });
            entered.get_future().wait();
            runPosted();
            queued.set_value();
            removal.join();
        } else {
            onDocumentThread([&] { removeFromDocument(*place); });
            runPosted();
        }
        onDocumentThread([&] {
            EXPECT_TRUE(device->isRemovedFromDocument());
            EXPECT_EQ(device->getPluginInstanceId(), core::PluginDeviceContents::NO_INSTANCE);
        });
        EXPECT_TRUE(mInvocations.take().empty()) << "neither the definitions nor the answer";
        for (const auto& [message, argument] : takeNodeMessages()) {
            EXPECT_NE(message, core::PluginDeviceContentsNode::ATTACH_MESSAGE) << "the node gets no instance";
        }
    }
}

TEST_F(PluginDeviceMembershipTest, ADeviceThatLeftDuringItsUnloadLeavesItsHostWhenItGoes)
{
    const ScriptedPluginFile plugin("leaving", "product Leaving\noutput Out 2\n");
    core::MultiDevicePluginHostProxyProvider& local = core::PluginManager::getInstance().getLocalProvider();
    std::size_t before = 0;
    onDocumentThread([&] { before = local.getDeviceCount(); });
    core::PluginDeviceContents* device = nullptr;
    DocumentPlace* place = nullptr;
    onDocumentThread([&] {
        device = &newDevice(DEVICE);
        place = &placeInDocument(*device, 100);
    });
    loadUntilAnswered(*device, REQUEST, plugin.path, true);
    onDocumentThread([&] {
        // The node's answer comes at once; the host's answer to the unload only after the device left.
        device->askEngineToUnloadPlugin(REQUEST + 1);
        answerFromNode(*device, core::PluginDeviceContentsNode::UNLOADED_MESSAGE, REQUEST + 1);
        removeFromDocument(*place);
    });
    runPosted();
    onDocumentThread([&] {
        EXPECT_EQ(local.getDeviceCount(), before + 1) << "the unload's answer went to a device that had left";
        mDevices.clear();
        mPlaces.clear();
        mNodes.deleteReleased();
        EXPECT_EQ(local.getDeviceCount(), before);
    });
    EXPECT_TRUE(mInvocations.take().empty());
}

} // namespace
} // namespace kst::plugin_test
