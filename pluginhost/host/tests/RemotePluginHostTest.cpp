// The remote host proxy against real host processes: the scripted host program, its FIFOs and a shared audio
// area of the test's own, named to the host through the environment as the engine names its own.
#include "pluginhost/RemotePluginHostProxy.h"

#include "base/core/Exception.h"
#include "base/core/NamedPipe.h"
#include "base/core/SharedMemory.h"
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/Eventually.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/RemotePluginAudioContextProxy.h"
#include "pluginhost/host/PluginHostProcess.h"
#include "pluginhost/tests/TestBundles.h"
#include "pluginhost/tests/Vst3TestModuleFiles.h"
#include "pluginhost/tests/requests/RequestFixture.h"
#include "platform/appkit/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace pluginhost::test {
namespace {

// Blocks in the shared area and, in most tests, the limit given to the proxy. Audio thread indexes
// are therefore 0 and 1.
constexpr std::int32_t BLOCKS = 2;
const char* const GAIN = "product Gain\n"
                         "parameter 0 100 0.5 Gain\n"
                         "input Main 2\n"
                         "output Main 2\n";

// Keeps the reason and the thread flag of each reported death at the same index of two lists.
// Reports come from other threads, so they are added under the lock. Tests read the lists
// directly, but after count() has returned the entry: its lock makes both additions visible.
class RecordingManager final : public RemotePluginHostProxyManager {
public:
    void proxyDied(RemotePluginHostProxy&, const base::core::String& reason, bool onDocumentThread) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        reasons.push_back(reason.toUtf8());
        documentThread.push_back(onDocumentThread);
    }
    std::size_t count()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return reasons.size();
    }
    std::vector<std::string> reasons;
    std::vector<bool> documentThread;

private:
    std::mutex mLock;
};

using base::core::tests::eventually;

class RemotePluginHostTest : public ::testing::Test {
protected:
    // Runs once before the tests of the suite. The environment variable must be set before a host
    // is launched, since the host takes its segment from it, and this process works on the same
    // memory through the address it mapped.
    static void SetUpTestSuite()
    {
        sArea = base::core::SharedMemory::create(
            base::core::String("pluginhost-host-test-") + base::core::String::valueOf(static_cast<int>(::getpid())),
            BLOCKS * PluginAudioBlock::SIZE);
        ::setenv(PLUGIN_AUDIO_SEGMENT_VARIABLE, sArea->getSystemName().c_str(), 1);
        setPluginAudioArea(sArea->getAddress(), BLOCKS);
    }
    static void TearDownTestSuite() { sArea = nullptr; }

    // A directory for each test, so that fixtures written by one are not found by another. mkdtemp
    // fills the X's in place and needs the writable array.
    RemotePluginHostTest() : mManager(new RecordingManager())
    {
        char pattern[] = "/tmp/pluginhost-host-XXXXXX";
        mDirectory = ::mkdtemp(pattern);
        std::ofstream(mDirectory + "/gain.fixture") << GAIN;
    }
    // Lets go of the proxy before the directory goes, since a host still running may be using the
    // module files in it.
    ~RemotePluginHostTest() override
    {
        mProxy = nullptr;
        std::filesystem::remove_all(mDirectory);
    }

    // An empty path selects the scripted host; tests that need another program pass its path. The
    // remaining values become the host's command-line arguments.
    RemotePluginHostSettings settings(const std::string& executable = {}) const
    {
        RemotePluginHostSettings result;
        result.executable = executable.empty() ? base::core::tests::besideTestProgram(PLUGINHOST_SCRIPTED_HOST).c_str()
                                               : executable.c_str();
        result.sandboxGroup = "group";
        result.sampleRate = 48000;
        result.internalBlockSize = 256;
        result.audioDeviceKind = 1;
        result.audioDeviceTexts[0] = "dummy";
        result.audioDeviceTexts[1] = "dummy";
        return result;
    }
    /// Starts the host program, by default the scripted one.
    void start(const std::string& executable = {})
    {
        // The constructor launches the program and waits for it to open its pipes. It throws when
        // that fails, so a test that gets past this line has a connected host.
        mProxy = new RemotePluginHostProxy(mManager, settings(executable), BLOCKS);
    }
    /// Creates an instance of the module, by default the gain fixture, and waits for its reply.
    base::core::SmartPtr<CreatePluginInstanceReply> create(std::int32_t& instanceId,
                                                           std::int32_t api = PluginApi::VST2,
                                                           const std::string& path = {})
    {
        // The recorder takes either a reply or an error. When an error comes, or nothing in time,
        // the expectations below mark the test as failed but do not end it, and the method returns
        // null, so callers assert on the result before using it.
        const base::core::SmartPtr<RecordedReplies> replies = new RecordedReplies();
        instanceId = mProxy->createPluginInstance(api, (path.empty() ? mDirectory + "/gain.fixture" : path).c_str(),
                                                  {}, {}, replies, nullptr);
        EXPECT_TRUE(eventually([&] { return replies->count() == 1; }));
        EXPECT_TRUE(replies->errors().empty()) << (replies->errors().empty() ? "" : replies->errors()[0]);
        if (replies->replies().empty()) {
            return nullptr;
        }
        return static_cast<CreatePluginInstanceReply*>(replies->replies()[0].get());
    }

