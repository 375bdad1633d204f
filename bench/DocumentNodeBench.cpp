// The project's block: the document node's process function for a project without tracks that writes eight
// stereo hardware destinations, each fed one stereo source, to a 16-channel device (the last two share a
// channel, so that channel is summed before the device gets it), at 64 and 256 frames, beside the engine's
// callback over an empty graph in the same run. budget_ns is the block's real-time budget at 48 kHz; the goal is
// a block below 2 % of it at 64 frames.
#include "bench/EmptyGraphEngine.h"
#include "bench/OutputSuite.h"

#include "engine/process/KestrelEngine.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/routing/RoutingNodes.h"

#include "engine/model/core/AudioDestination.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

using engine::bench::InterleavingDevice;
using kst::process_test::ProjectModel;

constexpr std::int32_t DESTINATIONS = 8;

void documentNodeBlock(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    ProjectModel project;
    const base::core::SmartPtr<InterleavingDevice> device(new InterleavingDevice);
    std::optional<kst::core::KestrelEngine> projectEngine(std::in_place, device, nullptr);
    projectEngine->init();
    kst::core::NodeManager::setRunning(&project.manager());
    for (std::int32_t index = 0; index < DESTINATIONS; ++index) {
        base::core::SmartPtr<orrery::core::ModelObject> destination =
            project.make("engine_hardware_audio_destination");
        dynamic_cast<kst::core::AudioDestinationBase&>(*destination).setAudioBusType(&kst::core::AudioBusType::STEREO);
        project.document().insertIntoEngineHardwareAudioDestinations(destination.get(),
                                                                     static_cast<std::size_t>(index));
    }
    kst::core::KestrelDocumentNode& root = project.build();
    const kst::core::NodeChildContainerBase& destinations =
        root.getChildList(kst::core::KestrelDocument::ENGINE_HARDWARE_AUDIO_DESTINATIONS);
    std::vector<std::unique_ptr<engine::AudioOutport>> sources;
    std::vector<std::unique_ptr<kst::core::SelectableAudioSourceNode>> sourceNodes;
    for (std::size_t d = 0; d < destinations.size(); ++d) {
        auto& node = dynamic_cast<kst::core::EngineHardwareAudioDestinationNode&>(*destinations.at(d));
        // The last pair starts on the channel that the one before ends on.
        const auto first = static_cast<std::uint8_t>(d + 1 < DESTINATIONS ? 2 * d : 2 * d - 1);
        const std::uint8_t routing[] = {first, static_cast<std::uint8_t>(first + 1)};
        node.setChannelRouting(routing, 2);
        sources.push_back(engine::bench::noiseOutport(static_cast<std::uint32_t>(d + 1)));
        sourceNodes.push_back(std::make_unique<kst::core::SelectableAudioSourceNode>(nullptr, 2, 0));
        sourceNodes.back()->setAudioOutport(sources.back().get());
        node.insertSource(0, sourceNodes.back().get());
    }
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
