// The CoreAudio device over scripted devices, read from the output unit's write log: the single, same-device and
// two-device opens, the order of the unit's properties and the report of each failing step, latencies, the
// render callback's checks and silence, and the stops that rate, size and liveness changes cause.
#include "engine/audio_hosts/CoreAudioIoDevice.h"
#include "engine/io_device/DeviceEngine.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/process/tests/CoreAudioTestFixture.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "orrery/core/StringAttributeDefinition.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kst::engine_configuration::testing {
namespace {

using namespace platform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Write = Sim::UnitWrite;

// In the latency pairs the first number is for input and the second for output. All of them
// differ, so a sum built from the wrong parts shows. "fixed" and "fixed-44k" do not allow their
// buffer size to be set, "wide" needs more than 64 channels, and "quiet" never confirms a change
// with a notification.
const std::string DESCRIPTION = R"({
  "render_thread": false, "default_output": "out",
  "devices": [
    {"uid": "out", "output_streams": [2], "input_streams": [2], "sample_rates": [[44100, 96000]],
     "sample_rate": 48000, "buffer_size": 512, "buffer_size_settable": true, "buffer_size_range": [32, 1024],
     "latency": [3, 5], "safety_offset": [7, 11], "stream_latency": [13, 17]},
    {"uid": "mic", "input_streams": [1, 2], "sample_rates": [[44100, 48000]], "sample_rate": 44100,
     "buffer_size": 512, "buffer_size_settable": true, "buffer_size_range": [32, 1024]},
    {"uid": "fixed", "output_streams": [2], "sample_rates": [[48000, 48000]], "sample_rate": 48000,
     "buffer_size": 512},
    {"uid": "fixed-44k", "output_streams": [2], "sample_rates": [[44100, 48000]], "sample_rate": 44100,
     "buffer_size": 512},
    {"uid": "silent-in", "output_streams": [2], "sample_rates": [[48000, 48000]], "sample_rate": 48000,
     "buffer_size": 256},
    {"uid": "in-only", "input_streams": [2], "sample_rates": [[48000, 48000]], "sample_rate": 48000,
     "buffer_size": 256},
    {"uid": "wide", "output_streams": [70], "sample_rates": [[48000, 48000]], "sample_rate": 48000,
     "buffer_size": 256},
    {"uid": "quiet", "output_streams": [2], "sample_rates": [[44100, 48000]], "sample_rate": 48000,
     "buffer_size": 256, "buffer_size_settable": true, "buffer_size_range": [32, 1024], "confirm": "never"}
  ]})";