    // One area for the whole suite, because the environment variable can name one segment at a
    // time.
    static base::core::SmartPtr<base::core::SharedMemory> sArea;
    base::core::SmartPtr<RecordingManager> mManager;
    base::core::SmartPtr<RemotePluginHostProxy> mProxy;
    std::string mDirectory;
};

base::core::SmartPtr<base::core::SharedMemory> RemotePluginHostTest::sArea;

TEST_F(RemotePluginHostTest, StartsTheHostAndRoundTripsRequests)
{
    start();
    const std::string pid = std::to_string(::getpid());
    const std::string id = mProxy->getProxyId().toUtf8();
    // A search that may match at position 0 alone is a test for a prefix: the id starts with the
    // engine's process id and a dash.
    EXPECT_EQ(id.rfind(pid + "-", 0), 0u);
    // Eleven arguments without a debug word; a twelfth is added when tracing or debugging is on.
    ASSERT_EQ(mProxy->getArguments().size(), 11u);
    EXPECT_EQ(mProxy->getArguments()[1].toUtf8(), "host");
    EXPECT_EQ(mProxy->getArguments()[5].toUtf8(), id);
    EXPECT_EQ(mProxy->getArguments()[6].toUtf8(), "2");
    EXPECT_EQ(mProxy->getArguments()[7].toUtf8(), "not-dpi-aware");
    EXPECT_EQ(RemotePluginHostProxy::pipeName(mProxy->getProxyId(), "main").toUtf8(),
              "zelkova/engine/plugin" + id + "/main");
    // Both sides hold the pipes open: no file is left in the directory.
    for (const char* channel : {"main", "async-replies"}) {
        const auto name = RemotePluginHostProxy::pipeName(mProxy->getProxyId(), channel);
        // Looks at the file towards the engine, the one direction that both channels have.
        // Removing a FIFO's name does not disturb descriptors that are already open, so the
        // channels go on working.
        EXPECT_FALSE(std::filesystem::exists(base::core::NamedPipe::pipePath(name, false).toUtf8())) << channel;
    }
    EXPECT_GT(mProxy->getProcessId(), 0);

    const base::core::SmartPtr<RecordedReplies> ping = new RecordedReplies();
    mProxy->ping(ping);
    ASSERT_TRUE(eventually([&] { return ping->count() == 1; }));
    EXPECT_TRUE(ping->errors().empty());

    std::int32_t instanceId = 0;
    const auto created = create(instanceId);
    ASSERT_TRUE(created);
    // Instance ids start at 1 for a new proxy, and the reply names the id that
    // createPluginInstance had already returned.
    EXPECT_EQ(instanceId, 1);
    EXPECT_EQ(created->getInstanceId(), 1);
    // The first instance has brought the first worker pipe.
    EXPECT_EQ(mProxy->getWorkerCount(), 1);

    const base::core::SmartPtr<RecordedReplies> text = new RecordedReplies();
    mProxy->computeParameterTextFromNormalizedValue(instanceId, 0, 0.25, text);
    ASSERT_TRUE(eventually([&] { return text->count() == 1; }));
    EXPECT_TRUE(text->errors().empty());

    // An instance the host does not have is refused with an error, and the host lives on.
    const base::core::SmartPtr<RecordedReplies> missing = new RecordedReplies();
    // No instance 77 was created. The refusal travels as an ordinary error reply, which is why the
    // proxy can still be shut down in the regular way below.
    mProxy->computeParameterTextFromNormalizedValue(77, 0, 0.25, missing);
    ASSERT_TRUE(eventually([&] { return missing->count() == 1; }));
    ASSERT_EQ(missing->errors().size(), 1u);
    EXPECT_NE(missing->errors()[0].find("No plugin instance found with id 77"), std::string::npos);

    ::testing::internal::CaptureStdout();
    // The exit code is not returned, so the test reads it from the text that shutdown prints.
    mProxy->shutdown();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Sending a shutdown request to the plugin host"), std::string::npos);
    EXPECT_NE(output.find("Plugin host process exited with code: 0"), std::string::npos) << output;
    // A shutdown the engine asks for is not reported as a death, and the process id goes back to 0
    // once the host has ended.
    EXPECT_EQ(mManager->count(), 0u);
    EXPECT_EQ(mProxy->getProcessId(), 0);
}

