#include "engine/process/EngineProcess.h"

#include "engine/process/CommandLine.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/EngineConfigurationClient.h"
#include "engine/process/EngineDocumentClient.h"
#include "engine/process/PluginAudioMemory.h"
#include "engine/process/ProcessObjects.h"
#include "engine/process/ProcessRecords.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginHost.h"
#include "quench/QuenchAssertionHandler.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/model/quench_test/QuenchTestRegistration.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/recording/EngineEnding.h"
#include "engine/recording/WriterThread.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"

#include "engine/io_device/IoDevice.h"
#include "engine/media/MediaQueue.h"
#include "engine/node/ElastiqueKitFactory.h"
#include "engine/node/ProcessSettings.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/graph/AudioBlockSignals.h"
#include "engine/midi/MidiProvider.h"

#include "orrery/client/RemoteServerConnection.h"
#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/Model.h"

#include "platform/ipp/IppCore.h"
#include "platform/run_loop/RunLoop.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/OutputStream.h"
#include "base/core/ServerHandshake.h"
#include "base/core/Socket.h"
#include "base/core/System.h"

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace kst::core {

namespace {

constexpr rlim_t OPEN_FILE_LIMIT = 10240;
/// Every exception masked, round to nearest, flush-to-zero and denormals-are-zero.
constexpr std::uint32_t MAIN_THREAD_CONTROL_WORD = 0x9FC0;
constexpr double OBJECT_MANAGER_TICK_SECONDS = 0.015;
const char* const MIDI_SERVICE = "ControlSurfaceService";
const char* const CONFIGURATION_CLASS = "orrery/kestrel_engine_configuration.engine_configuration";
const char* const CONFIGURATION_SERVICE = "engine_configuration";
/// Milliseconds that the simulated audio-thread hangs stall, so that tests need not wait the real length.
const char* const SIMULATED_HANG_VARIABLE = "ZELKOVA_SIMULATED_HANG_MS";
constexpr std::int64_t LONGEST_SIMULATED_HANG_MS = 600000;
/// How long the end of the process waits for a render to finish its files; it ends at its next block.
constexpr std::chrono::milliseconds RENDER_FINISH_LIMIT{1500};
/// The time-stretch kit's rate when the command line gives none (the engine's device sets its own later); the
/// rate only shapes the kit's analysis windows.
constexpr float DEFAULT_KIT_RATE = 48000.0f;

void log(const base::core::String& line)
{
    base::core::System::getOutputStream()->println(line);
}

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = OPEN_FILE_LIMIT;
        // Above the hard limit the system refuses, and the engine lives with the limit it has.
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

base::core::String handlerAddressText()
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(&__quench_assertion_failed));
    return base::core::String(text);
}

/// A malformed or out-of-range length is logged and leaves the devices' own length.
void readSimulatedHangLength()
{
    const std::string text = base::core::System::getEnvironmentVariable(SIMULATED_HANG_VARIABLE).toUtf8();
    if (text.empty()) {
        return;
    }
    std::int64_t ms = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms < 0 || ms > LONGEST_SIMULATED_HANG_MS) {
        base::core::System::getErrorStream()->println(base::core::String("Ignoring ") + SIMULATED_HANG_VARIABLE +
                                                      ": " + text.c_str());
        return;
    }
    kst::engine_configuration::EngineConfiguration::setSimulatedHangLength(std::chrono::milliseconds(ms));
    pluginhost::setSimulatedAudioHangLength(std::chrono::milliseconds(ms));
}

/// The MIDI provider's connection, handshaken: by the engine id when there is one, else by the service name.
/// Without arguments, a refused default port is followed by one try of the fallback port, and the port that
/// answered becomes the front end's port for every later connection.
base::core::SmartPtr<base::core::Socket> connectMidiProvider(const base::core::String& host, CommandLine& commandLine)
{
    base::core::SmartPtr<base::core::Socket> socket;
    try {
        socket = base::core::Socket::connect(host, commandLine.port);
    } catch (const base::core::IOException&) {
        if (!commandLine.noArguments) {
            throw;
        }
        socket = base::core::Socket::connect(host, CommandLine::FALLBACK_PORT);
        commandLine.port = CommandLine::FALLBACK_PORT;
    }
    if (commandLine.engineId != CommandLine::NO_ENGINE_ID) {
        base::core::sendServerHandshake(*socket, commandLine.engineId);
    } else {
        base::core::sendServerHandshake(*socket, MIDI_SERVICE, MIDI_SERVICE);
    }
    return socket;
}

