// The JACK device against a real server: buses as ports, configured connections and their states, audio from a
// peer client through the device and back, a change of JACK's buffer size, and the transport following JACK's.
#include "engine/audio_hosts/tests/JackFixture.h"
#include "engine/process/tests/RoutedProject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <string>

namespace kst::preferences::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const PreferencesAudioBusType& MONO = PreferencesAudioBusType::MONO;
const PreferencesAudioBusType& STEREO = PreferencesAudioBusType::STEREO;

TEST_F(JackServerTest, BusesBecomePortsNamedAfterThemAndFollowTheirEdits)
{
    UserDefinedAudioBus& mic = addBus(true, "Mic", STEREO, {2, 3});
    addBus(false, "Main", STEREO, {0, 1});
    UserDefinedAudioBus& click = addBus(false, "Click", MONO, {4});
    addBus(false, "Short", STEREO, {6});
    addBus(false, "Taken", MONO, {0});
    // JACK refuses a name longer than its ports' names may be.
    addBus(false, std::string(400, 'x').c_str(), MONO, {7});
    JackIoDevice& device = startDevice();

    const std::string typed = listPorts("-t");
    EXPECT_THAT(typed, HasSubstr("Zelkova:Mic-L\n\t32 bit float mono audio\n"));
    EXPECT_THAT(typed, HasSubstr("Zelkova:Mic-R\n\t32 bit float mono audio\n"));
    EXPECT_THAT(typed, HasSubstr("Zelkova:Click\n"));
    EXPECT_THAT(typed, Not(HasSubstr("Zelkova:Short"))) << "a stereo bus with one mapped channel";
    EXPECT_THAT(typed, Not(HasSubstr("Zelkova:Taken"))) << "channel 0 has Main-L";
    EXPECT_THAT(device.getActiveOutputChannels(), ::testing::ElementsAre(0, 1, 4));
    EXPECT_EQ(device.getInputLatency(), 256);
    EXPECT_EQ(device.getOutputLatency(), 256);

    mic.setName("Voice");
    const std::string renamed = listPorts("");
    EXPECT_THAT(renamed, HasSubstr("Zelkova:Voice-L\n"));
    EXPECT_THAT(renamed, HasSubstr("Zelkova:Voice-R\n"));
    EXPECT_THAT(renamed, Not(HasSubstr("Zelkova:Mic")));

    deviceObject().removeFromUserDefinedAudioOutputBuses(&click, deviceObject().indexInUserDefinedAudioOutputBuses(&click),
                                                         true);
    EXPECT_THAT(listPorts(""), Not(HasSubstr("Zelkova:Click")));
    EXPECT_THAT(device.getActiveOutputChannels(), ::testing::ElementsAre(0, 1));
}

