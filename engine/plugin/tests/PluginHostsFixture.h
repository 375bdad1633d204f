// engine/plugin/tests/PluginHostsFixture.h — plug-in devices of a project whose document thread is a real object
// manager's event thread, beside the process's in-process plug-in host (main thread: the test's) and host
// processes of the scripted host program over real pipes and the binary's shared audio area. What the
// devices invoke toward the front end is kept as lines; the node messages they send are kept by a recording node
// manager.
#pragma once

#include "engine/devices/DeviceChain.h"
#include "engine/graph/Arguments.h"
#include "engine/model/core/DeviceChainBase.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/core/PluginDeviceBase.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/model/core/TrackBase.h"
#include "engine/model/core/TrackGroupBase.h"
#include "engine/track/Track.h"
#include "engine/transport/Transport.h"
#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginHostProxyProvider.h"
#include "engine/plugin/PluginManager.h"
#include "engine/plugin/PluginRecords.h"

#include "engine/node/tests/RecordingNodeManager.h"
#include "engine/plugin/tests/InProcessPluginHost.h"
#include "engine/plugin/tests/TestPluginAudioArea.h"

#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/tests/ScriptedPluginApi.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst3/Vst3Plugin.h"

#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/tests/IgnoringChangeRecorder.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include "base/core/Value.h"
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/Eventually.h"

#include "platform/run_loop/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <initializer_list>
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
            // A text travels boxed, and the box has no text of its own; a null argument shows as "null".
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

/// A plug-in file of the scripted standard, which stands in for the standard given (VST 2 by default) in the
/// in-process host while this lives; the file goes with it, and the real standard comes back.
class ScriptedPluginFile {
public:
    ScriptedPluginFile(const std::string& name, const std::string& lines,
                       std::int32_t standard = pluginhost::PluginApi::VST2)
        : path("/tmp/engine-plugin-" + name + "-" + std::to_string(::getpid()) + ".fixture"), mStandard(standard)
    {
        static pluginhost::test::ScriptedPluginApi vst2(pluginhost::PluginApi::VST2);
        static pluginhost::test::ScriptedPluginApi vst3(pluginhost::PluginApi::VST3);
        pluginhost::PluginApi::install(standard == pluginhost::PluginApi::VST3 ? vst3 : vst2);
        std::ofstream(path) << lines;
    }
    ~ScriptedPluginFile()
    {
        ::unlink(path.c_str());
        if (mStandard == pluginhost::PluginApi::VST3) {
            pluginhost::PluginApi::install(pluginhost::Vst3PluginApi::get());
        } else {
            pluginhost::PluginApi::install(pluginhost::Vst2PluginApi::get());
        }
    }
    ScriptedPluginFile(const ScriptedPluginFile&) = delete;
    ScriptedPluginFile& operator=(const ScriptedPluginFile&) = delete;

    const std::string path;

private:
    const std::int32_t mStandard;
};

class PluginHostsFixture : public ::testing::Test {
protected:
    /// The in-process host lives as long as the binary, as the engine's does: the local provider keeps its proxy.
    static void SetUpTestSuite()
    {
        useTestPluginAudioArea();
        sHost = &inProcessPluginHost();
        // The records of the owners a device has in a document.
        core::TransportClass::installRecord<core::Transport>();
        core::TrackClass::installRecord<core::Track>();
        core::DeviceChainClass::installRecord<core::DeviceChain>();
        useHostProgram(PLUGINHOST_SCRIPTED_HOST);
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
        // The devices go as after the audio thread's release, and the in-process host destroys their instances
        // before the hosts shut down: the in-process host outlives its proxy, and a later proxy's ids start again.
        onDocumentThread([&] {
            for (DocumentPlace& place : mPlaces) {
                removeFromDocument(place);
            }
            // A device holds its instance's notification receiver, which holds the device.
            for (const auto& device : mDevices) {
                if (core::PluginDeviceHost* host = core::PluginDeviceHost::find(*device)) {
                    host->releaseNotificationsHandler();
                }
            }
            mPlaces.clear();
            mDevices.clear();
            mNodes.deleteReleased();
        });
        runPosted();
        onDocumentThread([&] { core::PluginManager::getInstance().shutdownAllProxies(); });
        core::PluginManager::getInstance().clearProjectObjectManager(mProject.get());
        mProject->shutdownNow();
        mProject->waitForShutdown();
        runPosted();
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        useHostProgram(PLUGINHOST_SCRIPTED_HOST);
    }

