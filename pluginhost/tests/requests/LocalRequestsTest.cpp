// The requests executed in process: the proxy sends them, the test's main thread runs them, and the replies come
// back through the proxy's handler, against plug-ins of the scripted standard.
#include "base/core/Exception.h"
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginHostRequests.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/tests/requests/RequestFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

// Both parameters, both programs and the single stereo input are counted on below. Index 2 is the
// first invalid index for a parameter or a program, and index 1 the first invalid one for an input
// bus. Adding a line here changes which requests are refused.
const char* const GAIN = "product Gain\n"
                         "latency 64\n"
                         "editor 300 200\n"
                         "parameter 0 100 0.5 Gain\n"
                         "parameter 1 101 0.25 Pan\n"
                         "program Init\n"
                         "program Loud\n"
                         "input Main 2\n"
                         "output Main 2\n";

class LocalRequestsTest : public RequestFixture {
protected:
    // Creations and later requests in a test share this recorder, so the reply to the first
    // creation takes index 0 and the replies under test start at index 1.
    SmartPtr<RecordedReplies> mReplies = new RecordedReplies();
};

// A creation's reply has to carry all the engine needs to show the plug-in, and the new instance
// must already be wired so that its notifications reach the recorder.
TEST_F(LocalRequestsTest, CreateRepliesWithTheInstanceAndRoutesItsNotifications)
{
    const std::string path = writePlugin("gain.fixture", GAIN);
    const std::int32_t id = create(path, mReplies);
    EXPECT_EQ(id, 1);
    // The first error is printed on failure so that a broken creation shows its cause. The
    // emptiness test comes first because there may be no error to index.
    ASSERT_EQ(mReplies->replies().size(), 1u) << (mReplies->errors().empty() ? "" : mReplies->errors()[0]);
    // The cast is unchecked and relies on the assertion above: the only reply so far is the one to
    // the creation.
    const auto& reply = static_cast<const CreatePluginInstanceReply&>(*mReplies->replies()[0]);
    EXPECT_EQ(reply.getInstanceId(), 1);
    EXPECT_EQ(reply.getLatency(), 64);
    EXPECT_TRUE(reply.hasEditor());
    ASSERT_TRUE(reply.getState());
    EXPECT_EQ(reply.getState()->getParameterStates().size(), 2u);
    EXPECT_EQ(reply.getState()->getPrograms().size(), 2u);
    ASSERT_TRUE(reply.getIOState());
    EXPECT_EQ(reply.getIOState()->getInputChannelCount(), 2);

    FixturePluginInstance* made = instance(id);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isReady());
    // The creation itself must not leave the instance marked as busy with a host operation.
    EXPECT_FALSE(made->isHostOperationInProgress());
    EXPECT_EQ(made->getPlugin()->getLiveInstanceCount(), 1);
    // The notification is sent from inside an action on the main thread, as the plug-in's own
    // calls would be, and not from the bare test body.
    asAction([&] { made->sendNotification(new CreateParameterContextMenuNotification(1)); });
    ASSERT_EQ(mNotifications->texts.size(), 1u);
    EXPECT_NE(mNotifications->texts[0].find("CreateParameterContextMenuNotification(1)"), std::string::npos);
}

// Follows one library through three stages: shared by two instances, waiting for its deferred
// unload, and taken back by a third creation.
TEST_F(LocalRequestsTest, APluginFileIsLoadedOnceAndTakenBackFromTheDeferredUnloads)
{
    const std::string path = writePlugin("gain.fixture", GAIN);
    // Loads are measured as a difference from this value, so the test does not depend on what the
    // counter held when it began.
    const std::int32_t loadsBefore = sApi.loadCount();
    const std::int32_t first = create(path, mReplies);
    const std::int32_t second = create(path, mReplies);
    EXPECT_EQ(sApi.loadCount(), loadsBefore + 1);
    // Both instances must point at the very same plug-in object, whose live count is therefore 2.
    EXPECT_EQ(instance(first)->getPlugin(), instance(second)->getPlugin());
    EXPECT_EQ(instance(second)->getPlugin()->getLiveInstanceCount(), 2);

    mProxy->destroyPluginInstance(first);
    mProxy->destroyPluginInstance(second);
    // Destroying only posts requests. The instances have to be gone before the list of loaded
    // plug-ins is cleared, or they would still hold the plug-in and nothing would be deferred.
    runPosted();
    // Its last reference goes on the main thread, which defers the library's unloading.
    asAction([&] { mHost->getLoadedPlugins().clear(); });
    ASSERT_EQ(mHost->getDeferredUnloads().size(), 1u);

    // The load count stays at one more than the start although the plug-in had left the loaded
    // list, which shows that the waiting library was reused and moved back instead of being opened
    // again.
    const std::int32_t third = create(path, mReplies);
    ASSERT_NE(instance(third), nullptr);
    EXPECT_EQ(sApi.loadCount(), loadsBefore + 1);
    EXPECT_TRUE(mHost->getDeferredUnloads().empty());
    EXPECT_EQ(mHost->getLoadedPlugins().size(), 1u);
}

