// The cost of a project's hardware outputs per block: eight stereo hardware destinations, each fed one stereo
// source, summed and written to a 16-channel device (two of them share a channel), with and without the cue mixed
// into the first. The device copies what it is given into an interleaved buffer, as a real one does.
// budget_ns is the block's real-time budget at 48 kHz; the project-wide goal is under 2 % of it at 64 frames.
#include "engine/routing/HardwareOutputs.h"
#include "engine/routing/RoutingNodes.h"

#include "engine/device/IoDevice.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr double SAMPLE_RATE = 48000.0;
constexpr std::int32_t DEVICE_OUTPUTS = 16;
constexpr std::size_t DESTINATIONS = 8;

class InterleavingDevice final : public engine::IoDevice {
public:
    bool isRealtime() const override { return true; }
    std::int32_t getInputLatency() const override { return 0; }
    std::int32_t getOutputLatency() const override { return 0; }
    void open() override {}
    void close() override {}
    void doStartProcessing() override {}
    void doStopProcessing() override {}
    std::int32_t getInputChannelCount() const override { return 0; }
    std::int32_t getOutputChannelCount() const override { return DEVICE_OUTPUTS; }
    double getSampleRate() const override { return SAMPLE_RATE; }
    std::int32_t getBufferSize() const override { return 1024; }
    void readInputs(engine::AudioBuffer&, const std::int32_t*, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t,
                      std::uint32_t frames, std::uint32_t frameOffset) override
    {
        buffer.toChannelArray(mOutput.data() + static_cast<std::size_t>(frameOffset) * DEVICE_OUTPUTS, frames,
                              DEVICE_OUTPUTS, channelMap, true);
    }

private:
    std::vector<float> mOutput = std::vector<float>(1024 * DEVICE_OUTPUTS);
};

std::unique_ptr<engine::AudioOutport> noiseOutport(std::uint32_t seed)
{
    auto outport = std::make_unique<engine::AudioOutport>(1024, 2);
    engine::AudioBuffer& buffer = *outport->getBuffer();
    for (std::uint32_t i = 0; i < 2048; ++i) {
        seed = seed * 1664525u + 1013904223u;
        buffer.getSamples()[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    buffer.setStride(2);
    return outport;
}

void writeHardwareOutputs(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const bool cue = state.range(1) != 0;
    const base::core::SmartPtr<InterleavingDevice> device(new InterleavingDevice);
    kst::core::HardwareOutputs outputs;
    outputs.prepare(DEVICE_OUTPUTS, 1024);
    kst::core::NodeChildContainer<kst::core::EngineObjectNode> destinations;
    std::vector<std::unique_ptr<engine::AudioOutport>> sources;
    for (std::size_t d = 0; d < DESTINATIONS; ++d) {
        auto* node = new kst::core::EngineHardwareAudioDestinationNode(nullptr, 2, cue && d == 0);
        // The last pair starts on the channel that the one before ends on.
        const auto first = static_cast<std::uint8_t>(d < DESTINATIONS - 1 ? 2 * d : 2 * d - 1);
        const std::uint8_t routing[] = {first, static_cast<std::uint8_t>(first + 1)};
        node->setChannelRouting(routing, 2);
        sources.push_back(noiseOutport(static_cast<std::uint32_t>(d + 1)));
        node->insertSource(0, sources.back().get());
        destinations.insert(node, d);
    }
    kst::core::MonitoringAudioDestinationNode cueDestination(nullptr, 2);
    sources.push_back(noiseOutport(99));
    cueDestination.insertSource(0, sources.back().get());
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