/// Writes a constant into the mapped output channels in every block, and counts the blocks.
class WritingEngine final : public engine::DeviceEngine {
public:
    // Members are initialised in the order of their declaration, so mMap is filled before mBuffer
    // asks for its size. The parameter has been moved from by then and must not be used for that.
    WritingEngine(prefs::CoreAudioIoDevice& device, std::vector<std::int32_t> map)
        : mDevice(device), mMap(std::move(map)),
          mBuffer(engine::AudioBuffer::allocate(256, static_cast<std::uint32_t>(mMap.size())))
    {
        // Only VECTOR_FLOATS samples are filled. With the stride at 0 they serve the whole block,
        // which is why the tests can expect 0.25 up to frame 255.
        std::fill_n(mBuffer->getSamples(), engine::AudioBuffer::VECTOR_FLOATS, 0.25f);
        mBuffer->setStride(0);
    }
    // The engine owns the raw buffer. Its atomic counter makes the class non-copyable, so the
    // buffer is freed once.
    ~WritingEngine() { std::free(mBuffer); }
    void processRealtime(std::uint32_t frames, std::int64_t, std::int64_t, bool) override
    {
        mDevice.writeOutputs(*mBuffer, mMap.data(), static_cast<std::uint32_t>(mMap.size()), frames, 0);
        // Counted after the write. No other data is published through the counter, so relaxed
        // order is enough; the tests read it once Sim::renderOnce() has returned.
        mBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    int blocks() const { return mBlocks.load(std::memory_order_relaxed); }

private:
    // Held by reference, so the device must outlive each block the engine runs.
    prefs::CoreAudioIoDevice& mDevice;
    std::vector<std::int32_t> mMap;
    engine::AudioBuffer* mBuffer;
    std::atomic<int> mBlocks{0};
};

/// The (property, scope, element) of a write, for order checks.
std::string key(const Write& write)
{
    // Enabling input, for example, becomes "2003/1/1": property 2003, input scope 1, element 1.
    return std::to_string(write.property) + "/" + std::to_string(write.scope) + "/" + std::to_string(write.element);
}

// Gives the first match, or null if there is none. The pointer leads into the vector passed in, so
// a result taken from a temporary may be compared with null in the same expression but not kept.
// When the log covers several opens, the first match is from the oldest.
const Write* find(const std::vector<Write>& writes, AudioUnitPropertyID property, AudioUnitScope scope,
                  AudioUnitElement element)
{
    const auto found = std::find_if(writes.begin(), writes.end(), [&](const Write& write) {
        return write.property == property && write.scope == scope && write.element == element;
    });
    return found == writes.end() ? nullptr : &*found;
}

class CoreAudioIoDeviceTest : public CoreAudioFixture {
protected:
    CoreAudioIoDeviceTest() : CoreAudioFixture(DESCRIPTION)
    {
        // Loading comes first because make() passes on the aggregate's ID. "out" stays the
        // selected output even when a test builds a device for another UID.
        load();
        mSelected = &configure("out");
        mHostApi->setSelectedAudioOutputDevice(mSelected);
    }
    // Runs before the members and the base class go, so the device is stopped and closed while the
    // host API it refers to still exists. This also covers tests that leave early through a failed
    // assertion.
    ~CoreAudioIoDeviceTest() override
    {
        if (mDevice) {
            mDevice->stopProcessing();
            mDevice->closeDevice();
        }
    }

    // A null input is passed on as device ID 0, which stands for no input. The new device is
    // constructed before mDevice lets go of the previous one, so tests that loop close the old
    // device first.
    prefs::CoreAudioIoDevice& make(const char* output, const char* input, std::uint32_t rate = 48000,
                                   std::uint32_t size = 256)
    {
        mDevice = new prefs::CoreAudioIoDevice(*mHostApi, 0, Sim::deviceId(output),
                                               input != nullptr ? Sim::deviceId(input) : 0, rate, size,
                                               mHostApi->getAggregateDeviceId());
        return *mDevice;
    }

    /// Opens and starts the device; answers the output.
    std::string start()
    {
        ::testing::internal::CaptureStdout();
        // The capture around this call is the only one allowed for stdout, so start() cannot be
        // used inside a test's own capture.
        mDevice->startProcessing();
        return ::testing::internal::GetCapturedStdout();
    }