// Three creations fail for different reasons: an API type that does not exist, a file that is
// missing, and a known type with no API installed. Each must end in an error reply and leave the
// main loop able to run the next request.
TEST_F(LocalRequestsTest, FailedCreationsReplyWithTheirErrorAndTheHostServesOn)
{
    mProxy->createPluginInstance(5, "x", {}, {}, mReplies, nullptr);
    mProxy->createPluginInstance(PluginApi::VST2, (mDirectory + "/missing.fixture").c_str(), {}, {}, mReplies,
                                 nullptr);
    mProxy->createPluginInstance(PluginApi::VST3, "x", {}, {}, mReplies, nullptr);
    // The three requests are only queued so far. Capturing just before they run catches what the
    // host writes while failing.
    startCapture();
    runPosted();
    const auto [output, errors] = stopCapture();
    ASSERT_EQ(mReplies->errors().size(), 3u);
    EXPECT_EQ(mReplies->errors()[0], "Unknown plugin API type: 5");
    EXPECT_EQ(mReplies->errors()[1], "Could not load plug-in fixture " + mDirectory +
                                         "/missing.fixture: No such file: " + mDirectory + "/missing.fixture");
    EXPECT_EQ(mReplies->errors()[2], "No plugin API installed for type 1");
    // The failure is reported twice, once to the reply handler and once as a line on the error
    // stream.
    EXPECT_NE(errors.find("failed: Unknown plugin API type: 5"), std::string::npos);

    // The ping shows that the host still answers after the failures. Its reply is the first one
    // recorded, because the creations ended in errors only.
    mProxy->ping(mReplies);
    runPosted();
    ASSERT_EQ(mReplies->replies().size(), 1u);
    EXPECT_FALSE(mReplies->replies()[0]) << "a ping is answered without a reply object";
    EXPECT_EQ(mProxy->getPendingRequestCount(), 0u);
}

// The proxy picks ids itself and would never repeat one, so these requests are built by hand to
// reach the host's own checks.
TEST_F(LocalRequestsTest, CreationRefusesInstanceIdsOutOfRangeOrInUse)
{
    const std::string path = writePlugin("gain.fixture", GAIN);
    create(path, mReplies);
    // The first creation took id 1, so 1 is a duplicate, -1 is below the range, and the last is
    // one above the largest id: 1048576 + 1 = 1048577.
    for (const std::int32_t id : {1, -1, CreatePluginInstanceRequest::MAX_INSTANCE_ID + 1}) {
        const SmartPtr<CreatePluginInstanceRequest> request =
            new CreatePluginInstanceRequest(id, PluginApi::VST2, path.c_str(), {}, {}, nullptr);
        request->setHandler(mProxy->getHandler());
        mProxy->sendRequest(*request, mReplies);
    }
    startCapture();
    runPosted();
    stopCapture();
    // Requests run in the order they were sent, so the errors can be compared as one ordered list.
    const std::vector<std::string> expected = {"Plugin instance id is in use: 1", "Invalid plugin instance id -1",
                                               "Invalid plugin instance id 1048577"};
    EXPECT_EQ(mReplies->errors(), expected);
    EXPECT_EQ(mHost->getInstanceRegistry().getObjects().size(), 1u);
    // A refused id must not enlarge the registry. Growing it to fit 1048577 before checking the
    // range would fail here.
    EXPECT_LT(mHost->getInstanceRegistry().getCapacity(), 100);
}

