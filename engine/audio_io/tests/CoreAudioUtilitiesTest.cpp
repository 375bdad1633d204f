// The shared CoreAudio helpers over the simulated HAL: status names and the report's exact text, device lists
// that fail whole, the pseudo identifiers, and patient changes confirmed fully, partly, twice or by wildcard.
#include "engine/audio_io/CoreAudioUtilities.h"

#include "platform/coreaudio/SimulatedCoreAudio.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kst::preferences {
namespace {

using namespace platform;
using Sim = SimulatedCoreAudio;
using namespace std::chrono_literals;
namespace utilities = CoreAudioUtilities;

// Five devices for the simulated HAL: "mic" has two input streams of one channel each, the other
// four have outputs. The "confirm" entries set how a device answers a change of rate or buffer
// size. The second element name of "out" is empty to test the fallback, and its lowest rate,
// 44100, makes 22050 a rate it refuses.
const std::string DESCRIPTION = R"({
  "render_thread": false, "default_input": "mic", "default_output": "out",
  "devices": [
    {"uid": "out", "output_streams": [2], "output_element_names": ["Left", ""], "output_channel_names": ["L", "R"],
     "sample_rates": [[44100, 96000]], "buffer_size_settable": true, "buffer_size_range": [32, 1024]},
    {"uid": "mic", "input_streams": [1, 1]},
    {"uid": "partial", "output_streams": [2], "sample_rates": [[44100, 96000]], "buffer_size_settable": true,
     "buffer_size_range": [32, 1024], "confirm": "rate_only"},
    {"uid": "twice", "output_streams": [2], "sample_rates": [[44100, 96000]], "buffer_size_settable": true,
     "buffer_size_range": [32, 1024], "confirm": "twice"},
    {"uid": "wildcard", "output_streams": [2], "sample_rates": [[44100, 96000]], "buffer_size_settable": true,
     "buffer_size_range": [32, 1024], "confirm": "wildcard"}
  ]})";

// Returns the message of the IOException that call throws, or an empty string when it throws
// nothing. Another kind of exception passes through and fails the test.
std::string ioFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const base::core::IOException& exception) {
        return exception.getMessage().toUtf8();
    }
    return "";
}

// The simulated HAL and the patient wait belong to the process and not to a test, so the fixture
// sets both before each test and puts them back afterwards.
class CoreAudioUtilitiesTest : public ::testing::Test {
protected:
    CoreAudioUtilitiesTest()
    {
        Sim::load(DESCRIPTION);
        // Short enough that a change that is never confirmed does not hold the test up for long.
        utilities::setPatientWait(2s);
    }
    ~CoreAudioUtilitiesTest() override
    {
        utilities::setPatientWait(10s);
        Sim::reset();
    }
};

// Needs no device, and so not the fixture. The names are compared character by character, spelling
// included. The last case has no name in the table, so its four bytes are read as characters.
TEST(CoreAudioErrorNameTest, StatusesAreNamedByTheTableOrByTheirCharacters)
{
    const struct {
        OSStatus status;
        const char* name;
    } cases[] = {{kAudioHardwareBadDeviceError, "bad device"},
                 {-10876, "no connenction"},
                 {-10866, "inalid AudioUnit scope"},
                 {kAudioHardwareUnknownPropertyError, "unknown property"},
                 {static_cast<OSStatus>(fourCharCode("zork")), "zork"}};
    for (const auto& row : cases) {
        EXPECT_EQ(utilities::getErrorName(row.status), row.name);
    }
}

TEST(CoreAudioErrorNameTest, TheReportNamesStepStatusFileAndLineAndTheThrowNamesTheStatus)
{
    ::testing::internal::CaptureStderr();
    // The report must carry the line of this call, which the next statement computes as __LINE__ -
    // 1. Nothing may come between the two, not even a comment.
    const std::string failure = ioFailure([] { utilities::throwError("Could not set AUHAL device", -10851); });
    const int line = __LINE__ - 1;
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The exception carries only the status's name; the step, the number and the place go to
    // stderr.
    EXPECT_EQ(failure, "CoreAudio error: invalid AudioUnit property value");
    EXPECT_EQ(report, "\"Could not set AUHAL device\" returned error code: -10851 (invalid AudioUnit property value)\n"
                      " in " + std::string(__FILE__) + " : " + std::to_string(line) + "\n");
}

