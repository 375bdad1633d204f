// The CoreAudio host API over scripted devices: loading and unloading, the scan with its retries, the analysis of
// one device, hot-plug, and the device it builds for the selection.
#include "engine/audio_hosts/CoreAudioIoDevice.h"
#include "engine/process/tests/CoreAudioTestFixture.h"

#include <gmock/gmock.h>

namespace kst::engine_configuration::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace utilities = prefs::CoreAudioUtilities;

// The entries differ in what they leave out. "mic" and "plain" have no name, "dead" is not alive,
// "joined" has the aggregate class "aagg" and no sample rates, and the fifth entry has no UID at
// all. The tests find devices by UID, so a changed entry shifts the expected logs below.
const std::string DESCRIPTION = R"({
  "render_thread": false, "default_input": "mic", "default_output": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "manufacturer": "Acme", "output_streams": [2],
     "output_element_names": ["L", "R"], "sample_rates": [[44100, 48000], [96000, 96000]], "buffer_size": 256,
     "buffer_size_settable": true, "buffer_size_range": [32, 1024]},
    {"uid": "mic", "input_streams": [1], "sample_rates": [[8000, 192000]], "buffer_size": 512},
    {"uid": "dead", "name": "Dead", "output_streams": [2], "alive": false},
    {"uid": "joined", "name": "Joined", "class": "aagg", "input_streams": [2], "output_streams": [2],
     "buffer_size_settable": true, "buffer_size_range": [512, 4096]},
    {"output_streams": [1]},
    {"uid": "plain", "output_streams": [2]}
  ]})";

class CoreAudioHostApiTest : public CoreAudioFixture {
protected:
    CoreAudioHostApiTest() : CoreAudioFixture(DESCRIPTION) {}

    /// The scan's front-end operations and its output.
    std::string scan()
    {
        // Clearing first limits the log to this one scan. GoogleTest allows one open capture per
        // stream, so scan() must not be called while a test is capturing stdout or stderr itself.
        mLog.clear();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        mHostApi->scanDevices();
        mErrors = ::testing::internal::GetCapturedStderr();
        return ::testing::internal::GetCapturedStdout();
    }

    /// The analysis's front-end operations and its output.
    std::string analyse(RecordingDevice& device)
    {
        // Only stdout is captured here. mErrors keeps the text of the last scan().
        mLog.clear();
        ::testing::internal::CaptureStdout();
        mHostApi->updateDeviceMetadata(&device);
        return ::testing::internal::GetCapturedStdout();
    }

    // The stderr text of the latest scan(), replaced by each further one.
    std::string mErrors;
};

TEST_F(CoreAudioHostApiTest, LoadGivesTheHalNoRunLoopAndMakesOnePrivateAggregateUntilUnload)
{
    load();
    EXPECT_TRUE(mHostApi->isLoaded());
    // A null run loop makes the HAL deliver its notifications on a thread of its own, so nothing
    // depends on the main thread running a loop.
    EXPECT_EQ(Sim::nullRunLoopWrites(), 1);
    const std::string uid = std::string(utilities::IDENTIFIER_PREFIX) + "core-audio";
    EXPECT_THAT(Sim::aggregateDevices(), ElementsAre(uid));
    const platform::AudioDeviceID aggregate = mHostApi->getAggregateDeviceId();
    EXPECT_EQ(aggregate, Sim::deviceId(uid));
    // Loading twice must add neither an aggregate nor a system listener, because the single
    // unloadApi() below has to bring both counts to zero.
    load();
    EXPECT_EQ(mHostApi->getAggregateDeviceId(), aggregate) << "a second load keeps the aggregate";
    EXPECT_EQ(Sim::aggregateDevices().size(), 1u);
    EXPECT_EQ(Sim::listenerCount(platform::kAudioObjectSystemObject), 1u);

    // The scan puts a listener on the scanned devices. Without it the zero count for "speakers"
    // after the unload would prove nothing.
    scan();
    settle();
    mHostApi->unloadApi();
    EXPECT_FALSE(mHostApi->isLoaded());
    EXPECT_TRUE(Sim::aggregateDevices().empty());
    EXPECT_EQ(Sim::listenerCount(platform::kAudioObjectSystemObject), 0u);
    EXPECT_EQ(Sim::listenerCount(Sim::deviceId("speakers")), 0u);
    // One new device and one vanished device that had been scanned: the first would reach a
    // listener on the device list, the second also one on the device.
    Sim::plug(R"({"uid": "late", "output_streams": [2]})");
    Sim::unplug("speakers");
    EXPECT_EQ(settle(), 0) << "after unload nothing arrives";
}