TEST_F(RemotePluginHostTest, TheHostProgramMakesVst3InstancesAndRefusesWhatItCannotHostWithoutDying)
{
    // Takes the real host program, which installs both plug-in standards at its start, in place of
    // the scripted one.
    start(base::core::tests::besideTestProgram(ZELKOVA_PLUGIN_HOST));
    const std::string module = base::core::tests::besideTestProgram(VST3_TEST_PLUGIN);
    // A bundle whose one module directory is for i386, so that the host fails on the architecture
    // and not on a missing file.
    const std::string old =
        bundleDirectory(mDirectory, "Old", {{"i386-linux", assemble32(mDirectory)}}).string();
    // Each row is refused for a different reason, and the error text tells the reasons apart. The
    // same module that fails here under the VST 2 type is created as VST 3 after the loop.
    const struct {
        const char* name;
        std::int32_t api;
        std::string path;
        const char* error;
    } refused[] = {
        {"a 32-bit module", PluginApi::VST3, old, "Wrong architecture"},
        {"an unknown standard", 2, module, "Unknown plugin API type: 2"},
        {"a VST 3 module asked for as VST 2", PluginApi::VST2, module, "Not a plug-in file"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        const base::core::SmartPtr<RecordedReplies> replies = new RecordedReplies();
        // Calls the proxy directly, because create() would count the expected error as a failure.
        mProxy->createPluginInstance(row.api, row.path.c_str(), {}, {}, replies, nullptr);
        ASSERT_TRUE(eventually([&] { return replies->count() == 1; }));
        ASSERT_EQ(replies->errors().size(), 1u);
        EXPECT_NE(replies->errors()[0].find(row.error), std::string::npos) << replies->errors()[0];
    }

    std::int32_t instanceId = 0;
    // Goes to the host that has just refused three requests: a reply with two inputs and two
    // outputs shows that the refusals left it able to work.
    const auto created = create(instanceId, PluginApi::VST3, module);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->getIOState());
    EXPECT_EQ(created->getIOState()->getInputChannelCount(), 2);
    EXPECT_EQ(created->getIOState()->getOutputChannelCount(), 2);
    mProxy->shutdown();
    EXPECT_EQ(mManager->count(), 0u);
}