// The initial state goes through the preset loader, so a state that cannot be read has to undo a
// creation that was already under way.
TEST_F(LocalRequestsTest, AnInitialStateLoadsAsAPresetAndAFailingOneLeavesNoInstance)
{
    const std::string path = writePlugin("gain.fixture", GAIN);
    const std::string state = writePlugin("state.preset", "0 0.875\n");
    const std::int32_t id = create(path, mReplies, state);
    ASSERT_NE(instance(id), nullptr);
    // The script starts this parameter at 0.5 and the state line sets index 0 to 0.875. That value
    // is exact in binary, so plain equality is enough.
    EXPECT_EQ(instance(id)->script().parameters[0].value, 0.875);
    EXPECT_FALSE(instance(id)->isLoadingPreset());

    startCapture();
    // An id is handed out before the host runs the request, so a failed creation still returns
    // one. Looking it up then finds no instance.
    const std::int32_t failed = create(path, mReplies, mDirectory + "/none.preset");
    stopCapture();
    EXPECT_EQ(instance(failed), nullptr);
    ASSERT_EQ(mReplies->errors().size(), 1u);
    EXPECT_EQ(mReplies->errors()[0], "No such file: " + mDirectory + "/none.preset");
    // The count is back to the one good instance, so the failed one did not stay behind on the
    // shared plug-in.
    EXPECT_EQ(instance(id)->getPlugin()->getLiveInstanceCount(), 1);
}

// Four preset requests are queued at once, two that work and two that fail, and the failures must
// not disturb the others.
TEST_F(LocalRequestsTest, PresetsLoadAndSaveAndTheirFailuresSayWhy)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    const std::string saved = mDirectory + "/new/deeper/one.preset";
    // A regular file is used as if it were a directory in the second save, so making the directory
    // chain fails there.
    const std::string file = writePlugin("plain", "");
    mProxy->savePreset(id, saved.c_str(), mReplies);
    mProxy->savePreset(id, (file + "/two.preset").c_str(), mReplies);
    mProxy->loadPreset(id, writePlugin("load.preset", "1 0.75\n").c_str(), mReplies);
    mProxy->loadPreset(id, (mDirectory + "/none.preset").c_str(), mReplies);
    startCapture();
    runPosted();
    stopCapture();

    EXPECT_TRUE(std::filesystem::is_regular_file(saved)) << "the directory chain is made first";
    const auto replies = mReplies->replies();
    // The creation, the first save and the first load replied. The two failures went to the error
    // list instead.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1]->getType(), PluginHostReply::SAVE_PRESET);
    EXPECT_EQ(replies[2]->getType(), PluginHostReply::LOAD_PRESET);
    EXPECT_EQ(static_cast<const PresetReply&>(*replies[1]).getPresetPath().toUtf8(), saved);
    // The preset line "1 0.75" replaces the scripted 0.25 of the second parameter, and the failed
    // load after it leaves that value alone.
    EXPECT_EQ(instance(id)->script().parameters[1].value, 0.75);
    EXPECT_FALSE(instance(id)->isLoadingPreset());

    const auto errors = mReplies->errors();
    ASSERT_EQ(errors.size(), 2u);
    // Searching backwards from position 0 makes this a prefix test. The rest of the message is
    // left open because it gives the reason the directory could not be made.
    EXPECT_EQ(errors[0].rfind("Could not save presset " + file + "/two.preset: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "Could not load preset: No such file: " + mDirectory + "/none.preset");
}

// Six requests follow the creation: three get replies and three get errors. Together with the
// creation's reply that makes the four replies counted below.
TEST_F(LocalRequestsTest, ParameterTextsAndValuesCheckTheIndex)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    // Exactly -1.0 asks for the current value, here 0.5. The next request passes -0.999 to show
    // that other negative numbers are formatted as they are.
    mProxy->computeParameterTextFromNormalizedValue(id, 0, -1.0, mReplies);
    mProxy->computeParameterTextFromNormalizedValue(id, 1, -0.999, mReplies);
    mProxy->computeParameterTextFromNormalizedValue(id, 2, 0.5, mReplies);
    mProxy->computeParameterNormalizedValueFromText(id, 1, "0.125", mReplies);
    mProxy->computeParameterNormalizedValueFromText(id, 1, "loud", mReplies);
    // Index -3 is refused before its text matters, since "0.1" would have parsed.
    mProxy->computeParameterNormalizedValueFromText(id, -3, "0.1", mReplies);
    runPosted();

    const auto replies = mReplies->replies();
    ASSERT_EQ(replies.size(), 4u);
    const auto& current = static_cast<const ComputeParameterTextFromNormalizedValueReply&>(*replies[1]);
    EXPECT_EQ(current.getText().toUtf8(), "0.500") << "-1 asks for the current value's text";
    EXPECT_EQ(current.getPluginIndex(), 0);
    EXPECT_EQ(static_cast<const ComputeParameterTextFromNormalizedValueReply&>(*replies[2]).getText().toUtf8(),
              "-0.999");
    const auto& value = static_cast<const ComputeParameterNormalizedValueFromTextReply&>(*replies[3]);
    EXPECT_EQ(value.getNormalizedValue(), 0.125);
    EXPECT_EQ(value.getPluginIndex(), 1);

    const std::vector<std::string> expected = {"Invalid parameter index 2",
                                               "Could not parse normalized value from text: Invalid number: loud",
                                               "Invalid parameter index -3"};
    EXPECT_EQ(mReplies->errors(), expected);
}

