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
    std::vector<core::PluginDeviceContents*> devices;
    std::vector<DocumentPlace*> places;
    for (std::int32_t index = 0; index < IN_PROCESS + IN_A_HOST_PROCESS; ++index) {
        const bool inProcess = index < IN_PROCESS;
        onDocumentThread([&] {
            devices.push_back(&newDevice(FIRST_DEVICE + index));
            places.push_back(&placeInDocument(*devices.back(), 100 * (index + 1)));
        });
        const std::vector<std::string> lines = loadUntilAnswered(*devices.back(), REQUEST, mPlugin.path, inProcess);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), std::to_string(FIRST_DEVICE + index) + " engine_loaded_plugin(" +
                                    std::to_string(REQUEST) + ")");
    }
    std::vector<std::int32_t> instances;
    for (core::PluginDeviceContents* device : devices) {
        instances.push_back(device->getPluginInstanceId());
    }
    mInvocations.take();
    takeNodeMessages();

    // The document thread's side: every device is pinged, the first half unloaded (the node's answer delivered as
    // the node manager delivers it), then each removed from its document; what the front end was told of a
    // device up to its removal is taken in the removal's action.
    std::atomic<bool> done{false};
    std::set<std::string> removed;
    std::size_t answeredInTime = 0;
    std::thread document([&] {
        for (std::size_t index = 0; index < devices.size(); ++index) {
            core::PluginDeviceContents& device = *devices[index];
            for (std::int32_t ping = 0; ping < 20; ++ping) {
                onDocumentThread([&] { device.askEngineToPingPluginHost(1000 + ping); });
            }
            if (index % 2 == 0) {
                onDocumentThread([&] {
                    device.askEngineToUnloadPlugin(2000);
                    answerFromNode(device, core::PluginDeviceContentsNode::UNLOADED_MESSAGE, 2000);
                });
            }
            onDocumentThread([&] {
                removeFromDocument(*places[index]);
                answeredInTime += mInvocations.take().size();
                removed.insert(std::to_string(device.getObjectId()) + " ");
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
    runPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    onDocumentThread([] {});
    for (const std::string& line : mInvocations.take()) {
        for (const std::string& device : removed) {
            EXPECT_NE(line.rfind(device, 0), 0u) << line;
        }
    }
}

} // namespace
} // namespace kst::plugin_test