TEST_F(RemotePluginHostTest, AVst3EditorInTheHostProgramHasItsHandlersRunByTheHostsMainLoop)
{
    // The display and the module files below are locals and are destroyed before the fixture's
    // proxy, so the test ends the host itself with shutdown while both still exist.
    const platform::test::XvfbServer display;
    if (!display.isRunning()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    const Vst3TestModuleFiles files("pluginhost-host-vst3", "editor=named\nrun loop=1\n");
    start(base::core::tests::besideTestProgram(ZELKOVA_PLUGIN_HOST));
    std::int32_t instanceId = 0;
    ASSERT_TRUE(create(instanceId, PluginApi::VST3, base::core::tests::besideTestProgram(VST3_TEST_PLUGIN)));

    mProxy->openGui(instanceId, 0, "Editor", true, 10, 20, 1.0, false, 0, 0, 0, 0, 1920, 1080);
    // Waits for two calls, since one would not show that the loop keeps running the handler.
    ASSERT_TRUE(eventually([&] { return files.calls("LoopHandler::on").size() >= 2; }));
    // The host's main thread, whose id is the process's, runs the loop the editor's handlers went to.
    for (const auto& [call, thread] : files.calls("LoopHandler::on")) {
        EXPECT_EQ(thread, mProxy->getProcessId()) << call;
    }
    mProxy->closeGui(instanceId);
    // Closing the editor releases its handler, once. The wait is needed because the host does this
    // in its own process, after the request has been sent.
    EXPECT_TRUE(eventually([&] { return files.calls("LoopHandler::destroyed").size() == 1; }));
    mProxy->shutdown();
    EXPECT_EQ(mManager->count(), 0u);
}

TEST_F(RemotePluginHostTest, TheDebugWordIsTheTwelfthArgument)
{
    // The first flag is trace and the second debug; both together give one joined word and not two
    // arguments.
    const std::pair<std::pair<bool, bool>, const char*> cases[] = {
        {{true, false}, "trace"}, {{false, true}, "debug"}, {{true, true}, "debug-trace"}};
    for (const auto& [flags, word] : cases) {
        RemotePluginHostSettings traced = settings();
        traced.trace = flags.first;
        traced.debug = flags.second;
        // Lives for one turn of the loop, so each host is gone before the next starts. That no
        // death is reported afterwards shows that destroying a proxy without a call to shutdown
        // counts as an orderly end too.
        const base::core::SmartPtr<RemotePluginHostProxy> proxy = new RemotePluginHostProxy(mManager, traced, BLOCKS);
        ASSERT_EQ(proxy->getArguments().size(), 12u);
        EXPECT_EQ(proxy->getArguments()[11].toUtf8(), word);
    }
    EXPECT_EQ(mManager->count(), 0u);
}

TEST_F(RemotePluginHostTest, ProcessesThroughAWorkerPipeAndTheSharedBlock)
{
    start();
    std::int32_t instanceId = 0;
    const auto created = create(instanceId);
    ASSERT_TRUE(created && created->getIOState());
    const auto context = mProxy->createAudioContext(instanceId, *created->getIOState());
    auto& remote = static_cast<RemotePluginAudioContextProxy&>(*context);
    // The number is the audio thread's index, which selects the shared block. It is independent of
    // the worker pipe: thread 1 gets worker 0 here, the one pipe there is.
    context->bindToAudioThread(1);
    EXPECT_EQ(remote.getWorker(), 0);
    context->startProcessing();
    // The scripted plug-in answers twice the frame count: the host ran it and its result came back unchanged.
    EXPECT_EQ(context->process(256, true, true), 512);
    // A shorter block with the input marked inactive: 100 frames give 200, so the count comes from
    // the command and not from the host's block size.
    EXPECT_EQ(context->process(100, false, true), 200);
    // A frame count past the host's block is refused there, not handed to the plug-in.
    EXPECT_EQ(context->process(5000, true, true), 0);
    context->stopProcessing();
    context->unbindFromAudioThread();
    // Unbinding gives the pipe back for other threads, and -1 stands for holding none.
    EXPECT_EQ(remote.getWorker(), -1);
    EXPECT_FALSE(remote.hasFailed());
    EXPECT_EQ(mManager->count(), 0u);
}

TEST_F(RemotePluginHostTest, OutputChannelsPastTheBlocksNeverReachTheHost)
{
    // 130 outputs: the block holds 128; the engine gives channels 128 and 129 buffers of its own.
    std::ofstream(mDirectory + "/wide.fixture") << "product Wide\nfill-outputs\ninput Main 2\noutput Main 130\n";
    start();
    const base::core::SmartPtr<RecordedReplies> replies = new RecordedReplies();
    const std::int32_t instanceId = mProxy->createPluginInstance(
        PluginApi::VST2, (mDirectory + "/wide.fixture").c_str(), {}, {}, replies, nullptr);
    ASSERT_TRUE(eventually([&] { return replies->count() == 1; }));
    ASSERT_TRUE(replies->errors().empty()) << replies->errors()[0];
    const auto& created = static_cast<CreatePluginInstanceReply&>(*replies->replies()[0]);
    ASSERT_TRUE(created.getIOState());
    const auto context = mProxy->createAudioContext(instanceId, *created.getIOState());
    context->bindToAudioThread(1);
    // The list has an entry for each of the 130 channels. The first 128 lie in the shared block;
    // the last two point to memory of this process, which the host cannot reach.
    const std::vector<float*>& outputs = context->getOutputChannels();
    ASSERT_EQ(outputs.size(), 130u);
    for (float* channel : outputs) {
        // The mark of -1 tells a channel the plug-in wrote from one it did not, since the values
        // it writes are positive.
        std::fill_n(channel, 256, -1.0f);
    }
    context->startProcessing();
    EXPECT_EQ(context->process(256, true, true), 512);
    context->stopProcessing();
    for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
        // The plug-in fills each channel with its number plus one: channel 0 holds 1 and channel
        // 127 holds 128, while channels 128 and 129 keep the mark.
        const float expected = channel < 128 ? static_cast<float>(channel + 1) : -1.0f;
        EXPECT_EQ(outputs[channel][0], expected) << "channel " << channel;
        // The last of the 256 frames, so that a block filled in part does not pass.
        EXPECT_EQ(outputs[channel][255], expected) << "channel " << channel;
    }
    context->unbindFromAudioThread();
    EXPECT_EQ(mManager->count(), 0u);
}

/// The parameter updates an instance's notifications carry, in the order they arrive: list position and value.
class RecordedUpdates final : public PluginNotificationsHandler {
public:
    // Called as batches arrive, off the test's thread, hence the lock. Updates from successive
    // batches are added to one list, which keeps their order across batches; other kinds of
    // notification are passed over.
    void onNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override
    {
        const std::lock_guard<std::mutex> lock(mLock);
        for (const auto& notification : batch->getNotifications()) {
            if (const auto* update = dynamic_cast<const UpdateParameterNotification*>(notification.get())) {
                mUpdates.emplace_back(update->getListPosition(), update->getNormalizedValue());
            }
        }
    }
    // Returns a copy made under the lock, so the caller can walk it while further batches arrive.
    std::vector<std::pair<std::int32_t, double>> updates()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return mUpdates;
    }

private:
    std::mutex mLock;
    std::vector<std::pair<std::int32_t, double>> mUpdates;
};

