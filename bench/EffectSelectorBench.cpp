// An effect selector with four running chains on a playing 256-frame stereo input at 48 kHz, its selection moving
// to the next chain every block (one chain fading in over the ramp, one fading out, two held at a constant 0 and
// kept awake by a note), against the same four chains run directly with one plain per-frame gain loop for each
// fading chain and the four outputs summed (goal: within 1.3×).
#include "engine/devices/ChainSelectorNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t SELECTOR_BENCH_FRAMES = 256;
constexpr std::size_t SELECTOR_BENCH_CHAINS = 4;

// The signals and context that both benchmarks share, so that they process the same input. Members
// are built in declaration order: the test engine exists before the ports and is destroyed after
// them.
struct SelectorBenchInputs {
    SelectorBenchInputs()
    {
        engine::AudioBuffer& buffer = *audio.getBuffer();
        for (std::uint32_t index = 0; index < SELECTOR_BENCH_FRAMES * 2; ++index) {
            // The index counts interleaved samples, so a frame advances the phase by 0.02 radians,
            // about 153 Hz at 48 kHz, and the right channel runs 0.01 radians ahead of the left.
            buffer.getSamples()[index] = 0.25f * std::sin(0.01f * static_cast<float>(index));
        }
        buffer.setStride(2);
        // Any event keeps a chain with a constant-0 input awake.
        notes.getEvents<engine::NoteEvent>()->add(engine::NoteEvent(0, engine::NoteEvent::NOTE_OFF, 0, 60, 0.0f));
    }

    const engine::tests::TestEngine engine{static_cast<std::int32_t>(SELECTOR_BENCH_FRAMES), 48000.0};
    engine::AudioOutport audio{SELECTOR_BENCH_FRAMES, 2};
    engine::EventOutport notes{engine::createEventBuffer(engine::NOTE_PORT_CODE, 4)};
    engine::Context context = [] {
        engine::Context made;
        made.sampleRate = 48000.0;
        made.blockFrames = SELECTOR_BENCH_FRAMES;
        return made;
    }();
};

void effectSelectorSwitchingEveryBlock(benchmark::State& state)
{
    SelectorBenchInputs inputs;
    // Owns the chains, while the selector is given raw pointers. Declared before the selector, the
    // vector is destroyed after it.
    std::vector<std::unique_ptr<kst::core::NestedDeviceChainNode>> chains;
    kst::core::EffectSelectorNode selector(nullptr, {});
    selector.connectInport(0, &inputs.audio);
    selector.connectInport(1, &inputs.notes);
    for (std::size_t index = 0; index < SELECTOR_BENCH_CHAINS; ++index) {
        chains.push_back(std::make_unique<kst::core::NestedDeviceChainNode>(nullptr, kst::core::NestedDeviceChainNodeParts{},
                                                                          nullptr, kst::core::DeviceChainNodeParts{}));
        chains.back()->refresh();
        selector.addChildNode(0, chains.back().get(), index);
    }
    selector.refreshProcessFunc();
    selector.start();
    std::int32_t next = 0;
    // Selects chains 0, 1, 2, 3, 0 and so on, one per block, so in the steady state the chain
    // picked in the block before is the one that fades out.
    const auto block = [&] {
        selector.selectChain(next);
        next = (next + 1) % static_cast<std::int32_t>(SELECTOR_BENCH_CHAINS);
        selector.process(&inputs.context);
    };
    // Four untimed blocks select each chain once and bring next back to 0, so the timed loop goes
    // on from chain 3 to chain 0 without a break in the rotation.
    for (std::size_t warm = 0; warm < SELECTOR_BENCH_CHAINS; ++warm) {
        block();
    }
    // The yardstick runs four chains, so a selector with fewer active would do less work and the
    // two times could not be compared.
    if (selector.getActiveChains().size() != SELECTOR_BENCH_CHAINS) {
        state.SkipWithError("not every chain runs");
        return;
    }
    for (auto _ : state) {
        block();
        benchmark::DoNotOptimize(selector.getOutport(0)->findBuffer());
    }
    selector.stop();
    selector.clearChildNodes(0);
}

