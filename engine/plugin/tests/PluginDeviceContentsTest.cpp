// What a plug-in device does for the front end's requests and with its host's answers: loads into a host process
// of the scripted host program over real pipes (its answers in order, presets and state through the plug-in's own
// files, the unload after the node's answer, a second load that lets go of the first), the requests a host proxy
// that records them is sent, the restart handshake, and the device's membership in a document.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceLoading.h"
#include "engine/plugin/PluginDeviceReplies.h"

#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginHostRequest.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using Node = core::PluginDeviceContentsNode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The fixture gives the device this object id, and everything it tells the front end is recorded
// with that id in front. With D as "10 ", an expected D + "engine_pinged_plugin_host(7)" reads "10
// engine_pinged_plugin_host(7)".
constexpr std::int32_t DEVICE = 10;
const std::string D = std::to_string(DEVICE) + " ";

/// A host proxy that keeps the text of every request it is sent, with the reply handlers of those that expect a
/// reply, for the test to answer; sends fail with an IOException while failing is set.
class RecordingHostProxy final : public pluginhost::PluginHostProxy {
public:
    RecordingHostProxy() : PluginHostProxy(nullptr) {}
    std::int32_t getProcessId() override { return 0; }
    bool isInEngineProcess() override { return true; }
    // Releases the target of every handler kept so far, whichever instance is named. The handlers
    // stay in the list, so a test can still reach them afterwards.
    void detachPluginInstance(std::int32_t instanceId) override
    {
        sent.push_back("detach " + std::to_string(instanceId));
        for (const auto& handler : handlers) {
            handler->releaseTarget();
        }
    }
    SmartPtr<pluginhost::PluginAudioContext> createAudioContext(std::int32_t, const pluginhost::PluginIOState&) override
    {
        return nullptr;
    }
    void sendRequest(pluginhost::PluginHostRequest& request,
                     const SmartPtr<pluginhost::PluginHostAsyncReplyHandler>& replyHandler) override
    {
        // Holds a reference for the length of the call, so that a request nobody else holds is
        // released on return and also when the send throws.
        const SmartPtr<pluginhost::PluginHostRequest> held(&request);
        // Throws before anything is recorded, so a failed send leaves neither a text nor a handler
        // behind.
        if (failing) {
            throw base::core::IOException("Broken pipe");
        }
        sent.push_back(request.toString().toUtf8());
        // Requests without a reply leave no entry here. The last handler therefore belongs to the
        // latest request that expects a reply, which need not be the last text in sent.
        if (replyHandler) {
            handlers.push_back(replyHandler);
        }
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        // The swap leaves sent empty, so each call returns only what was sent since the one
        // before. The reply handlers are not touched.
        taken.swap(sent);
        return taken;
    }

    std::vector<std::string> sent;
    std::vector<SmartPtr<pluginhost::PluginHostAsyncReplyHandler>> handlers;
    bool failing = false;
};

class RecordingProvider final : public core::MultiDevicePluginHostProxyProvider {
public:
    explicit RecordingProvider(SmartPtr<RecordingHostProxy> proxy) : mProxy(std::move(proxy)) {}

protected:
    // Hands out the one proxy the test also holds, so that requests can still be read after the
    // provider and the device have let go of it.
    SmartPtr<pluginhost::PluginHostProxy> createProxy() override { return mProxy; }

private:
    SmartPtr<RecordingHostProxy> mProxy;
};