TEST_F(JackServerTest, ConnectionsReportTheirStatesAndRaiseTheLatency)
{
    JackPeer peer;
    ASSERT_NE(peer.client(), nullptr);
    addBus(true, "Mic", STEREO, {2, 3});
    addBus(false, "Main", STEREO, {0, 1});
    AudioIoDeviceConnection& playback = addConnection(false, 0, "system", "playback_1");
    AudioIoDeviceConnection& fromPeer = addConnection(true, 2, "peer", "out_1");
    AudioIoDeviceConnection& unknown = addConnection(true, 3, "nobody", "out_1");
    AudioIoDeviceConnection& outside = addConnection(true, 300, "peer", "out_2");
    AudioIoDeviceConnection& portless = addConnection(false, 9, "system", "playback_2");
    startDevice();
    // Made before the device joins it: JACK answers EEXIST, which counts as joined.
    ASSERT_EQ(jack_connect(peer.client(), "peer:out_2", "Zelkova:Mic-R"), 0);
    AudioIoDeviceConnection& already = addConnection(true, 3, "peer", "out_2");

    EXPECT_EQ(playback.getConnectionState(), &AudioIoDeviceConnectionState::CONNECTED_TO_PHYSICAL_PORT);
    EXPECT_EQ(fromPeer.getConnectionState(), &AudioIoDeviceConnectionState::CONNECTED_TO_VIRTUAL_PORT);
    EXPECT_EQ(already.getConnectionState(), &AudioIoDeviceConnectionState::CONNECTED_TO_VIRTUAL_PORT);
    for (const AudioIoDeviceConnection* refused : {&unknown, &outside, &portless}) {
        EXPECT_EQ(refused->getConnectionState(), &AudioIoDeviceConnectionState::NOT_CONNECTED)
            << refused->getClientName().toUtf8() << ":" << refused->getPortName().toUtf8();
    }
    const std::string connections = listPorts("-c");
    EXPECT_THAT(connections, HasSubstr("Zelkova:Main-L\n   system:playback_1\n"));
    EXPECT_THAT(connections, HasSubstr("Zelkova:Mic-L\n   peer:out_1\n"));
    // The dummy driver's playback ports lie two periods behind: more than the device's one buffer.
    EXPECT_EQ(deviceObject().getActiveOutputLatency(), 512);
    EXPECT_EQ(mDevice->getOutputLatency(), 512);
    EXPECT_EQ(deviceObject().getActiveInputLatency(), 256) << "virtual ports add no latency";

    deviceObject().removeFromAudioInputConnections(&fromPeer, deviceObject().indexInAudioInputConnections(&fromPeer),
                                                   true);
    EXPECT_THAT(listPorts("-c"), Not(HasSubstr("Zelkova:Mic-L\n   peer:out_1\n")));
}

TEST_F(JackServerTest, ThePluginHostIsToldOfTheJackDevice)
{
    JackIoDevice& device = startDevice();
    EXPECT_EQ(device.getDeviceType(), engine::IoDevice::JACK_DEVICE);
    EXPECT_EQ(device.getDeviceIdentifier().toUtf8(), "jack");
    EXPECT_EQ(device.getDeviceName().toUtf8(), "jack");
}

/// Whether peer captured the ramp, left as played and right negated, sample for sample from its first non-zero
/// sample on, at a delay of whole periods, but for the two periods that each of lateCycles may spoil; if not, why
/// not.
bool rampCameBack(const JackPeer& peer, int lateCycles, std::string& why)
{
    const std::vector<float>& left = peer.captured(0);
    const std::vector<float>& right = peer.captured(1);
    const auto first = static_cast<std::size_t>(std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; }) - left.begin());
    if (first + 8192 >= left.size()) {
        why = "the ramp came back too late";
        return false;
    }
    // The ramp repeats every 4096 frames, and a capture starts at a period's start: the delay counts modulo
    // the ramp.
    const auto rampIndex = static_cast<std::size_t>(std::lround(left[first] * 4096.0f)) - 1;
    const std::size_t delay = (first + 4096 - rampIndex) % 4096;
    if (delay % 256 != 0) {
        why = "delay " + std::to_string(delay);
        return false;
    }
    const RampBreaks breaks = rampBreaks(
        8192, [&](std::size_t n, int channel) { return (channel == 0 ? left : right)[first + n]; }, -1.0f, 0.0f, 256);
    if (breaks.stretches > 2 * lateCycles) {
        why = std::to_string(breaks.frames) + " frames leave the ramp, in stretches from frames " + breaks.starts +
              " after frame " + std::to_string(first) + "; " + std::to_string(lateCycles) + " xruns";
        return false;
    }
    return true;
}

/// A server whose peer plays into a stereo input bus and captures a stereo output bus.
class JackRoundTripTest : public JackPeerTest {
protected:
    void connectThroughPeer(std::vector<std::uint8_t> inputs, std::vector<std::uint8_t> outputs)
    {
        addBus(true, "Mic", STEREO, inputs);
        addBus(false, "Main", STEREO, outputs);
        addConnection(true, inputs[0], "peer", "out_1");
        addConnection(true, inputs[1], "peer", "out_2");
        addConnection(false, outputs[0], "peer", "in_1");
        addConnection(false, outputs[1], "peer", "in_2");
    }

