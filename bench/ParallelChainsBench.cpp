// The parallel container's block, 256 stereo frames at 48 kHz: 64 chains of one device each, every device doing the
// same 20 microseconds of work, run side by side on a pool of four workers, against the same container with every
// chain marked as depending on the others, so that all run on the audio thread alone (goal: at least 2.5×). And
// the drum pads' block with 120 idle pads and 2 sounding, against the 2 pads told their state, run and summed
// directly (goal: within 1.2×).
#include "bench/BenchWork.h"
#include "bench/PassThroughContents.h"

#include "engine/devices/DeviceNode.h"
#include "engine/devices/DrumPads.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/model/core/NestedDeviceChain.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t LAYER_FRAMES = 256;
constexpr int LAYER_CHAINS = 64;
constexpr double CHAIN_MICROSECONDS = 20.0;

/// Copies its input after a fixed length of work.
class WorkingContents final : public kst::core::ComponentNode {
public:
    explicit WorkingContents(std::int64_t iterations) : mOut(LAYER_FRAMES, 2), mIterations(iterations) {}
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOut : nullptr; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override
    {
        if (index == 0) {
            mIn = outport;
        }
    }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &WorkingContents::process);
    }

private:
    void process(const engine::Context* context)
    {
        benchmark::DoNotOptimize(bench::work(mIterations, 1.0));
        const auto* in = static_cast<const engine::AudioBuffer*>(mIn->findBuffer());
        std::memcpy(mOut.getBuffer()->getSamples(), in->getSamples(), std::size_t{context->blockFrames} * 2 * 4);
        mOut.getBuffer()->setStride(2);
    }

    const engine::Outport* mIn = nullptr;
    engine::AudioOutport mOut;
    const std::int64_t mIterations;
};

/// A chain of one device whose contents work for microseconds, or copy at once for 0.
kst::core::NestedDeviceChainNode* newWorkingChain(double microseconds)
{
    kst::core::DeviceNodeParts parts;
    if (microseconds > 0.0) {
        parts.contents =
            new WorkingContents(static_cast<std::int64_t>(microseconds * bench::iterationsPerMicrosecond()));
    } else {
        parts.contents = new bench::PassThroughContents(LAYER_FRAMES);
    }
    parts.engineReady = true;
    parts.hasAudioOutput = true;
    auto* device = new kst::core::NativeDeviceNode(nullptr, parts);
    device->refresh();
    auto* chain = new kst::core::NestedDeviceChainNode(nullptr, {}, nullptr, {});
    chain->getDeviceChainNode().addChildNode(0, device, 0);
    chain->refresh();
    return chain;
}

void sendSetting(kst::core::NestedDeviceChainNode& chain, std::uint32_t id, bool flag, std::int32_t value = 0)
{
    engine::Arguments arguments;
    if (id == kst::core::NestedDeviceChain::PLAY_NOTE_MESSAGE) {
        arguments.addInt32(value);
    } else {
        arguments.addBool(flag);
    }
    chain.handleMessage(id, &arguments);
}

engine::Context layerContext()
{
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = LAYER_FRAMES;
    return context;
}

void layerBlock(benchmark::State& state, bool dependent)
{
    engine::tests::TestEngine engine(static_cast<std::int32_t>(LAYER_FRAMES), 48000.0);
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 4, base::core::Thread::NORMAL));
    const auto input = bench::stereoNoiseOutport(LAYER_FRAMES, 131);
    kst::core::ParallelNestedDeviceChainContainerNode container(nullptr);
    container.refresh();
    for (int index = 0; index < LAYER_CHAINS; ++index) {
        kst::core::NestedDeviceChainNode* chain = newWorkingChain(CHAIN_MICROSECONDS);
        sendSetting(*chain, kst::core::NestedDeviceChain::HAS_DEPENDENCIES_MESSAGE, dependent);
        container.addChildNode(0, chain, static_cast<std::size_t>(index));
    }
    container.connectInport(0, input.get());
    container.connectInport(1, engine::EventOutport::getEmptyNoteOutport());
    const engine::Context context = layerContext();
    container.process(&context);
    if (!container.getChain(0)->hasRunThisBlock() && !dependent) {
        state.SkipWithError("the chains did not run");
        return;
    }
    for (auto _ : state) {
        container.process(&context);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(container.getOutport(0)->findBuffer()));
    }
}

void sixtyFourChainsOnFourWorkers(benchmark::State& state)
{
    layerBlock(state, false);
}

/// The yardstick: the same chains, all on the audio thread.
void sixtyFourChainsOnTheAudioThread(benchmark::State& state)
{
    layerBlock(state, true);
}