    /// The program, beside the test binary, that later host processes run.
    static void useHostProgram(const char* program)
    {
        const base::core::String path = base::core::tests::besideTestProgram(program).c_str();
        core::PluginManager::getInstance().setPluginHostPaths(path, path);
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

    /// A device of the standard (a VST 2 one by default) with a node, kept by the fixture. Document thread.
    core::PluginDeviceContents& newDevice(std::int32_t id, const char* contentsClass = "vst2_plugin_device_contents")
    {
        const base::core::SmartPtr<orrery::core::ModelObject> object = newObject(contentsClass, id);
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

    /// Where a device sits in a document: a track's device chain holds its plug-in device, and the document has a
    /// transport.
    struct DocumentPlace {
        base::core::SmartPtr<orrery::core::ModelObject> document;
        base::core::SmartPtr<orrery::core::ModelObject> transport;
        base::core::SmartPtr<orrery::core::ModelObject> track;
        base::core::SmartPtr<orrery::core::ModelObject> chain;
        base::core::SmartPtr<orrery::core::ModelObject> pluginDevice;
    };

    /// The device in a document of its own, as the front end builds one, with object ids from firstId on, its
    /// track with a node when asked; the fixture removes it again. Document thread.
    DocumentPlace& placeInDocument(core::PluginDeviceContents& device, std::int32_t firstId,
                                   const char* deviceClass = "vst2_plugin_device", bool withTrackNode = false)
    {
        DocumentPlace& place = mPlaces.emplace_back();
        place.document = newObject("kestrel_document", firstId);
        const base::core::SmartPtr<orrery::core::ModelObject> group = newObject("track_group", firstId + 1);
        place.track = newObject("track", firstId + 2);
        const base::core::SmartPtr<orrery::core::ModelObject>& track = place.track;
        if (withTrackNode) {
            dynamic_cast<core::EngineObject&>(*track).createNode<core::EngineObjectNode>();
        }
        place.chain = newObject("device_chain", firstId + 3);
        place.transport = newObject("transport", firstId + 4);
        place.pluginDevice = newObject(deviceClass, firstId + 5);
        using namespace orrery::core;
        replaceValue<core::KestrelDocumentClass::TransportRelationshipDefinition>(*place.document,
                                                                                place.transport.get());
        replaceValue<core::KestrelDocumentClass::TrackGroupRelationshipDefinition>(*place.document, group.get());
        replaceValue<core::TrackGroupClass::MasterTrackRelationshipDefinition>(*group, track.get());
        replaceValue<core::TrackClass::DeviceChainRelationshipDefinition>(*track, place.chain.get());
        insertItem<core::DeviceChainClass::DevicesRelationshipDefinition>(*place.chain, place.pluginDevice.get(), 0);
        replaceValue<core::PluginDeviceClass::DeviceContentsRelationshipDefinition>(*place.pluginDevice, &device);
        return place;
    }

    /// The device leaves its document for good, as when the front end deletes its plug-in device. Document
    /// thread.
    static void removeFromDocument(DocumentPlace& place)
    {
        if (place.chain->getOwner() != nullptr && place.pluginDevice->getOwner() == place.chain.get()) {
            orrery::core::removeItem<core::DeviceChainClass::DevicesRelationshipDefinition>(
                *place.chain, place.pluginDevice.get(), 0, true);
        }
    }

    /// What the front end is told while the device loads the file as the front end asks it to, up to the load's
    /// answer, with the in-process host's posted work run meanwhile. Test thread.
    std::vector<std::string> loadUntilAnswered(core::PluginDeviceContents& device, std::int32_t requestId,
                                               const std::string& path, bool inProcess, const char* sandboxGroup = "")
    {
        onDocumentThread([&] {
            device.askEngineToLoadPlugin(requestId, path.c_str(), true, false, "", sandboxGroup, inProcess);
        });
        const std::string answers[] = {std::to_string(device.getObjectId()) + " engine_loaded_plugin(",
                                       std::to_string(device.getObjectId()) + " engine_failed_to_load_plugin("};
        return invocationsUntil([&](const std::string& line) {
            return line.rfind(answers[0], 0) == 0 || line.rfind(answers[1], 0) == 0;
        });
    }

    /// What the front end is told, with the in-process host's posted work run meanwhile, until a line is awaited,
    /// and what the document thread invoked up to then with it: a line of the same answer may trail the awaited
    /// one. Test thread.
    std::vector<std::string> invocationsUntil(const std::function<bool(const std::string&)>& awaited)
    {
        std::vector<std::string> lines;
        const auto takeAll = [&] {
            for (std::string& line : mInvocations.take()) {
                lines.push_back(std::move(line));
            }
        };
        const bool arrived = eventually([&] {
            runPosted();
            takeAll();
            return std::any_of(lines.begin(), lines.end(), awaited);
        });
        EXPECT_TRUE(arrived) << "the awaited invocation never came; came: " << ::testing::PrintToString(lines);
        onDocumentThread([] {});
        takeAll();
        return lines;
    }

    /// The same, until a line starts with prefix.
    std::vector<std::string> invocationsUntil(const std::string& prefix)
    {
        return invocationsUntil([&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    /// The parameters the front end was told of in the load's lines: the count announced, the lines that define
    /// them, and the load's answer.
    static void expectParametersDefined(const std::vector<std::string>& lines, std::int32_t device,
                                        std::int32_t requestId)
    {
        const std::string prefix = std::to_string(device) + " ";
        const auto startsWith = [](const std::string& line, const std::string& start) {
            return line.rfind(start, 0) == 0;
        };
        const auto begin = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return startsWith(line, prefix + "begin_define_parameters(" + std::to_string(requestId) + ", ");
        });
        ASSERT_NE(begin, lines.end()) << ::testing::PrintToString(lines);
        const std::size_t announced = std::stoul(begin->substr(begin->find(", ") + 2));
        EXPECT_GT(announced, 0u);
        const auto defined = static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return startsWith(line, prefix + "define_parameter("); }));
        EXPECT_EQ(defined, announced);
        EXPECT_NE(std::find(lines.begin(), lines.end(), prefix + "engine_loaded_plugin(" + std::to_string(requestId) + ")"),
                  lines.end());
    }