    /// Whether the peer's capture fills within the timeout.
    bool captureCompletes(std::chrono::milliseconds timeout = 10s) const
    {
        return eventually([this] { return mPeer->capturedFrames() == JackPeer::CAPTURED; }, timeout);
    }

    /// Captures anew until the ramp came back (true) or a capture without an xrun shows that it did not (a
    /// failure with the reason). A loaded machine can make the server miss a cycle, which drops or repeats a
    /// period for reasons outside the device, so only a capture across an xrun is made again; the last is judged
    /// all the same, each of its xruns excusing the two periods it may spoil.
    bool rampComesBack()
    {
        constexpr int ATTEMPTS = 5;
        for (int attempt = 1;; ++attempt) {
            const int xruns = mPeer->xruns();
            if (!mPeer->restartCapture() || !captureCompletes()) {
                ADD_FAILURE() << "the capture did not fill";
                return false;
            }
            const int lateCycles = mPeer->xruns() - xruns;
            std::string why;
            if (rampCameBack(*mPeer, attempt == ATTEMPTS ? lateCycles : 0, why)) {
                return true;
            }
            if (lateCycles == 0 || attempt == ATTEMPTS) {
                ADD_FAILURE() << why;
                return false;
            }
        }
    }
};

TEST_F(JackRoundTripTest, ThePeersRampComesBackSampleForSampleAtWholePeriods)
{
    connectThroughPeer({2, 3}, {0, 1});
    JackIoDevice& device = startDevice();
    RoutingEngine engine(device, {2, 3}, {0, 1});
    device.attachEngine(engine);
    EXPECT_TRUE(rampComesBack());
    device.detachEngine(engine);
}

TEST_F(JackRoundTripTest, AProjectsHardwareSourceAndDestinationPlayThePeersRampBack)
{
    connectThroughPeer({0, 1}, {0, 1});
    startDevice();
    {
        process_test::RoutedProject project(mDevice, {0, 1}, {0, 1}, nullptr, mModel);
        ASSERT_TRUE(project.isRunning());
        EXPECT_TRUE(rampComesBack());
    }
}

TEST_F(JackRoundTripTest, ASimulatedHangStallsTheProcessThreadUntilTheWatchdogDeclaresTheDeviceDead)
{
    JackPeer& peer = *mPeer;
    connectThroughPeer({0, 1}, {0, 1});
    JackIoDevice& device = startDevice();
    RoutingEngine engine(device, {0, 1}, {0, 1});
    device.attachEngine(engine);
    ASSERT_TRUE(eventually([&] { return engine.blocks() > 8; }));
    device.setSimulatedHang(1s);
    device.simulateDeviceHangOnce();
    // The watchdog, as the document thread runs it: a thread stalled outside the engine's render is dead, not hung.
    ASSERT_TRUE(eventually([&] {
        device.checkAudioTimeout(200, false);
        return device.hasAudioThreadDied();
    }, 3s));
    EXPECT_FALSE(device.isHungWhileProcessing());
    EXPECT_EQ(device.getDeathReason().toUtf8(), "Device is no longer responding");
    EXPECT_FALSE(device.getDeathFlag());
    EXPECT_EQ(device.getCloseMode(), engine::IoDevice::CLOSE_UNRESPONSIVE);
    // The dummy audio thread runs the engine on, but JACK's buffers carry silence from then on, also once the
    // stalled thread came back.
    const int blocks = engine.blocks();
    ASSERT_TRUE(peer.restartCapture(3s));
    ASSERT_TRUE(captureCompletes(5s));
    EXPECT_GT(engine.blocks(), blocks);
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& captured = peer.captured(channel);
        EXPECT_EQ(std::count(captured.begin(), captured.end(), 0.0f), static_cast<std::ptrdiff_t>(captured.size()))
            << channel;
    }
    device.detachEngine(engine);
}

