// engine/audio_hosts/tests/JackFixture.h — what the JACK tests share: a fixture with its own server and a JACK
// host API in a configuration model, a peer client that plays a ramp and captures what reaches it, an engine that
// routes the device's inputs to its outputs and records what the device asks of its transport, and the output of
// JACK's command-line tools.
#pragma once

#include "engine/audio_hosts/JackAudioHostApi.h"
#include "engine/audio_hosts/JackIoDevice.h"
#include "engine/audio_hosts/tests/JackServer.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/model/preferences/AudioIoDeviceConnection.h"
#include "engine/model/preferences/JackAudioIoDevice.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/preferences/UserDefinedAudioBus.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kst::preferences::testing {

using base::core::SmartPtr;
using base::core::String;
using namespace std::chrono_literals;

/// true once condition holds, false after timeout; polls every 5 ms.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

/// The output of a command run by the shell (JACK's tools find the test's server through the environment).
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::size_t count = std::fread(chunk, 1, sizeof chunk, pipe)) {
            output.append(chunk, count);
        }
        ::pclose(pipe);
    }
    return output;
}

/// The lines of "jack_lsp" with options: ports and the details the options ask for. A loaded machine can make
/// the tool miss the server's answer and print nothing (a running server always has ports), so it asks again.
inline std::string listPorts(const char* options)
{
    std::string output;
    for (int attempt = 0; attempt < 10 && output.empty(); ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        output = commandOutput(std::string("jack_lsp ") + options + " 2>/dev/null");
    }
    return output;
}

/// true once JACK's position, as client queries it into position, has bar, beat and tick; false after the
/// timeout. A stopped transport asks its timebase master only when it became master and when relocated, and the
/// first may have come before the master's engine could answer, so the client relocates until the answer has one.
inline bool eventuallyMasteredPosition(jack_client_t* client, jack_position_t& position)
{
    return eventually([&] {
        jack_transport_query(client, &position);
        if ((position.valid & JackPositionBBT) == 0) {
            jack_transport_locate(client, 0);
        }
        return (position.valid & JackPositionBBT) != 0;
    });
}

/// The peer's ramp: sample n of its output, never 0, so that silence shows.
inline float rampAt(std::uint64_t n)
{
    return static_cast<float>(n % 4096 + 1) / 4096.0f;
}

/// The ramp's frame that plays sample, up to the ramp's period.
inline std::uint64_t rampPositionOf(float sample)
{
    return static_cast<std::uint64_t>(std::lround(sample * 4096.0f)) + 4095;
}

/// Where a capture of the peer's ramp leaves it: the frames whose left sample does not follow its neighbour's
/// on the ramp, or whose right sample is not the left one times rightGain, each within tolerance; and the
/// stretches they fall in, one from each such frame that lies a period or more past the last stretch's first.
/// A late cycle of the server spoils a period or two: one lost and the next repeated, or one torn, its channels
/// from two of the peer's periods, as the peer wrote while its reader read.
struct RampBreaks {
    int frames = 0;
    int stretches = 0;
    /// The stretches' first frames.
    std::string starts;
};

/// sample(n, channel) is the capture's sample of channel 0 or 1 at frame n, for n below count.
template <typename Sample>
RampBreaks rampBreaks(std::size_t count, Sample sample, float rightGain, float tolerance, std::size_t period)
{
    RampBreaks breaks;
    std::size_t stretchStart = 0;
    std::uint64_t position = count > 0 ? rampPositionOf(sample(0, 0)) : 0;
    for (std::size_t n = 0; n < count; ++n, ++position) {
        const float expected = rampAt(position);
        if (std::fabs(sample(n, 0) - expected) > tolerance ||
            std::fabs(sample(n, 1) - rightGain * expected) > tolerance) {
            if (breaks.stretches == 0 || n >= stretchStart + period) {
                breaks.starts += (breaks.stretches == 0 ? "" : ", ") + std::to_string(n);
                ++breaks.stretches;
                stretchStart = n;
            }
            ++breaks.frames;
            position = rampPositionOf(sample(n, 0));
        }
    }
    return breaks;
}

/// A JACK client of the test: "peer" with outputs out_1, out_2, ..., one per gain, each playing the ramp times its
/// gain (by default out_1 the ramp and out_2 the ramp negated), and as many inputs in_1, in_2, ..., whose first
/// CAPTURED frames of each channel it keeps.
class JackPeer {
public:
    static constexpr std::size_t CAPTURED = 48000;