    // The model object of the selected output. Tests read the latency, rate and block size that
    // the device reports back from it.
    RecordingDevice* mSelected = nullptr;
    base::core::SmartPtr<prefs::CoreAudioIoDevice> mDevice;
};

TEST_F(CoreAudioIoDeviceTest, OneOutputDeviceBindsTheUnitToItWithoutInput)
{
    make("fixed", nullptr, 48000, 512);
    EXPECT_THAT(start(), HasSubstr("Opening CoreAudio device ...\nUsing single CoreAudio device for audio output ...\n"));
    const auto writes = Sim::unitWrites();
    // The six are the two EnableIO switches, the current device, the output's maximum frames, its
    // stream format and the render callback. The input's maximum frames, stream format and channel
    // map must not appear.
    EXPECT_THAT(writes, ::testing::SizeIs(6));
    // Input is switched off by an explicit 0 and not just left alone.
    EXPECT_EQ(find(writes, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1)->uint32(), 0u);
    EXPECT_EQ(find(writes, kAudioOutputUnitProperty_CurrentDevice, 0, 0)->uint32(), Sim::deviceId("fixed"));
    EXPECT_EQ(find(writes, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0)->uint32(), 512u);
    // Element 0 is the output bus of the unit, and its input scope is the side the program feeds.
    // Captured sound is read on the output scope of element 1, which is why no format may be set
    // there in this test.
    const AudioStreamBasicDescription format = find(writes, kAudioUnitProperty_StreamFormat, 1, 0)->format();
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    // Flags 9 are float (1) plus packed (8), without the non-interleaved flag. Two channels of 4
    // bytes each therefore make the 8 bytes per frame checked next.
    EXPECT_EQ(format.mFormatFlags, 9u);
    EXPECT_EQ(format.mBytesPerFrame, 8u);
    EXPECT_EQ(format.mSampleRate, 48000.0);
    EXPECT_NE(find(writes, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0), nullptr);
    EXPECT_EQ(find(writes, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1), nullptr);
    EXPECT_EQ(mDevice->getInputChannelCount(), 0);
}

TEST_F(CoreAudioIoDeviceTest, TheSameIdForInputAndOutputOpensOneDeviceWithoutChannelMap)
{
    make("out", "out");
    EXPECT_THAT(start(), HasSubstr("Using single CoreAudio device for audio input and output ...\n"));
    const auto writes = Sim::unitWrites();
    EXPECT_EQ(find(writes, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1)->uint32(), 1u);
    EXPECT_EQ(find(writes, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1)->format().mChannelsPerFrame,
              2u);
    // The input channels of a single device start at 0, so there is nothing to skip and no map is
    // written.
    EXPECT_EQ(find(writes, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 1), nullptr);
    EXPECT_EQ(mDevice->getUsedDevice(), Sim::deviceId("out"));
}

TEST_F(CoreAudioIoDeviceTest, TwoDevicesAreJoinedInTheAggregateInThePropertyOrder)
{
    make("out", "mic", 48000, 256);
    EXPECT_THAT(start(), HasSubstr("Using separate CoreAudio devices for audio input and output ...\n"));
    // The output device must be first in the list, since the channel map checked below counts the
    // input channels in this order.
    EXPECT_THAT(Sim::subDevices(mHostApi->getAggregateDeviceId()), ElementsAre("out", "mic"));
    EXPECT_EQ(mDevice->getUsedDevice(), mHostApi->getAggregateDeviceId());
    // Both members must end up at the requested values: "mic" starts at 44100 and 512, "out" at
    // 48000 and 512. Members that disagreed could not run as one device.
    for (const char* uid : {"out", "mic"}) {
        double rate = 0;
        std::uint32_t frames = 0;
        std::uint32_t size = sizeof(rate);
        const AudioObjectPropertyAddress nominal{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
        const AudioObjectPropertyAddress bufferSize{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
        AudioObjectGetPropertyData(Sim::deviceId(uid), &nominal, 0, nullptr, &size, &rate);
        // The size is both input and output of the call, so it is set again for the smaller type.
        size = sizeof(frames);
        AudioObjectGetPropertyData(Sim::deviceId(uid), &bufferSize, 0, nullptr, &size, &frames);
        EXPECT_EQ(rate, 48000.0) << uid;
        EXPECT_EQ(frames, 256u) << uid;
    }
    std::vector<std::string> order;
    const auto writes = Sim::unitWrites();
    std::transform(writes.begin(), writes.end(), std::back_inserter(order), key);
    // Input and output are enabled before the unit is bound to its device, as AUHAL requires. The
    // maximum frames of both buses follow, then the input's format and channel map, and last the
    // output's format and the callback.
    EXPECT_THAT(order, ElementsAre("2003/1/1", "2003/2/0", "2000/0/0", "14/0/0", "14/0/1", "8/2/1", "2002/2/1",
                                   "8/1/0", "23/1/0"));
    // The aggregate lists the output device's two input channels first.
    EXPECT_THAT(find(writes, kAudioOutputUnitProperty_ChannelMap, 2, 1)->int32s(), ElementsAre(2, 3, 4));
    // "mic" has streams of 1 and 2 channels, so 3 in all. The two inputs of "out" take channels 0
    // and 1 of the aggregate, which leaves 2, 3 and 4 for the map.
    EXPECT_EQ(mDevice->getInputChannelCount(), 3);
}

TEST_F(CoreAudioIoDeviceTest, EachFailingStepGivesItsReportAndTheOpenFails)
{
    // Where a property is written twice, scope or element picks the write that fails. A failed
    // EnableIO on scope 1 shares its report with a failed creation of the unit. Rows that give no
    // status expect the text "unspecified error".
    const struct {
        Sim::Failure failure;
        const char* report;
        const char* failureText;
    } cases[] = {
        {{.call = Sim::Call::UNIT_NEW, .status = kAudioUnitErr_FailedInitialization}, "Could not open AUHAL",
         "CoreAudio error: initialization failed"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioOutputUnitProperty_EnableIO, .scope = 1},
         "Could not open AUHAL", "CoreAudio error: unspecified error"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioOutputUnitProperty_EnableIO, .scope = 2},
         "Could not enable IO on AUHAL", "CoreAudio error: unspecified error"},
        {{.call = Sim::Call::UNIT_GET_PROPERTY, .status = kAudioUnitErr_InvalidProperty}, "Could not get AUHAL device",
         "CoreAudio error: invalid AudioUnit property"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioOutputUnitProperty_CurrentDevice,
          .status = kAudioUnitErr_InvalidPropertyValue},
         "Could not set AUHAL device", "CoreAudio error: invalid AudioUnit property value"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioUnitProperty_MaximumFramesPerSlice, .element = 0},
         "Could not set output's maximum frames per slice", "CoreAudio error: unspecified error"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioUnitProperty_MaximumFramesPerSlice, .element = 1},
         "Could not set input's maximum frames per slice", "CoreAudio error: unspecified error"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioUnitProperty_StreamFormat, .scope = 2},
         "Could not set AUHAL output stream format", "CoreAudio error: unspecified error"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioOutputUnitProperty_ChannelMap},
         "Could not set AUHAL output channel map", "CoreAudio error: unspecified error"},
        {{.call = Sim::Call::UNIT_SET_PROPERTY, .selector = kAudioUnitProperty_StreamFormat, .scope = 1},
         "Could not set AUHAL input stream format", "CoreAudio error: unspecified error"},
        {{.call = Sim::Call::UNIT_INITIALIZE, .status = kAudioUnitErr_FailedInitialization},
         "Could not initialize CoreAudio device", "CoreAudio error: initialization failed"},
        {{.call = Sim::Call::SET_DATA, .selector = kAudioAggregateDevicePropertyFullSubDeviceList,
          .status = kAudioHardwareBadDeviceError},
         "Could not initialize CoreAudio aggregate device", "CoreAudio error: bad device"},
        {{.call = Sim::Call::GET_DATA, .selector = kAudioDevicePropertyNominalSampleRate,
          .status = kAudioHardwareBadObjectError},
         "Error opening CoreAudio device560947818", "Error opening CoreAudio device"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.report);
        Sim::fail(row.failure);
        // The pair of separate devices is used for each row because only that open passes through
        // the aggregate, the channel map and the input format as well as the output steps.
        make("out", "mic");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ioFailure([&] { mDevice->open(); }), row.failureText);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        // The comparison is made through std::string, so it compares the text and not two
        // pointers. In the last row the report ends directly in the status, 560947818 being
        // kAudioHardwareBadObjectError in decimal; the others are quoted and followed by "returned
        // error code".
        EXPECT_THAT(errors, HasSubstr(row.failureText == std::string("Error opening CoreAudio device")
                                          ? std::string(row.report)
                                          : "\"" + std::string(row.report) + "\" returned error code: "));
        EXPECT_FALSE(mDevice->isDeviceOpen());
        // Dropping the last reference destroys the device without a call to close it, so the
        // destructor alone has to undo a partly finished open.
        mDevice = nullptr;
        EXPECT_EQ(Sim::listenerCount(Sim::deviceId("out")), 0u) << "the destructor releases what the open made";
    }
}

