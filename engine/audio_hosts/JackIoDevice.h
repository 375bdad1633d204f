// engine/audio_hosts/JackIoDevice.h — the audio device that runs the engine as a JACK client: JACK's process
// callback drives the engine block by block, the device object's user-defined buses become JACK ports named after
// them, its configured connections become JACK connections, and the engine's transport follows JACK's transport
// and, when the user wants it, serves as JACK's timebase master.
//
// Ports live in two tables of 256 channels, one each way, each under a one-byte spin lock that the document
// thread holds while it registers or unregisters a port and the process thread while it reads or writes the
// ports' buffers. The port handles belong to the host API's client.
#pragma once

#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/audio_io/JackTransport.h"
#include "engine/dsp/SpinLock.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::preferences {

class ConnectableAudioIoDevice;
class JackAudioHostApi;
class JackDynamicLibrary;

/// Lifecycle, bus and connection hooks on the document thread; readInputs, writeOutputs, silenceOutputs and the
/// transport hooks on JACK's process thread (or the device base's dummy audio thread after a death).
class JackIoDevice : public AudioHostApiIoDevice {
public:
    /// Channels each way; a channel is a port's index in its table.
    static constexpr std::int32_t CHANNELS = 256;

    /// A closed device of the host API for its device object. The host API must outlive the device's open state;
    /// the device keeps its device object alive, which links to the device until either dies.
    JackIoDevice(JackAudioHostApi& hostApi, ConnectableAudioIoDevice& deviceObject);
    ~JackIoDevice() override;

    bool isRealtime() const override { return true; }
    DeviceType getDeviceType() const override { return JACK_DEVICE; }
    base::core::String getDeviceIdentifier() const override { return base::core::String("jack"); }
    base::core::String getDeviceName() const override { return base::core::String("jack"); }
    std::int32_t getInputLatency() const override
    {
        return static_cast<std::int32_t>(mInputLatency.load(std::memory_order_relaxed));
    }
    std::int32_t getOutputLatency() const override
    {
        return static_cast<std::int32_t>(mOutputLatency.load(std::memory_order_relaxed));
    }
    /// Opens the host API's client (its exceptions pass; IOException "Could not connect to Jack" without a
    /// client), reads the rate and buffer size, registers the buses' ports and the process callback.
    void open() override;
    /// Unregisters every port and forgets the client, which stays open in the host API.
    void close() override;
    /// Activates the client (IOException "jack_activate returned: <code>"), takes the timebase when master,
    /// registers the slow-sync callback and joins the configured connections.
    void doStartProcessing() override;
    void doStopProcessing() override;
    /// After the device base declared the audio thread dead: a device that stopped responding is only
    /// forgotten, as JACK's thread may never return; otherwise the client still answers, so the device stops and
    /// closes in full and a reopened device can register the same ports.
    void stopProcessingAndClose() override;
    void silenceOutputs() override;
    std::int32_t getInputChannelCount() const override { return CHANNELS; }
    std::int32_t getOutputChannelCount() const override { return CHANNELS; }
    double getSampleRate() const override { return mSampleRate; }
    std::int32_t getBufferSize() const override { return static_cast<std::int32_t>(mBufferSize); }
    /// Buffer channel i comes from the port at channel channelMap[i], silence where there is none; never more
    /// frames than JACK's current buffers hold. Once the audio thread died, inputs read as silence and outputs
    /// are dropped: the dummy audio thread's blocks run outside JACK's cycle.
    void readInputs(engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                    std::uint32_t frames, std::uint32_t frameOffset) override;
    void writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                      std::uint32_t frames, std::uint32_t frameOffset) override;

    void onUserDefinedOutputBusAdded(AudioBus& bus) override;
    void onUserDefinedOutputBusRemoved(AudioBus& bus) override;
    void onUserDefinedInputBusAdded(AudioBus& bus) override;
    void onUserDefinedInputBusRemoved(AudioBus& bus) override;
    void onOutputConnectionAdded(AudioIoDeviceConnection& connection) override;
    void onOutputConnectionRemoved(AudioIoDeviceConnection& connection) override;
    void onInputConnectionAdded(AudioIoDeviceConnection& connection) override;
    void onInputConnectionRemoved(AudioIoDeviceConnection& connection) override;
    void onInputBusRenamed(AudioBus& bus) override;
    void onOutputBusRenamed(AudioBus& bus) override;

    /// JACK's transport leads: the engine asks JACK to start and stop, and its transport follows.
    void startTransport(DeviceTransport& transport) override;
    void requestTransportStart(DeviceTransportObject& transport) override;
    void stopTransport(DeviceTransport& transport) override;
    /// The engine's transport started: JACK's slow sync may go on. Audio thread.
    void transportReadyToStart() noexcept;
    /// Asks JACK's transport to start or stop. Document thread.
    void requestJackTransportStart();
    void requestJackTransportStop();

    /// Joins every configured connection of the device object and reports each one's state; only while running.
    void makeConnections();
    /// The server shut the client down: forget it, as no JACK call may use it any more.
    void clientWasShutDown() noexcept;
    bool isRunning() const noexcept { return mRunning; }
    bool isTransportMaster() const noexcept { return mTransportMaster; }
    /// The host API's wish; applied at the next start.
    void setTransportMaster(bool master) noexcept { mTransportMaster = master; }
    /// Registers the timebase callback; false, with the error line, when JACK refuses.
    bool takeTimebase();

    /// The channels whose output ports are silenced and written, in registration order. Document thread.
    std::vector<std::int32_t> getActiveOutputChannels();