/// The yardstick: the four chains run on their own inputs, two per-frame gain loops, the outputs summed.
void chainsRunDirectlyWithAGainLoop(benchmark::State& state)
{
    SelectorBenchInputs inputs;
    // The same fade curve that the selector class supplies for 48 kHz. It must not be empty, since
    // last is used as an index below.
    const std::vector<float> ramp = kst::core::EffectSelectorNode::makeFadeRamp(48000.0);
    std::vector<std::unique_ptr<kst::core::NestedDeviceChainNode>> chains;
    std::vector<std::unique_ptr<engine::AudioOutport>> gains;
    for (std::size_t index = 0; index < SELECTOR_BENCH_CHAINS; ++index) {
        chains.push_back(std::make_unique<kst::core::NestedDeviceChainNode>(nullptr, kst::core::NestedDeviceChainNodeParts{},
                                                                          nullptr, kst::core::DeviceChainNodeParts{}));
        gains.push_back(std::make_unique<engine::AudioOutport>(SELECTOR_BENCH_FRAMES, 2));
        chains.back()->refresh();
        // The gain buffer doubles as the chain's input: the gains are written into it and then
        // multiplied by the signal in place. That is why they have to be written anew in each
        // block.
        chains.back()->connectInport(0, gains.back().get());
        chains.back()->connectInport(1, &inputs.notes);
        chains.back()->start();
    }
    engine::AudioOutport output(SELECTOR_BENCH_FRAMES, 2);
    const engine::AudioBuffer& input = *inputs.audio.getBuffer();
    const auto last = static_cast<std::int32_t>(ramp.size()) - 1;
    for (auto _ : state) {
        engine::AudioBuffer& sum = *output.getBuffer();
        // Clears the previous block's sum, since the chain outputs are added onto it.
        sum.setConstant(0.0f);
        for (std::size_t index = 0; index < SELECTOR_BENCH_CHAINS; ++index) {
            engine::AudioBuffer& gain = *gains[index]->getBuffer();
            // Chain 0 fades in and chain 1 fades out in each block, while chains 2 and 3 get a
            // constant 0. These are the roles that the selector's four chains take in turn.
            if (index < 2) {
                float* samples = gain.getSamples();
                for (std::uint32_t frame = 0; frame < SELECTOR_BENCH_FRAMES; ++frame) {
                    // Past its end the ramp holds its last value: with 100 values, frames 99 to
                    // 255 would read index 99. The template argument is spelled out because frame
                    // is unsigned and last is signed.
                    const auto position = static_cast<std::size_t>(std::min<std::int32_t>(frame, last));
                    // The two gains are complementary and add up to 1: a ramp value of 0.25 gives
                    // 0.25 for chain 0 and 0.75 for chain 1.
                    const float value = index == 0 ? ramp[position] : 1.0f - ramp[position];
                    samples[2 * frame] = value;
                    samples[2 * frame + 1] = value;
                }
                // The stride is set after the gains are written and before multiply reads them,
                // marking two samples per frame.
                gain.setStride(2);
                gain.multiply(input, SELECTOR_BENCH_FRAMES);
            } else {
                gain.setConstant(0.0f);
            }
            kst::core::NestedDeviceChainNode& chain = *chains[index];
            // The state is set before the process function is fetched, and the function is fetched
            // anew in each block. A null function means that the chain has nothing to run, and
            // then nothing is added to the sum.
            chain.setChainState(index < 2, true);
            if (!chain.getProcessFunc().isNull()) {
                chain.getProcessFunc()(&inputs.context);
                sum.add(*static_cast<const engine::AudioBuffer*>(chain.getOutport(0)->findBuffer()),
                        SELECTOR_BENCH_FRAMES);
            }
        }
        benchmark::DoNotOptimize(sum.getSamples());
    }
    for (auto& chain : chains) {
        chain->stop();
    }
}

BENCHMARK(effectSelectorSwitchingEveryBlock);
BENCHMARK(chainsRunDirectlyWithAGainLoop);

} // namespace