TEST_F(CoreAudioIoDeviceTest, LatencyIsDeviceLatencyPlusSafetyOffsetPlusFirstStreamPlusOneBuffer)
{
    make("out", nullptr, 48000, 256);
    start();
    // The second number of each pair is the output's: 5 + 11 + 17 + 256 = 289. Taking the input's
    // numbers would give 3 + 7 + 13 + 256 = 279.
    EXPECT_EQ(mDevice->getOutputLatency(), 5 + 11 + 17 + 256);
    // The same value must also reach the model of the selected output.
    EXPECT_EQ(mSelected->getActiveOutputLatency(), 5 + 11 + 17 + 256);
}

TEST_F(CoreAudioIoDeviceTest, RateAndSizeAreAgreedPatientlyOrTakenFromTheDevice)
{
    // "fixed-44k" is moved from 44100 to the requested 48000, while "fixed" supports nothing but
    // 48000 and so overrules the request for 44100. In both cases the requested 256 gives way to
    // the device's own 512.
    const struct {
        const char* uid;
        std::uint32_t rate, size;
        std::uint32_t expectedRate, expectedSize;
        const char* line;
    } cases[] = {
        {"out", 44100, 128, 44100, 128, "CoreAudio device supports buffer size configuration\n"},
        // A fixed size with a matching rate keeps the requested size: the callback catches a mismatch.
        {"fixed", 48000, 256, 48000, 256, "Using single CoreAudio device for audio output ...\n"},
        {"fixed-44k", 48000, 256, 48000, 512,
         "CoreAudio device does not support buffer size configuration, using device buffer size 512\n"},
        {"fixed", 44100, 256, 48000, 512, "using device buffer size 512\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.uid);
        make(row.uid, nullptr, row.rate, row.size);
        ::testing::internal::CaptureStdout();
        // Opening is enough here, because rate and size are settled before any processing starts.
        mDevice->open();
        EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr(row.line));
        EXPECT_EQ(mDevice->getSampleRate(), row.expectedRate);
        EXPECT_EQ(mDevice->getBufferSize(), static_cast<std::int32_t>(row.expectedSize));
        ::testing::internal::CaptureStdout();
        mDevice->close();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(Sim::listenerCount(Sim::deviceId(row.uid)), 0u);
    }
}