// Unloading must stop audio first, then close the instance and remove it from the host, even when
// the engine never stopped processing.
TEST_F(LocalRequestsTest, UnloadStopsAProcessingInstanceAndTakesItOffTheHost)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    FixturePluginInstance* unloaded = instance(id);
    // This reference keeps the instance alive after the host lets go of it. Without it the checks
    // on its last audio call and its state would read a destroyed object.
    const SmartPtr<PluginInstance> held(unloaded);
    ASSERT_NE(unloaded->getCurrentAudioContext(), nullptr);
    unloaded->getCurrentAudioContext()->startProcessing();
    ASSERT_EQ(unloaded->getProcessingState(), PluginInstance::PROCESSING);
    // The plug-in is fetched while the instance is still open, so that its live count can be read
    // once the instance is closed.
    Plugin* plugin = unloaded->getPlugin();

    mProxy->unloadPlugin(id, mReplies);
    startCapture();
    runPosted();
    const auto [output, errors] = stopCapture();
    EXPECT_NE(output.find("PluginHost: Destroying plugin with id 1"), std::string::npos);
    ASSERT_EQ(mReplies->replies().size(), 2u);
    EXPECT_EQ(mReplies->replies()[1]->getType(), PluginHostReply::PLUGIN_UNLOADED);
    // Processing was started above and no stop was ever requested, so a final STOP can only come
    // from the unload itself.
    EXPECT_EQ(unloaded->audioCalls().back().kind, ScriptedPluginInstance::AudioCall::STOP);
    EXPECT_EQ(unloaded->getProcessingState(), PluginInstance::CLOSED);
    EXPECT_TRUE(unloaded->isBeingDestroyed());
    EXPECT_EQ(instance(id), nullptr);
    EXPECT_EQ(plugin->getLiveInstanceCount(), 0);

    // The instance is gone now: a request that expects a reply still gets one, the others only the line.
    mProxy->unloadPlugin(id, mReplies);
    mProxy->closeGui(id);
    startCapture();
    runPosted();
    const auto [unusedOutput, later] = stopCapture();
    // Both requests miss their instance, but only the unload was sent with a reply handler, so a
    // single error is recorded.
    EXPECT_EQ(mReplies->errors(), std::vector<std::string>{"No plugin instance found with id 1"});
    std::size_t lines = 0;
    // Counts how often the message occurs. Each search starts one character past the last match,
    // and the loop ends when nothing more is found.
    for (std::size_t at = later.find("No plugin instance found with id 1"); at != std::string::npos;
         at = later.find("No plugin instance found with id 1", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << later;
}

// A restart reply holds the parameter states only when the parameter list has changed; otherwise
// the engine gets the input and output state alone.
TEST_F(LocalRequestsTest, RestartRepliesCarryAStateOnlyAfterParameterChanges)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    mProxy->readyToRestartProcessing(id, mReplies);
    runPosted();
    // A changed list asks for a restart, and the restart reloads the list.
    instance(id)->markParameterListChanged();
    mProxy->readyToRestartProcessing(id, mReplies);
    runPosted();
    const auto replies = mReplies->replies();
    // One reply from the creation and two from the restarts, the second of which ran after the
    // list was marked as changed.
    ASSERT_EQ(replies.size(), 3u);
    const auto& unchanged = static_cast<const ReadyToRestartProcessingReply&>(*replies[1]);
    const auto& changed = static_cast<const ReadyToRestartProcessingReply&>(*replies[2]);
    EXPECT_FALSE(unchanged.getState());
    EXPECT_TRUE(unchanged.getIOState());
    ASSERT_TRUE(changed.getState());
    EXPECT_EQ(changed.getState()->getParameterStates().size(), 2u);
}