TEST_F(CoreAudioHostApiTest, AFailingLoadStepThrowsAndLeavesTheHostApiUnloaded)
{
    const struct {
        Sim::Failure failure;
        const char* message;
    } cases[] = {
        {{.call = Sim::Call::SET_DATA, .selector = platform::kAudioHardwarePropertyRunLoop,
          .status = platform::kAudioHardwareIllegalOperationError},
         "CoreAudio error: illegal operation"},
        {{.call = Sim::Call::ADD_LISTENER, .selector = platform::kAudioHardwarePropertyDevices,
          .status = platform::kAudioHardwareBadObjectError},
         "CoreAudio error: bad object"},
        {{.call = Sim::Call::GET_DATA, .selector = platform::kAudioPlugInCreateAggregateDevice,
          .status = platform::kAudioHardwareUnspecifiedError},
         "CoreAudio error: unspecified error"},
    };
    // The rows fail the run loop write, the device list listener and the creation of the aggregate
    // in turn. Each status must come back as words, for example kAudioHardwareBadObjectError as
    // "bad object".
    for (const auto& row : cases) {
        Sim::fail(row.failure);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ioFailure([&] { mHostApi->loadApi(); }), row.message);
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(mHostApi->isLoaded());
        // Unloading is called although isLoaded() is already false: it must cope with a
        // half-finished load, and the next row starts on the same host API object.
        mHostApi->unloadApi();
    }
}

TEST_F(CoreAudioHostApiTest, TheScanListsEachDeviceOnceWithItsStateAndNeverTheAggregate)
{
    load();
    // The private aggregate with a sub-device has streams, and still is not offered.
    platform::CFStringRef sub[1] = {platform::CFStringCreateWithCString(nullptr, "speakers", platform::kCFStringEncodingUTF8)};
    const platform::AudioObjectPropertyAddress subDevices{platform::kAudioAggregateDevicePropertyFullSubDeviceList,
                                                          platform::kAudioObjectPropertyScopeGlobal, 0};
    // An assertion, since the scan below says nothing about hiding the aggregate if it has not
    // gained the streams of "speakers".
    ASSERT_EQ(platform::AudioObjectSetPropertyData(mHostApi->getAggregateDeviceId(), &subDevices, 0, nullptr,
                                                   sizeof(sub), sub),
              0);
    // A CFString from a Create function belongs to the caller, so the test gives up its reference
    // once the call has returned.
    platform::CFRelease(sub[0]);
    const std::string output = scan();
    // Inputs come before outputs, and "joined" appears once for each direction. A dead device is
    // still listed, as disabled. "mic" keeps its empty name as an input, while the output "plain"
    // falls back to its UID. The entry without a UID is missing here and shows up in the error
    // text instead.
    EXPECT_THAT(mLog, ElementsAre("begin", "input(, mic, active, )", "input(Joined, joined, active, )",
                                  "output(Speakers, speakers, active, Acme)", "output(Dead, dead, disabled, )",
                                  "output(Joined, joined, active, )", "output(plain, plain, active, )", "finish"))
        << "a nameless output device is named by its UID";
    EXPECT_THAT(mErrors, HasSubstr("Error: could not read UID from output device.\n"));
    EXPECT_THAT(mErrors, HasSubstr("\"CoreAudioHostApi::getSelectableOutputDevices#getUID\" returned error code: "));
    EXPECT_THAT(output, HasSubstr("Scanning available CoreAudio devices ...\n"));
    EXPECT_THAT(output, HasSubstr("Found output device with identifier speakers\n"));
}

