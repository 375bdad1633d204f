// The audio voice combiner's block against a plain loop, denormals flushed as on the audio thread: 8 stereo
// voices of 256 frames inside a device's voice table, 6 playing with an open gate and 2 fading from the block's
// tenth frame, beside a loop that sums the same buffers with the same clamped ramps, compiled as the engine is.
// Goal: within 1.2×. Each reports "ns/block".
#include "engine/atoms/VoiceCombiningNodes.h"
#include "engine/atoms/VoiceCombiningProcessors.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t CHANNELS = 2;
constexpr std::uint32_t FADING = 2;
// Negative because the fade begins inside the block: -10 puts full level at frame index 10, as the
// ramp in plainLoop shows.
constexpr std::int32_t FADE_START = -10;
// At 48000 Hz this is 48000 frames, or 187.5 blocks of 256, so a fade covers a small part of its
// range within one block and stays far from zero.
constexpr std::int32_t FADE_MILLISECONDS = 1000;
constexpr double RATE = 48000.0;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

using kst::common_atoms::AudioVoiceCombinerProcessor;

void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
}

// The rate is iterations * 1e-9 per second, and kInvert turns it over into nanoseconds per
// iteration: 1,000,000 blocks in 0.5 s give 0.002, inverted 500 ns. Call it after the loop, when
// the iteration count is final.
void countPerBlock(benchmark::State& state)
{
    state.counters["ns/block"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The smallest module that can own a voice table for the node. The benchmark wires the node by
// hand and adds no children, so the child hooks stay empty.
class CombinerBenchModule final : public kst::core::RootGenericModuleNode {
public:
    CombinerBenchModule() { setVoiceCount(VOICES); }
    bool isTrueMono() const override { return false; }

private:
    void doAddChildNode(std::uint32_t, kst::core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, kst::core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

/// The voices' stereo audio: a different sawtooth per voice.
std::vector<std::unique_ptr<engine::AudioOutport>> voiceAudio()
{
    std::vector<std::unique_ptr<engine::AudioOutport>> voices;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        voices.push_back(std::make_unique<engine::AudioOutport>(FRAMES, CHANNELS));
        engine::AudioBuffer& buffer = *voices.back()->getBuffer();
        for (std::uint32_t i = 0; i < FRAMES * CHANNELS; ++i) {
            // The index runs over interleaved samples, so left and right are neighbouring points
            // of one sawtooth between -1 and 1. It wraps about every 200 samples for voice 0 and
            // every 25 for voice 7.
            buffer.getSamples()[i] = std::fmod(0.01f * static_cast<float>((voice + 1) * i), 2.0f) - 1.0f;
        }
        buffer.setStride(CHANNELS);
    }
    return voices;
}

void combinerBlock(benchmark::State& state)
{
    flushDenormals();
    // Stays alive for the whole run though nothing names it again. The engine:: prefixes below
    // still find the namespace, since lookup before :: ignores variables.
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), RATE);
    CombinerBenchModule module;
    kst::common_atoms::AudioVoiceCombinerAtomNode node;
    node.setOwner(&module);
    node.setVoiceTable(&module.getVoiceTable());
    node.setVoiceCount(VOICES);
    auto* description = new kst::core::ProcessorDescription();
    // Inport 0 shares its kind with the outport and is connected to the voices' audio below;
    // inport 1 is connected to the gate. The counts passed to PortKinds must match these arrays.
    const std::int32_t inports[] = {1, 26};
    const std::int32_t outports[] = {1};
    description->inportKinds = kst::core::PortKinds(inports, 2);
    description->outportKinds = kst::core::PortKinds(outports, 1);
    description->creator = &engine::ProcessorCreatorSingleton<AudioVoiceCombinerProcessor>::instance();
    // The cast holds because the creator set above is the singleton for this very processor class.
    auto* processor = static_cast<AudioVoiceCombinerProcessor*>(
        description->creator->create(description->portLayout(), {static_cast<std::int32_t>(VOICES), 0}));
    processor->setFadeOutTime(FADE_MILLISECONDS);
    kst::core::ProcessorsArguments arguments(description, new kst::core::ProcessorList{processor});
    node.handleMessage(kst::core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
    const auto voices = voiceAudio();
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        node.connectVoiceInport(0, voice, voices[voice].get());
        // The voices share one outport that stays true, so no gate closes during the run and the
        // fades come from the start offsets alone.
        node.connectVoiceInport(1, voice, engine::DiscreteParameterOutport::getTrueSelectorOutport());
        // The voices below FADING are the same ones that get a start offset in the timed loop and
        // a ramp in plainLoop; keep the three in step.
        module.setVoiceState(voice, voice < FADING ? kst::core::VoiceTable::HELD : kst::core::VoiceTable::RELEASED);
    }
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = RATE;
    for (auto _ : state) {
        // Every block starts the same two fades afresh, so they never end.
        for (std::uint32_t voice = 0; voice < FADING; ++voice) {
            module.setVoiceStartOffset(voice, FADE_START);
        }
        node.runIfChosen(&context);
        benchmark::ClobberMemory();
    }
    countPerBlock(state);
    // Comes after the loop and the counter, so the deletion is not timed.
    kst::core::RetiredProcessors::instance().deleteRetired();
}
BENCHMARK(combinerBlock);

void plainLoop(benchmark::State& state)
{
    flushDenormals();
    const auto voices = voiceAudio();
    std::vector<float> output(FRAMES * CHANNELS);
    std::vector<float> ramp(FRAMES);
    // Takes the step from the processor itself, so that both sides ramp with the same slope.
    const float decrement = AudioVoiceCombinerProcessor::fadeDecrement(FADE_MILLISECONDS, RATE);
    for (auto _ : state) {
        std::fill(output.begin(), output.end(), 0.0f);
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            const float* samples = voices[voice]->getBuffer()->getSamples();
            // Voices at full level are summed without a multiplication, which keeps the yardstick
            // as cheap as a hand-written loop can be.
            if (voice >= FADING) {
                for (std::uint32_t i = 0; i < FRAMES * CHANNELS; ++i) {
                    output[i] += samples[i];
                }
                continue;
            }
            // Extrapolates the ramp back to frame 0. For a step of -1/48000 the level is 1 +
            // 10/48000: the clamp holds the gain at 1 up to frame 10, and frame 255 gets 1 -
            // 245/48000, about 0.995.
            const float level = 1.0f - static_cast<float>(FADE_START) * -decrement;
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                ramp[frame] = std::clamp(level + static_cast<float>(frame) * decrement, 0.0f, 1.0f);
            }
            // The ramp has one gain a frame, applied to both channels of that frame.
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                for (std::uint32_t c = 0; c < CHANNELS; ++c) {
                    output[frame * CHANNELS + c] += samples[frame * CHANNELS + c] * ramp[frame];
                }
            }
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    countPerBlock(state);
}
BENCHMARK(plainLoop);

} // namespace
