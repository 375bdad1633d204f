// Bus and connection edits on the document thread while JACK's process thread runs the device and its engine.
#include "engine/audio_hosts/tests/JackFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kst::preferences::testing {
namespace {

using JackIoDeviceConcurrencyTest = JackServerTest;

TEST_F(JackIoDeviceConcurrencyTest, BusAndConnectionEditsWhileTheProcessThreadRuns)
{
    // The server's own ports, whose buffers another process fills and empties: a peer of this process would
    // hand its buffers to the device through JACK's graph, whose ordering the sanitizer cannot see.
    addBus(true, "Mic", PreferencesAudioBusType::STEREO, {0, 1});
    addBus(false, "Main", PreferencesAudioBusType::STEREO, {0, 1});
    JackIoDevice& device = startDevice();
    RoutingEngine engine(device, {0, 1, 2}, {0, 1, 2});
    device.attachEngine(engine);
    ASSERT_TRUE(eventually([&] { return engine.blocks() > 0; }));

    const int blocksBefore = engine.blocks();
    for (int round = 0; round < 20; ++round) {
        UserDefinedAudioBus& input = addBus(true, "Extra In", PreferencesAudioBusType::MONO, {2});
        UserDefinedAudioBus& output = addBus(false, "Extra Out", PreferencesAudioBusType::MONO, {2});
        AudioIoDeviceConnection& in = addConnection(true, 2, "system", "capture_1");
        AudioIoDeviceConnection& out = addConnection(false, 2, "system", "playback_1");
        output.setName(round % 2 == 0 ? "Renamed Out" : "Extra Out");
        deviceObject().removeFromAudioInputConnections(&in, deviceObject().indexInAudioInputConnections(&in), true);
        deviceObject().removeFromAudioOutputConnections(&out, deviceObject().indexInAudioOutputConnections(&out), true);
        deviceObject().removeFromUserDefinedAudioInputBuses(&input, deviceObject().indexInUserDefinedAudioInputBuses(&input),
                                                            true);
        deviceObject().removeFromUserDefinedAudioOutputBuses(
            &output, deviceObject().indexInUserDefinedAudioOutputBuses(&output), true);
    }
    EXPECT_TRUE(eventually([&] { return engine.blocks() > blocksBefore; })) << "the process thread kept running";
    device.detachEngine(engine);
    EXPECT_THAT(device.getActiveOutputChannels(), ::testing::ElementsAre(0, 1));
    EXPECT_THAT(listPorts(""), ::testing::Not(::testing::HasSubstr("Zelkova:Extra")));
}

} // namespace
} // namespace kst::preferences::testing