TEST_F(CoreAudioHostApiTest, FailedListingsAreRetriedAndFiveGiveNoDeviceAndNoBeginOrFinish)
{
    load();
    // With a count of 2 the first two listings fail and the third succeeds, so the output has two
    // retry lines and the log a single "begin": failed tries announce nothing to the front end.
    Sim::fail({.call = Sim::Call::GET_SIZE, .selector = platform::kAudioHardwarePropertyDevices,
               .status = platform::kAudioHardwareNotRunningError, .count = 2});
    std::string output = scan();
    EXPECT_EQ(std::count(mLog.begin(), mLog.end(), "begin"), 1);
    EXPECT_THAT(output, HasSubstr("Error while listing CoreAudio devices. Trying again ...\n"
                                  "Error while listing CoreAudio devices. Trying again ...\n"));

    // Five failures use up the tries. The log stays empty, so the front end is not left with a
    // "begin" that has no "finish".
    Sim::fail({.call = Sim::Call::GET_SIZE, .selector = platform::kAudioHardwarePropertyDevices,
               .status = platform::kAudioHardwareNotRunningError, .count = 5});
    output = scan();
    EXPECT_TRUE(mLog.empty());
    EXPECT_THAT(output, HasSubstr("Could not find any CoreAudio device.\n"));
}

TEST_F(CoreAudioHostApiTest, TheAnalysisReportsChannelsRatesAndBlockSizes)
{
    load();
    RecordingDevice& speakers = configure("speakers");
    RecordingDevice& mic = configure("mic", true);
    RecordingDevice& joined = configure("joined");
    // The aggregate query at the end of the test is about the selected output, so "joined" has to
    // be selected before that.
    mHostApi->setSelectedAudioOutputDevice(&joined);

    EXPECT_EQ(analyse(speakers), "Analyzing CoreAudio device with ID speakers ... OK\n");
    EXPECT_THAT(mLog, ElementsAre("set_supported_sample_rates(44100, 48000, 96000)",
                                  "set_block_size_range(256, 32, 1024, 1, true)", "update_device_state(speakers, active)"));
    EXPECT_EQ(speakers.getOutputCount(), 2);
    EXPECT_EQ(speakers.getInputCount(), 0);

    analyse(mic);
    // Although the range begins at 8000, the lowest rate reported is 44100. The buffer size of
    // "mic" is not settable, so its fixed 512 is reported as a supported size and not as a range.
    EXPECT_THAT(mLog, ElementsAre("set_supported_sample_rates(44100, 48000, 88200, 96000, 176400, 192000)",
                                  "set_supported_block_sizes(512, 512)", "update_device_state(mic, active)"));

    analyse(joined);
    // A device that states no rates gets an empty list and still counts as active.
    EXPECT_THAT(mLog, ElementsAre("set_supported_sample_rates()", "set_block_size_range(512, 512, 4096, 1, true)",
                                  "update_device_state(joined, active)"));
    EXPECT_TRUE(mHostApi->getOutputIsAggregateDevice());
}

TEST_F(CoreAudioHostApiTest, ADeviceThatCannotBeFoundOrIsDeadIsNotPresent)
{
    load();
    // "nowhere" is not in the description and "dead" is there but not alive. Both end in the same
    // state, and the log shows that no rates or block sizes are set on the way.
    for (const char* identifier : {"nowhere", "dead"}) {
        EXPECT_EQ(analyse(configure(identifier)),
                  std::string("Analyzing CoreAudio device with ID ") + identifier + " ... NOT AVAILABLE\n");
        EXPECT_THAT(mLog, ElementsAre("update_device_state(" + std::string(identifier) + ", not_present)"));
    }
}

TEST_F(CoreAudioHostApiTest, PseudoIdentifiersAnalyseTheDefaultDevices)
{
    load();
    // The defaults are "speakers" with two output channels and "mic" with one input channel. No
    // other input device has just one, so the count of 1 identifies "mic".
    RecordingDevice& output = configure(utilities::systemOutputIdentifier());
    analyse(output);
    EXPECT_EQ(output.getOutputCount(), 2);
    RecordingDevice& input = configure(utilities::systemInputIdentifier(), true);
    analyse(input);
    EXPECT_EQ(input.getInputCount(), 1);
}

