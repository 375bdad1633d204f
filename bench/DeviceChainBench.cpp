// The device chain's block, 256 stereo frames at 48 kHz: eight devices around pass-through contents run by the
// chain on its cursors, against the same eight device nodes wired one to the next and run directly (goal:
// within 1.2×). And the note merge of two inports of 64 events each against std::merge of the same events
// (goal: within 2×).
#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/NativeDeviceNode.h"

#include "engine/processors/NoteMergeProcessor.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/PairedRatio.h"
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

/// The chain's block: eight devices on the chain's cursors.
class ChainBlock {
public:
    ChainBlock()
    {
        for (int index = 0; index < CHAIN_DEVICES; ++index) {
            mChain.addChildNode(0, newCopyingDevice(), static_cast<std::size_t>(index));
        }
        mChain.connectInport(kst::core::DeviceChainNode::AUDIO_INPORT, mInput.get());
        mChain.setInputActivity(kst::core::DeviceChainNode::AUDIO_INPORT, true);
    }
    void operator()()
    {
        mChain.getProcessFunc()(&mContext);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(mOut->findBuffer())->getSamples()[0]);
    }

private:
    std::unique_ptr<engine::AudioOutport> mInput = bench::stereoNoiseOutport(CHAIN_BENCH_FRAMES, 130);
    kst::core::DeviceChainNode mChain{nullptr, {}};
    const engine::Context mContext = chainContext();
    const engine::Outport* mOut = mChain.getOutport(0);
};

/// The yardstick: the same eight devices, each wired to the one before, run one after another.
class DevicesDirectly {
public:
    DevicesDirectly()
    {
        const engine::Outport* previous = mInput.get();
        for (int index = 0; index < CHAIN_DEVICES; ++index) {
            mDevices.emplace_back(newCopyingDevice());
            mDevices.back()->connectInport(0, previous);
            mDevices.back()->refreshProcessFunc();
            previous = mDevices.back()->getOutport(0);
        }
        mOut = previous;
    }
    void operator()()
    {
        for (const auto& device : mDevices) {
            device->getProcessFunc()(&mContext);
        }
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(mOut->findBuffer())->getSamples()[0]);
    }

private:
    std::unique_ptr<engine::AudioOutport> mInput = bench::stereoNoiseOutport(CHAIN_BENCH_FRAMES, 130);
    std::vector<std::unique_ptr<kst::core::NativeDeviceNode>> mDevices;
    const engine::Context mContext = chainContext();
    const engine::Outport* mOut = nullptr;
};

void chainOfEightDevices(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    bench::measureAlone(state, ChainBlock());
}

void eightDevicesDirectly(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    bench::measureAlone(state, DevicesDirectly());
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

using Merge = engine::NoteMergeProcessor<engine::NoteEvent>;

/// The note merge of two inports.
class MergeBlock {
public:
    MergeBlock()
    {
        mMerge->connectInport(0, mFirst.get());
        mMerge->connectInport(1, mSecond.get());
        mMerge->refreshProcessFunc();
    }
    void operator()()
    {
        mMerge->getProcessFunc()(&mContext);
        benchmark::DoNotOptimize(mOut[mOut.getCount() - 1u].time);
    }

private:
    std::unique_ptr<Merge> mMerge{
        static_cast<Merge*>(engine::ProcessorCreatorSingleton<Merge>::instance().create({0, {12, 12}, {12}}))};
    std::unique_ptr<engine::EventOutport> mFirst = noteStream(0);
    std::unique_ptr<engine::EventOutport> mSecond = noteStream(1);
    const engine::Context mContext = chainContext();
    const engine::EventBuffer<engine::NoteEvent>& mOut =
        *static_cast<engine::EventOutport*>(mMerge->getOutport(0))->getEvents<engine::NoteEvent>();
};

/// The yardstick: std::merge by time of the same two streams into a buffer of the same kind.
class StdMerge {
public:
    void operator()()
    {
        const auto& a = *mFirst->getEvents<engine::NoteEvent>();
        const auto& b = *mSecond->getEvents<engine::NoteEvent>();
        mOut.setCount(2 * MERGED_EVENTS);
        std::merge(&a[0], &a[0] + a.getCount(), &b[0], &b[0] + b.getCount(), &mOut[0],
                   [](const engine::NoteEvent& x, const engine::NoteEvent& y) { return x.time < y.time; });
        benchmark::DoNotOptimize(mOut[mOut.getCount() - 1u].time);
        benchmark::ClobberMemory();
    }

private:
    std::unique_ptr<engine::EventOutport> mFirst = noteStream(0);
    std::unique_ptr<engine::EventOutport> mSecond = noteStream(1);
    engine::EventBuffer<engine::NoteEvent> mOut{2 * MERGED_EVENTS};
};

void mergeTwoInports(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    bench::measureAlone(state, MergeBlock());
}

void stdMergeTwoStreams(benchmark::State& state)
{
    bench::measureAlone(state, StdMerge());
}

// Both goals again as one benchmark each timing its two sides in turns (bench/PairedRatio.h), built as the
// separate cases above build them: counter "ratio" is the chain's (the merge's) over its yardstick.
constexpr int CHAIN_BATCH_CALLS = 32;

void pairedChainOfEightDevices(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    bench::measurePaired(state, CHAIN_BATCH_CALLS, ChainBlock(), DevicesDirectly());
}

void pairedMergeTwoInports(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(CHAIN_BENCH_FRAMES), 48000.0);
    bench::measurePaired(state, CHAIN_BATCH_CALLS, MergeBlock(), StdMerge());
}

BENCHMARK(chainOfEightDevices);
BENCHMARK(eightDevicesDirectly);
BENCHMARK(mergeTwoInports);
BENCHMARK(stdMergeTwoStreams);
BENCHMARK(pairedChainOfEightDevices);
BENCHMARK(pairedMergeTwoInports);

} // namespace
