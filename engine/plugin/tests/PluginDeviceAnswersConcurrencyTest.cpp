// Plug-in devices whose hosts keep answering while the document thread unloads them and removes them from their
// documents: in-process instances send notification batches and answer pings from the main thread, a host
// process answers pings from its reply thread. Nothing reaches a device once it has left its document.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginDeviceContentsNode.h"

#include "pluginhost/PluginHostNotification.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kst::plugin_test {
namespace {

constexpr std::int32_t IN_PROCESS = 6;
constexpr std::int32_t IN_A_HOST_PROCESS = 2;
constexpr std::int32_t FIRST_DEVICE = 10;
constexpr std::int32_t REQUEST = 3;

class PluginDeviceAnswersConcurrencyTest : public PluginHostsFixture {
protected:
    const ScriptedPluginFile mPlugin{"answers", "product Answers\nparameter 0 100 0.5 Gain\noutput Out 2\n"};
};

TEST_F(PluginDeviceAnswersConcurrencyTest, AnswersRaceUnloadsAndRemovalsAndStopAtTheRemoval)
{
    // Past the racing devices, one on each host stays: its ping, answered after everything its host sent before,
    // tells when the answers still under way have all arrived.
    std::vector<core::PluginDeviceContents*> devices;
    std::vector<DocumentPlace*> places;
    constexpr std::int32_t RACING = IN_PROCESS + IN_A_HOST_PROCESS;
    for (std::int32_t index = 0; index < RACING + 2; ++index) {
        const bool inProcess = index < IN_PROCESS || index == RACING;
        onDocumentThread([&] {
            devices.push_back(&newDevice(FIRST_DEVICE + index));
            places.push_back(&placeInDocument(*devices.back(), 100 * (index + 1)));
        });
        const std::vector<std::string> lines = loadUntilAnswered(*devices.back(), REQUEST, mPlugin.path, inProcess);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), std::to_string(FIRST_DEVICE + index) + " engine_loaded_plugin(" +
                                    std::to_string(REQUEST) + ")");
    }
    const std::vector<core::PluginDeviceContents*> sentinels(devices.begin() + RACING, devices.end());
    devices.resize(RACING);
    std::vector<std::int32_t> instances;
    for (core::PluginDeviceContents* device : devices) {
        instances.push_back(device->getPluginInstanceId());
    }
    mInvocations.take();
    takeNodeMessages();

    // The document thread's side: every device is pinged, the first half unloaded (the node's answer delivered as
    // the node manager delivers it), then each removed from its document; what the front end was told of a
    // device up to its removal is taken in the removal's action. The first device on each host stays until one
    // of its pings was answered, so that answers are sure to reach devices in their documents.
    std::atomic<bool> done{false};
    std::set<std::string> removed;
    std::size_t answeredInTime = 0;
    // Counts the pings' answers taken; whether one was to the device of prefix. Document thread.
    const auto takeAnswers = [&](const std::string& prefix) {
        bool its = false;
        for (const std::string& line : mInvocations.take()) {
            if (line.find(" engine_pinged_plugin_host(") != std::string::npos) {
                ++answeredInTime;
                its = its || line.rfind(prefix, 0) == 0;
            }
        }
        return its;
    };
    std::thread document([&] {
        for (std::size_t index = 0; index < devices.size(); ++index) {
            core::PluginDeviceContents& device = *devices[index];
            const std::string prefix = std::to_string(device.getObjectId()) + " ";
            for (std::int32_t ping = 0; ping < 20; ++ping) {
                onDocumentThread([&] { device.askEngineToPingPluginHost(1000 + ping); });
            }
            if (index == 0 || index == IN_PROCESS) {
                eventually([&] {
                    bool answered = false;
                    onDocumentThread([&] { answered = takeAnswers(prefix); });
                    return answered;
                });
            }
            if (index % 2 == 0) {
                onDocumentThread([&] {
                    device.askEngineToUnloadPlugin(2000);
                    answerFromNode(device, core::PluginDeviceContentsNode::UNLOADED_MESSAGE, 2000);
                });
            }
            onDocumentThread([&] {
                removeFromDocument(*places[index]);
                takeAnswers(prefix);
                removed.insert(prefix);
            });
        }
        done = true;
    });

    // The in-process host's main thread: the instances it still has send batches while the pings' answers go
    // out.
    while (!done) {
        for (std::int32_t index = 0; index < IN_PROCESS; ++index) {
            auto* instance = pluginhost::PluginHost::get()->findInstance(instances[static_cast<std::size_t>(index)]);
            if (instance == nullptr) {
                continue;
            }
            instance->sendNotification(new pluginhost::PluginModifiedNotification());
            instance->sendNotification(new pluginhost::UpdateNotAutomatableParameterValueNotification(3, 0.5F));
            instance->sendNotification(new pluginhost::PluginWindowMovedNotification(index, index));
            instance->flushNotifications();
        }
        runPosted();
    }
    document.join();
    EXPECT_GT(answeredInTime, 0u) << "answers reached the devices while they were in their documents";
    // Answers still under way reach devices that all left their documents.
    std::vector<std::string> late;
    for (core::PluginDeviceContents* sentinel : sentinels) {
        onDocumentThread([&] { sentinel->askEngineToPingPluginHost(3000); });
        const std::string answer = std::to_string(sentinel->getObjectId()) + " engine_pinged_plugin_host(3000)";
        for (std::string& line : invocationsUntil(answer)) {
            late.push_back(std::move(line));
        }
    }
    for (const std::string& line : late) {
        for (const std::string& device : removed) {
            EXPECT_NE(line.rfind(device, 0), 0u) << line;
        }
    }
}

} // namespace
} // namespace kst::plugin_test