TEST_F(CoreAudioHostApiTest, HotPlugRescansAndAVanishedMonitoredDeviceIsAnalysedAgain)
{
    load();
    RecordingDevice& speakers = configure("speakers");
    // This scan must come before the capture below, because scan() opens a capture of its own.
    scan();
    mLog.clear();
    ::testing::internal::CaptureStdout();
    Sim::plug(R"({"uid": "late", "name": "Late", "output_streams": [2]})");
    settle();
    // The rescan logs the other devices as well, so the test looks for the one entry it is about.
    EXPECT_THAT(mLog, ::testing::Contains("output(Late, late, active, )"));
    mLog.clear();
    Sim::unplug("speakers");
    settle();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(mLog, ::testing::Contains("update_device_state(speakers, not_present)"));
    EXPECT_THAT(output, HasSubstr("A monitored CoreAudio device became available or disappeared\n"));
    EXPECT_THAT(output, HasSubstr("The list of available CoreAudio devices has changed\n"));
    // The configured identifier survives the loss of the device.
    EXPECT_EQ(speakers.getIdentifier(), "speakers");
}

TEST_F(CoreAudioHostApiTest, EachAddressOfOneNotificationIsPostedWhenTheSessionGoesAtTheFirst)
{
    ::testing::internal::CaptureStdout();
    GoingSession session = loadGoingSession();
    base::core::SmartPtr<RecordingHostApi>& hostApi = session.hostApi;
    base::core::SmartPtr<EndedSessionManager>& manager = session.manager;
    hostApi->scanDevices();
    // Notifications still under way from the load and the scan must be drained first, or one of
    // them could set off the ending armed below.
    Sim::waitForNotifications();
    const platform::AudioObjectID speakers = Sim::deviceId("speakers");
    ASSERT_EQ(Sim::listenerCount(speakers), 1u);

    std::atomic<int> discarded{0};
    // Both references are dropped from within the first action, while the host API is still
    // handling the notification that caused it.
    manager->goOnNextAction(discarded, [&] {
        manager.reset();
        hostApi.reset();
    });
    // Both addresses travel in one notification, so the second is handled after the session has
    // gone. The count of 2 shows that it was still posted.
    Sim::notify(speakers, {{platform::kAudioDevicePropertyDeviceIsAlive, platform::kAudioObjectPropertyScopeGlobal, 0},
                           {platform::kAudioDevicePropertyIsHidden, platform::kAudioObjectPropertyScopeGlobal, 0}});
    Sim::waitForNotifications();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(discarded.load(), 2);
    EXPECT_EQ(Sim::listenerCount(speakers), 0u) << "the host API goes, unloaded, once the notification is handled";
    EXPECT_EQ(Sim::listenerCount(platform::kAudioObjectSystemObject), 0u);
}

TEST_F(CoreAudioHostApiTest, TheDeviceIsBuiltForTheSelectionOrRefusedWithItsReason)
{
    // The refusals are met in turn: not loaded, nothing selected, then a selection that matches no
    // device. Each step removes the reason before it.
    EXPECT_EQ(ioFailure([&] { mHostApi->createIoDevice(); }), "Internal error: API not loaded.");
    load();
    EXPECT_EQ(ioFailure([&] { mHostApi->createIoDevice(); }), "No output device selected.");
    RecordingDevice& missing = configure("nowhere");
    mHostApi->setSelectedAudioOutputDevice(&missing);
    EXPECT_EQ(ioFailure([&] { mHostApi->createIoDevice(); }), "Selected output device not available.");

    RecordingDevice& joined = configure("joined");
    mHostApi->setSelectedAudioOutputDevice(&joined);
    mHostApi->setSelectedAudioInputDevice(&configure("mic", true));
    // The fraction is cut off and not rounded: 48000.9 becomes 48000, where rounding would give
    // 48001. A block size of 0 means no choice, so the automatic 128 is used.
    joined.setSelectedSampleRate(48000.9);
    joined.setSelectedBlockSize(0);
    mHostApi->setAutomaticBlockSize(128);
    base::core::SmartPtr<engine::IoDevice> device = mHostApi->createIoDevice();
    // Casting to a reference throws if the host API built another type, which fails the test here.
    const auto& built = dynamic_cast<prefs::CoreAudioIoDevice&>(*device);
    EXPECT_EQ(built.getSampleRate(), 48000.0);
    EXPECT_EQ(built.getBufferSize(), 128);
    // Building the device does not open it; that is left to the caller.
    EXPECT_FALSE(built.isDeviceOpen());
}

} // namespace
} // namespace kst::engine_configuration::testing
