// The audio delay's block of 256 stereo frames (a delay of 100.5 frames, mix and feedback 0.5) against a plain
// scalar loop doing the same 16-tap read, ring write and mix per frame (AudioDelayBenchReference.cpp, compiled as
// the engine is), paired in one run: goal "ratio" ≤ 1 / 1.5. And a device's atoms in processing order, one
// delay and 64 resting constant value atoms, against the same device without the constants: goal "ratio" ≤ 1.1.
#include "engine/atoms/ConstantAtomProcessors.h"
#include "engine/atoms/tests/AudioDelayRig.h"

#include "engine/node/AtomNode.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "bench/AudioDelayBenchReference.h"
#include "bench/PairedRatio.h"

#include "base/core/FixedBlockPool.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr float DELAY_FRAMES = 100.5f;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

std::vector<float> noise(std::size_t count)
{
    std::vector<float> values(count);
    std::uint32_t state = 12345;
    for (float& value : values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

void BM_AudioDelayBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    kst::common_atoms::test::AudioDelayRig rig({DELAY_FRAMES / 48000.0f, 0.5f, 0.5f});
    const std::vector<float> input = noise(2 * FRAMES);
    std::vector<float> output(2 * FRAMES);
    const std::uint32_t length = 1u << 12;
    std::vector<float> ring(length + 4, 0.0f);
    std::uint32_t write = 0;
    const auto fixed = static_cast<std::uint32_t>(DELAY_FRAMES * 1024.0f);
    std::copy(input.begin(), input.end(), rig.signalSamples());
    bench::measurePaired(
        state, 8, [&] { rig.processBlock(); },
        [&] {
            write = bench::referenceDelayBlock(input.data(), output.data(), ring.data(), length, fixed, 0.5f, 0.5f,
                                               FRAMES, write);
            benchmark::DoNotOptimize(output.data());
        });
}
BENCHMARK(BM_AudioDelayBlock)->UseRealTime();

/// An atom node of one voice running the processor made for the kinds.
std::unique_ptr<kst::core::AtomNode> nodeOf(const engine::ProcessorCreatorSingletonBase& creator,
                                            std::vector<std::int32_t> inports, std::vector<std::int32_t> outports,
                                            engine::Processor** made)
{
    auto node = std::make_unique<kst::core::AtomNode>();
    engine::Arguments voices;
    voices.addInt32(1);
    node->handleMessage(kst::core::ComponentNode::VOICE_COUNT_MESSAGE, &voices);
    auto* description = new kst::core::ProcessorDescription();
    description->inportKinds = kst::core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = kst::core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = &creator;
    *made = creator.create(description->portLayout());
    kst::core::ProcessorsArguments arguments(description, new kst::core::ProcessorList{*made});
    node->handleMessage(kst::core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
    return node;
}

void BM_DeviceWithRestingConstants(benchmark::State& state)
{
    base::core::createFixedBlockPools();
    kst::common_atoms::test::AudioDelayRig rig({DELAY_FRAMES / 48000.0f, 0.5f, 0.5f});
    const std::vector<float> input = noise(2 * FRAMES);
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48000.0;
    std::vector<std::unique_ptr<kst::core::AtomNode>> constants;
    for (int k = 0; k < 64; ++k) {
        engine::Processor* made = nullptr;
        constants.push_back(nodeOf(
            engine::ProcessorCreatorSingleton<kst::common_atoms::ConstantValueProcessor>::instance(), {}, {0}, &made));
        constants.back()->refreshProcessFunc();
        // The first block writes the constant; from then on the atom rests.
        constants.back()->runIfChosen(&context);
    }
    std::copy(input.begin(), input.end(), rig.signalSamples());
    const auto device = [&](bool withConstants) {
        rig.processBlock();
        if (withConstants) {
            for (const auto& node : constants) {
                node->runIfChosen(&context);
            }
        }
    };
    bench::measurePaired(state, 8, [&] { device(true); }, [&] { device(false); });
    constants.clear();
    kst::core::RetiredProcessors::instance().deleteRetired();
}
BENCHMARK(BM_DeviceWithRestingConstants)->UseRealTime();

} // namespace