TEST_F(RemotePluginHostTest, NotificationsReachTheEngineInTheOrderThePlugInSentThem)
{
    // Each block the plug-in reports its three parameters changed, in list order, to the block's count ÷ 1,000.
    std::ofstream(mDirectory + "/reporting.fixture")
        << "product Reporting\nreport-changes\nparameter 0 10 0 A\nparameter 1 11 0 B\nparameter 2 12 0 C\n"
           "output Main 2\n";
    start();
    const base::core::SmartPtr<RecordedReplies> replies = new RecordedReplies();
    const base::core::SmartPtr<RecordedUpdates> updates = new RecordedUpdates();
    // The handler is given with the creation request, so it is in place before the instance can
    // send its first notification.
    const std::int32_t instanceId = mProxy->createPluginInstance(
        PluginApi::VST2, (mDirectory + "/reporting.fixture").c_str(), {}, {}, replies, updates);
    ASSERT_TRUE(eventually([&] { return replies->count() == 1; }));
    ASSERT_TRUE(replies->errors().empty()) << replies->errors()[0];
    const auto& created = static_cast<CreatePluginInstanceReply&>(*replies->replies()[0]);
    const auto context = mProxy->createAudioContext(instanceId, *created.getIOState());
    context->bindToAudioThread(1);
    context->startProcessing();
    // With three parameters reported in each block, 20 blocks make 60 updates.
    constexpr int BLOCKS_RUN = 20;
    for (int block = 0; block < BLOCKS_RUN; ++block) {
        EXPECT_EQ(context->process(64, true, true), 128);
    }
    context->stopProcessing();
    context->unbindFromAudioThread();
    // Process results and notifications use different pipes, so the last updates may still be on
    // their way when the last block has returned.
    ASSERT_TRUE(eventually([&] { return updates->updates().size() == 3u * BLOCKS_RUN; }))
        << updates->updates().size() << " updates";
    const std::vector<std::pair<std::int32_t, double>> received = updates->updates();
    for (std::size_t index = 0; index < received.size(); ++index) {
        // Three updates belong to each block. Index 7, for example, is the second parameter in the
        // third block: position 7 % 3 = 1 and value (7 / 3 + 1) / 1000 = 0.003. A swapped or lost
        // update would break the pattern from that point on.
        EXPECT_EQ(received[index].first, static_cast<std::int32_t>(index % 3)) << index;
        EXPECT_DOUBLE_EQ(received[index].second, static_cast<double>(index / 3 + 1) / 1000.0) << index;
    }
    EXPECT_EQ(mManager->count(), 0u);
}

TEST_F(RemotePluginHostTest, AddsOneWorkerPerLiveInstanceUpToTheBlocks)
{
    start();
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    ASSERT_TRUE(create(first));
    const auto secondReply = create(second);
    ASSERT_TRUE(secondReply);
    // Two instances are alive, which is also the limit of two blocks.
    EXPECT_EQ(mProxy->getWorkerCount(), 2);
    // One instance goes before the third comes, so two are alive again and the count stays at 2.
    // The limit would hold it there as well; the next test uses a higher limit to tell the two
    // rules apart.
    mProxy->destroyPluginInstance(first);
    const auto thirdReply = create(third);
    ASSERT_TRUE(thirdReply);
    EXPECT_EQ(mProxy->getWorkerCount(), 2);

    // Two audio threads at once hold two workers; a third bind finds one once the first is released.
    const auto a = mProxy->createAudioContext(second, *secondReply->getIOState());
    const auto b = mProxy->createAudioContext(third, *thirdReply->getIOState());
    // Both contexts stay bound at the same time, which forces them onto different pipes. The
    // thread indexes differ too, so each has its own block.
    a->bindToAudioThread(0);
    b->bindToAudioThread(1);
    const auto workerA = static_cast<RemotePluginAudioContextProxy&>(*a).getWorker();
    const auto workerB = static_cast<RemotePluginAudioContextProxy&>(*b).getWorker();
    EXPECT_NE(workerA, workerB);
    // The frame counts differ, 64 and 32, so a result read from the other context's pipe would
    // show.
    EXPECT_EQ(a->process(64, true, true), 128);
    EXPECT_EQ(b->process(32, true, true), 64);
    a->unbindFromAudioThread();
    b->unbindFromAudioThread();
}

TEST_F(RemotePluginHostTest, WorkerPipesFollowTheInstancesAliveAtOnce)
{
    // Eight blocks for the proxy; the host maps what the test's area has, which the rule does not depend on.
    mProxy = new RemotePluginHostProxy(mManager, settings(), 8);
    std::int32_t ids[7] = {};
    // Four instances alive together need four pipes, well below the limit of eight.
    for (int index = 0; index < 4; ++index) {
        ASSERT_TRUE(create(ids[index]));
    }
    EXPECT_EQ(mProxy->getWorkerCount(), 4);
    mProxy->destroyPluginInstance(ids[0]);
    mProxy->destroyPluginInstance(ids[1]);
    // Two instances are left after the destructions, and this makes three. The count stays at 4,
    // so pipes are kept when instances go and are used again.
    ASSERT_TRUE(create(ids[4]));
    EXPECT_EQ(mProxy->getWorkerCount(), 4);
    ASSERT_TRUE(create(ids[5]));
    // The fifth instance alive at once, after ids 2, 3, 4 and 5 of the array. The four existing
    // pipes no longer suffice, and a fifth is added.
    ASSERT_TRUE(create(ids[6]));
    EXPECT_EQ(mProxy->getWorkerCount(), 5);
}