    /// The recorded node messages of the kinds given, handed to a node of the test's as the node manager would
    /// hand them to the device's; all records are dropped.
    template <typename Node>
    void forwardToNode(Node& node, std::initializer_list<std::uint32_t> kinds)
    {
        onDocumentThread([&] {
            for (const auto& record : mNodes.records) {
                if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE &&
                    std::find(kinds.begin(), kinds.end(), record.messageId) != kinds.end()) {
                    node.handleMessage(record.messageId, record.arguments.get());
                }
            }
            mNodes.records.clear();
        });
    }

    /// A recorded node message as "<id>" and, each after a space, its arguments by their kinds: "true" or "false",
    /// an integer, a decimal as std::to_string writes it, "?" for an address or an object.
    static std::string messageLine(const node_test::RecordingNodeManager::Record& record)
    {
        std::string line = std::to_string(record.messageId);
        const engine::Arguments* arguments = record.arguments.get();
        for (std::int32_t k = 0; arguments != nullptr && k < arguments->getCount(); ++k) {
            switch (arguments->getTag(k)) {
            case engine::Arguments::BOOL: line += arguments->getBool(k) ? " true" : " false"; break;
            case engine::Arguments::INT32: line += " " + std::to_string(arguments->getInt32(k)); break;
            case engine::Arguments::INT64: line += " " + std::to_string(arguments->getInt64(k)); break;
            case engine::Arguments::FLOAT: line += " " + std::to_string(arguments->getFloat(k)); break;
            case engine::Arguments::DOUBLE: line += " " + std::to_string(arguments->getDouble(k)); break;
            default: line += " ?"; break;
            }
        }
        return line;
    }

    /// The node's answer of one int32, as the node manager delivers it to the device. Document thread.
    static void answerFromNode(core::PluginDeviceContents& device, std::uint32_t messageId, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        device.handleNodeMessage(messageId, &arguments);
    }

    /// The node messages sent so far, each its id and first argument as a pointer (null for a message without
    /// one); the records are dropped.
    std::vector<std::pair<std::uint32_t, const void*>> takeNodeMessages()
    {
        std::vector<std::pair<std::uint32_t, const void*>> messages;
        onDocumentThread([&] {
            for (const auto& record : mNodes.records) {
                if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE) {
                    const engine::Arguments* arguments = record.arguments.get();
                    messages.emplace_back(record.messageId, arguments != nullptr && arguments->getCount() > 0
                                                                ? arguments->getPointer(0)
                                                                : nullptr);
                }
            }
            mNodes.records.clear();
        });
        return messages;
    }

    static inline pluginhost::PluginHost* sHost = nullptr;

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
    std::deque<DocumentPlace> mPlaces;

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
