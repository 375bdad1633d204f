// The simulated HAL as its callers see it: statuses for bad calls, listeners on the notifier thread and how each
// device confirms a requested change, hot-plug, aggregates, scripted failures and the output unit's log.
#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/SimulatedCoreAudio.h"
#include "platform/coreaudio/internal/HalState.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using Sim = SimulatedCoreAudio;

const std::string DESCRIPTION = R"({
  "render_thread": false, "default_input": "mic", "default_output": "out",
  "devices": [
    {"uid": "out", "name": "Speakers", "manufacturer": "Maker", "output_streams": [2, 2],
     "output_element_names": ["Left", ""], "output_channel_names": ["L", "R", "C", "S"],
     "sample_rate": 48000, "sample_rates": [[44100, 48000]], "buffer_size": 256,
     "buffer_size_range": [32, 1024], "buffer_size_settable": true, "latency": [3, 5],
     "safety_offset": [7, 11], "stream_latency": [13, 17]},
    {"uid": "mic", "input_streams": [1], "class": "adev", "confirm": "never"}
  ]})";

constexpr AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                             AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                             AudioObjectPropertyElement element = 0)
{
    return {selector, scope, element};
}

template <typename T>
OSStatus get(AudioObjectID object, AudioObjectPropertyAddress where, T& value)
{
    std::uint32_t size = sizeof(T);
    return AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &value);
}

template <typename T>
OSStatus set(AudioObjectID object, AudioObjectPropertyAddress where, const T& value)
{
    return AudioObjectSetPropertyData(object, &where, 0, nullptr, sizeof(T), &value);
}

std::string getString(AudioObjectID object, AudioObjectPropertyAddress where)
{
    CFStringRef value = nullptr;
    if (get(object, where, value) != kAudioHardwareNoError) {
        return "<failed>";
    }
    std::string text = cfStringText(value);
    CFRelease(value);
    return text;
}

/// Every call of the listener, as "object selector" lines, on whichever thread called.
struct Calls {
    static OSStatus listener(AudioObjectID object, std::uint32_t count, const AudioObjectPropertyAddress* addresses,
                             void* client)
    {
        auto& calls = *static_cast<Calls*>(client);
        const std::lock_guard lock(calls.mutex);
        for (std::uint32_t index = 0; index < count; ++index) {
            calls.lines.push_back(std::to_string(object) + " " + std::to_string(addresses[index].mSelector));
        }
        calls.threads.push_back(std::this_thread::get_id());
        return 0;
    }
    std::vector<std::string> take()
    {
        Sim::waitForNotifications();
        const std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

std::string line(AudioObjectID object, AudioObjectPropertySelector selector)
{
    return std::to_string(object) + " " + std::to_string(selector);
}

class SimulatedCoreAudioTest : public ::testing::Test {
protected:
    ~SimulatedCoreAudioTest() override { Sim::reset(); }

    const AudioObjectID mOut = (Sim::load(DESCRIPTION), Sim::deviceId("out"));
    const AudioObjectID mMic = Sim::deviceId("mic");
};

TEST_F(SimulatedCoreAudioTest, DevicesAnswerWhatTheDescriptionSays)
{
    std::uint32_t size = 0;
    const auto devices = address(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 2 * sizeof(AudioObjectID));
    AudioObjectID defaultOut = 0;
    EXPECT_EQ(get(kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultOutputDevice), defaultOut), 0);
    EXPECT_EQ(defaultOut, mOut);
    EXPECT_EQ(getString(mOut, address(kAudioObjectPropertyName)), "Speakers");
    EXPECT_EQ(getString(mOut, address(kAudioObjectPropertyElementName, kAudioObjectPropertyScopeOutput, 1)), "Left");
    const auto noName = address(kAudioObjectPropertyName);
    EXPECT_FALSE(AudioObjectHasProperty(mMic, &noName));

    const auto layout = address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput);
    ASSERT_EQ(AudioObjectGetPropertyDataSize(mOut, &layout, 0, nullptr, &size), 0);
    std::vector<std::uint8_t> bytes(size);
    ASSERT_EQ(AudioObjectGetPropertyData(mOut, &layout, 0, nullptr, &size, bytes.data()), 0);
    const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
    ASSERT_EQ(list->mNumberBuffers, 2u);
    EXPECT_EQ(list->mBuffers[1].mNumberChannels, 2u);

    AudioStreamID streams[2] = {};
    ASSERT_EQ(get(mOut, address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput), streams), 0);
    std::uint32_t latency = 0;
    EXPECT_EQ(get(streams[0], address(kAudioStreamPropertyLatency), latency), 0);
    EXPECT_EQ(latency, 17u);
}