/// How the host goes: killed from outside, or its plug-in crashing it.
enum class Death { KILL, SIMULATED_CRASH, WORKER_DURING_PROCESS };

// Runs its test once for each way of dying, on the fixture of the tests above.
class RemotePluginHostDeathTest : public RemotePluginHostTest, public ::testing::WithParamInterface<Death> {};

TEST_P(RemotePluginHostDeathTest, FailsWaitingRequestsAndTellsTheManagerOnce)
{
    start();
    std::int32_t instanceId = 0;
    const auto created = create(instanceId);
    ASSERT_TRUE(created);
    const std::int32_t hostId = mProxy->getProcessId();
    // The start of the reason when the reply thread notices the death first, by failing to read
    // the host's reply pipe. What follows the colon is not compared.
    std::string expectedReason = "Could not read async reply: ";
    switch (GetParam()) {
    case Death::KILL:
        ::kill(hostId, SIGKILL);
        break;
    case Death::SIMULATED_CRASH:
        // The host ends itself while carrying out this request, so unlike in the other two cases
        // no signal is sent from here.
        mProxy->invokeDebugAction(instanceId, "simulate-crash");
        break;
    case Death::WORKER_DURING_PROCESS: {
        // Binds before the kill, so the context already holds a worker pipe when the host goes and
        // the loss is met inside process.
        const auto context = mProxy->createAudioContext(instanceId, *created->getIOState());
        context->bindToAudioThread(0);
        ::kill(hostId, SIGKILL);
        // The call has to return with the failure value and not wait for a result that cannot
        // come. The context remembers the failure and can still be unbound.
        EXPECT_EQ(context->process(64, true, true), RemotePluginAudioContextProxy::PROCESS_FAILED);
        EXPECT_TRUE(static_cast<RemotePluginAudioContextProxy&>(*context).hasFailed());
        context->unbindFromAudioThread();
        // Both numbers are 0: the thread index given to bindToAudioThread, and the one worker pipe
        // of the one instance.
        expectedReason = "Could not process audio on client audio thread 0 using remote audio thread 0: ";
        break;
    }
    }
    // The death is found on another thread, so the report may come a little after the host has
    // gone.
    ASSERT_TRUE(eventually([&] { return mManager->count() == 1; }));
    // A killed host ends its reply pipe too: the reply thread may see that first, and either is the one death.
    const bool eitherEnd = GetParam() == Death::WORKER_DURING_PROCESS &&
                           mManager->reasons[0].rfind("Could not read async reply: ", 0) == 0;
    EXPECT_TRUE(eitherEnd || mManager->reasons[0].rfind(expectedReason, 0) == 0) << mManager->reasons[0];
    // In all three cases the reply thread or the audio path finds the death, so the flag for the
    // document thread is false.
    EXPECT_FALSE(mManager->documentThread[0]);
    EXPECT_TRUE(mProxy->isDead());

    // Later requests fail at once, and the manager hears of nothing more.
    const base::core::SmartPtr<RecordedReplies> late = new RecordedReplies();
    mProxy->ping(late);
    // Asserted without waiting: on a dead proxy the request fails inside the call to ping.
    ASSERT_EQ(late->errors().size(), 1u);
    EXPECT_EQ(late->errors()[0], "Plugin host died: Error sending request to plug-in host: Communication lost with "
                                 "plugin host process");
    EXPECT_EQ(mManager->count(), 1u);
    // Neither the requests open at the death nor the late ping are left waiting for a reply.
    EXPECT_EQ(mProxy->getPendingRequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Deaths, RemotePluginHostDeathTest,
                         ::testing::Values(Death::KILL, Death::SIMULATED_CRASH, Death::WORKER_DURING_PROCESS));

// The mode tells the fake host how to misbehave; the reason is the end of the message the proxy
// must give for it.
struct FakeHostCase {
    const char* mode;
    const char* reason;
};

class FakeHostDeathTest : public RemotePluginHostTest, public ::testing::WithParamInterface<FakeHostCase> {};

TEST_P(FakeHostDeathTest, AHostThatSendsWhatCannotBeTrueIsDead)
{
    RemotePluginHostSettings fake = settings(base::core::tests::besideTestProgram(PLUGINHOST_FAKE_HOST));
    // The fake host reads its mode from argument 2, the place of the sandbox group, so no extra
    // argument is needed.
    fake.sandboxGroup = GetParam().mode;
    mProxy = new RemotePluginHostProxy(mManager, fake, BLOCKS);
    const base::core::SmartPtr<RecordedReplies> ping = new RecordedReplies();
    mProxy->ping(ping);
    ASSERT_TRUE(eventually([&] { return mManager->count() == 1; }));
    // Compares the whole text, unlike the death test above, because the fake host's bytes make the
    // failure exactly predictable.
    EXPECT_EQ(mManager->reasons[0], std::string("Could not read async reply: ") + GetParam().reason);
    // The ping fails with the death, also when its own reply was the one that could not be read.
    ASSERT_TRUE(eventually([&] { return ping->count() == 1; }));
    ASSERT_EQ(ping->errors().size(), 1u);
    EXPECT_EQ(ping->errors()[0], "Plugin host died: " + mManager->reasons[0]);
    ::testing::internal::CaptureStdout();
    // Still has to be possible on a dead proxy: it collects the ended process, sends nothing and
    // adds no second report.
    mProxy->shutdown();
    const std::string output = ::testing::internal::GetCapturedStdout();
    // The host was killed already: shutdown only waits for it.
    EXPECT_EQ(output.find("Sending a shutdown request"), std::string::npos);
    EXPECT_NE(output.find("Waiting for plugin host process to exit"), std::string::npos);
    EXPECT_EQ(mManager->count(), 1u);
}

// The ping is the proxy's first request and has id 1. The fake host answers with that id plus 100,
// hence the 101 in the first reason.
INSTANTIATE_TEST_SUITE_P(
    Replies, FakeHostDeathTest,
    ::testing::Values(FakeHostCase{"unknown-id", "Invalid async request id 101"},
                      FakeHostCase{"bad-ok", "Unexpected value for bool"},
                      FakeHostCase{"bad-notification", "Unknown notification type"},
                      FakeHostCase{"close-replies", "End of stream"}));

TEST_F(RemotePluginHostTest, ABatchBeforeItsInstancesCreationReplyIsDroppedAndTheHostLivesOn)
{
    RemotePluginHostSettings fake = settings(base::core::tests::besideTestProgram(PLUGINHOST_FAKE_HOST));
    fake.sandboxGroup = "early-batch";
    mProxy = new RemotePluginHostProxy(mManager, fake, BLOCKS);
    const base::core::SmartPtr<RecordedReplies> ping = new RecordedReplies();
    mProxy->ping(ping);
    // The fake host writes the batch and the ping's reply as one run of bytes, the batch first.
    // The reply can be recognised only if the batch was read to its exact end, so its arrival
    // shows that the batch was dropped whole and the stream is still in step.
    ASSERT_TRUE(eventually([&] { return ping->count() == 1; }));
    EXPECT_TRUE(ping->errors().empty()) << ping->errors()[0];
    EXPECT_EQ(mManager->count(), 0u);
    mProxy->shutdown();
}

TEST_F(RemotePluginHostTest, HostsOfTwoEnginesEachMapTheirOwnEnginesSegment)
{
    // The other engine's area, named to the hosts it starts as an engine names its own at start-up.
    const base::core::SmartPtr<base::core::SharedMemory> other = base::core::SharedMemory::create(
        base::core::String("pluginhost-host-test-other-") + base::core::String::valueOf(static_cast<int>(::getpid())),
        BLOCKS * PluginAudioBlock::SIZE);
    // This host is launched while the variable names the suite's own segment. The variable is
    // changed for the second host and set back straight after, so hosts of later tests find the
    // suite's segment again.
    start();
    ::setenv(PLUGIN_AUDIO_SEGMENT_VARIABLE, other->getSystemName().c_str(), 1);
    const base::core::SmartPtr<RemotePluginHostProxy> second = new RemotePluginHostProxy(mManager, settings(), BLOCKS);
    ::setenv(PLUGIN_AUDIO_SEGMENT_VARIABLE, sArea->getSystemName().c_str(), 1);
    // A host maps its segment before it answers: a ping's reply says it has.
    for (RemotePluginHostProxy* proxy : {mProxy.get(), second.get()}) {
        const base::core::SmartPtr<RecordedReplies> ping = new RecordedReplies();
        proxy->ping(ping);
        ASSERT_TRUE(eventually([&] { return ping->count() == 1; }));
    }
    /// The inode of the segment a process maps, by its name in /dev/shm; 0 when it maps none of that name.
    const auto mappedInode = [](std::int32_t pid, const std::string& name) -> unsigned long {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            // Compares the end of the line, where the maps file gives the path of the mapping. The
            // strict size check leaves room for the fields that come before it.
            if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) {
                std::istringstream fields(line);
                std::string range, permissions, offset, device;
                unsigned long inode = 0;
                // The inode is the fifth field of a maps line, after the address range, the
                // permissions, the offset and the device.
                fields >> range >> permissions >> offset >> device >> inode;
                return inode;
            }
        }
        return 0;
    };
    const std::string own = sArea->getSystemName().c_str();
    const std::string theOther = other->getSystemName().c_str();
    const unsigned long first = mappedInode(mProxy->getProcessId(), own);
    const unsigned long next = mappedInode(second->getProcessId(), theOther);
    EXPECT_NE(first, 0u);
    EXPECT_NE(next, 0u);
    // Different inodes mean two separate segments and not one under two names. The two checks for
    // 0 below add that neither host also maps the other engine's segment.
    EXPECT_NE(first, next);
    EXPECT_EQ(mappedInode(mProxy->getProcessId(), theOther), 0u);
    EXPECT_EQ(mappedInode(second->getProcessId(), own), 0u);
    second->shutdown();
    mProxy->shutdown();
    EXPECT_EQ(mManager->count(), 0u);
}

