// The cost of a project's hardware outputs per block: eight stereo hardware destinations, each fed one stereo
// source, summed and written to a 16-channel device (two of them share a channel), with and without the cue mixed
// into the first. The device copies what it is given into an interleaved buffer, as a real one does.
// budget_ns is the block's real-time budget at 48 kHz; the project-wide goal is under 2 % of it at 64 frames.
#include "bench/OutputSuite.h"

#include "engine/routing/HardwareOutputs.h"
#include "engine/routing/RoutingNodes.h"

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using engine::bench::InterleavingDevice;
using engine::bench::noiseOutport;

constexpr double SAMPLE_RATE = InterleavingDevice::SAMPLE_RATE;
constexpr std::int32_t DEVICE_OUTPUTS = InterleavingDevice::OUTPUTS;
constexpr std::size_t DESTINATIONS = 8;

void writeHardwareOutputs(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const bool cue = state.range(1) != 0;
    const base::core::SmartPtr<InterleavingDevice> device(new InterleavingDevice);
    kst::core::HardwareOutputs outputs;
    outputs.prepare(DEVICE_OUTPUTS, 1024);
    kst::core::NodeChildContainer<kst::core::EngineObjectNode> destinations;
    std::vector<std::unique_ptr<engine::AudioOutport>> sources;
    std::vector<std::unique_ptr<kst::core::SelectableAudioSourceNode>> sourceNodes;
    const auto sourceOf = [&](std::uint32_t seed) {
        sources.push_back(noiseOutport(seed));
        sourceNodes.push_back(std::make_unique<kst::core::SelectableAudioSourceNode>(nullptr, 2, 0));
        sourceNodes.back()->setAudioOutport(sources.back().get());
        return sourceNodes.back().get();
    };
    for (std::size_t d = 0; d < DESTINATIONS; ++d) {
        auto* node = new kst::core::EngineHardwareAudioDestinationNode(nullptr, 2, cue && d == 0);
        // The last pair starts on the channel that the one before ends on.
        const auto first = static_cast<std::uint8_t>(d < DESTINATIONS - 1 ? 2 * d : 2 * d - 1);
        const std::uint8_t routing[] = {first, static_cast<std::uint8_t>(first + 1)};
        node->setChannelRouting(routing, 2);
        node->insertSource(0, sourceOf(static_cast<std::uint32_t>(d + 1)));
        destinations.insert(node, d);
    }
    kst::core::MonitoringAudioDestinationNode cueDestination(nullptr, 2);
    cueDestination.insertSource(0, sourceOf(99));
    engine::AudioOutport mix(1024, 1);
    mix.getBuffer()->setConstant(0.5f);
    engine::AudioOutport level(1024, 1);
    level.getBuffer()->setConstant(0.8f);
    const kst::core::HardwareOutputs::Monitoring monitoring{&cueDestination, nullptr, mix.getBuffer(),
                                                            level.getBuffer()};
    engine::Context context;
    context.sampleRate = SAMPLE_RATE;
    context.blockFrames = frames;
    for (auto _ : state) {
        for (std::size_t d = 0; d < DESTINATIONS; ++d) {
            static_cast<kst::core::EngineHardwareAudioDestinationNode*>(destinations.at(d))->processf(&context);
        }
        cueDestination.processf(&context);
        outputs.write(context, *device, destinations, monitoring);
    }
    state.counters["budget_ns"] = frames / SAMPLE_RATE * 1.0e9;
}

BENCHMARK(writeHardwareOutputs)->ArgNames({"frames", "cue"})->ArgsProduct({{64, 256}, {0, 1}});

} // namespace