TEST_F(SimulatedCoreAudioTest, BadCallsAnswerTheirStatus)
{
    double rate = 0.0;
    std::uint16_t tooSmall = 0;
    const struct {
        const char* what;
        OSStatus status;
        OSStatus expected;
    } cases[] = {
        {"bad object", get(999, address(kAudioDevicePropertyNominalSampleRate), rate), kAudioHardwareBadObjectError},
        {"unknown property", get(mOut, address(fourCharCode("abcd")), rate), kAudioHardwareUnknownPropertyError},
        {"wrong size", get(mOut, address(kAudioDevicePropertyNominalSampleRate), tooSmall),
         kAudioHardwareBadPropertySizeError},
        {"unsettable", set(mOut, address(kAudioDevicePropertyDeviceIsAlive), std::uint32_t{0}),
         kAudioHardwareIllegalOperationError},
        {"unsupported rate", set(mOut, address(kAudioDevicePropertyNominalSampleRate), 96000.0),
         kAudioDeviceUnsupportedFormatError},
        {"size out of range", set(mOut, address(kAudioDevicePropertyBufferFrameSize), std::uint32_t{4096}),
         kAudioHardwareIllegalOperationError},
        {"fixed size", set(mMic, address(kAudioDevicePropertyBufferFrameSize), std::uint32_t{256}),
         kAudioHardwareIllegalOperationError},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.status, row.expected) << row.what;
    }
}

TEST_F(SimulatedCoreAudioTest, ListenersHearChangesOnTheNotifierThreadAsEachDeviceConfirmsThem)
{
    Calls calls;
    const auto anyRate = address(kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeWildcard,
                                 kAudioObjectPropertyElementWildcard);
    ASSERT_EQ(AudioObjectAddPropertyListener(mOut, &anyRate, Calls::listener, &calls), 0);
    ASSERT_EQ(AudioObjectAddPropertyListener(mMic, &anyRate, Calls::listener, &calls), 0);

    ASSERT_EQ(set(mOut, address(kAudioDevicePropertyNominalSampleRate), 44100.0), 0);
    EXPECT_EQ(calls.take(), std::vector<std::string>{line(mOut, kAudioDevicePropertyNominalSampleRate)});
    EXPECT_NE(calls.threads.at(0), std::this_thread::get_id());

    Sim::changeSampleRate("mic", 96000.0);
    EXPECT_EQ(calls.take(), std::vector<std::string>{line(mMic, kAudioDevicePropertyNominalSampleRate)});

    ASSERT_EQ(AudioObjectRemovePropertyListener(mOut, &anyRate, Calls::listener, &calls), 0);
    Sim::changeSampleRate("out", 48000.0);
    EXPECT_TRUE(calls.take().empty()) << "a removed listener hears nothing";
    EXPECT_EQ(AudioObjectRemovePropertyListener(mOut, &anyRate, Calls::listener, &calls),
              kAudioHardwareIllegalOperationError);
}

TEST_F(SimulatedCoreAudioTest, EachConfirmationModeNotifiesARequestedChangeItsWay)
{
    const struct {
        const char* mode;
        std::vector<AudioObjectPropertySelector> heard;
    } cases[] = {
        {"delay", {kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyBufferFrameSize}},
        {"never", {}},
        {"rate_only", {kAudioDevicePropertyNominalSampleRate}},
        {"twice",
         {kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyNominalSampleRate,
          kAudioDevicePropertyBufferFrameSize, kAudioDevicePropertyBufferFrameSize}},
        {"wildcard", {kAudioObjectPropertySelectorWildcard, kAudioObjectPropertySelectorWildcard}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.mode);
        const AudioObjectID device = Sim::plug(std::string(R"({"uid": "dev-)") + row.mode +
                                               R"(", "sample_rates": [[44100, 96000]], "buffer_size_settable": true,
            "buffer_size_range": [64, 512], "confirm_delay_ms": 5, "confirm": ")" + row.mode + "\"}");
        Calls calls;
        const auto all = address(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                                 kAudioObjectPropertyElementWildcard);
        ASSERT_EQ(AudioObjectAddPropertyListener(device, &all, Calls::listener, &calls), 0);
        ASSERT_EQ(set(device, address(kAudioDevicePropertyNominalSampleRate), 96000.0), 0);
        ASSERT_EQ(set(device, address(kAudioDevicePropertyBufferFrameSize), std::uint32_t{128}), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> expected;
        for (const auto selector : row.heard) {
            expected.push_back(line(device, selector));
        }
        EXPECT_EQ(calls.take(), expected);
        std::uint32_t size = 0;
        EXPECT_EQ(get(device, address(kAudioDevicePropertyBufferFrameSize), size), 0);
        EXPECT_EQ(size, 128u);
        AudioObjectRemovePropertyListener(device, &all, Calls::listener, &calls);
    }
}

TEST_F(SimulatedCoreAudioTest, UnplugTellsTheDeviceAndTheListAndTheDeviceStillAnswersDead)
{
    Calls calls;
    const auto devices = address(kAudioHardwarePropertyDevices);
    const auto alive = address(kAudioDevicePropertyDeviceIsAlive);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, Calls::listener, &calls), 0);
    ASSERT_EQ(AudioObjectAddPropertyListener(mOut, &alive, Calls::listener, &calls), 0);
    Sim::unplug("out");
    EXPECT_EQ(calls.take(), (std::vector<std::string>{line(mOut, kAudioDevicePropertyDeviceIsAlive),
                                                      line(kAudioObjectSystemObject, kAudioHardwarePropertyDevices)}));
    std::uint32_t isAlive = 1;
    EXPECT_EQ(get(mOut, alive, isAlive), 0);
    EXPECT_EQ(isAlive, 0u);
    AudioObjectID defaultOut = 1;
    EXPECT_EQ(get(kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultOutputDevice), defaultOut), 0);
    EXPECT_EQ(defaultOut, kAudioObjectUnknown);

    const AudioObjectID again = Sim::plug(R"({"uid": "out"})");
    EXPECT_NE(again, mOut);
    EXPECT_EQ(calls.take(), std::vector<std::string>{line(kAudioObjectSystemObject, kAudioHardwarePropertyDevices)});
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, Calls::listener, &calls);
    AudioObjectRemovePropertyListener(mOut, &alive, Calls::listener, &calls);
}