TEST_F(CoreAudioUtilitiesTest, DevicesAreListedPerDirectionAndOneFailingDeviceFailsTheList)
{
    EXPECT_EQ(utilities::getDevices(true), std::vector<AudioDeviceID>{Sim::deviceId("mic")});
    // The four devices other than "mic", which has no output stream.
    EXPECT_EQ(utilities::getDevices(false).size(), 4u);
    // Two streams of one channel each add up to 2.
    EXPECT_EQ(utilities::getTotalChannels(Sim::deviceId("mic"), true), 2u);

    // Finding a device's direction takes its stream configuration. A failure there throws, where
    // leaving the device out would give a shorter list that looks complete.
    Sim::fail({.call = Sim::Call::GET_SIZE, .selector = kAudioDevicePropertyStreamConfiguration, .status = kAudioHardwareBadDeviceError});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ioFailure([] { utilities::getDevices(false); }), "CoreAudio error: bad device");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("\"CoreAudioUtilities::getAudioBufferList\""),
              std::string::npos);
    // Here the list of devices itself cannot be sized, so the failure comes before a single device
    // is looked at.
    Sim::fail({.call = Sim::Call::GET_SIZE, .selector = kAudioHardwarePropertyDevices, .status = kAudioHardwareBadObjectError});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ioFailure([] { utilities::getDevices(true); }), "CoreAudio error: bad object");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not determine the number of available"),
              std::string::npos);
}

// A driver's bogus answer meets a bound before anything is sized or converted by it.
TEST_F(CoreAudioUtilitiesTest, ChannelTotalsAndNominalRatesBeyondTheirBoundsAreRefusedWithTheValue)
{
    // Replaces the fixture's devices for this test.
    Sim::load(R"({"devices": [{"uid": "most", "output_streams": [4000, 96]},
                              {"uid": "huge", "output_streams": [4294967295]},
                              {"uid": "summed", "input_streams": [4294967295, 4294967295, 2]}]})");
    // 4000 and 96 make 4096, exactly the bound, which is still accepted.
    EXPECT_EQ(utilities::getTotalChannels(Sim::deviceId("most"), false), utilities::MAX_CHANNELS);
    const struct {
        const char* uid;
        bool isInput;
        const char* report;
    } cases[] = {
        {"huge", false, "CoreAudio device reports 4294967295 output channels, more than 4096"},
        // Summed in 32 bits, the three would wrap to 0.
        {"summed", true, "CoreAudio device reports 8589934592 input channels, more than 4096"},
    };
    for (const auto& row : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ioFailure([&] { utilities::getTotalChannels(Sim::deviceId(row.uid), row.isInput); }),
                  "CoreAudio error: bad device");
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(row.report), std::string::npos) << row.uid;
    }

    // Both ends of the range, 1 and 10000000, are valid.
    for (const double rate : {1.0, 44100.0, 10'000'000.0}) {
        EXPECT_EQ(utilities::checkedNominalRate(rate), rate);
    }
    // NaN needs its own case: it compares false with any number, so a check written as "below 1 or
    // above the maximum" would let it through.
    for (const double rate : {0.0, -48000.0, 10'000'001.0, 1e308, std::nan("")}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ioFailure([&] { utilities::checkedNominalRate(rate); }), "CoreAudio error: bad device") << rate;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("outside 1 to 10000000 Hz"), std::string::npos);
    }
}

TEST_F(CoreAudioUtilitiesTest, ChannelNamesFallBackFromElementNameToChannelNameToNothing)
{
    const AudioDeviceID out = Sim::deviceId("out");
    EXPECT_EQ(utilities::getChannelName(out, false, 0), "Left");
    // The element name of channel 1 is empty, so the channel name is used.
    EXPECT_EQ(utilities::getChannelName(out, false, 1), "R");
    // Channel 5 lies beyond the device's two; the answer is an empty name and no exception.
    EXPECT_EQ(utilities::getChannelName(out, false, 5), "");
    EXPECT_EQ(utilities::getChannelName(Sim::deviceId("mic"), true, 0), "");
}