/// One line each: the text the output stream got while work ran.
std::vector<std::string> linesWrittenBy(const std::function<void()>& work)
{
    ::testing::internal::CaptureStdout();
    work();
    // The stream may still buffer text when work returns. Without the flush that text would miss
    // the capture and reach the real output later.
    base::core::System::getOutputStream()->flush();
    std::istringstream text(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    // The newline at the end of the text adds no empty entry: "a\nb\n" gives two lines, and no
    // output at all gives none.
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

class PluginDeviceContentsTest : public PluginHostsFixture {
protected:
    PluginDeviceContentsTest()
    {
        // The pointer is borrowed: the fixture's mDevices keeps the device alive, and a test that
        // clears that list must stop using mDevice.
        onDocumentThread([&] { mDevice = &newDevice(DEVICE); });
    }

    ~PluginDeviceContentsTest() override
    {
        // Handlers that are still kept can hold on to document objects. Cleared here they let go
        // on the document thread; left to the destruction of mRecorded they would do so on the
        // test's own thread.
        onDocumentThread([&] { mRecorded->handlers.clear(); });
    }

    /// The device loaded through a provider whose proxy records what it is sent.
    void loadRecorded()
    {
        // The recording proxy never answers the load, yet the device already has its instance,
        // number 101 in the texts the tests expect. Its load handler stays in mRecorded->handlers.
        onDocumentThread([&] { load(*mDevice, mRecordingProvider, 1); });
        // Drops the requests of the load itself, so that a test sees only what it causes
        // afterwards.
        mRecorded->take();
    }

    std::string writePlugin(const std::string& name, const std::string& lines)
    {
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before its path is handed to a host process.
        std::ofstream(mFiles.native(name)) << lines;
        return mFiles.native(name);
    }

    /// The ids of the node messages sent so far; the records are dropped.
    std::vector<std::uint32_t> takeMessageIds()
    {
        std::vector<std::uint32_t> ids;
        // Takes the records out of the fixture, so the arguments are lost with them. Tests that
        // compare the node pointers call takeNodeMessages themselves.
        for (const auto& [id, argument] : takeNodeMessages()) {
            ids.push_back(id);
        }
        return ids;
    }

    /// The node's answer to the test's device, on the document thread.
    void answerFromNode(std::uint32_t messageId, std::int32_t value)
    {
        onDocumentThread([&] { PluginHostsFixture::answerFromNode(*mDevice, messageId, value); });
    }

    /// "ask_engine_to_load_plugin" of a 64-bit plug-in file into the host process of group.
    static std::function<void(core::PluginDeviceContents&)> loadRequest(std::int32_t requestId, std::string path,
                                                                     std::string group)
    {
        // Captures copies, because the request runs after loadRequest has returned. The c_str()
        // pointers point into those copies and are good for the length of the call.
        return [=](core::PluginDeviceContents& device) {
            device.askEngineToLoadPlugin(requestId, path.c_str(), true, false, "", group.c_str(), false);
        };
    }

    void ask(const std::function<void(core::PluginDeviceContents&)>& request)
    {
        // Waits until the request has run, which the tests rely on when they read the recorded
        // requests and messages straight afterwards.
        onDocumentThread([&] { request(*mDevice); });
    }

    base::core::tests::TemporaryDirectory mFiles;
    core::PluginDeviceContents* mDevice = nullptr;
    // Must be declared before mRecordingProvider, whose initializer copies this pointer; members
    // are initialized in the order of their declaration.
    const SmartPtr<RecordingHostProxy> mRecorded{new RecordingHostProxy()};
    const SmartPtr<RecordingProvider> mRecordingProvider{new RecordingProvider(mRecorded)};
};

// Runs each request on a device that has loaded nothing and compares both outlets, the invocations
// to the front end and the messages to the node. The ping is answered by the engine itself, and
// only the unload reaches the node.
TEST_F(PluginDeviceContentsTest, WithoutAnInstanceOnlyThePingIsAnsweredAndTheUnloadGoesNoFurtherThanTheNode)
{
    const struct {
        const char* name;
        std::function<void(core::PluginDeviceContents&)> request;
        std::vector<std::string> invocations;
        std::vector<std::uint32_t> messages;
    } cases[] = {
        {"ping", [](auto& device) { device.askEngineToPingPluginHost(7); }, {D + "engine_pinged_plugin_host(7)"}, {}},
        {"save state", [](auto& device) { device.askEngineToSavePluginState(8, "/tmp/state"); }, {}, {}},
        {"load preset", [](auto& device) { device.askEngineToLoadPluginPreset(9, "/tmp/preset"); }, {}, {}},
        {"open window",
         [](auto& device) { device.askEngineToOpenPluginWindow(1, "T", true, 1, 2, true, 300, 200, 1.0, 0, 0, 800, 600); },
         {},
         {}},
        {"window title", [](auto& device) { device.setPluginWindowTitle("Lead"); }, {}, {}},
        {"track info", [](auto& device) { device.askEngineToUpdateTrackInfo("Bass", 3, 2, "uuid"); }, {}, {}},
        {"unload", [](auto& device) { device.askEngineToUnloadPlugin(3); }, {}, {Node::UNLOAD_MESSAGE}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ask(row.request);
        // Both records are emptied for every row, even where nothing is expected, so that an
        // unexpected entry is reported under the row that caused it.
        EXPECT_EQ(mInvocations.take(), row.invocations);
        EXPECT_EQ(takeMessageIds(), row.messages);
    }
    // Gives the node's answer to the unload of request 3. As there was no instance to unload, no
    // engine_unloaded_plugin may follow, not even after the posted work has run.
    answerFromNode(Node::UNLOADED_MESSAGE, 3);
    runPosted();
    EXPECT_THAT(mInvocations.take(), IsEmpty());

    // A new note destination gets its node, which goes to the device's node; none clears it.
    std::vector<std::pair<std::uint32_t, const void*>> destinations;
    onDocumentThread([&] {
        const SmartPtr<orrery::core::ModelObject> destination = newObject("engine_device_midi_note_destination", 30);
        mDevice->setMidiNoteDestination(destination.get());
    });
    destinations = takeNodeMessages();
    onDocumentThread([&] {
        const void* node = core::EngineObject::nodeOf(mDevice->getMidiNoteDestination());
        // Checked on its own, because a missing node would otherwise compare equal to a null
        // argument in the message and the next expectation would pass for nothing.
        EXPECT_NE(node, nullptr);
        EXPECT_THAT(destinations, ElementsAre(std::make_pair(std::uint32_t{Node::NOTE_DESTINATION_MESSAGE}, node)));
        mDevice->setMidiNoteDestination(nullptr);
    });
    EXPECT_THAT(takeNodeMessages(), ElementsAre(std::make_pair(std::uint32_t{Node::NOTE_DESTINATION_MESSAGE},
                                                               static_cast<const void*>(nullptr))));
}

// Sends each row's requests to a loaded device and compares the texts its host proxy recorded, in
// order. The expected texts are beginnings, so a row may leave out the arguments it does not care
// about.
TEST_F(PluginDeviceContentsTest, TheRequestsOfALoadedDeviceReachItsHostAsTheFrontEndAsks)
{
    loadRecorded();
    // The window rows show that one bad dimension drops the whole size. With bounds of 10 and
    // 16000, 9 by 500 is sent as "false, -1, -1", and so is 500 by 16001, while 10 by 16000 goes
    // through as it is. The position has no such check: -4 is passed on.
    const struct {
        const char* name;
        std::function<void(core::PluginDeviceContents&)> request;
        std::vector<std::string> sent;
    } cases[] = {
        {"a size below the smallest is not known",
         [](auto& device) { device.askEngineToOpenPluginWindow(5, "T", true, -4, 7, true, 9, 500, 2.0, 0, 0, 800, 600); },
         {"OpenGUI(101, 5, T, true, -4, 7, false, -1, -1, 2.0, 0, 0, 800, 600)"}},
        {"a size above the largest is not known",
         [](auto& device) { device.askEngineToOpenPluginWindow(5, "T", false, 0, 0, true, 500, 16001, 1.0, 0, 0, 1, 1); },
         {"OpenGUI(101, 5, T, false, 0, 0, false, -1, -1, 1.0, 0, 0, 1, 1)"}},
        {"the bounds themselves pass",
         [](auto& device) { device.askEngineToOpenPluginWindow(5, "T", false, 0, 0, true, 10, 16000, 1.0, 0, 0, 1, 1); },
         {"OpenGUI(101, 5, T, false, 0, 0, true, 10, 16000, 1.0, 0, 0, 1, 1)"}},
        {"close, show, hide",
         [](auto& device) {
             device.askEngineToClosePluginWindow();
             device.askEngineToShowPluginWindow();
             device.askEngineToHidePluginWindow();
         },
         {"CloseGUI(101", "ShowGUI(101", "HideGUI(101"}},
        {"a title is sent again unchanged",
         [](auto& device) {
             device.setPluginWindowTitle("Lead");
             // The device does not compare titles, so the same text is sent twice, unlike the
             // program index in the next row.
             device.setPluginWindowTitle("Lead");
         },
         {"SetWindowTitle(101, Lead)", "SetWindowTitle(101, Lead)"}},
        {"a program only when it changes",
         [](auto& device) {
             device.setSelectedProgramIndex(3);
             // The device already holds 3 from the call before, so this one sends nothing and the
             // row expects a single request.
             device.setSelectedProgramIndex(3);
         },
         {"SetCurrentProgram(101, 3)"}},
        {"track, channels and debug action",
         [](auto& device) {
             device.askEngineToUpdateTrackInfo("Bass", 3, 2, "u");
             // The channel mapping is sent without an instance id,
             // "UpdateHardwareChannelMapping(4, 5)", whereas the requests on either side of it
             // begin with 101.
             device.askEngineToUpdateHardwareChannelMapping(4, 5);
             device.askEngineToInvokeDebugAction("crash");
         },
         {"UpdateTrackInfo(101, Bass, 3, 2, u)", "UpdateHardwareChannelMapping(4, 5)",
          "InvokeDebugAction(101, crash)"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ask(row.request);
        const std::vector<std::string> sent = mRecorded->take();
        // Stops the test on a different count, since the loop below indexes row.sent by the
        // positions of sent.
        ASSERT_EQ(sent.size(), row.sent.size()) << ::testing::PrintToString(sent);
        for (std::size_t index = 0; index < sent.size(); ++index) {
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means that the text begins with the expected one.
            EXPECT_EQ(sent[index].rfind(row.sent[index], 0), 0U) << sent[index];
        }
    }
    EXPECT_EQ(mDevice->getSelectedProgramIndex(), 3);
    // The open window keeps the node awake; the host is gone meanwhile for the last three, which pass quietly.
    EXPECT_EQ(takeMessageIds(), (std::vector<std::uint32_t>{Node::KEEP_AWAKE_MESSAGE, Node::KEEP_AWAKE_MESSAGE,
                                                            Node::KEEP_AWAKE_MESSAGE}));
    // From here each send throws an IOException. Every one of the three calls has to absorb its
    // own, or the ones after it would not be reached.
    mRecorded->failing = true;
    ask([](auto& device) {
        device.askEngineToUpdateTrackInfo("Bass", 3, 2, "u");
        device.askEngineToUpdateHardwareChannelMapping(4, 5);
        device.askEngineToInvokeDebugAction("crash");
    });
    mRecorded->failing = false;
}

// Walks the restart handshake twice on one device: request to the node, the node's answer,
// ReadyToRestartProcessing to the host, the host's reply. With state in the reply the device first
// describes the parameters and waits for the front end before it attaches; without state it
// attaches as soon as the reply arrives.
TEST_F(PluginDeviceContentsTest, ARestartWithStateWaitsForTheFrontEndAndOneWithoutReattachesAtOnce)
{
    loadRecorded();
    pluginhost::test::PluginScript script;
    script.parameters = {{0, 40, "Cutoff", 0.5, "50%"}};
    // This instance is not the one the device has loaded. It only supplies the content from which
    // the state in the reply is built.
    const SmartPtr<pluginhost::test::ScriptedPluginInstance> instance =
        new pluginhost::test::ScriptedPluginInstance(sHost, 1, script);
    const SmartPtr<pluginhost::PluginInstanceState> state = new pluginhost::PluginInstanceState(*instance);
    const SmartPtr<pluginhost::PluginIOState> io = new pluginhost::PluginIOState(
        {new pluginhost::PluginAudioBus("In", {0, 1})}, {new pluginhost::PluginAudioBus("Out", {0, 1})}, false,
        false, 32);
    // Stands in for the host's answer. It first makes sure that exactly one request went out, so
    // that the last kept handler is the one waiting for this reply. A null state selects the path
    // without parameters, and the same buses and latency of 32 come with both replies.
    const auto readyReply = [&](bool withState) {
        EXPECT_THAT(mRecorded->take(), ElementsAre(HasSubstr("ReadyToRestartProcessing(101")));
        mRecorded->handlers.back()->onReply(new pluginhost::ReadyToRestartProcessingReply(
            101, withState ? state : SmartPtr<pluginhost::PluginInstanceState>(), io));
    };

    std::vector<std::string> lines = linesWrittenBy([&] { ask([](auto& device) { core::requestRestartProcessing(device); }); });
    EXPECT_THAT(lines, ElementsAre("Requesting restart of processing because IO buses or latency have changed"));
    EXPECT_EQ(takeMessageIds(), std::vector<std::uint32_t>{Node::RESTART_MESSAGE});
    // The lines show the order: the node asks for a fade out and reports back, and only then does
    // the device turn to the host.
    lines = linesWrittenBy([&] { answerFromNode(Node::READY_TO_RESTART_MESSAGE, Node::FADED_OUT); });
    EXPECT_THAT(lines, ElementsAre("PluginDeviceContentsNode request restart processing",
                                   "Starting fade out because request restart processing",
                                   "Sending ready to restart processing",
                                   "PluginDeviceContents ready to restart processing"));
    readyReply(true);
    // Waits for the key names, which close the description built from the state. The closing flags
    // are "false, true" here, where the description after a load ends in "true, false".
    const std::vector<std::string> described = invocationsUntil(D + "set_key_names");
    EXPECT_THAT(described, ::testing::Contains(D + "end_define_parameters(1, false, true)"));
    // Silent until the front end has its parameters.
    EXPECT_EQ(takeMessageIds(), (std::vector<std::uint32_t>{Node::SUPPORTS_MPE_MESSAGE,
                                                            Node::SUPPORTS_NOTE_EXPRESSIONS_MESSAGE}));
    // Only this call makes the device use the buses and latency that came with the reply: it
    // describes them to the front end and then sends the node its attach message.
    ask([](auto& device) { device.askEngineToRestartProcessingAfterParametersUpdated(); });
    EXPECT_THAT(mInvocations.take(),
                ElementsAre(D + "begin_define_io(1, 1, 0, 0)", StartsWith(D + "define_audio_input_bus(In, "),
                            StartsWith(D + "define_audio_output_bus(Out, "), D + "end_define_io()",
                            D + "set_plugin_latency(32)"));
    EXPECT_EQ(takeMessageIds(), (std::vector<std::uint32_t>{Node::ATTACH_MESSAGE, Node::MAIN_INPUT_CHANNELS_MESSAGE,
                                                            Node::SIDE_CHAIN_CHANNELS_MESSAGE}));
    // A second restart without state re-attaches the plug-in as the reply arrives.
    ask([](auto& device) { core::requestRestartProcessing(device); });
    // A node that was not processing leads to the same request to the host as one that has faded
    // out.
    answerFromNode(Node::READY_TO_RESTART_MESSAGE, Node::NOT_PROCESSING);
    readyReply(false);
    EXPECT_THAT(invocationsUntil(D + "set_plugin_latency"), ::testing::Contains(D + "end_define_io()"));
    // The restart message heads the list because it was not taken before. The attach message
    // follows without a call from the front end.
    EXPECT_EQ(takeMessageIds(), (std::vector<std::uint32_t>{Node::RESTART_MESSAGE, Node::ATTACH_MESSAGE,
                                                            Node::MAIN_INPUT_CHANNELS_MESSAGE,
                                                            Node::SIDE_CHAIN_CHANNELS_MESSAGE}));
    // While the plug-in unloads, a restart request is logged and goes nowhere.
    ask([](auto& device) { device.askEngineToUnloadPlugin(4); });
    // Drops the unload message, so that the empty list at the end speaks for the restart request
    // alone.
    takeMessageIds();
    lines = linesWrittenBy([&] { ask([](auto& device) { core::requestRestartProcessing(device); }); });
    EXPECT_THAT(lines, ElementsAre("Requesting restart of processing because IO buses or latency have changed",
                                   "Plugin is being unloaded so request restart processing will be ignored"));
    EXPECT_THAT(takeMessageIds(), IsEmpty());
}

// Follows one instance in a real host process from load to unload. The rows in between run on that
// same instance, and the unload is answered only after the node has given its own answer.
TEST_F(PluginDeviceContentsTest, AHostProcessLoadsThePluginDescribesItServesPresetsAndUnloadsAfterTheNode)
{
    // The script's values come back in the invocations below: "parameter 0 100 0.25 Cutoff"
    // arrives as define_parameter(100, 0, Cutoff, 0.25, 0.250, and so on), and "latency 64" as
    // set_plugin_latency(64).
    const std::string plugin = writePlugin("synth.fixture", "product Synth\nlatency 64\nparameter 0 100 0.25 Cutoff\n"
                                                            "parameter 1 101 1 Drive\nprogram Init\nprogram Lead\n"
                                                            "key 0 60 C4\ninput Main 2\noutput Main 2\n");
    // The whole list is compared in order. The answer engine_loaded_plugin(5) comes last, so the
    // front end has the buses, parameters, programs and key names by the time it learns that the
    // load succeeded.
    EXPECT_THAT(loadUntilAnswered(*mDevice, 5, plugin, false, "group"),
                ElementsAre(D + "set_has_editor(false)", D + "set_plugin_latency(64)", D + "begin_define_io(1, 1, 0, 0)",
                            StartsWith(D + "define_audio_input_bus(Main, "),
                            StartsWith(D + "define_audio_output_bus(Main, "), D + "end_define_io()",
                            D + "set_plugin_latency(64)", D + "begin_define_parameters(5, 2)",
                            StartsWith(D + "define_parameter(100, 0, Cutoff, 0.25, 0.250, "),
                            StartsWith(D + "define_parameter(101, 1, Drive, 1.0, 1.000, "),
                            D + "end_define_parameters(5, true, false)", D + "begin_define_programs(2)",
                            D + "set_program_name(0, Init)", D + "set_program_name(1, Lead)",
                            D + "end_define_programs()", StartsWith(D + "set_key_names(true, "),
                            D + "engine_loaded_plugin(5)"));
    // The node is attached before it hears of MPE and note expressions. In a restart with state
    // those two come first and the attach waits for the front end.
    EXPECT_EQ(takeMessageIds(), (std::vector<std::uint32_t>{Node::ATTACH_MESSAGE, Node::MAIN_INPUT_CHANNELS_MESSAGE,
                                                            Node::SIDE_CHAIN_CHANNELS_MESSAGE,
                                                            Node::SUPPORTS_MPE_MESSAGE,
                                                            Node::SUPPORTS_NOTE_EXPRESSIONS_MESSAGE}));

    // The first row writes this file and the third reads it as a preset, so the order of the rows
    // matters. It is also the file that blocks the unwritable path.
    const std::string state = mFiles.native("state.preset");
    // A file stands where the directory would have to be.
    const std::string unwritable = state + "/inner.preset";
    const std::string missing = mFiles.native("absent.preset");
    const struct {
        const char* name;
        std::function<void(core::PluginDeviceContents&)> request;
        // Compared as a beginning: the two failures stop after the request id, which leaves the
        // wording of the error open.
        std::string answer;
    } cases[] = {
        {"state saved", [&](auto& device) { device.askEngineToSavePluginState(11, state.c_str()); },
         D + "engine_saved_plugin_state(11, " + state + ")"},
        {"state not saved", [&](auto& device) { device.askEngineToSavePluginState(12, unwritable.c_str()); },
         D + "engine_failed_to_save_plugin_state(12, "},
        {"preset loaded", [&](auto& device) { device.askEngineToLoadPluginPreset(13, state.c_str()); },
         D + "engine_loaded_preset(13, " + state + ")"},
        {"preset not loaded", [&](auto& device) { device.askEngineToLoadPluginPreset(14, missing.c_str()); },
         D + "engine_failed_to_load_preset(14, "},
        {"ping", [](auto& device) { device.askEngineToPingPluginHost(15); }, D + "engine_pinged_plugin_host(15)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ask(row.request);
        // A loaded preset changes the plug-in's values, which its state brings to the front end after the answer.
        const std::vector<std::string> answers = invocationsUntil(row.answer);
        // Stops the test here, because front() on an empty vector is undefined.
        ASSERT_FALSE(answers.empty());
        EXPECT_THAT(answers.front(), StartsWith(row.answer));
    }
    // Drops what the rows above caused in the node, so that the next check sees the unload message
    // alone.
    takeMessageIds();

    ask([](auto& device) { device.askEngineToUnloadPlugin(16); });
    // The unload goes to the node first. The front end hears nothing until the node answers with
    // the same request id, 16, and the host process stays until then.
    EXPECT_EQ(takeMessageIds(), std::vector<std::uint32_t>{Node::UNLOAD_MESSAGE});
    EXPECT_THAT(mInvocations.take(), IsEmpty());
    answerFromNode(Node::UNLOADED_MESSAGE, 16);
    EXPECT_THAT(invocationsUntil(D + "engine_unloaded_plugin"), ElementsAre(D + "engine_unloaded_plugin(16)"));
    // The host process went with its last device.
    onDocumentThread([&] {
        EXPECT_EQ(mDevice->getPluginInstanceId(), core::PluginDeviceContents::NO_INSTANCE);
        EXPECT_EQ(core::PluginManager::getInstance().findRemoteProvider("group"), nullptr);
    });
}

// Fails a load in two places, inside a running host and before a host could be started. Either way
// the front end gets a single failure answer with the request id, with no partial description
// before it, and the device keeps no trace of a host.
TEST_F(PluginDeviceContentsTest, ALoadThatFailsLeavesTheDeviceWithoutHost)
{
    // A plug-in that loads in the other tests, so that the second row can fail only because of its
    // host program.
    const std::string plugin = writePlugin("gain.fixture", "product Gain\ninput Main 2\noutput Main 2\n");
    const struct {
        const char* name;
        std::string path;
        // Null leaves the working host program in place for the row.
        const char* hostProgram;
        std::string answer;
    } cases[] = {
        {"a plug-in file the host cannot read", mFiles.native("none.fixture"), nullptr,
         D + "engine_failed_to_load_plugin(6, Could not load plug-in fixture"},
        {"a host program that does not run", plugin, "/nonexistent/zelkova-plugin-host",
         D + "engine_failed_to_load_plugin(6, Error obtaining plugin host proxy: "},
    };
    // Read before any row changes the setting, so that it can be put back after each one.
    const String host = core::PluginManager::getInstance().getPluginHost64Path();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.hostProgram != nullptr) {
            core::PluginManager::getInstance().setPluginHostPaths(row.hostProgram, row.hostProgram);
        }
        EXPECT_THAT(loadUntilAnswered(*mDevice, 6, row.path, false, "failing"), ElementsAre(StartsWith(row.answer)));
        // The manager is one instance for the whole process. A broken path left in it would fail
        // the next row and the tests that run later.
        core::PluginManager::getInstance().setPluginHostPaths(host, host);
        onDocumentThread([&] {
            const core::PluginDeviceHost& link = core::PluginDeviceHost::of(*mDevice);
            // Both references must be gone, as either of them would tie the device to a host it
            // cannot use.
            EXPECT_FALSE(link.hostProxy);
            EXPECT_FALSE(link.hostProxyProvider);
            EXPECT_EQ(mDevice->getPluginInstanceId(), core::PluginDeviceContents::NO_INSTANCE);
        });
    }
}

// Loads again while an instance is running, with another group so that a second host is needed.
// The old instance is given up as part of the new load, and the front end hears only about the new
// one.
TEST_F(PluginDeviceContentsTest, ASecondLoadLetsGoOfTheFirstInstanceAndItsHostWithoutAnAnswer)
{
    const std::string plugin = writePlugin("gain.fixture", "product Gain\ninput Main 2\noutput Main 2\n");
    loadUntilAnswered(*mDevice, 1, plugin, false, "first");
    // Drops the messages of the first load, so that the unload can be checked as the first message
    // of the second.
    takeMessageIds();
    // Asks without waiting for the answer, so that the messages sent within the request itself can
    // be looked at first.
    ask(loadRequest(2, plugin, "second"));
    const std::vector<std::uint32_t> sent = takeMessageIds();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), Node::UNLOAD_MESSAGE);
    const std::vector<std::string> answers = invocationsUntil(D + "engine_loaded_plugin(2)");
    ASSERT_THAT(answers, ::testing::Contains(D + "engine_loaded_plugin(2)"));
    EXPECT_THAT(answers, ::testing::Not(::testing::Contains(HasSubstr("unload"))));
    // The node's answer comes after the second load has finished. It must neither touch the new
    // instance nor produce an invocation.
    answerFromNode(Node::UNLOADED_MESSAGE, 2);
    onDocumentThread([&] {
        // The first host had no other device: it went, and its death can no longer reach this device.
        core::PluginManager& manager = core::PluginManager::getInstance();
        EXPECT_EQ(manager.findRemoteProvider("first"), nullptr);
        // Compares the pointers: the device has to be linked to the very provider the manager
        // keeps for "second".
        EXPECT_EQ(core::PluginDeviceHost::of(*mDevice).hostProxyProvider.get(), manager.findRemoteProvider("second"));
    });
    runPosted();
    EXPECT_THAT(mInvocations.take(), IsEmpty());
}

// Puts the device into a track, loads an instance and takes the device out again. The node is
// given the track's node as transport owner on the way in and null on the way out, and the host is
// told to detach.
TEST_F(PluginDeviceContentsTest, TheTrackReachesTheNodeAndLeavingTheDocumentDetachesTheInstance)
{
    DocumentPlace* place = nullptr;
    onDocumentThread([&] { place = &placeInDocument(*mDevice, 1, "vst2_plugin_device", true); });
    const std::vector<std::pair<std::uint32_t, const void*>> attached = takeNodeMessages();
    ASSERT_FALSE(attached.empty());
    // Looks at the last message, as placing the device may send others before it.
    EXPECT_EQ(attached.back(), std::make_pair(std::uint32_t{Node::TRANSPORT_OWNER_MESSAGE},
                                              static_cast<const void*>(core::EngineObject::nodeOf(place->track.get()))));
    // Loads only after the device is in the document, so that there is an instance to detach when
    // it leaves.
    loadRecorded();
    onDocumentThread([&] { removeFromDocument(*place); });
    // The detach is the only thing the host gets; leaving the document sends it no request.
    EXPECT_THAT(mRecorded->take(), ElementsAre("detach 101"));
    const std::vector<std::pair<std::uint32_t, const void*>> detached = takeNodeMessages();
    EXPECT_THAT(detached, ::testing::Contains(std::make_pair(std::uint32_t{Node::TRANSPORT_OWNER_MESSAGE},
                                                             static_cast<const void*>(nullptr))));
    onDocumentThread([&] {
        EXPECT_TRUE(mDevice->isRemovedFromDocument());
        EXPECT_EQ(mDevice->getPluginInstanceId(), core::PluginDeviceContents::NO_INSTANCE);
        // A reply that was on its way when the device left reaches nothing.
        mProject->queueAction(new core::PluginDeviceAsyncReplyAction(
            mDevice, 1, [](core::PluginDeviceContents& device, std::int32_t, const auto&) { device.engineLoadedPlugin(1); },
            nullptr));
    });
    runPosted();
    // An empty round trip through the document thread, which gives the queued action its turn
    // before the silence is checked.
    onDocumentThread([] {});
    EXPECT_THAT(mInvocations.take(), IsEmpty());
}

// Splits the deletion in two. Dropping the device only puts it in line with its node; the host
// hears of it once deleteAfterNodeRelease runs, which the test calls in place of the audio
// thread's release.
TEST_F(PluginDeviceContentsTest, ADeletedDevicesInstanceIsDestroyedOnlyOnceTheAudioThreadLetGoOfItsNode)
{
    loadRecorded();
    onDocumentThread([&] {
        mDevices.clear();
        // The fixture has just dropped the device this points to, so the pointer must not be used
        // again.
        mDevice = nullptr;
    });
    EXPECT_THAT(mRecorded->take(), IsEmpty());
    onDocumentThread([&] {
        // A failure here leaves only the lambda; the checks after it still run.
        ASSERT_EQ(mNodes.deleted.size(), 1U);
        // Copies the pair, since clearing the list on the next line would leave a reference to its
        // first entry dangling.
        const auto [object, node] = mNodes.deleted.front();
        mNodes.deleted.clear();
        // Runs while the node still exists; the node itself is deleted by the test afterwards.
        object->deleteAfterNodeRelease();
        delete node;
    });
    // The host, a host process to its provider, goes with its last device.
    EXPECT_THAT(mRecorded->take(), ElementsAre("detach 101", "DestroyPluginInstance(101)", "Shutdown("));
    EXPECT_EQ(mRecordingProvider->getDeviceCount(), 0U);
}

} // namespace
} // namespace kst::plugin_test