TEST_F(RemotePluginHostTest, AHostThatDoesNotRunOrNeverOpensFailsTheStartWithinTheBound)
{
    try {
        // The program file does not exist, so the constructor throws. FAIL is reached only if it
        // returns.
        RemotePluginHostProxy proxy(mManager, settings("/nonexistent/zelkova-plugin-host"), BLOCKS);
        FAIL() << "started";
    } catch (const base::core::IOException& exception) {
        // The launched child cannot run the program and ends with code 255, which the message
        // reports, so this failure reads differently from the timeout below.
        EXPECT_NE(exception.getMessage().toUtf8().find("plug-in host exited with code 255"), std::string::npos)
            << exception.getMessage().toUtf8();
    }
    const std::string sleeper = mDirectory + "/sleeper";
    // A program that runs but opens no pipe. With exec the shell becomes the sleep, so the
    // launched process is the sleeper itself and leaves no child behind when it is ended.
    std::ofstream(sleeper) << "#!/bin/sh\nexec sleep 60\n";
    // A file written through a stream has no execute permission, and without it the launch would
    // fail as in the first case.
    std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
    try {
        RemotePluginHostProxy proxy(mManager, settings(sleeper), BLOCKS);
        FAIL() << "started";
    } catch (const base::core::IOException& exception) {
        EXPECT_NE(exception.getMessage().toUtf8().find(": timed out"), std::string::npos)
            << exception.getMessage().toUtf8();
    }
    // A failed start is told by the exception alone; the manager hears of hosts that were running.
    EXPECT_EQ(mManager->count(), 0u);
}