protected:
    void engineAttached(engine::DeviceEngine* engine) override;
    void engineDetached(engine::DeviceEngine* engine) override;
    /// Silences the outputs, then lets the engine's transport follow JACK's.
    void beforeRender() override;

private:
    struct PortTable {
        engine::SpinLock lock;
        std::array<jack_port_t*, CHANNELS> ports{};
    };
    /// The engine's transport as the device follows JACK's with it; exists while an engine is attached.
    struct TransportSync {
        JackTransportHost* host = nullptr;
        jack_transport_state_t lastState = JackTransportStopped;
        bool waitingForStart = false;
        std::atomic<bool> readyToStart{false};
    };
    enum class Direction { INPUT, OUTPUT };

    static int processCallback(jack_nframes_t frames, void* argument);
    static int syncCallback(jack_transport_state_t state, jack_position_t* position, void* argument);
    static void timebaseCallback(jack_transport_state_t state, jack_nframes_t frames, jack_position_t* position,
                                 int newPosition, void* argument);

    JackDynamicLibrary& library() const noexcept;
    PortTable& table(Direction direction) noexcept { return direction == Direction::INPUT ? mInputs : mOutputs; }
    void registerPorts(AudioBus& bus, Direction direction);
    void unregisterPorts(AudioBus& bus, Direction direction);
    void renamePorts(AudioBus& bus, Direction direction);
    void connect(AudioIoDeviceConnection& connection, Direction direction);
    void disconnect(AudioIoDeviceConnection& connection, Direction direction);
    /// The port's frames of the current JACK buffer, as many as both JACK and the device hold.
    std::uint32_t framesAvailable() const noexcept;
    void silence(jack_nframes_t frames) noexcept;
    void followJackTransport(jack_client_t* client) noexcept;
    /// Forgets the client on both threads' views.
    void forgetClient() noexcept;
    /// The latency that connections to physical ports raise, by direction.
    std::atomic<std::uint32_t>& latency(Direction direction) noexcept
    {
        return direction == Direction::INPUT ? mInputLatency : mOutputLatency;
    }

    JackAudioHostApi& mHostApi;
    // Held: the front end may replace the host API's device object while this device is open.
    const base::core::SmartPtr<ConnectableAudioIoDevice> mDeviceObject;
    double mSampleRate = 0.0;
    // Written by the document thread, read by the base's callback timing on the audio thread; relaxed, as they
    // order nothing else.
    std::atomic<std::uint32_t> mInputLatency{0};
    std::atomic<std::uint32_t> mOutputLatency{0};
    // The document thread's view of the client.
    jack_client_t* mClient = nullptr;
    // The audio thread's: cleared with mClient, so that after the server shut the client down no callback of the
    // dummy audio thread touches its ports. Relaxed: JACK orders what lies behind the handle.
    std::atomic<jack_client_t*> mAudioClient{nullptr};
    PortTable mInputs;
    PortTable mOutputs;
    // Under mOutputs.lock; reserved for every channel at construction, so appending never allocates.
    std::vector<std::int32_t> mActiveOutputs;
    jack_nframes_t mBufferSize = 0;
    // The frames of JACK's current buffers: written by the process callback, read by the dummy audio thread.
    std::atomic<jack_nframes_t> mJackFrames{0};
    // Under the device base's engine-slot lock.
    std::unique_ptr<TransportSync> mTransport;
    bool mRunning = false;
    bool mTransportMaster = false;
    std::vector<float> mSilentInput;
    std::vector<float> mDiscardedOutput;
};

} // namespace kst::preferences