// These settings expect no reply, so a refused index shows up only as a line on the error stream.
TEST_F(LocalRequestsTest, InstanceSettingsCheckTheirIndices)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    mProxy->setAudioInputBusActiveState(id, 0, false);
    mProxy->setAudioInputBusActiveState(id, 1, true);
    mProxy->setAudioInputBusActiveState(id, -1, true);
    mProxy->setCurrentProgram(id, 2);
    mProxy->setIsComputerKeyboardNoteInputEnabled(true);
    startCapture();
    runPosted();
    const auto [output, errors] = stopCapture();
    // Three bus requests were sent and one was applied. Indices 1 and -1 must be turned away
    // before they reach the plug-in.
    EXPECT_EQ(instance(id)->busStates, (std::vector<std::pair<std::int32_t, bool>>{{0, false}}));
    EXPECT_NE(errors.find("Invalid audio input bus index 1"), std::string::npos);
    EXPECT_NE(errors.find("Invalid program index 2"), std::string::npos);
    EXPECT_TRUE(mHost->isComputerKeyboardNoteInputEnabled());
}

TEST_F(LocalRequestsTest, TheWindowRequestsActOnAnOpenWindow)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    // A width of 20000 lies above the limit of 16000 that the proxy accepts for editor sizes, so
    // the size goes out as unknown. The window has to open all the same.
    mProxy->openGui(id, 0, "Gain", true, 10, 20, 1.0, true, 20000, 300, 0, 0, 1920, 1080);
    runPosted();
    ASSERT_NE(instance(id)->getWindow(), nullptr);
    EXPECT_EQ(RecordingWindow::last.title, "Gain");
    mProxy->setWindowTitle(id, "Bass");
    mProxy->hideGui(id);
    runPosted();
    EXPECT_EQ(RecordingWindow::last.title, "Bass");
    EXPECT_TRUE(instance(id)->isWindowHidden());
    // The count is taken after hiding, so only the calls made by the two show requests add to it.
    const int fronts = RecordingWindow::last.orderedFront;
    mProxy->showGui(id);
    mProxy->showGui(id);
    runPosted();
    EXPECT_FALSE(instance(id)->isWindowHidden());
    EXPECT_EQ(RecordingWindow::last.orderedFront, fronts + 1) << "a shown window is not ordered front again";
}

// The main thread blocks while it waits for a menu, so the answer has to reach it from another
// thread without an ordinary turn of the run loop in the test.
TEST_F(LocalRequestsTest, AMenuSentFromAnotherThreadReachesTheWaitingMainThread)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    std::thread engine([&] {
        // The pause gives the main thread time to ask and start waiting before the answer is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mProxy->createdContextMenu(id, new ContextMenuInfo({new TitleContextMenuItemInfo("Gain")}));
    });
    SmartPtr<ContextMenuInfo> menu;
    asAction([&] { menu = instance(id)->askForContextMenu(0); });
    // Joining comes before the assertions. A failing ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    engine.join();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->getItems().size(), 1u);
    EXPECT_EQ(static_cast<const TitleContextMenuItemInfo&>(*menu->getItems()[0]).getText().toUtf8(), "Gain");
    ASSERT_EQ(mNotifications->texts.size(), 1u) << "the engine heard the question before it answered";
}

// A plug-in stays loaded after its last instance is destroyed. Shutdown is what empties both lists
// and ends the loop.
TEST_F(LocalRequestsTest, ShutdownUnloadsThePluginsAndStopsTheMainLoop)
{
    const std::int32_t id = create(writePlugin("gain.fixture", GAIN), mReplies);
    mProxy->destroyPluginInstance(id);
    runPosted();
    ASSERT_EQ(mHost->getLoadedPlugins().size(), 1u);
    mProxy->shutdown();
    startCapture();
    // The five seconds are only an upper limit. The result STOPPED tells a loop ended by the
    // shutdown from one that merely ran out of time.
    const auto result = platform::RunLoop::current().runFor(std::chrono::seconds(5), false);
    stopCapture();
    EXPECT_EQ(result, platform::RunLoop::RunResult::STOPPED);
    EXPECT_TRUE(mHost->getLoadedPlugins().empty());
    EXPECT_TRUE(mHost->getDeferredUnloads().empty());
}

} // namespace
} // namespace pluginhost::test
