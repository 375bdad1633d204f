// engine/plugin/tests/PluginHostsFixture.h — plug-in devices of a project whose document thread is a real object
// manager's event thread, beside the process's in-process plug-in host (main thread: the test's) and host
// processes of the scripted host program over real pipes and a shared audio area of the test's own. What the
// devices invoke toward the front end is kept as lines; the node messages they send are kept by a recording node
// manager.
#pragma once

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginHostProxyProvider.h"
#include "engine/plugin/PluginManager.h"
#include "engine/plugin/PluginRecords.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostProxy.h"

#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/tests/IgnoringChangeRecorder.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include "base/core/SharedMemory.h"
#include "base/core/Value.h"
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/Eventually.h"

#include "platform/run_loop/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kst::plugin_test {

/// The operations invoked toward the front end, as "<object id> <name>(<arguments>)" lines. Any thread.
class InvocationLog final : public orrery::core::tests::IgnoringChangeRecorder {
public:
    std::vector<std::string> take()
    {
        const std::lock_guard lock(mLock);
        std::vector<std::string> lines;
        lines.swap(mLines);
        return lines;
    }

    void addInvokeOperation(orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
                            const std::vector<base::core::SmartPtr<const base::core::Object>>& arguments) override
    {
        std::string line = std::to_string(object.getObjectId()) + " " + operation.getName().toUtf8() + "(";
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            // A text travels boxed, and the box has no text of its own; no object is null.
            const auto* text = dynamic_cast<const base::core::Value<base::core::String>*>(arguments[index].get());
            const std::string shown = text != nullptr       ? text->get().toUtf8()
                                      : arguments[index] ? arguments[index]->toString().toUtf8()
                                                         : std::string("null");
            line += (index == 0 ? "" : ", ") + shown;
        }
        const std::lock_guard lock(mLock);
        mLines.push_back(line + ")");
    }

private:
    std::mutex mLock;
    std::vector<std::string> mLines;
};

using base::core::tests::eventually;

inline core::EngineObjectNode* newIdleNode(core::EngineObject& object)
{
    return new node_test::IdleNode(&object);
}

class PluginHostsFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t BLOCKS = 2;

    /// The in-process host lives as long as the binary, as the engine's does: the local provider keeps its proxy.
    static void SetUpTestSuite()
    {
        if (sHost == nullptr) {
            sHost = new pluginhost::PluginHost(false);
            sHost->incrementRefCount();
            const base::core::SmartPtr<base::core::SharedMemory> area = base::core::SharedMemory::create(
                base::core::String("engine-plugin-test-") + base::core::String::valueOf(static_cast<int>(::getpid())),
                BLOCKS * pluginhost::PluginAudioBlock::SIZE);
            area->incrementRefCount();
            sArea = area.get();
            ::setenv(pluginhost::PLUGIN_AUDIO_SEGMENT_VARIABLE, sArea->getSystemName().c_str(), 1);
            pluginhost::setPluginAudioArea(sArea->getAddress(), BLOCKS);
        }
        const base::core::String host = base::core::tests::besideTestProgram(PLUGINHOST_SCRIPTED_HOST).c_str();
        core::PluginManager::getInstance().setPluginHostPaths(host, host);
        core::PluginManager::getInstance().setAudioSettings({48000.0, 256, 1, "dummy", "dummy"});
    }

    PluginHostsFixture()
    {
        core::installPluginRecords();
        core::registerKestrelCoreModule(*mModel);
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
        mRoot = newObject("plugin_root_generic_module", 1);
        mProject->setRootObject(mRoot.get());
        mProject->getEventDrivenThread()->start();
        mProject->finishSetup();
        core::PluginManager::getInstance().setProjectObjectManager(mProject.get());
    }

    ~PluginHostsFixture() override
    {
        onDocumentThread([&] {
            core::PluginManager::getInstance().shutdownAllProxies();
            mDevices.clear();
        });
        core::PluginManager::getInstance().clearProjectObjectManager(mProject.get());
        mProject->shutdownNow();
        mProject->waitForShutdown();
        runPosted();
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
    }

    void onDocumentThread(const std::function<void()>& work)
    {
        Work action(work);
        mProject->execAndWait(action);
    }

    /// Runs what the in-process host's proxy posted to the main thread until nothing more comes.
    static void runPosted()
    {
        platform::RunLoop& loop = platform::RunLoop::current();
        while (loop.runFor(std::chrono::milliseconds(20), true) == platform::RunLoop::RunResult::HANDLED_SOURCE) {
        }
    }

    base::core::SmartPtr<orrery::core::ModelObject> newObject(const char* className, std::int32_t id)
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            mModel->getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        object->setObjectId(id);
        return object;
    }

    /// A VST 2 device with a node, kept by the fixture. Document thread.
    core::PluginDeviceContents& newDevice(std::int32_t id)
    {
        const base::core::SmartPtr<orrery::core::ModelObject> object = newObject("vst2_plugin_device_contents", id);
        auto* device = dynamic_cast<core::PluginDeviceContents*>(object.get());
        mDevices.push_back(device);
        device->createNode<core::EngineObjectNode>();
        return *device;
    }

    /// The device as a load leaves it: its host's proxy and provider held, an instance and a load request id.
    /// Document thread.
    void load(core::PluginDeviceContents& device, const base::core::SmartPtr<core::PluginHostProxyProvider>& provider,
              std::int32_t requestId)
    {
        core::PluginDeviceHost& host = core::PluginDeviceHost::of(device);
        host.hostProxy = provider->acquireProxy(device);
        host.hostProxyProvider = provider;
        device.setLoadRequestId(requestId);
        device.setPluginInstanceId(requestId + 100);
        device.setPluginInstanceIdToDestroy(requestId + 100);
    }

    /// The node messages sent so far, each its id and first argument as a pointer; the records are dropped.
    std::vector<std::pair<std::uint32_t, const void*>> takeNodeMessages()
    {
        std::vector<std::pair<std::uint32_t, const void*>> messages;
        onDocumentThread([&] {
            for (const auto& record : mNodes.records) {
                if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE) {
                    messages.emplace_back(record.messageId, record.arguments->getPointer(0));
                }
            }
            mNodes.records.clear();
        });
        return messages;
    }

    static inline pluginhost::PluginHost* sHost = nullptr;
    static inline base::core::SharedMemory* sArea = nullptr;

    // The node manager outlives the devices, whose nodes it deletes.
    const node_test::NodeEditsEnabled mEdits;
    node_test::RecordingNodeManager mNodes;
    const core::NodeManager::CurrentScope mScope{&mNodes};
    InvocationLog mInvocations;
    orrery::core::tests::OneRecorderDirectory mDirectory{mInvocations};
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    base::core::SmartPtr<orrery::core::ModelObject> mRoot;
    const base::core::SmartPtr<orrery::core::DefaultObjectManager> mProject{new orrery::core::DefaultObjectManager()};
    std::vector<base::core::SmartPtr<core::PluginDeviceContents>> mDevices;

private:
    class Work final : public orrery::core::ObjectManagerAction {
    public:
        explicit Work(std::function<void()> work) : mWork(std::move(work)) {}
        void execute(orrery::core::ObjectManager&) override { mWork(); }

    private:
        std::function<void()> mWork;
    };
};

} // namespace kst::plugin_test
