// The JACK device's copies between its ports and the engine's interleaved buffer, for 8 channels of 256 frames,
// beside a plain interleaving loop over the same port buffers. The device runs on a server of the benchmark's own
// with 8 mono buses each way, opened but not started, so no process thread competes for its port tables.
#include "engine/audio_hosts/JackAudioHostApi.h"
#include "engine/audio_hosts/JackIoDevice.h"
#include "engine/audio_hosts/tests/JackServer.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/model/preferences/JackAudioIoDevice.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/preferences/UserDefinedAudioBus.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "orrery/core/EnumAttributeDefinition.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace prefs = kst::preferences;
namespace testing = kst::engine_configuration::testing;
using base::core::SmartPtr;

constexpr std::uint32_t CHANNELS = 8;
constexpr std::uint32_t FRAMES = 256;

/// The server, the host API and its open device, made once for the run.
struct Setup {
    // The order matters: the server must run and the buses must be in the model before the API is
    // loaded and the device opened, and the ports are looked up by name only after that.
    Setup()
    {
        if (!server.start()) {
            std::abort();
        }
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            addBus(true, channel);
            addBus(false, channel);
            // An identity map, so the device's copies and the plain loop move the same channels to
            // the same places.
            map[channel] = static_cast<std::int32_t>(channel);
        }
        api().loadApi();
        device = api().createIoDevice();
        device->open();
        jack_client_t* const client = api().getClient();
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            const std::string suffix = std::to_string(channel);
            // The part after the colon is the name addBus gave the bus, so the two spellings must
            // stay in step.
            inputs[channel] = static_cast<float*>(
                jack_port_get_buffer(jack_port_by_name(client, ("Zelkova:In " + suffix).c_str()), FRAMES));
            outputs[channel] = static_cast<float*>(
                jack_port_get_buffer(jack_port_by_name(client, ("Zelkova:Out " + suffix).c_str()), FRAMES));
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                // Gives every sample its own value, channel 2 frame 5 being 517; the largest,
                // 2047, is still exact in a float.
                inputs[channel][frame] = static_cast<float>(channel * FRAMES + frame);
            }
        }
    }
    ~Setup()
    {
        // The device is closed and its reference dropped while the API is still loaded; left to
        // the member's own destruction, the release would come after unloadApi.
        device->close();
        device = nullptr;
        api().unloadApi();
    }

    // The cast to a reference throws std::bad_cast if the model made an object of another type, so
    // callers need no null check.
    prefs::JackAudioHostApi& api() const { return dynamic_cast<prefs::JackAudioHostApi&>(*hostApi); }

    // Makes a one-channel bus on the given device channel and appends it to the input or output
    // list. Called in ascending channel order, it leaves bus n at the position of channel n in
    // either list.
    void addBus(bool input, std::uint32_t channel)
    {
        const SmartPtr<orrery::core::ModelObject> made = testing::newObject(*model, prefs::UserDefinedAudioBusClass::ID);
        auto& bus = dynamic_cast<prefs::UserDefinedAudioBus&>(*made);
        bus.setName(((input ? "In " : "Out ") + std::to_string(channel)).c_str());
        testing::storeRead<orrery::core::EnumAttributeDefinition>(bus, "bus_type", &prefs::PreferencesAudioBusType::MONO);
        bus.setChannelMapping({static_cast<std::uint8_t>(channel)});
        auto& owner = dynamic_cast<prefs::JackAudioIoDevice&>(*deviceObject);
        if (input) {
            owner.insertIntoUserDefinedAudioInputBuses(&bus, owner.getUserDefinedAudioInputBusesCount());
        } else {
            owner.insertIntoUserDefinedAudioOutputBuses(&bus, owner.getUserDefinedAudioOutputBusesCount());
        }
    }

    // Members are built in this order and destroyed in reverse: the model must precede the objects
    // made from it, and the server, being first, outlives all the others.
    kst::preferences::testing::JackServer server;
    const SmartPtr<orrery::core::Model> model = testing::newConfigurationModel();
    const SmartPtr<orrery::core::ModelObject> hostApi = testing::newObject(*model, prefs::JackAudioHostApiClass::ID);
    const SmartPtr<orrery::core::ModelObject> deviceObject{
        &testing::holdNew(*model, *hostApi, "audio_device", prefs::JackAudioIoDeviceClass::ID, 0)};
    SmartPtr<engine::IoDevice> device;
    std::array<std::int32_t, CHANNELS> map{};
    std::array<float*, CHANNELS> inputs{};
    std::array<float*, CHANNELS> outputs{};
    // The deleter is std::free, so the buffer's memory is released without running a destructor.
    const std::unique_ptr<engine::AudioBuffer, void (*)(void*)> buffer{engine::AudioBuffer::allocate(FRAMES, CHANNELS),
                                                                        &std::free};
};

// The static is built on the first call and torn down at process exit, so both benchmarks work on
// one device, one set of port buffers and one interleaved buffer, and the setup cost falls outside
// their timed loops.
Setup& setup()
{
    static Setup instance;
    return instance;
}

void BM_DeviceReadInputsWriteOutputs(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        s.device->readInputs(*s.buffer, s.map.data(), CHANNELS, FRAMES, 0);
        // Makes the compiler treat the interleaved samples as read and changed here, so it can
        // neither drop the first copy nor fuse it with the second.
        benchmark::ClobberMemory();
        s.device->writeOutputs(*s.buffer, s.map.data(), CHANNELS, FRAMES, 0);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(s.outputs[CHANNELS - 1][FRAMES - 1]);
}
BENCHMARK(BM_DeviceReadInputsWriteOutputs);

// Does the same round trip as the device, inputs to interleaved buffer to outputs, but with the
// channel count fixed at compile time and no channel map to follow.
void BM_PlainInterleaveLoop(benchmark::State& state)
{
    Setup& s = setup();
    float* const samples = s.buffer->getSamples();
    for (auto _ : state) {
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                // Reads a port buffer in sequence and writes every eighth float: channel 2 of
                // frame 5 lands at index 42.
                samples[frame * CHANNELS + channel] = s.inputs[channel][frame];
            }
        }
        benchmark::ClobberMemory();
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                s.outputs[channel][frame] = samples[frame * CHANNELS + channel];
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(s.outputs[CHANNELS - 1][FRAMES - 1]);
}
BENCHMARK(BM_PlainInterleaveLoop);

} // namespace
