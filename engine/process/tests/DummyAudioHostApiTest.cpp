// The dummy host API without a front end: the channel counts its analysis gives each device, and the device it
// builds from the selected device's rate, block size, counts and identifier.
#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/audio_hosts/DummyAudioHostApi.h"
#include "engine/model/preferences/AudioIoDevice.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
namespace prefs = kst::preferences;

// Each test gets its own model and one host API object. Devices added by earlier rows of a test
// stay in the configured list, and only the selection moves on to the newest.
class DummyAudioHostApiTest : public ::testing::Test {
protected:
    /// A new device of the host API's configured list, selected, with identifier.
    prefs::AudioIoDevice& selectNew(const char* identifier)
    {
        // The returned reference outlives this local pointer, so it relies on the configured list
        // holding the device.
        const SmartPtr<ModelObject> device = newObject(*mModel, prefs::AudioIoDeviceClass::ID);
        auto& audioDevice = dynamic_cast<prefs::AudioIoDevice&>(*device);
        audioDevice.setIdentifier(identifier);
        // An index equal to the current count appends: with two devices in the list the new one
        // goes in at index 2.
        api().insertIntoConfiguredAudioDevices(device.get(), api().getConfiguredAudioDevicesCount());
        api().setSelectedAudioDevice(device.get());
        return audioDevice;
    }
    prefs::DummyAudioHostApi& api() const { return dynamic_cast<prefs::DummyAudioHostApi&>(*mApi); }

    // Declared before mApi because members are initialised in order and mApi is created from this
    // model.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const SmartPtr<ModelObject> mApi = newObject(*mModel, prefs::DummyAudioHostApiClass::ID);
};

TEST_F(DummyAudioHostApiTest, AnalysisGivesEachDeviceTheChannelsOfItsLayoutAndNoLatency)
{
    // A name of the form IO<inputs>x<outputs> sets the counts, so "IO12x16" expects 12 and 16.
    // Other names expect 16 and 16, even "real-time-4x", whose digit and x are not a layout.
    const struct {
        const char* identifier;
        std::int32_t inputs, outputs;
    } cases[] = {{"IO12x16", 12, 16}, {"IO1x1", 1, 1}, {"testing", 16, 16}, {"real-time-4x", 16, 16},
                 {"IO16x16", 16, 16}, {"", 16, 16}};
    // A null device must be accepted; the call only has to return.
    api().updateDeviceMetadata(nullptr);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.identifier);
        prefs::AudioIoDevice& device = selectNew(row.identifier);
        // A value other than zero shows that the analysis itself resets the latencies.
        device.setActiveInputLatency(7);
        device.setActiveOutputLatency(7);
        api().updateDeviceMetadata(&device);
        EXPECT_EQ(device.getInputCount(), row.inputs);
        EXPECT_EQ(device.getOutputCount(), row.outputs);
        EXPECT_EQ(device.getActiveInputLatency(), 0);
        EXPECT_EQ(device.getActiveOutputLatency(), 0);
    }
}

TEST_F(DummyAudioHostApiTest, TheSelectedDeviceGivesTheDummyDeviceItsFormatAndMode)
{
    constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
    // The first columns are set on the selected device, the later ones are expected from the built
    // device. In the second row 22050 Hz becomes 44100, block 8 becomes 256, -3 inputs become 0
    // and 40 outputs become 16. 96000.9 Hz is cut to 96000, while 1.0e12 exceeds the int32 maximum
    // of 2147483647 and falls back to 44100. A block of 64 is kept.
    const struct {
        const char* identifier;
        double rate;
        std::int32_t block, inputs, outputs;
        double expectedRate;
        std::int32_t expectedBlock, expectedInputs, expectedOutputs;
        // Members a row leaves out keep the defaults of DummyDeviceMode, so {} expects an
        // unchanged mode.
        prefs::DummyDeviceMode mode;
    } cases[] = {
        {"IO12x16", 48000.0, 512, 12, 16, 48000.0, 512, 12, 16, {.realtime = false}},
        {"real-time", 22050.0, 8, -3, 40, 44100.0, 256, 0, 16, {}},
        {"real-time-4x", 96000.9, 128, 2, 2, 96000.0, 128, 2, 2, {.speedFactor = 4.0}},
        // A rate without whole hertz in int32 counts as none; a negative block size as too small.
        {"testing", NOT_A_NUMBER, -64, 16, 16, 44100.0, 256, 16, 16, {.realtime = false}},
        {"error-on-open", 1.0e12, 64, 2, 2, 44100.0, 64, 2, 2, {.realtime = false, .errorOnOpen = true}},
        {"error-on-start-processing", -1.0e12, 64, 2, 2, 44100.0, 64, 2, 2,
         {.realtime = false, .errorOnStart = true}},
        {"a device of another platform", 192000.0, 2048, 2, 2, 192000.0, 2048, 2, 2, {.realtime = false}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.identifier);
        prefs::AudioIoDevice& selected = selectNew(row.identifier);
        selected.setSelectedSampleRate(row.rate);
        selected.setSelectedBlockSize(row.block);
        // The counts are set by hand and the analysis is not run, so they need not fit the
        // identifier: "real-time-4x" has 2 and 2 here.
        selected.setInputCount(row.inputs);
        selected.setOutputCount(row.outputs);
        const SmartPtr<engine::IoDevice> created = api().createIoDevice();
        // A device of another type makes this reference cast throw, which fails the test.
        const auto& device = dynamic_cast<const prefs::DummyAudioHostApiIoDevice&>(*created);
        EXPECT_EQ(device.getSampleRate(), row.expectedRate);
        EXPECT_EQ(device.getBufferSize(), row.expectedBlock);
        EXPECT_EQ(device.getInputChannelCount(), row.expectedInputs);
        EXPECT_EQ(device.getOutputChannelCount(), row.expectedOutputs);
        EXPECT_EQ(device.isRealtime(), row.mode.realtime);
        EXPECT_EQ(device.getMode().speedFactor, row.mode.speedFactor);
        EXPECT_EQ(device.getMode().errorOnOpen, row.mode.errorOnOpen);
        EXPECT_EQ(device.getMode().errorOnStart, row.mode.errorOnStart);
        // Building neither opens the device nor attaches it to the model object; the caller holds
        // the only result.
        EXPECT_FALSE(device.isDeviceOpen());
        EXPECT_EQ(selected.getEngineDevice(), nullptr);
    }
}

TEST_F(DummyAudioHostApiTest, WithoutASelectedDeviceNoDeviceIsBuilt)
{
    // Stays empty if nothing is thrown, so a missing exception fails the comparison just as a
    // different message does.
    std::string failure;
    try {
        api().createIoDevice();
    } catch (const base::core::IOException& exception) {
        failure = exception.getMessage().toUtf8();
    }
    EXPECT_EQ(failure, "No device selected.");
}

} // namespace
} // namespace kst::engine_configuration::testing