    explicit JackPeer(std::vector<float> gains = {1.0f, -1.0f}) : mGains(std::move(gains))
    {
        jack_status_t status{};
        mClient = jack_client_open("peer", JackNoStartServer, &status);
        if (mClient == nullptr) {
            return;
        }
        for (std::size_t channel = 1; channel <= mGains.size(); ++channel) {
            const std::string number = std::to_string(channel);
            mOut.push_back(jack_port_register(mClient, ("out_" + number).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsOutput, 0));
            mIn.push_back(jack_port_register(mClient, ("in_" + number).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsInput, 0));
            mCaptured.emplace_back(CAPTURED, 0.0f);
        }
        jack_set_process_callback(mClient, &JackPeer::process, this);
        jack_set_xrun_callback(mClient, &JackPeer::xrun, this);
        jack_activate(mClient);
    }
    ~JackPeer()
    {
        if (mClient != nullptr) {
            jack_client_close(mClient);
        }
    }
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    jack_client_t* client() const noexcept { return mClient; }
    /// Frames captured so far (at most CAPTURED); the samples below it may be read.
    std::size_t capturedFrames() const noexcept { return mFrames.load(std::memory_order_acquire); }
    const std::vector<float>& captured(int channel) const noexcept { return mCaptured[channel]; }
    /// The server's xruns so far: a late cycle drops or repeats periods, so a capture across one is no round trip.
    int xruns() const noexcept { return mXruns.load(std::memory_order_acquire); }
    /// The frame of the ramp the peer played at frame 0 of JACK's rolling transport: its counter less the
    /// transport's frame in the first rolling cycle it saw; -1 before one.
    std::int64_t rampAtTransportStart() const noexcept { return mTransportOrigin.load(std::memory_order_acquire); }
    /// Captures anew from the next period on, for what the engine plays once its set-up has finished; returns
    /// once the process thread took the request (false when it did not within the timeout).
    bool restartCapture(std::chrono::milliseconds timeout = 5s)
    {
        mRestart.store(true, std::memory_order_release);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (mRestart.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    static int xrun(void* argument)
    {
        static_cast<JackPeer*>(argument)->mXruns.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    static int process(jack_nframes_t frames, void* argument)
    {
        auto& peer = *static_cast<JackPeer*>(argument);
        const bool restart = peer.mRestart.load(std::memory_order_acquire);
        const std::size_t start = restart ? 0 : peer.mFrames.load(std::memory_order_relaxed);
        for (std::size_t channel = 0; channel < peer.mGains.size(); ++channel) {
            auto* out = static_cast<float*>(jack_port_get_buffer(peer.mOut[channel], frames));
            const auto* in = static_cast<const float*>(jack_port_get_buffer(peer.mIn[channel], frames));
            for (jack_nframes_t j = 0; j < frames; ++j) {
                out[j] = peer.mGains[channel] * rampAt(peer.mPlayed + j);
                if (start + j < CAPTURED) {
                    peer.mCaptured[channel][start + j] = in[j];
                }
            }
        }
        jack_position_t position{};
        if (peer.mTransportOrigin.load(std::memory_order_relaxed) < 0 &&
            jack_transport_query(peer.mClient, &position) == JackTransportRolling) {
            peer.mTransportOrigin.store(static_cast<std::int64_t>(peer.mPlayed) - position.frame,
                                        std::memory_order_release);
        }
        peer.mPlayed += frames;
        // Pairs with the acquire in capturedFrames().
        peer.mFrames.store(std::min(start + frames, CAPTURED), std::memory_order_release);
        if (restart) {
            peer.mRestart.store(false, std::memory_order_release);
        }
        return 0;
    }

    const std::vector<float> mGains;
    jack_client_t* mClient = nullptr;
    std::vector<jack_port_t*> mOut;
    std::vector<jack_port_t*> mIn;
    std::vector<std::vector<float>> mCaptured;
    std::uint64_t mPlayed = 0; // the process thread only
    std::atomic<std::size_t> mFrames{0};
    std::atomic<bool> mRestart{false};
    std::atomic<int> mXruns{0};
    std::atomic<std::int64_t> mTransportOrigin{-1};
};

/// An engine that copies the device's input channels to its output channels, and counts what the device asks of
/// its transport; a test sets the musical position it reports.
class RoutingEngine final : public engine::DeviceEngine, public JackTransportHost {
public:
    RoutingEngine(JackIoDevice& device, std::vector<std::int32_t> inputs, std::vector<std::int32_t> outputs)
        : mDevice(device), mInputs(std::move(inputs)), mOutputs(std::move(outputs)),
          mBuffer(engine::AudioBuffer::allocate(1024, 8), &std::free)
    {
    }
    // A test that ends early at a failed assertion must not leave JACK's process thread calling an engine that
    // is gone.
    ~RoutingEngine() { mDevice.detachEngine(*this); }

    void processRealtime(std::uint32_t frames, std::int64_t, std::int64_t, bool) override
    {
        const auto channels = static_cast<std::uint32_t>(std::min(mInputs.size(), mOutputs.size()));
        mDevice.readInputs(*mBuffer, mInputs.data(), channels, frames, 0);
        mDevice.writeOutputs(*mBuffer, mOutputs.data(), channels, frames, 0);
        mBlocks.fetch_add(1, std::memory_order_relaxed);
    }

    bool getBlockPosition(MusicalPosition& position) const override
    {
        position = mPosition;
        return true;
    }
    void transportStarting() override { mStarting.fetch_add(1); }
    void startTransport() override { mStarts.fetch_add(1); }
    void stopTransport() override { mStops.fetch_add(1); }

    /// Before the engine is attached.
    void setPosition(const MusicalPosition& position) { mPosition = position; }
    int blocks() const { return mBlocks.load(); }
    int starting() const { return mStarting.load(); }
    int starts() const { return mStarts.load(); }
    int stops() const { return mStops.load(); }

private:
    JackIoDevice& mDevice;
    const std::vector<std::int32_t> mInputs;
    const std::vector<std::int32_t> mOutputs;
    const std::unique_ptr<engine::AudioBuffer, void (*)(void*)> mBuffer;
    MusicalPosition mPosition;
    std::atomic<int> mBlocks{0};
    std::atomic<int> mStarting{0};
    std::atomic<int> mStarts{0};
    std::atomic<int> mStops{0};
};

/// A new bus named name at the end of device's input or output list, of type type on the device channels of
/// mapping, numbered objectId (0: unnumbered).
inline UserDefinedAudioBus& addUserDefinedBus(orrery::core::Model& model, AudioIoDevice& device, bool input,
                                              const char* name, const PreferencesAudioBusType& type,
                                              std::vector<std::uint8_t> mapping, std::int32_t objectId = 0)
{
    const SmartPtr<orrery::core::ModelObject> made =
        engine_configuration::testing::newObject(model, UserDefinedAudioBusClass::ID);
    if (objectId != 0) {
        made->setObjectId(objectId);
    }
    auto& bus = dynamic_cast<UserDefinedAudioBus&>(*made);
    bus.setName(name);
    engine_configuration::testing::storeRead<orrery::core::EnumAttributeDefinition>(bus, "bus_type", &type);
    bus.setChannelMapping(std::move(mapping));
    if (input) {
        device.insertIntoUserDefinedAudioInputBuses(&bus, device.getUserDefinedAudioInputBusesCount());
    } else {
        device.insertIntoUserDefinedAudioOutputBuses(&bus, device.getUserDefinedAudioOutputBusesCount());
    }
    return bus;
}

/// A fixture with a running server of its own and a JACK host API whose device object the test fills.
class JackServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mServer.start()) << "jackd did not start"; }
    void TearDown() override
    {
        if (mDevice) {
            mDevice->stopProcessing();
            mDevice->closeDevice();
        }
        mDevice = nullptr;
        api().unloadApi();
    }

