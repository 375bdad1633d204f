// The device chain's block, 256 stereo frames at 48 kHz: eight devices around pass-through contents run by the
// chain on its cursors, against the same eight device nodes wired one to the next and run directly (goal:
// within 1.2×). And the note merge of two inports of 64 events each against std::merge of the same events
// (goal: within 2×).
#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/NativeDeviceNode.h"

#include "engine/dsp/processors/NoteMergeProcessor.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/PassThroughContents.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t CHAIN_BENCH_FRAMES = 256;
constexpr int CHAIN_DEVICES = 8;

kst::core::NativeDeviceNode* newCopyingDevice()
{
    kst::core::DeviceNodeParts parts;
    parts.contents = new bench::PassThroughContents(CHAIN_BENCH_FRAMES);
    parts.engineReady = true;
    parts.hasAudioOutput = true;
    auto* node = new kst::core::NativeDeviceNode(nullptr, parts);
    node->refresh();
    return node;
}

engine::Context chainContext()
{
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = CHAIN_BENCH_FRAMES;
    return context;
}

void chainOfEightDevices(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    const auto input = bench::stereoNoiseOutport(CHAIN_BENCH_FRAMES, 130);
    kst::core::DeviceChainNode chain(nullptr, {});
    for (int index = 0; index < CHAIN_DEVICES; ++index) {
        chain.addChildNode(0, newCopyingDevice(), static_cast<std::size_t>(index));
    }
    chain.connectInport(kst::core::DeviceChainNode::AUDIO_INPORT, input.get());
    chain.setInputActivity(kst::core::DeviceChainNode::AUDIO_INPORT, true);
    const engine::Context context = chainContext();
    const engine::Outport* out = chain.getOutport(0);
    for (auto _ : state) {
        chain.getProcessFunc()(&context);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(out->findBuffer())->getSamples()[0]);
    }
}

/// The yardstick: the same eight devices, each wired to the one before, run one after another.
void eightDevicesDirectly(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    const auto input = bench::stereoNoiseOutport(CHAIN_BENCH_FRAMES, 130);
    std::vector<std::unique_ptr<kst::core::NativeDeviceNode>> devices;
    const engine::Outport* previous = input.get();
    for (int index = 0; index < CHAIN_DEVICES; ++index) {
        devices.emplace_back(newCopyingDevice());
        devices.back()->connectInport(0, previous);
        devices.back()->refreshProcessFunc();
        previous = devices.back()->getOutport(0);
    }
    const engine::Context context = chainContext();
    for (auto _ : state) {
        for (const auto& device : devices) {
            device->getProcessFunc()(&context);
        }
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(previous->findBuffer())->getSamples()[0]);
    }
}

constexpr std::uint16_t MERGED_EVENTS = 64;

/// Note-ons and note-offs of distinct keys at rising times; odd inputs sit between the even one's times.
std::unique_ptr<engine::EventOutport> noteStream(int input)
{
    auto outport = std::make_unique<engine::EventOutport>(engine::createEventBuffer(12, MERGED_EVENTS));
    auto& events = *outport->getEvents<engine::NoteEvent>();
    for (int i = 0; i < MERGED_EVENTS; ++i) {
        const auto type = i % 2 == 0 ? engine::NoteEvent::NOTE_ON : engine::NoteEvent::NOTE_OFF;
        events.add(engine::NoteEvent((2 * (i / 2) + input) * 256, type, input, i / 2, 0.5f));
    }
    return outport;
}

void mergeTwoInports(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    using Merge = engine::NoteMergeProcessor<engine::NoteEvent>;
    std::unique_ptr<Merge> merge(static_cast<Merge*>(
        engine::ProcessorCreatorSingleton<Merge>::instance().create({0, {12, 12}, {12}})));
    const auto first = noteStream(0);
    const auto second = noteStream(1);
    merge->connectInport(0, first.get());
    merge->connectInport(1, second.get());
    merge->refreshProcessFunc();
    const engine::Context context = chainContext();
    const auto& out = *static_cast<engine::EventOutport*>(merge->getOutport(0))->getEvents<engine::NoteEvent>();
    for (auto _ : state) {
        merge->getProcessFunc()(&context);
        benchmark::DoNotOptimize(out[out.getCount() - 1u].time);
    }
}

/// The yardstick: std::merge by time of the same two streams into a buffer of the same kind.
void stdMergeTwoStreams(benchmark::State& state)
{
    const auto first = noteStream(0);
    const auto second = noteStream(1);
    const auto& a = *first->getEvents<engine::NoteEvent>();
    const auto& b = *second->getEvents<engine::NoteEvent>();
    engine::EventBuffer<engine::NoteEvent> out(2 * MERGED_EVENTS);
    const auto* aBegin = &a[0];
    const auto* bBegin = &b[0];
    for (auto _ : state) {
        out.setCount(2 * MERGED_EVENTS);
        std::merge(aBegin, aBegin + a.getCount(), bBegin, bBegin + b.getCount(), &out[0],
                   [](const engine::NoteEvent& x, const engine::NoteEvent& y) { return x.time < y.time; });
        benchmark::DoNotOptimize(out[out.getCount() - 1u].time);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(chainOfEightDevices);
BENCHMARK(eightDevicesDirectly);
BENCHMARK(mergeTwoInports);
BENCHMARK(stdMergeTwoStreams);

} // namespace
