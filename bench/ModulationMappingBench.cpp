// A modulation mapping applied to a value's block beside the bare kernel on the same buffers (one-voice source,
// "linear", mono per-sample, 256 frames; goal: within 1.1× of the kernel), and a polyphonic source's mean of 8
// playing voices beside a plain loop averaging the same 8 buffers (goal: within 1.5× of the loop).
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/tests/SourceRig.h"

#include "engine/model/core/ModulationSourceAtom.h"

#include "engine/dsp/ModulationKernels.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

using kst::modulation_test::SourceRig;
using kst::modulation_test::VoiceModule;

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t VOICES = 8;
constexpr std::int32_t LINEAR = 0;
constexpr float AMOUNT = 0.001F;

/// A mono outport of 1,024 frames of noise, the same for the same seed.
std::unique_ptr<engine::AudioOutport> monoNoise(std::uint32_t seed)
{
    auto outport = std::make_unique<engine::AudioOutport>(1024, 1);
    engine::AudioBuffer& buffer = *outport->getBuffer();
    for (std::uint32_t i = 0; i < 1024; ++i) {
        seed = seed * 1664525U + 1013904223U;
        buffer.getSamples()[i] = static_cast<float>(seed >> 8) / 16777216.0F - 0.5F;
    }
    buffer.setStride(1);
    return outport;
}

/// The engine the mapping's delay lines are sized by, and a block of FRAMES frames.
struct Block {
    Block() : harness({48000.0, 1024, 0}) { context.blockFrames = FRAMES; }

    engine::tests::ProcessorHarness harness;
    engine::Context context;
};

void applyToValue(benchmark::State& state)
{
    Block block;
    SourceRig source(1);
    const auto signal = monoNoise(1);
    source.feed(0, *signal);
    kst::core::DeviceModulationMappingNode::Settings settings;
    settings.amount = AMOUNT;
    kst::core::DeviceModulationMappingNode mapping(nullptr, settings);
    source.node.addChildNode(kst::core::ModulationSourceAtom::MAPPINGS_CHILD_LIST, &mapping, 0);
    const auto target = monoNoise(2);
    for (auto _ : state) {
        kst::core::applyModulationMappingToValue(mapping, block.context, *target->getBuffer());
        benchmark::DoNotOptimize(target->getBuffer()->getSamples()[0]);
    }
}

void kernelAlone(benchmark::State& state)
{
    const auto signal = monoNoise(1);
    const auto target = monoNoise(2);
    for (auto _ : state) {
        engine::modulationKernel(*target->getBuffer(), LINEAR, *signal->getBuffer(), FRAMES, AMOUNT);
        benchmark::DoNotOptimize(target->getBuffer()->getSamples()[0]);
    }
}

void voicesMean(benchmark::State& state)
{
    Block block;
    VoiceModule module(VOICES);
    SourceRig source(VOICES, &module);
    std::array<std::unique_ptr<engine::AudioOutport>, VOICES> voices;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        voices[voice] = monoNoise(voice + 1);
        source.feed(voice, *voices[voice]);
        module.setVoiceState(voice, kst::core::VoiceTable::HELD);
    }
    for (auto _ : state) {
        ++block.context.blockCounter;
        benchmark::DoNotOptimize(source.node.getSignalOutport(block.context));
    }
}

/// The yardstick: the first buffer copied, the others added, the sum scaled, sample by sample.
void plainMean(benchmark::State& state)
{
    std::array<std::unique_ptr<engine::AudioOutport>, VOICES> voices;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        voices[voice] = monoNoise(voice + 1);
    }
    std::array<float, FRAMES> mean{};
    for (auto _ : state) {
        const float* first = voices[0]->getBuffer()->getSamples();
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            mean[frame] = first[frame];
        }
        for (std::uint32_t voice = 1; voice < VOICES; ++voice) {
            const float* samples = voices[voice]->getBuffer()->getSamples();
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                mean[frame] += samples[frame];
            }
        }
        for (float& value : mean) {
            value *= 1.0F / VOICES;
        }
        benchmark::DoNotOptimize(mean.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(applyToValue);
BENCHMARK(kernelAlone);
BENCHMARK(voicesMean);
BENCHMARK(plainMean);

} // namespace