TEST_F(SimulatedCoreAudioTest, ThePluginCreatesJoinsAndDestroysAggregates)
{
    CFStringRef bundle = CFStringCreateWithCString(nullptr, "com.apple.audio.CoreAudio", kCFStringEncodingUTF8);
    AudioObjectID plugin = 0;
    AudioValueTranslation translation{&bundle, sizeof(bundle), &plugin, sizeof(plugin)};
    ASSERT_EQ(get(kAudioObjectSystemObject, address(kAudioHardwarePropertyPlugInForBundleID), translation), 0);
    CFRelease(bundle);
    ASSERT_NE(plugin, kAudioObjectUnknown);

    CFStringRef name = CFStringCreateWithCString(nullptr, "Joined", kCFStringEncodingUTF8);
    CFStringRef uid = CFStringCreateWithCString(nullptr, "joined-uid", kCFStringEncodingUTF8);
    const AudioAggregateDeviceDescription description{name, uid, 1};
    AudioObjectID aggregate = 0;
    std::uint32_t size = sizeof(aggregate);
    const auto create = address(kAudioPlugInCreateAggregateDevice);
    ASSERT_EQ(AudioObjectGetPropertyData(plugin, &create, sizeof(description), &description, &size, &aggregate), 0);
    CFRelease(name);
    CFRelease(uid);
    EXPECT_EQ(Sim::aggregateDevices(), std::vector<std::string>{"joined-uid"});
    AudioClassID classId = 0;
    EXPECT_EQ(get(aggregate, address(kAudioObjectPropertyClass), classId), 0);
    EXPECT_EQ(classId, kAudioAggregateDeviceClassID);

    CFStringRef subs[2] = {CFStringCreateWithCString(nullptr, "out", kCFStringEncodingUTF8),
                           CFStringCreateWithCString(nullptr, "mic", kCFStringEncodingUTF8)};
    ASSERT_EQ(set(aggregate, address(kAudioAggregateDevicePropertyFullSubDeviceList), subs), 0);
    CFRelease(subs[0]);
    CFRelease(subs[1]);
    EXPECT_EQ(Sim::subDevices(aggregate), (std::vector<std::string>{"out", "mic"}));

    const auto destroy = address(kAudioPlugInDestroyAggregateDevice);
    size = sizeof(aggregate);
    ASSERT_EQ(AudioObjectGetPropertyData(plugin, &destroy, 0, nullptr, &size, &aggregate), 0);
    EXPECT_TRUE(Sim::aggregateDevices().empty());
    EXPECT_EQ(get(aggregate, address(kAudioObjectPropertyClass), classId), kAudioHardwareBadObjectError);
}

