// The project's block: the document node's process function for a project without tracks that writes eight
// stereo hardware destinations, at 64 and 256 frames, beside the engine's callback over an empty graph in the
// same run. budget_ns is the block's real-time budget at 48 kHz; the goal is a block below 2 % of it at 64
// frames.
#include "bench/EmptyGraphEngine.h"

#include "engine/process/KestrelEngine.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/device/tests/ScriptedIoDevice.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

namespace {

using kst::process_test::ProjectModel;

constexpr std::int32_t DESTINATIONS = 8;
constexpr std::int32_t DEVICE_OUTPUTS = 16;

void documentNodeBlock(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    ProjectModel project;
    const base::core::SmartPtr<engine::tests::ScriptedIoDevice> device(
        new engine::tests::ScriptedIoDevice(false, ProjectModel::SAMPLE_RATE, static_cast<std::int32_t>(frames)));
    device->setOutputChannelCount(DEVICE_OUTPUTS);
    std::optional<kst::core::KestrelEngine> projectEngine(std::in_place, device, nullptr);
    projectEngine->init();
    kst::core::NodeManager::setRunning(&project.manager());
    for (std::int32_t index = 0; index < DESTINATIONS; ++index) {
        base::core::SmartPtr<orrery::core::ModelObject> destination =
            project.make("engine_hardware_audio_destination");
        project.document().insertIntoEngineHardwareAudioDestinations(destination.get(),
                                                                     static_cast<std::size_t>(index));
    }
    kst::core::KestrelDocumentNode& root = project.build();
    engine::Context context;
    context.sampleRate = ProjectModel::SAMPLE_RATE;
    context.inverseSampleRate = 1.0 / ProjectModel::SAMPLE_RATE;
    context.blockFrames = frames;
    for (auto _ : state) {
        root.processf(&context);
    }
    projectEngine.reset();
    state.counters["budget_ns"] = frames / ProjectModel::SAMPLE_RATE * 1.0e9;
}

BENCHMARK(documentNodeBlock)->Arg(64)->Arg(256);
BENCHMARK(engine::bench::processRealtimeEmptyGraph)->Arg(64)->Arg(256);

} // namespace
