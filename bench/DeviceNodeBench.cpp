// The device node's block, 256 stereo frames at 48 kHz, engine ready. Goals: an enabled device around
// pass-through contents within 1.3× of the contents' block alone; a bypassed device whose fade is over within
// 1.5× of a plain stereo copy of its frames.
#include "engine/devices/NativeDeviceNode.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/PairedRatio.h"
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

/// One block of a device or of its contents alone, its output read through its outport, so that both pay the same
/// for it.
class DeviceBlock {
public:
    DeviceBlock(const engine::ProcessableAndProcessFunc& process, const engine::Outport* out, const engine::Context& context)
        : mProcess(process), mOut(out), mContext(&context)
    {
    }
    static DeviceBlock ofDevice(const Device& device)
    {
        return {device.node->getProcessFunc(), device.node->getOutport(0), device.context};
    }
    static DeviceBlock ofContents(const Device& device)
    {
        return {device.contents->getProcessFunc(), device.contents->getOutport(0), device.context};
    }
    void operator()() const
    {
        mProcess(mContext);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(mOut->findBuffer())->getSamples()[0]);
    }

private:
    engine::ProcessableAndProcessFunc mProcess;
    const engine::Outport* mOut;
    const engine::Context* mContext;
};

/// The yardstick of the bypassed device: a plain stereo copy of its frames.
class PlainStereoCopy {
public:
    void operator()()
    {
        std::memcpy(mOut.getBuffer()->getSamples(), mInput->getBuffer()->getSamples(), std::size_t{FRAMES} * 2 * 4);
        benchmark::DoNotOptimize(mOut.getBuffer()->getSamples());
        benchmark::ClobberMemory();
    }

private:
    std::unique_ptr<engine::AudioOutport> mInput = bench::stereoNoiseOutport(FRAMES, 129);
    engine::AudioOutport mOut{FRAMES, 2};
};

void enabledDevice(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    const Device device(true);
    bench::measureAlone(state, DeviceBlock::ofDevice(device));
}

/// The yardstick of the enabled device: its contents' block alone.
void contentsAlone(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    const Device device(true);
    bench::measureAlone(state, DeviceBlock::ofContents(device));
}

void bypassedDevice(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    const Device device(false);
    bench::measureAlone(state, DeviceBlock::ofDevice(device));
    if (!device.contents->isStarted()) {
        state.counters["contents_stopped"] = 1;
    }
}

void plainStereoCopy(benchmark::State& state)
{
    bench::measureAlone(state, PlainStereoCopy());
}

// Each goal again as one benchmark timing its two sides in turns (bench/PairedRatio.h), built as the separate
// cases above build them: counter "ratio" is the device over its yardstick.
constexpr int DEVICE_BATCH_CALLS = 256;

void pairedEnabledDevice(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    const Device device(true);
    const Device reference(true);
    bench::measurePaired(state, DEVICE_BATCH_CALLS, DeviceBlock::ofDevice(device), DeviceBlock::ofContents(reference));
}

void pairedBypassedDevice(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    const Device device(false);
    bench::measurePaired(state, DEVICE_BATCH_CALLS, DeviceBlock::ofDevice(device), PlainStereoCopy());
}

BENCHMARK(enabledDevice);
BENCHMARK(contentsAlone);
BENCHMARK(bypassedDevice);
BENCHMARK(plainStereoCopy);
BENCHMARK(pairedEnabledDevice);
BENCHMARK(pairedBypassedDevice);

} // namespace