constexpr int IDLE_PADS = 120;
constexpr std::int32_t FIRST_SOUNDING_KEY = 120;

/// Each block strikes the two sounding keys again, so that their pads keep running: a note-off then a note-on
/// for each, as the pads' merge would make of a bare note-on on a held key, so that the pads run directly are
/// given the very notes the pads of the container get.
std::unique_ptr<engine::EventOutport> soundingNotes()
{
    auto notes = std::make_unique<engine::EventOutport>(engine::createEventBuffer(engine::NOTE_PORT_CODE, 8));
    for (std::int32_t key = FIRST_SOUNDING_KEY; key < FIRST_SOUNDING_KEY + 2; ++key) {
        for (const std::int32_t kind : {engine::NoteEvent::NOTE_OFF, engine::NoteEvent::NOTE_ON}) {
            notes->getEvents<engine::NoteEvent>()->add(engine::NoteEvent(0, kind, 0, key, 0.5f));
        }
    }
    return notes;
}

void padsBlock(benchmark::State& state)
{
    engine::tests::TestEngine engine(static_cast<std::int32_t>(LAYER_FRAMES), 48000.0);
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 4, base::core::Thread::NORMAL));
    const auto input = bench::stereoNoiseOutport(LAYER_FRAMES, 132);
    const auto notes = soundingNotes();
    kst::core::DrumPadsNode pads(nullptr, nullptr, 0);
    pads.refresh();
    for (int index = 0; index < IDLE_PADS + 2; ++index) {
        // The idle pads hold no device, so that they fall asleep as quiet contents would.
        kst::core::NestedDeviceChainNode* pad =
            index < IDLE_PADS ? new kst::core::NestedDeviceChainNode(nullptr, {}, nullptr, {}) : newWorkingChain(0.0);
        pad->refresh();
        sendSetting(*pad, kst::core::NestedDeviceChain::PLAY_NOTE_MESSAGE, false, index);
        pads.addChildNode(0, pad, static_cast<std::size_t>(index));
    }
    pads.connectInport(0, input.get());
    pads.connectInport(1, notes.get());
    const engine::Context context = layerContext();
    // New pads come active; the idle ones fall asleep and leave the set within a few blocks.
    for (int block = 0; block < 8; ++block) {
        pads.process(&context);
    }
    if (pads.getActivePads().count() != 2) {
        state.SkipWithError("not two pads sounding");
        return;
    }
    for (auto _ : state) {
        pads.process(&context);
        benchmark::DoNotOptimize(static_cast<const engine::AudioBuffer*>(pads.getOutport(0)->findBuffer()));
    }
}

/// The yardstick: the two sounding pads told their state, given their notes, run and summed by hand.
void twoPadsDirectly(benchmark::State& state)
{
    engine::tests::TestEngine engine(static_cast<std::int32_t>(LAYER_FRAMES), 48000.0);
    const auto input = bench::stereoNoiseOutport(LAYER_FRAMES, 132);
    const auto notes = soundingNotes();
    std::vector<std::unique_ptr<kst::core::NestedDeviceChainNode>> pads;
    for (int index = 0; index < 2; ++index) {
        pads.emplace_back(newWorkingChain(0.0));
        pads.back()->connectInport(0, input.get());
        pads.back()->connectInport(1, notes.get());
    }
    engine::AudioOutport output(LAYER_FRAMES, 2);
    const engine::Context context = layerContext();
    for (auto _ : state) {
        output.getBuffer()->setConstant(0.0f);
        for (std::size_t index = 0; index < pads.size(); ++index) {
            kst::core::NestedDeviceChainNode& pad = *pads[index];
            pad.getDedicatedNoteInput().getBuffer()->clear();
            const auto& played = *notes->getEvents<engine::NoteEvent>();
            for (std::uint32_t event = 0; event < 2; ++event) {
                pad.addInputEvent(played[static_cast<std::uint32_t>(2 * index) + event]);
            }
            pad.setChainState(false, true);
            pad.getProcessFunc()(&context);
            output.getBuffer()->add(*static_cast<const engine::AudioBuffer*>(pad.getOutport(0)->findBuffer()),
                                    LAYER_FRAMES);
        }
        benchmark::DoNotOptimize(output.getBuffer()->getSamples()[0]);
    }
}

} // namespace

BENCHMARK(sixtyFourChainsOnFourWorkers)->UseRealTime();
BENCHMARK(sixtyFourChainsOnTheAudioThread)->UseRealTime();
BENCHMARK(padsBlock);
BENCHMARK(twoPadsDirectly);
