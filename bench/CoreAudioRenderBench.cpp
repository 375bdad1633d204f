// One render callback of the CoreAudio device around an empty engine block, beside the device base's
// beginCallback of the same engine called directly, at 2 and 32 channels. Goal: within 1.5×. The callback must
// leave silence in every channel the engine did not write, all of them here: at 32 channels that is 32 KB of
// zeros, one memset that alone takes several times the empty block. So the yardstick is beginCallback followed
// by that same clear (beginCallbackAndSilence), and the ratio to it is what the callback adds: its checks, the
// time conversion and the current-output hand-over. beginCallbackDirectly, the block alone, stays beside it.
// renderCallback/32/1 has no yardstick: a stereo engine on a 32-channel device, what clearing the 30 channels
// beside the written two costs.
#include "engine/audio_hosts/CoreAudioHostApi.h"
#include "engine/audio_hosts/CoreAudioIoDevice.h"
#include "engine/io_device/DeviceEngine.h"
#include "engine/io_device/IoDevice.h"
#include "engine/graph/Outport.h"
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/process/ProcessRecords.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include "platform/coreaudio/SimulatedCoreAudio.h"
#include "platform/host_time/HostTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace prefs = kst::preferences;
using Sim = platform::SimulatedCoreAudio;

constexpr std::uint32_t FRAMES = 256;

/// Empty, or with a device to write to, a stereo engine: its two channels go to the device's first two outputs.
class Engine final : public engine::DeviceEngine {
public:
    Engine() { stereo.getBuffer()->setStride(2); }

    void processRealtime(std::uint32_t frames, std::int64_t, std::int64_t, bool) override
    {
        if (device != nullptr) {
            device->writeOutputs(*stereo.getBuffer(), STEREO_MAP, 2, frames, 0);
        }
    }

    static constexpr std::int32_t STEREO_MAP[2] = {0, 1};
    engine::IoDevice* device = nullptr;
    engine::AudioOutport stereo{FRAMES, 2};
};

/// A started device of channels outputs over the simulated HAL, with an empty engine attached.
struct Rig {
    explicit Rig(int channels)
    {
        Sim::load(R"({"render_thread": false, "devices": [{"uid": "out", "output_streams": [)" +
                  std::to_string(channels) + R"(], "sample_rates": [[48000, 48000]], "sample_rate": 48000,
                  "buffer_size": 256}]})");
        kst::engine_configuration::installProcessRecords();
        kst::engine_configuration::registerKestrelEngineConfigurationModule(*model);
        hostApi = dynamic_cast<prefs::CoreAudioHostApi*>(model->getClass(prefs::CoreAudioHostApiClass::ID)->newInstance());
        hostApi->initializeProperties();
        device = new prefs::CoreAudioIoDevice(*hostApi, 0, Sim::deviceId("out"), 0, 48000, FRAMES, 0);
        device->attachEngine(engine);
        device->startProcessing();
        samples.resize(static_cast<std::size_t>(FRAMES) * channels);
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {static_cast<std::uint32_t>(channels),
                            static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
    }
    ~Rig()
    {
        device->stopProcessing();
        device->closeDevice();
        device->detachEngine(engine);
        device = nullptr;
        hostApi = nullptr;
        Sim::reset();
    }

    const base::core::SmartPtr<orrery::core::Model> model{new orrery::core::Model()};
    base::core::SmartPtr<prefs::CoreAudioHostApi> hostApi;
    base::core::SmartPtr<prefs::CoreAudioIoDevice> device;
    Engine engine;
    std::vector<float> samples;
    platform::AudioBufferList list{};
    platform::AudioTimeStamp timeStamp{0.0, 0, 1.0, 0, platform::kAudioTimeStampRateScalarValid, 0};
};

/// Channels, then 1 for the stereo engine writing the first two outputs (0 for the empty engine).
void renderCallback(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    rig.engine.device = state.range(1) != 0 ? rig.device.get() : nullptr;
    // One stamp for every call, as the direct call has none: both leave the output time to the device base.
    rig.timeStamp.mHostTime = platform::AudioGetCurrentHostTime();
    for (auto _ : state) {
        platform::AudioUnitRenderActionFlags flags = 0;
        benchmark::DoNotOptimize(
            prefs::CoreAudioIoDevice::renderCallback(rig.device.get(), &flags, &rig.timeStamp, 0, FRAMES, &rig.list));
        benchmark::ClobberMemory();
    }
}

void beginCallbackDirectly(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.device->beginCallback(FRAMES, 0));
        benchmark::ClobberMemory();
    }
}

void beginCallbackAndSilence(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.device->beginCallback(FRAMES, 0));
        std::fill(rig.samples.begin(), rig.samples.end(), 0.0f);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(renderCallback)->Args({2, 0})->Args({32, 0})->Args({32, 1});
BENCHMARK(beginCallbackDirectly)->Arg(2)->Arg(32);
BENCHMARK(beginCallbackAndSilence)->Arg(2)->Arg(32);

} // namespace