TEST_F(SimulatedCoreAudioTest, ScriptedFailuresAnswerOnceOrAlways)
{
    double rate = 0.0;
    const auto nominal = address(kAudioDevicePropertyNominalSampleRate);
    Sim::fail({.call = Sim::Call::GET_DATA, .selector = kAudioDevicePropertyNominalSampleRate,
               .status = kAudioHardwareBadDeviceError});
    std::uint32_t frames = 0;
    EXPECT_EQ(get(mOut, address(kAudioDevicePropertyBufferFrameSize), frames), 0) << "another selector is not matched";
    EXPECT_EQ(get(mOut, nominal, rate), kAudioHardwareBadDeviceError);
    EXPECT_EQ(get(mOut, nominal, rate), 0);
    Sim::fail({.call = Sim::Call::GET_DATA, .status = kAudioHardwareUnspecifiedError, .count = Sim::ALWAYS});
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(get(mOut, nominal, rate), kAudioHardwareUnspecifiedError);
    }
}

TEST_F(SimulatedCoreAudioTest, TheOutputUnitLogsItsWritesAndRendersTheScriptedInput)
{
    const AudioComponentDescription wanted{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                           kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &wanted);
    ASSERT_NE(component, nullptr);
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(component, &unit), 0);
    const std::uint32_t on = 1;
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, 4), 0);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Global, 3, &on, 4),
              kAudioUnitErr_InvalidElement);
    const AudioDeviceID missing = 999;
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                   &missing, 4),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(AudioUnitInitialize(unit), kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mOut, 4),
              0);
    const AudioStreamBasicDescription mono{48000, kAudioFormatLinearPCM, 9, 4, 1, 4, 1, 32, 0};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &mono,
                                   sizeof(mono)),
              0);
    const auto writes = Sim::unitWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].property, kAudioOutputUnitProperty_CurrentDevice);
    EXPECT_EQ(writes[1].uint32(), mOut);
    EXPECT_EQ(writes[2].format().mChannelsPerFrame, 1u);

    Sim::setInputSignal({0.25f, -0.5f});
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    float samples[3] = {};
    AudioBufferList list{1, {{1, sizeof(samples), samples}}};
    EXPECT_EQ(AudioUnitRender(unit, nullptr, nullptr, 1, 3, &list), 0);
    EXPECT_EQ(samples[2], 0.25f);
    EXPECT_EQ(AudioUnitRender(unit, nullptr, nullptr, 1, 4, &list), kAudioUnitErr_TooManyFramesToProcess);
    Sim::fail({.call = Sim::Call::UNIT_RENDER, .status = kAudioUnitErr_CannotDoInCurrentContext});
    EXPECT_EQ(AudioUnitRender(unit, nullptr, nullptr, 1, 3, &list), kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), 0);
}

TEST_F(SimulatedCoreAudioTest, ABadDescriptionIsRefusedWithItsReason)
{
    const std::size_t depth = 200'000;
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"[", "not JSON"},
        // Deeper than a recursive parse's stack would take.
        {R"({"devices": [)" + std::string(depth, '[') + std::string(depth, ']') + "]}", "a device is not an object"},
        {R"({"devices": [{"sample_rates": [[48000, 44100]]}]})", "minimum exceeds its maximum"},
        {R"({"devices": [{"input_streams": [-2]}]})", "not a count"},
        {R"({"devices": [{"class": "ag"}]})", "four characters"},
        {R"({"devices": [{"confirm": "sometimes"}]})", "unknown confirm mode sometimes"},
    };
    for (const auto& row : cases) {
        std::string message;
        try {
            Sim::load(row.text);
        } catch (const base::core::IOException& exception) {
            message = exception.getMessage().toUtf8();
        }
        EXPECT_NE(message.find(row.reason), std::string::npos) << row.text.substr(0, 80) << ": " << message;
    }
    EXPECT_EQ(Sim::deviceId("out"), mOut) << "a refused description changes nothing";
}

TEST_F(SimulatedCoreAudioTest, ADescriptionFileMustBeARegularFileOfBoundedSize)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("coreaudio-description-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (folder / "large.json").string();
    std::ofstream(large).flush();
    std::filesystem::resize_file(large, coreaudio_internal::LARGEST_DESCRIPTION + 1);
    const std::string fits = (folder / "fits.json").string();
    std::ofstream(fits) << R"({"devices": []})";
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        // Read for ever, or waited for, without the check.
        {"/dev/zero", "/dev/zero is not a regular file"},
        {fifo, fifo + " is not a regular file"},
        {folder.string(), folder.string() + " is not a regular file"},
        {large, large + " is larger than 16777216 bytes"},
        {(folder / "missing.json").string(), "cannot read " + (folder / "missing.json").string()},
    };
    for (const auto& row : cases) {
        std::string message;
        try {
            coreaudio_internal::readDescriptionFile(row.path.c_str());
        } catch (const base::core::IOException& exception) {
            message = exception.getMessage().toUtf8();
        }
        EXPECT_EQ(message, "Invalid CoreAudio device description: " + row.reason);
    }
    EXPECT_EQ(coreaudio_internal::readDescriptionFile(fits.c_str()), R"({"devices": []})");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace platform