/// On every way out of the process (the parent's exit, the front end's going, a failure): a render ends at its
/// next block and finishes its files, the sample writer writes what it was given and finishes the files still
/// open, so that no file keeps the header of a file being written.
void finishFilesBeforeExit() noexcept
{
    EngineEnding::begin();
    EngineEnding::waitForRenders(RENDER_FINISH_LIMIT);
    try {
        WriterThread::getInstance().shutdown();
    } catch (const base::core::Exception& exception) {
        base::core::System::getErrorStream()->println(base::core::String("Could not finish the files: ") +
                                                      exception.getMessage());
    }
}

/// What the engine keeps from start-up to its orderly end, which stops the client first.
struct RunningEngine {
    /// Serves the first connection, paced by the audio blocks (or the configuration's tick) from start-up on; a
    /// render job has none.
    base::core::SmartPtr<engine::MidiProvider> midiProvider;
    base::core::SmartPtr<orrery::core::Model> model;
    /// Its area and name go to the plug-in host once it exists.
    std::unique_ptr<PluginAudioMemory> pluginAudioMemory;
    std::unique_ptr<orrery::core::EventDrivenThread> objectManagerThread;
    /// The engine configuration's client, or a render job's project client.
    base::core::SmartPtr<orrery::client::Client> client;

    void end()
    {
        client->stop();
        client = nullptr;
        objectManagerThread->quit();
        objectManagerThread.reset();
        model = nullptr;
        midiProvider = nullptr;
        pluginhost::setPluginAudioArea(nullptr, 0);
        pluginAudioMemory.reset();
        // Its thread is joined here, not by the queue's own destructor among the static objects: no thread of the
        // engine's is left to run while they go. A job posted later runs on its poster's thread.
        engine::MediaQueue::getInstance().setRunning(false);
    }
};

/// A render job's device: the dummy device at the job's rate and block size, 16 channels each way, one block
/// after the other as fast as the engine renders, opened and processing. IOException for a rate or block size
/// that is not positive, and for a format that the configuration would refuse for its device.
base::core::SmartPtr<engine::IoDevice> openRenderDevice(const CommandLine& commandLine)
{
    if (commandLine.sampleRate <= 0 || commandLine.blockSize <= 0) {
        throw base::core::IOException(base::core::String("Invalid render device: sample rate ") +
                                      base::core::String::valueOf(commandLine.sampleRate) + ", block size " +
                                      base::core::String::valueOf(commandLine.blockSize));
    }
    // The configuration's own checks: a rate or block the engine cannot run would spin the dummy clock instead.
    kst::engine_configuration::EngineConfiguration::checkDeviceFormat(commandLine.sampleRate, commandLine.blockSize);
    engine::IoDevice::getInternalBufferSize(commandLine.blockSize);
    preferences::DummyDeviceMode mode;
    mode.realtime = false;
    mode.speedFactor = 1.0;
    const base::core::SmartPtr<engine::IoDevice> device(new preferences::DummyAudioHostApiIoDevice(
        commandLine.sampleRate, commandLine.blockSize, preferences::DummyAudioHostApiIoDevice::MAX_CHANNELS,
        preferences::DummyAudioHostApiIoDevice::MAX_CHANNELS, mode));
    device->open();
    device->startProcessing();
    return device;
}

void start(RunningEngine& running, CommandLine& commandLine)
{
    // The socket layer resolves the empty host as the local host; every later connection uses the same.
    const base::core::String host;
    // A block for the engine's own audio thread and one for each worker of its audio pool, which has one per CPU.
    running.pluginAudioMemory = PluginAudioMemory::create(PluginAudioMemory::onlineProcessorCount() + 1);
    const PluginAudioArea area = running.pluginAudioMemory->getArea();
    pluginhost::setPluginAudioArea(area.address, area.blockCount);
    // Before any thread of this start: the plug-in host processes inherit the environment and map this name.
    ::setenv(pluginhost::PLUGIN_AUDIO_SEGMENT_VARIABLE, running.pluginAudioMemory->getSystemName().c_str(), 1);
    // A render job speaks to its project alone: no MIDI provider, no engine configuration.
    if (!commandLine.renderJob) {
        running.midiProvider = new engine::MidiProvider(connectMidiProvider(host, commandLine),
                                                        engine::AudioBlockSignals::midiSenderWake(),
                                                        engine::AudioBlockSignals::midiProviderWake());
        running.midiProvider->start();
    }
    // Before any document can make its instance cache; it lives as long as the process, past every document.
    static kst::core::ElastiqueKitFactory kitFactory(commandLine.sampleRate > 0 ? static_cast<float>(commandLine.sampleRate)
                                                                               : DEFAULT_KIT_RATE);
    kst::core::installElastiqueInstanceFactory(&kitFactory);
    running.model = new orrery::core::Model();
    registerModules(*running.model);
    running.objectManagerThread =
        orrery::core::EventDrivenThread::create("Object Manager", base::core::Thread::HIGHEST);
    running.objectManagerThread->setTickInterval(OBJECT_MANAGER_TICK_SECONDS);
    log(base::core::String("Connecting to server ") + host + ":" + base::core::String::valueOf(commandLine.port));
    if (commandLine.renderJob) {
        // The device is open before the connection, which carries its rate and block size.
        const base::core::SmartPtr<EngineDocumentClient> client = EngineDocumentClient::connectToProject(
            nullptr, host, commandLine.port, running.model, commandLine.projectId, *running.objectManagerThread,
            openRenderDevice(commandLine), nullptr, nullptr);
        client->setPluginHostPaths(commandLine.pluginHost32, commandLine.pluginHost64);
        running.client = client;
    } else {
        const base::core::SmartPtr<base::core::Socket> socket = base::core::Socket::connect(host, commandLine.port);
        base::core::sendServerHandshake(*socket, CONFIGURATION_CLASS, CONFIGURATION_SERVICE);
        running.client = new kst::engine_configuration::EngineConfigurationClient(
            orrery::client::RemoteServerConnection::create(socket), running.model, host, commandLine.port,
            *running.objectManagerThread, &platform::RunLoop::terminate);
    }
    running.client->start();
    running.objectManagerThread->start();
}