TEST_F(CoreAudioIoDeviceTest, InputOnlyInstallsTheCallbackOnTheInputBusAndSilentInputEnablesNoInput)
{
    // Without output streams there is no output bus to drive the callback, so it has to be
    // installed on element 1, the input bus.
    make("in-only", "in-only");
    ::testing::internal::CaptureStdout();
    mDevice->open();
    EXPECT_NE(find(Sim::unitWrites(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Output, 1), nullptr);
    mDevice->close();
    // Input is requested from a device that has no input streams, so it must be opened as if for
    // output alone.
    make("silent-in", "silent-in");
    mDevice->open();
    ::testing::internal::GetCapturedStdout();
    const auto writes = Sim::unitWrites();
    // The log keeps the writes of both opens. An open for output alone makes six writes, so the
    // last six belong to this one, and the first of them is the input's EnableIO.
    EXPECT_EQ(writes[writes.size() - 6].uint32(), 0u) << "the second open's input EnableIO";
    // The search is limited to those six because the first open did write an input stream format,
    // which find() would return instead.
    EXPECT_EQ(find(std::vector<Write>(writes.end() - 6, writes.end()), kAudioUnitProperty_StreamFormat, 2, 1),
              nullptr);
}

TEST_F(CoreAudioIoDeviceTest, ThePluginHostIsToldTheSelectedOutputDevicesIdentifierAndName)
{
    make("out", nullptr);
    EXPECT_EQ(mDevice->getDeviceType(), engine::IoDevice::CORE_AUDIO_DEVICE);
    EXPECT_EQ(mDevice->getDeviceIdentifier().toUtf8(), "out");
    EXPECT_EQ(mDevice->getDeviceName().toUtf8(), "") << "an unset name";
    // The name is stored after the device was built and still shows up, so the device looks it up
    // at each call.
    storeRead<orrery::core::StringAttributeDefinition>(*mSelected, "name", base::core::String("Speakers"));
    EXPECT_EQ(mDevice->getDeviceName().toUtf8(), "Speakers");
    // Identifier and name come from the current selection and not from the open hardware, so both
    // become empty once nothing is selected, though the device itself still exists.
    mHostApi->setSelectedAudioOutputDevice(nullptr);
    EXPECT_EQ(mDevice->getDeviceIdentifier().toUtf8(), "");
    EXPECT_EQ(mDevice->getDeviceName().toUtf8(), "");
}

TEST_F(CoreAudioIoDeviceTest, TheCallbackRunsTheEngineAndSilencesWhatItDidNotWrite)
{
    make("out", nullptr);
    // The map names channel 1 alone, which leaves channel 0 for the callback to silence.
    WritingEngine engine(*mDevice, {1});
    mDevice->attachEngine(engine);
    start();
    const Sim::RenderResult result = Sim::renderOnce(256);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(engine.blocks(), 1);
    // Samples are interleaved, so channel c of frame f is at 2 * f + c. Checking the indexes 0, 1,
    // 510 and 511 covers both channels in the first and the last frame.
    EXPECT_EQ(result.output[0], 0.0f);
    EXPECT_EQ(result.output[1], 0.25f);
    EXPECT_EQ(result.output[2 * 255], 0.0f);
    EXPECT_EQ(result.output[2 * 255 + 1], 0.25f);

    // A buffer too small for the block: what fits is silenced and no block runs.
    const Sim::RenderResult small = Sim::renderOnce(256, 100);
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(small.output, std::vector<float>(100, 0.0f));
    EXPECT_EQ(Sim::renderOnce(256, 0, false).status, 0);
    // Still the one block of the first render: neither of the two later calls ran the engine,
    // although both answered with status 0.
    EXPECT_EQ(engine.blocks(), 1);
    // The engine is a local of this test while the device belongs to the fixture, so processing is
    // stopped and the engine detached before it goes out of scope.
    mDevice->stopProcessing();
    mDevice->detachEngine(engine);
}

TEST_F(CoreAudioIoDeviceTest, EveryChannelTheEngineDidNotWriteIsSilencedAcrossTheWrittenSetsWords)
{
    // 70 channels, so the written-outputs set takes two words; 500 lies outside the device and writes nothing.
    const std::vector<std::vector<std::int32_t>> maps = {{500}, {0}, {69}, {0, 1}, {63, 64}, {0, 2, 5, 69}};
    // {63, 64} sits on both sides of the border between the two words and {69} is the last
    // channel. {0, 2, 5, 69} leaves gaps of different lengths between written channels, and {500}
    // leaves the whole block to be silenced.
    for (const std::vector<std::int32_t>& map : maps) {
        SCOPED_TRACE(::testing::PrintToString(map));
        make("wide", nullptr);
        WritingEngine engine(*mDevice, map);
        mDevice->attachEngine(engine);
        start();
        const Sim::RenderResult result = Sim::renderOnce(256);
        ASSERT_EQ(result.status, 0);
        // Starting from silence means that each channel missing from the map is checked too, in
        // all 256 * 70 = 17920 samples.
        std::vector<float> expected(256 * 70, 0.0f);
        for (std::size_t frame = 0; frame < 256; ++frame) {
            for (const std::int32_t channel : map) {
                // Without this test channel 500 would land in a later frame of the expected block:
                // 500 = 7 * 70 + 10, so channel 10 seven frames on.
                if (channel < 70) {
                    expected[frame * 70 + static_cast<std::size_t>(channel)] = 0.25f;
                }
            }
        }
        EXPECT_EQ(result.output, expected);
        // Stop, close, detach: the engine of this round is destroyed at the end of the loop body,
        // and the next round builds a new device.
        mDevice->stopProcessing();
        mDevice->closeDevice();
        mDevice->detachEngine(engine);
    }
}

TEST_F(CoreAudioIoDeviceTest, AFrameCountOtherThanTheBufferSizeStopsTheAudioThread)
{
    // One frame more than the agreed 256 and one frame less are refused with different statuses,
    // yet both end the audio thread for the same reason. A shorter block is not simply rendered.
    for (const auto& [frames, status] : {std::pair{257u, kAudioUnitErr_TooManyFramesToProcess},
                                         std::pair{255u, kAudioUnitErr_CannotDoInCurrentContext}}) {
        make("out", nullptr, 48000, 256);
        start();
        EXPECT_EQ(Sim::renderOnce(frames).status, status);
        // An assertion, because the reason and the flag read next are only meaningful after the
        // thread has died.
        ASSERT_TRUE(mDevice->hasAudioThreadDied());
        EXPECT_EQ(mDevice->getDeathReason(), "Block size changed");
        EXPECT_TRUE(mDevice->getDeathFlag());
        mDevice->stopProcessing();
        mDevice->closeDevice();
    }
}

TEST_F(CoreAudioIoDeviceTest, RateSizeAndLivenessChangesStopTheThreadAndUpdateTheModel)
{
    // "reconnect" is the expected death flag and "actions" the number of queued actions. The third
    // row sets the size the device already has: it prints nothing and posts nothing, but still
    // stops the thread. The unplugging comes last because the earlier rows need "out".
    const struct {
        std::function<void()> change;
        const char* line;
        const char* reason;
        bool reconnect;
        int actions;
    } cases[] = {
        {[] { Sim::changeBufferSize("out", 512); }, "CoreAudio: buffer size changed from 256 to 512\n",
         "Buffer size changed", true, 1},
        {[] { Sim::changeSampleRate("out", 44100.0); }, "CoreAudio: sample rate changed from 48000 to 44100.0\n",
         "Sample rate changed", true, 1},
        {[] { Sim::changeBufferSize("out", 256); }, "", "Buffer size changed", true, 0},
        // The one action is the host API's rescan of the shorter device list.
        {[] { Sim::unplug("out"); }, "", "Device is no longer alive", false, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reason);
        make("out", nullptr, 48000, 256);
        start();
        ::testing::internal::CaptureStdout();
        row.change();
        // Waiting comes first, since the notifications are what post the actions. Running the
        // queue earlier could count too few.
        Sim::waitForNotifications();
        const int actions = mManager->runQueued();
        const std::string output = ::testing::internal::GetCapturedStdout();
        // An empty line means that the row has no message to look for.
        if (*row.line != '\0') {
            EXPECT_THAT(output, HasSubstr(row.line));
        }
        EXPECT_EQ(actions, row.actions);
        ASSERT_TRUE(mDevice->hasAudioThreadDied());
        EXPECT_EQ(mDevice->getDeathReason(), row.reason);
        EXPECT_EQ(mDevice->getDeathFlag(), row.reconnect);
        // 256 frames of two channels make the 512 zeros. A dead device goes on answering the
        // callback, but with silence.
        EXPECT_EQ(Sim::renderOnce(256).output, std::vector<float>(512, 0.0f)) << "silence after the change";
        ::testing::internal::CaptureStdout();
        mDevice->stopProcessing();
        mDevice->closeDevice();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(Sim::listenerCount(Sim::deviceId("out")), 0u);
    }
    // The values left by the first two rows: 512 from the size change and 44100 from the rate
    // change. The last two rows must not have overwritten them.
    EXPECT_EQ(mSelected->getSelectedBlockSize(), 512);
    EXPECT_EQ(mSelected->getSelectedSampleRate(), 44100.0);
}

TEST_F(CoreAudioIoDeviceTest, ARateAndSizeChangedTogetherAreBothPostedWhenTheSessionGoesAtTheFirst)
{
    ::testing::internal::CaptureStdout();
    GoingSession session = loadGoingSession();
    base::core::SmartPtr<RecordingHostApi>& hostApi = session.hostApi;
    base::core::SmartPtr<EndedSessionManager>& manager = session.manager;
    Sim::waitForNotifications();
    // "quiet" sends no notification when its properties are set, so the test can change two of
    // them and announce both at once.
    const AudioDeviceID quiet = Sim::deviceId("quiet");
    // 48000 and 256 are what "quiet" already runs at, so the open has no change to wait for.
    base::core::SmartPtr<prefs::CoreAudioIoDevice> device(
        new prefs::CoreAudioIoDevice(*hostApi, 0, quiet, 0, 48000, 256, hostApi->getAggregateDeviceId()));
    manager->own(device.get());
    // The qualified name calls openDevice() of IoDevice itself, whatever CoreAudioIoDevice
    // declares under that name.
    device->engine::IoDevice::openDevice();
    // Changed on the device without a notification of their own, then told together.
    const AudioObjectPropertyAddress size{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
    const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    const std::uint32_t frames = 512;
    const double hertz = 44100.0;
    ASSERT_EQ(AudioObjectSetPropertyData(quiet, &size, 0, nullptr, sizeof(frames), &frames), 0);
    ASSERT_EQ(AudioObjectSetPropertyData(quiet, &rate, 0, nullptr, sizeof(hertz), &hertz), 0);
    // The queue of notifications must be empty before the ending is armed, so that the first
    // action comes from the notification sent below.
    Sim::waitForNotifications();

    std::atomic<int> discarded{0};
    // This drops the test's references to device, manager and host API while the device is still
    // handling the size change. The rate change comes after that, so handling it needs the objects
    // to be kept alive until the notification is done.
    manager->goOnNextAction(discarded, [&] {
        device.reset();
        manager.reset();
        hostApi.reset();
    });
    // The size comes first in the list, so its action ends the session and the rate is the one
    // handled afterwards.
    Sim::notify(quiet, {size, rate});
    Sim::waitForNotifications();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, HasSubstr("CoreAudio: buffer size changed from 256 to 512\n"));
    EXPECT_THAT(output, HasSubstr("CoreAudio: sample rate changed from 48000 to 44100.0\n"));
    // One discarded action for the size and one for the rate: the second was posted although the
    // session had gone.
    EXPECT_EQ(discarded.load(), 2);
    EXPECT_EQ(Sim::listenerCount(quiet), 0u) << "the device goes, closed, once the notification is handled";
}

// The dummy thread that runs a device after its audio thread died holds it: when the device's session goes, the
// thread ends and the device goes, closed, so that a later change of the hardware reaches neither the session's
// manager nor its host API, both freed (ASan: a use after free).
TEST_F(CoreAudioIoDeviceTest, ADeviceWhoseAudioThreadDiedGoesClosedWithItsSession)
{
    GoingSession session = loadGoingSession();
    ignoreNotifications();
    const AudioDeviceID out = Sim::deviceId("out");
    base::core::SmartPtr<prefs::CoreAudioIoDevice> device(
        new prefs::CoreAudioIoDevice(*session.hostApi, 0, out, 0, 48000, 256, session.hostApi->getAggregateDeviceId()));
    session.manager->own(device.get());
    device->startProcessing();
    // One frame more than the agreed 256 ends the audio thread, which hands the device over to the
    // dummy thread.
    EXPECT_EQ(Sim::renderOnce(257).status, kAudioUnitErr_TooManyFramesToProcess);
    ASSERT_TRUE(device->hasAudioThreadDied());
    // Shows that the device is still listening, so that the wait for a count of zero below has
    // something to wait for.
    ASSERT_NE(Sim::listenerCount(out), 0u);

    ::testing::internal::CaptureStdout();
    // The test gives up its references, but the dummy thread still holds the device. Its end must
    // follow from the end of the session.
    device.reset();
    session.manager.reset();
    session.hostApi.reset();
    // The device is closed on another thread, so the test polls for it. The limit of ten seconds
    // turns a device that stays open into a failure instead of a hang, and the steady clock is not
    // affected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Sim::listenerCount(out) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string closing = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(closing, HasSubstr("Closing CoreAudio device"));
    // An assertion, because the change below must not be made while a device is still listening
    // whose manager and host API are gone.
    ASSERT_EQ(Sim::listenerCount(out), 0u) << "the device is still open under its dummy thread";
    ::testing::internal::CaptureStdout();
    // The device was opened with 256, so if it were still listening, this change would print the
    // "buffer size changed" line that must be absent.
    Sim::changeBufferSize("out", 512);
    Sim::waitForNotifications();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::Not(HasSubstr("buffer size changed")));
}

} // namespace
} // namespace kst::engine_configuration::testing
