/*
 * Runs the engine on a JACK client: open registers a port for each bus channel, doStartProcessing
 * activates the client and joins the configured connections, and JACK then calls processCallback
 * every cycle. readInputs and writeOutputs copy between the engine's interleaved buffers and the
 * ports. Two port tables, indexed by device channel and each with a spin lock, are changed by the
 * document thread and read while audio runs. mAudioClient mirrors mClient for use on other
 * threads; null means there is no client. The transport starts through a handshake between
 * syncCallback, transportReadyToStart and followJackTransport.
 */
#include "engine/audio_hosts/JackIoDevice.h"

#include "engine/audio_io/JackDynamicLibrary.h"
#include "engine/audio_hosts/JackAudioHostApi.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/model/preferences/AudioBus.h"
#include "engine/model/preferences/AudioIoDeviceConnection.h"
#include "engine/model/preferences/ConnectableAudioIoDevice.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

namespace kst::preferences {

namespace {

void logError(const std::string& line)
{
    base::core::System::getErrorStream()->println(base::core::String(line.c_str()));
    base::core::System::getErrorStream()->flush();
}

/// One port of a bus: its JACK name and its device channel.
struct BusPort {
    std::string name;
    std::int32_t channel;
};

/// The ports of a bus: one for a mono bus, name-L and name-R for a stereo one, at the first bytes of its channel
/// mapping; none for another type or a mapping that lacks the bytes the type needs (logged when registering).
std::vector<BusPort> portsOf(const AudioBus& bus, bool registering = false)
{
    const orrery::core::EnumValue* const type = bus.getBusType();
    const std::vector<std::uint8_t>& mapping = bus.getChannelMapping();
    const std::string name = bus.getName().toUtf8();
    const bool mono = type == &PreferencesAudioBusType::MONO;
    const bool stereo = type == &PreferencesAudioBusType::STEREO;
    // A type other than mono or stereo needs 0 bytes, so it passes the size check and reaches the
    // empty result at the end without a log line.
    const std::size_t needed = mono ? 1 : stereo ? 2 : 0;
    if (mapping.size() < needed) {
        // Unregistering and renaming ask for the same ports again; only registering logs, so one
        // bad mapping is not reported repeatedly.
        if (!registering) {
            return {};
        }
        logError("The bus " + name + " has too few channels in its channel mapping: no JACK port");
        return {};
    }
    if (mono) {
        return {{name, mapping[0]}};
    }
    if (stereo) {
        // A stereo bus "Main" with the mapping {4, 5} gives "Main-L" on channel 4 and "Main-R" on
        // channel 5; further bytes are ignored.
        return {{name + "-L", mapping[0]}, {name + "-R", mapping[1]}};
    }
    return {};
}

} // namespace

JackIoDevice::JackIoDevice(JackAudioHostApi& hostApi, ConnectableAudioIoDevice& deviceObject)
    : mHostApi(hostApi), mDeviceObject(&deviceObject), mTransportMaster(hostApi.getShouldBeTransportSyncMaster())
{
    // registerPorts appends to this list while it holds the spin lock. With room for every
    // channel, and at most one entry per table slot, the append never allocates there.
    mActiveOutputs.reserve(CHANNELS);
}

JackIoDevice::~JackIoDevice()
{
    // Another device may have become the active one meanwhile; its entry must stay.
    if (mHostApi.getActiveDevice() == this) {
        mHostApi.setActiveDevice(nullptr);
    }
}

JackDynamicLibrary& JackIoDevice::library() const noexcept
{
    return mHostApi.getLibrary();
}

void JackIoDevice::open()
{
    // Returns the host API's existing client if there is one, so several opens in a row share a
    // single client.
    jack_client_t* const client = mHostApi.openClient();
    if (client == nullptr) {
        throw base::core::IOException("Could not connect to Jack");
    }
    mClient = client;
    // From here on, code outside the document thread can find the client through the atomic copy.
    mAudioClient.store(client, std::memory_order_relaxed);
    mHostApi.setActiveDevice(this);
    JackDynamicLibrary& jack = library();
    mSampleRate = static_cast<double>(jack.jack_get_sample_rate(client));
    mBufferSize = jack.jack_get_buffer_size(client);
    // Until the first cycle reports its size, framesAvailable would otherwise return whatever was
    // stored before.
    mJackFrames.store(mBufferSize, std::memory_order_relaxed);
    for (const Direction direction : {Direction::INPUT, Direction::OUTPUT}) {
        // The latency starts at one buffer at least: close leaves 0, so a size of 256 gives 256.
        // connect can only raise it from there.
        latency(direction).store(std::max(latency(direction).load(std::memory_order_relaxed), mBufferSize),
                                 std::memory_order_relaxed);
    }
    mSilentInput.assign(mBufferSize, 0.0f);
    mDiscardedOutput.assign(mBufferSize, 0.0f);
    for (std::size_t i = 0; i < mDeviceObject->getUserDefinedAudioInputBusesCount(); ++i) {
        if (auto* bus = dynamic_cast<AudioBus*>(mDeviceObject->getUserDefinedAudioInputBusesAt(i))) {
            registerPorts(*bus, Direction::INPUT);
        }
    }
    for (std::size_t i = 0; i < mDeviceObject->getUserDefinedAudioOutputBusesCount(); ++i) {
        if (auto* bus = dynamic_cast<AudioBus*>(mDeviceObject->getUserDefinedAudioOutputBusesAt(i))) {
            registerPorts(*bus, Direction::OUTPUT);
        }
    }
    // Set last, when the ports and buffers are ready, and while the client is still inactive, as
    // JACK requires.
    jack.jack_set_process_callback(client, &JackIoDevice::processCallback, this);
}

void JackIoDevice::close()
{
    if (mClient == nullptr) {
        return;
    }
    // The ports must go before forgetClient, because unregisterPorts returns at once when mClient
    // is null.
    for (std::size_t i = 0; i < mDeviceObject->getUserDefinedAudioInputBusesCount(); ++i) {
        if (auto* bus = dynamic_cast<AudioBus*>(mDeviceObject->getUserDefinedAudioInputBusesAt(i))) {
            unregisterPorts(*bus, Direction::INPUT);
        }
    }
    for (std::size_t i = 0; i < mDeviceObject->getUserDefinedAudioOutputBusesCount(); ++i) {
        if (auto* bus = dynamic_cast<AudioBus*>(mDeviceObject->getUserDefinedAudioOutputBusesAt(i))) {
            unregisterPorts(*bus, Direction::OUTPUT);
        }
    }
    // connect only ever raises these values, so without the reset the next open would inherit the
    // latency of old connections.
    mInputLatency.store(0, std::memory_order_relaxed);
    mOutputLatency.store(0, std::memory_order_relaxed);
    forgetClient();
    if (mHostApi.getActiveDevice() == this) {
        mHostApi.setActiveDevice(nullptr);
    }
}

void JackIoDevice::doStartProcessing()
{
    JackDynamicLibrary& jack = library();
    // JACK joins ports only of an active client, so activation precedes makeConnections. If it
    // fails, the exception leaves mRunning false.
    const int result = jack.jack_activate(mClient);
    if (result != 0) {
        throw base::core::IOException(("jack_activate returned: " + std::to_string(result)).c_str());
    }
    // Must be set before makeConnections, which returns at once while the device is not running.
    mRunning = true;
    if (mTransportMaster) {
        takeTimebase();
    }
    // A failure is only logged: audio still runs, but JACK then starts its transport without
    // waiting for the engine to be ready.
    if (jack.jack_set_sync_callback(mClient, &JackIoDevice::syncCallback, this) != 0) {
        logError("Could not set JACK sync callback");
    }
    makeConnections();
}

void JackIoDevice::doStopProcessing()
{
    if (mClient != nullptr) {
        JackDynamicLibrary& jack = library();
        // The callback is taken away while the client is still active, so JACK stops asking this
        // device whether it is ready before the cycle ends.
        jack.jack_set_sync_callback(mClient, nullptr, nullptr);
        if (mTransportMaster) {
            jack.jack_release_timebase(mClient);
        }
        // Deactivating also breaks all of the client's connections, which is why each start makes
        // them again.
        jack.jack_deactivate(mClient);
    }
    mRunning = false;
}

void JackIoDevice::stopProcessingAndClose()
{
    if (getCloseMode() == CLOSE_UNRESPONSIVE) {
        // Closing the client would wait for the stalled thread; it stays open, and so must what it calls.
        mHostApi.keepUntilClientCloses(base::core::SmartPtr<engine::IoDevice>(this));
        // With the pointers null, the stalled thread finds no client when it returns: silence does
        // nothing and readInputs takes its samples from mSilentInput.
        forgetClient();
        if (mHostApi.getActiveDevice() == this) {
            mHostApi.setActiveDevice(nullptr);
        }
        return;
    }
    // Processing stops before the ports are unregistered, so no cycle is running while close
    // empties the tables.
    doStopProcessing();
    close();
}

bool JackIoDevice::takeTimebase()
{
    // The 0 makes the request unconditional: the engine becomes timebase master even if another
    // client holds that role.
    if (library().jack_set_timebase_callback(mClient, 0, &JackIoDevice::timebaseCallback, this) != 0) {
        logError("Could not register as JACK transport master");
        return false;
    }
    return true;
}

void JackIoDevice::clientWasShutDown() noexcept
{
    forgetClient();
    mRunning = false;
}

// Clears both pointers together. The client itself stays open, as it belongs to the host API.
void JackIoDevice::forgetClient() noexcept
{
    mClient = nullptr;
    mAudioClient.store(nullptr, std::memory_order_relaxed);
}

std::uint32_t JackIoDevice::framesAvailable() const noexcept
{
    // The smaller size bounds every copy. Opened at 256 with JACK now at 512, it gives 256; opened
    // at 512 with JACK at 128, it gives 128.
    return std::min(mBufferSize, mJackFrames.load(std::memory_order_relaxed));
}

void JackIoDevice::silence(jack_nframes_t frames) noexcept
{
    if (mAudioClient.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    JackDynamicLibrary& jack = library();
    // Holding the lock keeps unregisterPorts from taking a port out of the table between the
    // lookup and the write to its buffer.
    std::lock_guard<engine::SpinLock> hold(mOutputs.lock);
    for (const std::int32_t channel : mActiveOutputs) {
        if (jack_port_t* const port = mOutputs.ports[static_cast<std::size_t>(channel)]) {
            // JACK does not clear output buffers between cycles, so a port that nobody fills would
            // play leftover samples.
            std::fill_n(static_cast<float*>(jack.jack_port_get_buffer(port, frames)), frames, 0.0f);
        }
    }
}

void JackIoDevice::silenceOutputs()
{
    silence(framesAvailable());
}

void JackIoDevice::readInputs(engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                              std::uint32_t frames, std::uint32_t frameOffset)
{
    // Once the audio thread died, the dummy audio thread runs the engine outside JACK's cycle: it reads silence.
    const std::uint32_t available = hasAudioThreadDied() ? 0 : framesAvailable();
    // The smaller of the caller's channel count and the buffer's own, so neither channelMap nor
    // the sample storage is overrun.
    const std::uint32_t channels = std::min(channelCount, static_cast<std::uint32_t>(buffer.getChannelCount()));
    frames = std::min(frames, static_cast<std::uint32_t>(buffer.getCapacity()));
    // With 256 frames available, a block of 128 at offset 192 copies 64 frames. An offset at or
    // past the end copies none, and the test before the subtraction keeps the unsigned value from
    // wrapping.
    const std::uint32_t copied = frameOffset < available ? std::min(frames, available - frameOffset) : 0;
    const bool connected = mAudioClient.load(std::memory_order_relaxed) != nullptr;
    float* const samples = buffer.getSamples();
    JackDynamicLibrary& jack = library();
    {
        std::lock_guard<engine::SpinLock> hold(mInputs.lock);
        for (std::uint32_t i = 0; i < channels; ++i) {
            const std::int32_t channel = channelMap[i];
            jack_port_t* const port = connected && channel >= 0 && channel < CHANNELS
                                          ? mInputs.ports[static_cast<std::size_t>(channel)]
                                          : nullptr;
            // A negative channel, one beyond the table, one without a port, or a lost client all
            // read silence, so the copy loop needs no special case.
            const float* const source = port != nullptr
                                            ? static_cast<const float*>(jack.jack_port_get_buffer(port, available)) + frameOffset
                                            : mSilentInput.data();
            for (std::uint32_t j = 0; j < copied; ++j) {
                // Samples are interleaved by frame: with 2 channels, frame 3 of channel 1 lands at
                // index 3 * 2 + 1 = 7.
                samples[j * channels + i] = source[j];
            }
        }
    }
    // Clears the frames that JACK could not supply: with 64 of 128 copied and 2 channels, indexes
    // 128 to 255.
    std::fill(samples + copied * channels, samples + frames * channels, 0.0f);
    // The layout just written is packed to the channels actually read, which may be fewer than the
    // buffer had before, so readers need the new stride.
    buffer.setStride(static_cast<std::int32_t>(channels));
}

void JackIoDevice::writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap,
                                std::uint32_t channelCount, std::uint32_t frames, std::uint32_t frameOffset)
{
    if (hasAudioThreadDied()) {
        return;   // the dummy audio thread's blocks: JACK's buffers belong to its own cycle
    }
    const std::uint32_t available = framesAvailable();
    const std::uint32_t channels = std::min(channelCount, static_cast<std::uint32_t>(buffer.getChannelCount()));
    frames = std::min(frames, static_cast<std::uint32_t>(buffer.getCapacity()));
    // Frames beyond JACK's buffer are dropped, not kept for the next cycle.
    const std::uint32_t copied = frameOffset < available ? std::min(frames, available - frameOffset) : 0;
    // A negative stride is raised to 0 first; converted directly to unsigned it would become a
    // huge index.
    const std::uint32_t stride = static_cast<std::uint32_t>(std::max(buffer.getStride(), 0));
    const bool connected = mAudioClient.load(std::memory_order_relaxed) != nullptr;
    const float* const samples = buffer.getSamples();
    JackDynamicLibrary& jack = library();
    std::lock_guard<engine::SpinLock> hold(mOutputs.lock);
    for (std::uint32_t i = 0; i < channels; ++i) {
        const std::int32_t channel = channelMap[i];
        jack_port_t* const port = connected && channel >= 0 && channel < CHANNELS
                                      ? mOutputs.ports[static_cast<std::size_t>(channel)]
                                      : nullptr;
        // Channels without a port write into a scratch buffer that is never read, so the loop
        // stays the same for all of them.
        float* const destination = port != nullptr
                                       ? static_cast<float*>(jack.jack_port_get_buffer(port, available)) + frameOffset
                                       : mDiscardedOutput.data();
        for (std::uint32_t j = 0; j < copied; ++j) {
            // The buffer's own stride is used here, not the channel count, because the buffer may
            // hold more channels than are written.
            destination[j] = samples[j * stride + i];
        }
    }
}

void JackIoDevice::registerPorts(AudioBus& bus, Direction direction)
{
    if (mClient == nullptr) {
        return;
    }
    JackDynamicLibrary& jack = library();
    PortTable& ports = table(direction);
    const unsigned long flags = direction == Direction::INPUT ? JackPortIsInput : JackPortIsOutput;
    for (const BusPort& busPort : portsOf(bus, true)) {
        const auto slot = static_cast<std::size_t>(busPort.channel);
        // A channel holds one port, and the first to claim it wins. A stereo bus mapped to {3, 3}
        // gets its left port only, and the right one is logged. The lock is not needed to look,
        // since only this thread changes the tables.
        if (ports.ports[slot] != nullptr) {
            logError("Could not register JACK port " + busPort.name + ": channel " + std::to_string(busPort.channel) +
                     " has a port");
            continue;
        }
        // Registered outside the lock: the process thread must not spin through a round trip to the server.
        jack_port_t* const port = jack.jack_port_register(mClient, busPort.name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        if (port == nullptr) {
            logError("Could not register JACK port " + busPort.name);
            continue;
        }
        // Held only for the table entry and the channel list, so that silence never sees a listed
        // output without its port.
        std::lock_guard<engine::SpinLock> hold(ports.lock);
        ports.ports[slot] = port;
        if (direction == Direction::OUTPUT) {
            mActiveOutputs.push_back(busPort.channel);
        }
    }
}

void JackIoDevice::unregisterPorts(AudioBus& bus, Direction direction)
{
    if (mClient == nullptr) {
        return;
    }
    PortTable& ports = table(direction);
    for (const BusPort& busPort : portsOf(bus)) {
        jack_port_t* port = nullptr;
        {
            std::lock_guard<engine::SpinLock> hold(ports.lock);
            // The port leaves the table under the lock, and the slot is empty afterwards. Once the
            // lock is released, no audio code can look it up any more, so it can be unregistered
            // outside the lock without making the process thread spin through a server call.
            std::swap(port, ports.ports[static_cast<std::size_t>(busPort.channel)]);
            if (direction == Direction::OUTPUT) {
                std::erase(mActiveOutputs, busPort.channel);
            }
        }
        // Null when registration had failed or been refused, in which case JACK has nothing to
        // unregister.
        if (port != nullptr) {
            library().jack_port_unregister(mClient, port);
        }
    }
}

void JackIoDevice::renamePorts(AudioBus& bus, Direction direction)
{
    if (mClient == nullptr) {
        return;
    }
    const PortTable& ports = table(direction);
    for (const BusPort& busPort : portsOf(bus)) {
        // The port is found by channel, not by its old name, so the bus can already carry the new
        // name here.
        if (jack_port_t* const port = ports.ports[static_cast<std::size_t>(busPort.channel)]) {
            if (library().jack_port_set_name(port, busPort.name.c_str()) != 0) {
                logError("Could not rename JACK port to " + busPort.name);
            }
        }
    }
}

std::vector<std::int32_t> JackIoDevice::getActiveOutputChannels()
{
    std::lock_guard<engine::SpinLock> hold(mOutputs.lock);
    // Returns a copy taken under the lock, so the caller can walk it while buses come and go.
    return mActiveOutputs;
}

void JackIoDevice::onUserDefinedOutputBusAdded(AudioBus& bus)
{
    registerPorts(bus, Direction::OUTPUT);
}

void JackIoDevice::onUserDefinedOutputBusRemoved(AudioBus& bus)
{
    unregisterPorts(bus, Direction::OUTPUT);
}

void JackIoDevice::onUserDefinedInputBusAdded(AudioBus& bus)
{
    registerPorts(bus, Direction::INPUT);
}

void JackIoDevice::onUserDefinedInputBusRemoved(AudioBus& bus)
{
    unregisterPorts(bus, Direction::INPUT);
}

void JackIoDevice::onInputBusRenamed(AudioBus& bus)
{
    renamePorts(bus, Direction::INPUT);
}

void JackIoDevice::onOutputBusRenamed(AudioBus& bus)
{
    renamePorts(bus, Direction::OUTPUT);
}

void JackIoDevice::onOutputConnectionAdded(AudioIoDeviceConnection& connection)
{
    // While stopped there is nothing to join; doStartProcessing makes every configured connection,
    // including those added in the meantime.
    if (mRunning) {
        connect(connection, Direction::OUTPUT);
    }
}

void JackIoDevice::onInputConnectionAdded(AudioIoDeviceConnection& connection)
{
    if (mRunning) {
        connect(connection, Direction::INPUT);
    }
}

void JackIoDevice::onOutputConnectionRemoved(AudioIoDeviceConnection& connection)
{
    if (mRunning) {
        disconnect(connection, Direction::OUTPUT);
    }
}

void JackIoDevice::onInputConnectionRemoved(AudioIoDeviceConnection& connection)
{
    if (mRunning) {
        disconnect(connection, Direction::INPUT);
    }
}

void JackIoDevice::makeConnections()
{
    if (!mRunning) {
        return;
    }
    // Runs at each start and after each change of the server's ports, so it meets connections that
    // already exist; connect counts those as made.
    for (std::size_t i = 0; i < mDeviceObject->getAudioInputConnectionsCount(); ++i) {
        if (auto* connection = dynamic_cast<AudioIoDeviceConnection*>(mDeviceObject->getAudioInputConnectionsAt(i))) {
            connect(*connection, Direction::INPUT);
        }
    }
    for (std::size_t i = 0; i < mDeviceObject->getAudioOutputConnectionsCount(); ++i) {
        if (auto* connection = dynamic_cast<AudioIoDeviceConnection*>(mDeviceObject->getAudioOutputConnectionsAt(i))) {
            connect(*connection, Direction::OUTPUT);
        }
    }
}

namespace {

/// The connection's own port: the table entry at its channel, none for a channel outside the table.
jack_port_t* ownPort(const std::array<jack_port_t*, JackIoDevice::CHANNELS>& ports,
                     const AudioIoDeviceConnection& connection)
{
    const std::int32_t channel = connection.getChannel();
    return channel >= 0 && channel < JackIoDevice::CHANNELS ? ports[static_cast<std::size_t>(channel)] : nullptr;
}

std::string fullName(const AudioIoDeviceConnection& connection)
{
    // JACK addresses a port as client:port, so client "system" and port "capture_1" give
    // "system:capture_1".
    return connection.getClientName().toUtf8() + ":" + connection.getPortName().toUtf8();
}

} // namespace

void JackIoDevice::connect(AudioIoDeviceConnection& connection, Direction direction)
{
    // The tables change on this thread only: reading them here needs no lock.
    jack_port_t* const own = ownPort(table(direction).ports, connection);
    const std::string other = fullName(connection);
    JackDynamicLibrary& jack = library();
    // Null when our channel has no port or the other port is not on the server now. The connection
    // is then marked as not connected and is tried again when the server's ports change.
    jack_port_t* const otherPort = own != nullptr ? jack.jack_port_by_name(mClient, other.c_str()) : nullptr;
    const orrery::core::EnumValue* state = &AudioIoDeviceConnectionState::NOT_CONNECTED;
    if (otherPort != nullptr) {
        const int flags = jack.jack_port_flags(otherPort);
        const char* const ownName = jack.jack_port_name(own);
        // JACK takes the source first: an input is fed by the other port, an output feeds it.
        const int result = direction == Direction::INPUT ? jack.jack_connect(mClient, other.c_str(), ownName)
                                                         : jack.jack_connect(mClient, ownName, other.c_str());
        // EEXIST means the two ports are joined already, which is the normal result when
        // makeConnections runs again.
        if (result == 0 || result == EEXIST) {
            const bool physical = (flags & JackPortIsPhysical) != 0;
            state = physical ? &AudioIoDeviceConnectionState::CONNECTED_TO_PHYSICAL_PORT
                             : &AudioIoDeviceConnectionState::CONNECTED_TO_VIRTUAL_PORT;
            // The physical port's own latency, not ours: JACK recomputes our port's latency from its connections
            // on its own thread some time after jack_connect returns, so ours could still read as before.
            const jack_nframes_t candidate = physical ? jack.jack_port_get_total_latency(mClient, otherPort) : 0;
            std::atomic<std::uint32_t>& raised = latency(direction);
            // Only the largest latency counts. Starting from a buffer of 256, a physical port with
            // 1024 raises it to 1024, and a later one with 512 changes nothing. Virtual ports
            // offer 0 and so never raise it. Removing a connection does not lower it; close resets
            // it.
            raised.store(std::max(raised.load(std::memory_order_relaxed), candidate), std::memory_order_relaxed);
            mDeviceObject->changeActiveInputLatency(getInputLatency());
            mDeviceObject->changeActiveOutputLatency(getOutputLatency());
        }
    }
    connection.changeConnectionState(state);
}

void JackIoDevice::disconnect(AudioIoDeviceConnection& connection, Direction direction)
{
    jack_port_t* const own = ownPort(table(direction).ports, connection);
    // Without a port of our own there was nothing joined. When there is one, the names are passed
    // in the same source-first order as in connect.
    if (own == nullptr) {
        return;
    }
    const std::string other = fullName(connection);
    JackDynamicLibrary& jack = library();
    const char* const ownName = jack.jack_port_name(own);
    if (direction == Direction::INPUT) {
        jack.jack_disconnect(mClient, other.c_str(), ownName);
    } else {
        jack.jack_disconnect(mClient, ownName, other.c_str());
    }
}

int JackIoDevice::processCallback(jack_nframes_t frames, void* argument)
{
    auto& device = *static_cast<JackIoDevice*>(argument);
    // Stored before any check, so that framesAvailable knows the size of JACK's current buffers
    // even in a cycle the engine skips.
    device.mJackFrames.store(frames, std::memory_order_relaxed);
    // JACK's buffers hold frames frames: a block of another size would run past them, so the engine waits for
    // the device to be reopened at the new size. The processing mark comes first: its acquire makes what the
    // document thread set up before it visible here.
    if (!device.isProcessing() || device.hasAudioThreadDied() || !device.isOpen() || frames != device.mBufferSize) {
        // Uses JACK's frame count, not mBufferSize, so the whole of each output buffer is cleared
        // even when the sizes differ.
        device.silence(frames);
        return 0;
    }
    // The simulated hang blocks JACK's own process thread on purpose. The outputs are cleared
    // beforehand, so they hold no stale samples during the sleep.
    if (device.takeDeviceHangRequest()) {
        device.silence(frames);
        std::this_thread::sleep_for(device.getSimulatedHang());
    }
    device.beginCallback(frames, 0);
    // The audio thread may be declared dead while the block is being rendered; whatever was
    // written so far is then replaced by silence.
    if (device.hasAudioThreadDied()) {
        device.silence(frames);
    }
    return 0;
}

void JackIoDevice::engineAttached(engine::DeviceEngine* engine)
{
    // The object is completed before mTransport points to it, so it is never seen with its host
    // still unset.
    auto sync = std::make_unique<TransportSync>();
    // Null when the engine does not implement JackTransportHost; the transport code checks for
    // that and leaves JACK's transport alone.
    sync->host = dynamic_cast<JackTransportHost*>(engine);
    mTransport = std::move(sync);
}

void JackIoDevice::engineDetached(engine::DeviceEngine*)
{
    mTransport.reset();
}

void JackIoDevice::beforeRender()
{
    // Clears all active outputs first, so that channels the engine does not write in this block
    // stay silent.
    silenceOutputs();
    jack_client_t* const client = mAudioClient.load(std::memory_order_relaxed);
    if (mTransport != nullptr && mTransport->host != nullptr && client != nullptr) {
        followJackTransport(client);
    }
}

void JackIoDevice::followJackTransport(jack_client_t* client) noexcept
{
    TransportSync& sync = *mTransport;
    const jack_transport_state_t state = library().jack_transport_query(client, nullptr);
    // Only a change of state acts, so a transport that stays stopped or keeps rolling does not
    // call the host again in every block. The starting state does nothing here, as syncCallback
    // handles it.
    if (state == JackTransportStopped && sync.lastState != JackTransportStopped) {
        sync.host->stopTransport();
    } else if (state == JackTransportRolling && sync.lastState != JackTransportRolling) {
        // Coming from the starting state, syncCallback has prepared the host already. If rolling
        // is seen straight after stopped, for example when the engine joins a transport that is
        // already running, the preparation is made up for here.
        if (sync.lastState != JackTransportStarting) {
            sync.host->transportStarting();
        }
        sync.host->startTransport();
    }
    // Remembered for every state, including starting, because the next block decides by it whether
    // the host still needs transportStarting.
    sync.lastState = state;
}

void JackIoDevice::startTransport(DeviceTransport&)
{
    // Does not start JACK's transport: it reports that the engine is ready, which is what
    // syncCallback waits for. Asking JACK to start is the job of requestJackTransportStart.
    transportReadyToStart();
}

void JackIoDevice::transportReadyToStart() noexcept
{
    if (mTransport != nullptr) {
        mTransport->readyToStart.store(true, std::memory_order_relaxed);
    }
}

void JackIoDevice::requestTransportStart(DeviceTransportObject&)
{
    requestJackTransportStart();
}

void JackIoDevice::stopTransport(DeviceTransport&)
{
    // Goes through the atomic copy, unlike requestJackTransportStop, which reads the document
    // thread's mClient.
    if (jack_client_t* const client = mAudioClient.load(std::memory_order_relaxed)) {
        library().jack_transport_stop(client);
    }
}

void JackIoDevice::requestJackTransportStart()
{
    if (mClient != nullptr) {
        // Only a request: JACK first enters the starting state and polls syncCallback, and the
        // engine begins when followJackTransport sees it rolling.
        library().jack_transport_start(mClient);
    }
}

void JackIoDevice::requestJackTransportStop()
{
    if (mClient != nullptr) {
        library().jack_transport_stop(mClient);
    }
}

int JackIoDevice::syncCallback(jack_transport_state_t state, jack_position_t*, void* argument)
{
    auto& device = *static_cast<JackIoDevice*>(argument);
    // Held for the whole callback, so that mTransport and its host cannot change between the check
    // and the calls on them for code that takes the same lock.
    device.lock();
    int ready = 1;
    TransportSync* const sync = device.mTransport.get();
    if (state == JackTransportStarting && sync != nullptr && sync->host != nullptr) {
        // JACK calls this repeatedly while it waits; the flag makes sure the host is prepared once
        // per start, not at each poll.
        if (!sync->waitingForStart) {
            // Cleared before the host is told, so that a readiness reported during
            // transportStarting itself is not wiped out.
            sync->readyToStart.store(false, std::memory_order_relaxed);
            sync->host->transportStarting();
            sync->waitingForStart = true;
        }
        // Returning 0 keeps JACK in the starting state, and it asks again in the next cycle; 1
        // lets it roll. JACK stops waiting after its own timeout.
        ready = sync->readyToStart.load(std::memory_order_relaxed) ? 1 : 0;
        if (ready != 0) {
            // Ready ends this wait, so the next start prepares the host anew.
            sync->waitingForStart = false;
        }
    }
    device.unlock();
    return ready;
}

void JackIoDevice::timebaseCallback(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int,
                                    void* argument)
{
    auto& device = *static_cast<JackIoDevice*>(argument);
    device.lock();
    MusicalPosition musical;
    const TransportSync* const sync = device.mTransport.get();
    // When the host has no position for this block, JACK's structure is left as it came, without
    // musical time from the engine.
    if (position != nullptr && sync != nullptr && sync->host != nullptr && sync->host->getBlockPosition(musical)) {
        fillBarBeatTick(musical, *position);
    }
    device.unlock();
}

} // namespace kst::preferences