TEST_F(JackServerTest, ANewBufferSizeStopsTheAudioThreadAndAReopenedDeviceRunsAtIt)
{
    addBus(false, "Main", STEREO, {0, 1});
    JackIoDevice& device = startDevice();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(device.hasAudioThreadDied()) << "the first report after opening changes nothing";

    ASSERT_EQ(std::system("jack_bufsize 128 >/dev/null 2>&1"), 0);
    ASSERT_TRUE(eventually([&] { return device.hasAudioThreadDied(); }));
    EXPECT_EQ(device.getDeathReason(), "Buffer size changed");
    EXPECT_TRUE(device.getDeathFlag());

    mDevice->stopProcessing();
    mDevice->closeDevice();
    mDevice = api().createIoDevice();
    mDevice->startProcessing();
    EXPECT_EQ(mDevice->getBufferSize(), 128);
    EXPECT_EQ(mDevice->getSampleRate(), 48000.0);
    EXPECT_THAT(listPorts(""), HasSubstr("Zelkova:Main-L\n")) << "the ports were registered again";
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(mDevice->hasAudioThreadDied());
}

TEST_F(JackServerTest, TheTransportFollowsJacksWithSlowSync)
{
    JackPeer peer;
    ASSERT_NE(peer.client(), nullptr);
    JackIoDevice& device = startDevice();
    RoutingEngine engine(device, {}, {});
    device.attachEngine(engine);
    jack_transport_start(peer.client());
    ASSERT_TRUE(eventually([&] { return engine.starting() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(jack_transport_query(peer.client(), nullptr), JackTransportStarting) << "JACK waits for the engine";
    EXPECT_EQ(engine.starts(), 0);

    device.transportReadyToStart();
    ASSERT_TRUE(eventually([&] { return engine.starts() == 1; }));
    EXPECT_EQ(jack_transport_query(peer.client(), nullptr), JackTransportRolling);
    EXPECT_EQ(engine.starting(), 1) << "Rolling after Starting sends no second message";

    device.requestJackTransportStop();
    ASSERT_TRUE(eventually([&] { return engine.stops() == 1; }));
    EXPECT_EQ(jack_transport_query(peer.client(), nullptr), JackTransportStopped);
    device.detachEngine(engine);
}

TEST_F(JackServerTest, AsTimebaseMasterTheEngineGivesJackBarBeatAndTick)
{
    JackPeer peer;
    ASSERT_NE(peer.client(), nullptr);
    api().setShouldBeTransportSyncMaster(true);
    JackIoDevice& device = startDevice();
    EXPECT_TRUE(device.isTransportMaster());
    RoutingEngine engine(device, {}, {});
    engine.setPosition({.beatPosition = static_cast<std::int64_t>(6.5 * 4294967296.0), .beatsPerMinute = 120.0});
    device.attachEngine(engine);
    jack_position_t position{};
    ASSERT_TRUE(eventuallyMasteredPosition(peer.client(), position));
    EXPECT_EQ(position.bar, 2);
    EXPECT_EQ(position.beat, 3);
    EXPECT_EQ(position.tick, 480);
    EXPECT_EQ(position.ticks_per_beat, 960.0);
    EXPECT_EQ(position.beats_per_minute, 120.0);

    api().setShouldBeTransportSyncMaster(false);
    EXPECT_FALSE(device.isTransportMaster());
    ASSERT_TRUE(eventually([&] {
        jack_transport_query(peer.client(), &position);
        return (position.valid & JackPositionBBT) == 0;
    })) << "the timebase was released";
    device.detachEngine(engine);
}

} // namespace
} // namespace kst::preferences::testing