TEST_F(CoreAudioUtilitiesTest, PseudoIdentifiersFollowTheDefaultDevicesAndUidsResolveWhileListed)
{
    EXPECT_EQ(utilities::getDeviceIdForIdentifier(utilities::systemOutputIdentifier()), Sim::deviceId("out"));
    EXPECT_EQ(utilities::getDeviceIdForIdentifier(utilities::systemInputIdentifier()), Sim::deviceId("mic"));
    EXPECT_EQ(utilities::getDeviceIdForIdentifier("twice"), Sim::deviceId("twice"));
    // 0 stands for no device, here for an unknown uid.
    EXPECT_EQ(utilities::getDeviceIdForIdentifier("nobody"), 0u);
    Sim::unplug("out");
    // The default output was "out"; with it gone the pseudo identifier resolves to nothing and
    // does not move on to another output.
    EXPECT_EQ(utilities::getDeviceIdForIdentifier(utilities::systemOutputIdentifier()), 0u);
    EXPECT_EQ(utilities::getDeviceIdForIdentifier("out"), 0u);
    EXPECT_NE(utilities::getPluginId(), 0u);
    EXPECT_EQ(utilities::systemOutputIdentifier(), std::string(utilities::IDENTIFIER_PREFIX) + "system.output");
}

// Runs the same change against devices that confirm differently. "partial" confirms the rate only:
// that is enough when the rate alone is watched, but the combined change keeps waiting for the
// buffer size until its time runs out.
TEST_F(CoreAudioUtilitiesTest, APatientChangeEndsWhenEveryWatchedPropertyIsConfirmed)
{
    const struct {
        const char* uid;
        bool combined;
        bool timesOut;
    } cases[] = {
        {"out", true, false},
        {"twice", true, false},
        // The wildcard clears one pending address per notification: rate and size are both confirmed.
        {"wildcard", true, false},
        {"partial", false, false},
        {"partial", true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.uid) + (row.combined ? " combined" : " rate"));
        const AudioDeviceID device = Sim::deviceId(row.uid);
        // The case that must time out gets a short wait to keep the test quick; the others get 5
        // s, so that a slow machine does not fail them.
        utilities::setPatientWait(row.timesOut ? 200ms : 5s);
        ::testing::internal::CaptureStderr();
        if (row.combined) {
            PatientSampleRateAndBufferSizeChange change(device, 44100.0, 128);
            performPatientPropertyChange(change);
        } else {
            PatientSampleRateChange change(device, 96000.0);
            performPatientPropertyChange(change);
        }
        // Running out of time is only reported on stderr: performPatientPropertyChange returns
        // normally and throws nothing.
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, row.timesOut ? "Request to set sample rate and buffer size on selected CoreAudio device "
                                         "does not seem to have succeeded within the expected time frame.\n"
                                       : "");
        // Checked after the change object is gone, for the timed-out case too.
        EXPECT_EQ(Sim::listenerCount(device), 0u);
    }
}

TEST_F(CoreAudioUtilitiesTest, AFailedWriteIsReportedAndLeavesNoListener)
{
    const AudioDeviceID device = Sim::deviceId("out");
    ::testing::internal::CaptureStderr();
    // 22050 lies below the device's range of 44100 to 96000, so the write itself fails and there
    // is nothing to wait for.
    PatientSampleRateChange change(device, 22050.0);
    EXPECT_EQ(ioFailure([&] { performPatientPropertyChange(change); }), "CoreAudio error: unsupported format");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "\"Setting sample rate 22050.0 on selected CoreAudio device.\" returned error code: "),
              std::string::npos);
    // The change object is still alive here, so the listeners cannot have been left for its
    // destructor to remove.
    EXPECT_EQ(Sim::listenerCount(device), 0u);
}

} // namespace
} // namespace kst::preferences
