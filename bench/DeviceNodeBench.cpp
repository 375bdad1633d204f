// The device node's block, 256 stereo frames at 48 kHz, engine ready. Goals: an enabled device around
// pass-through contents within 1.3× of the contents' block alone; a bypassed device whose fade is over within
// 1.5× of a plain stereo copy of its frames.
#include "engine/devices/NativeDeviceNode.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/PassThroughContents.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;

/// In the on switch's place: a value stream that holds its value from block to block.
class ConstantSwitch final : public kst::core::ComponentNode {
public:
    explicit ConstantSwitch(bool enabled) : mStream(engine::createEventBuffer(26, 4))
    {
        mStream.getEvents<engine::BoolEvent>()->add({engine::CARRIED_VALUE_TIME, static_cast<std::uint8_t>(enabled)});
    }
    std::uint32_t getNumOutports() const override { return 1; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mStream : nullptr; }

private:
    engine::DiscreteParameterOutport mStream;
};

struct Device {
    explicit Device(bool enabled)
    {
        kst::core::DeviceNodeParts parts;
        parts.enabled = new ConstantSwitch(enabled);
        parts.contents = contents = new bench::PassThroughContents(FRAMES);
        parts.engineReady = true;
        parts.hasAudioOutput = true;
        node = std::make_unique<kst::core::NativeDeviceNode>(nullptr, parts);
        node->refresh();
        node->connectInport(0, input.get());
        context.sampleRate = 48000.0;
        context.blockFrames = FRAMES;
        // Past any fade, so that the bypassed device has stopped its contents.
        for (int block = 0; block < 4; ++block) {
            node->getProcessFunc()(&context);
        }
    }

    std::unique_ptr<engine::AudioOutport> input = bench::stereoNoiseOutport(FRAMES, 129);
    bench::PassThroughContents* contents = nullptr;
    std::unique_ptr<kst::core::NativeDeviceNode> node;
    engine::Context context;
};

void enabledDevice(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    Device device(true);
    const engine::ProcessableAndProcessFunc process = device.node->getProcessFunc();
    const engine::Outport* out = device.node->getOutport(0);
    for (auto _ : state) {
        process(&device.context);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(out->findBuffer())->getSamples()[0]);
    }
}

/// The yardstick of the enabled device: its contents' block alone.
void contentsAlone(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    Device device(true);
    const engine::ProcessableAndProcessFunc process = device.contents->getProcessFunc();
    const engine::Outport* out = device.contents->getOutport(0);
    // Read as the device's output is read, through its outport, so that both sides pay the same for it.
    for (auto _ : state) {
        process(&device.context);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(out->findBuffer())->getSamples()[0]);
    }
}

void bypassedDevice(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    Device device(false);
    const engine::ProcessableAndProcessFunc process = device.node->getProcessFunc();
    const engine::Outport* out = device.node->getOutport(0);
    for (auto _ : state) {
        process(&device.context);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(out->findBuffer())->getSamples()[0]);
    }
    if (!device.contents->isStarted()) {
        state.counters["contents_stopped"] = 1;
    }
}

/// The yardstick of the bypassed device: a plain stereo copy of its frames.
void plainStereoCopy(benchmark::State& state)
{
    const auto input = bench::stereoNoiseOutport(FRAMES, 129);
    engine::AudioOutport out(FRAMES, 2);
    for (auto _ : state) {
        std::memcpy(out.getBuffer()->getSamples(), input->getBuffer()->getSamples(), std::size_t{FRAMES} * 2 * 4);
        benchmark::DoNotOptimize(out.getBuffer()->getSamples());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(enabledDevice);
BENCHMARK(contentsAlone);
BENCHMARK(bypassedDevice);
BENCHMARK(plainStereoCopy);

} // namespace