    JackAudioHostApi& api() const { return dynamic_cast<JackAudioHostApi&>(*mApi); }
    JackAudioIoDevice& deviceObject() const { return dynamic_cast<JackAudioIoDevice&>(*mDeviceObject); }

    /// A new bus of the device object's input or output list.
    UserDefinedAudioBus& addBus(bool input, const char* name, const PreferencesAudioBusType& type,
                                std::vector<std::uint8_t> mapping)
    {
        return addUserDefinedBus(*mModel, deviceObject(), input, name, type, std::move(mapping));
    }

    /// A new connection of the device object's input or output list.
    AudioIoDeviceConnection& addConnection(bool input, std::int32_t channel, const char* client, const char* port)
    {
        const SmartPtr<orrery::core::ModelObject> made = newObject(AudioIoDeviceConnectionClass::ID);
        auto& connection = dynamic_cast<AudioIoDeviceConnection&>(*made);
        using engine_configuration::testing::storeRead;
        storeRead<orrery::core::Int32AttributeDefinition>(connection, "channel", channel);
        storeRead<orrery::core::StringAttributeDefinition>(connection, "client_name", String(client));
        storeRead<orrery::core::StringAttributeDefinition>(connection, "port_name", String(port));
        if (input) {
            deviceObject().insertIntoAudioInputConnections(&connection, deviceObject().getAudioInputConnectionsCount());
        } else {
            deviceObject().insertIntoAudioOutputConnections(&connection, deviceObject().getAudioOutputConnectionsCount());
        }
        return connection;
    }

    /// Loads the host API and opens and starts its device.
    JackIoDevice& startDevice()
    {
        api().loadApi();
        mDevice = api().createIoDevice();
        mDevice->startProcessing();
        return dynamic_cast<JackIoDevice&>(*mDevice);
    }

    SmartPtr<orrery::core::ModelObject> newObject(std::int32_t classId) const
    {
        return engine_configuration::testing::newObject(*mModel, classId);
    }

    JackServer mServer;
    const SmartPtr<orrery::core::Model> mModel = engine_configuration::testing::newConfigurationModel();
    const SmartPtr<orrery::core::ModelObject> mApi = newObject(JackAudioHostApiClass::ID);
    const SmartPtr<orrery::core::ModelObject> mDeviceObject{
        &engine_configuration::testing::holdNew(*mModel, *mApi, "audio_device", JackAudioIoDeviceClass::ID, 0)};
    SmartPtr<engine::IoDevice> mDevice;
};

/// A server of its own with a peer client of the test's on it.
class JackPeerTest : public JackServerTest {
protected:
    void SetUp() override
    {
        JackServerTest::SetUp();
        mPeer.emplace();
        ASSERT_NE(mPeer->client(), nullptr);
    }
    void TearDown() override
    {
        JackServerTest::TearDown();
        mPeer.reset();
    }

    std::optional<JackPeer> mPeer;
};

} // namespace kst::preferences::testing