TEST(PluginAudioBlockSanitizing, ClampsCountsAndDropsNotesOutsideChannelsAndKeys)
{
    std::vector<std::uint8_t> block(PluginAudioBlock::SIZE);
    // Copies to and from byte offsets, as the block is plain bytes and a direct access through an
    // integer pointer would need alignment and the right type.
    const auto put = [&](std::size_t offset, std::int32_t value) { std::memcpy(&block[offset], &value, 4); };
    const auto get = [&](std::size_t offset) {
        std::int32_t value;
        std::memcpy(&value, &block[offset], 4);
        return value;
    };
    auto* events = reinterpret_cast<PluginMidiEvent*>(&block[PluginAudioBlock::NOTE_INPUT_EVENTS]);
    // Uses the index as the sample offset too, which marks each record so that the survivors can
    // be recognised after the others are dropped.
    const auto note = [&](int index, std::uint16_t channel, std::uint16_t key) {
        PluginMidiEvent event{};
        event.kind = PluginMidiEvent::NOTE_ON;
        event.sampleOffset = static_cast<std::int16_t>(index);
        std::memcpy(event.data + PluginMidiEvent::NOTE_CHANNEL, &channel, 2);
        std::memcpy(event.data + PluginMidiEvent::NOTE_KEY, &key, 2);
        std::memcpy(events + index, &event, sizeof event);
    };
    // Of the four notes, the second has channel 16 and the third has key 128, each one past its
    // limit. The fourth has the highest channel and key allowed, 15 and 127, and must stay.
    note(0, 0, 60);
    note(1, 16, 60);
    note(2, 15, 128);
    note(3, 15, 127);
    put(PluginAudioBlock::NOTE_INPUT_COUNT, 4);
    // Far more than the block can hold, so the count must come back as the capacity.
    put(PluginAudioBlock::PARAMETER_CHANGE_COUNT, 1 << 30);
    put(PluginAudioBlock::NOTE_OUTPUT_COUNT, 9);
    // A note output capacity of 0 stands for a plug-in without note output, so the count of 9 set
    // above must become 0.
    sanitizePluginAudioBlock(block.data(), 0);
    EXPECT_EQ(get(PluginAudioBlock::NOTE_INPUT_COUNT), 2);
    // Copied out: the records are packed, so a field has no alignment a reference could bind to.
    EXPECT_EQ(std::int32_t{events[0].sampleOffset}, 0);
    // The kept notes are moved together: the record marked 3 now lies in slot 1, directly behind
    // the record marked 0.
    EXPECT_EQ(std::int32_t{events[1].sampleOffset}, 3);
    EXPECT_EQ(get(PluginAudioBlock::PARAMETER_CHANGE_COUNT), PluginAudioBlock::PARAMETER_CHANGE_CAPACITY);
    EXPECT_EQ(get(PluginAudioBlock::NOTE_OUTPUT_COUNT), 0);

    // A negative count must become 0. Taken as an unsigned number it would be huge and end up at
    // the capacity instead.
    put(PluginAudioBlock::NOTE_INPUT_COUNT, -5);
    sanitizePluginAudioBlock(block.data(), 256);
    EXPECT_EQ(get(PluginAudioBlock::NOTE_INPUT_COUNT), 0);
}

} // namespace
} // namespace pluginhost::test