/// The process's plug-in host: DPI-aware as the command line says, with the system's sleep and wake reaching the
/// plug-in hang watchdog, and tracing as the engine configuration last said.
base::core::SmartPtr<pluginhost::PluginHost> makePluginHost(const CommandLine& commandLine)
{
    const base::core::SmartPtr<pluginhost::PluginHost> host = new pluginhost::PluginHost(commandLine.dpiAware);
    host->setSleepAndWakeCallbacks([] { engine::IoDevice::setSystemAsleep(true); },
                                   [] { engine::IoDevice::setSystemAsleep(false); });
    host->setTracing(ProcessSettings::shouldTraceInPluginHost.load(std::memory_order_relaxed));
    return host;
}

int runStarted(int argc, char** argv, int processorLevel, pid_t parent)
{
    log(base::core::String("Detected instruction set: ") + platform::processorFeatureLevelName(processorLevel));
    CommandLine commandLine = parseCommandLine(argc, argv);
    readSimulatedHangLength();
    // The process ends with its front end: once a connection to it is lost, renders make way for the ending.
    EngineEnding::endWithLostConnections();
    platform::RunLoop::addTerminateHook(&finishFilesBeforeExit);
    RunningEngine running;
    // On the main thread, whose loop runs the in-process plug-ins, and before the clients start, so that the
    // engine configuration and the engine find it when they first reach for it.
    const base::core::SmartPtr<pluginhost::PluginHost> pluginHost = makePluginHost(commandLine);
    start(running, commandLine);
    // Plug-in windows, the plug-ins' idle calls and sleep and wake run in the application on this thread.
    pluginhost::CocoaPluginHostApplication application(*pluginHost);
    platform::RunLoop::current().watchParent(parent);
    application.run();
    pluginHost->unloadAllPlugins();
    finishFilesBeforeExit();
    running.end();
    return 0;
}

} // namespace

void registerModules(orrery::core::Model& model)
{
    log("Registering modules...");
    kst::engine_configuration::installProcessRecords();
    kst::core::installSamplingRecords();
    kst::engine_configuration::registerKestrelEngineConfigurationModule(model);
    registerKestrelCoreModule(model);
    kst::common_atoms::registerKestrelCommonAtomsModule(model);
    quench::registerQuenchTestModule(model);
}

int prepareProcessor()
{
    ippInit();
    Ipp64u features = 0;
    ippGetCpuFeatures(&features, nullptr);
    const int level = platform::processorFeatureLevel(features);
    if (level != -1) {
        engine::FloatControlWord::set(MAIN_THREAD_CONTROL_WORD);
    }
    return level;
}

int runEngineProcess(int argc, char** argv)
{
    // Read first: the parent may end while the engine starts, and getppid() names another process after that.
    const pid_t parent = getppid();
    // Links the list of process-wide objects into every program that runs the engine.
    if (!processObjectsMade()) {
        base::core::System::getErrorStream()->println("The process-wide objects were not made before main()");
    }
    base::core::processLabel = "ZELKOVA_ENGINE";
    raiseOpenFileLimit();
    const int processorLevel = prepareProcessor();
    base::core::createFixedBlockPools();
    log(base::core::String("Quench assertion handler: ") + handlerAddressText());
    try {
        return runStarted(argc, argv, processorLevel, parent);
    } catch (const base::core::AssertionFailedException& failure) {
        base::core::System::getErrorStream()->println(base::core::String("Assertion failed: ") +
                                                      failure.getReport());
    } catch (const base::core::Exception& exception) {
        base::core::System::getErrorStream()->println(base::core::String("Exception throw: ") +
                                                      exception.getMessage());
    }
    platform::RunLoop::terminate(1);
}

} // namespace kst::core
