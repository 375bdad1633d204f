// A plug-in's three output chains, (0, 1), (2, 3) and (4), on 256 frames of eight output channels with sound:
// each block the container feeds each chain its stereo pair, measures its peak, runs the (empty, so transparent)
// chain and sums its output, against a plain loop that does the same feeds, peaks, clamps and sums (goal: within
// 1.5×).
#include "engine/plugin/PluginMultioutDeviceChainContainerNode.h"
#include "engine/plugin/PluginOutputNestedDeviceChainNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr std::int32_t OUTPUTS = 8;
constexpr std::array<std::array<std::int32_t, 2>, 3> CHAINS{{{0, 1}, {2, 3}, {4, 4}}};

/// Eight channels of a quiet saw, each its own.
std::vector<std::vector<float>> pluginOutputs()
{
    std::vector<std::vector<float>> channels(OUTPUTS, std::vector<float>(FRAMES));
    for (std::int32_t channel = 0; channel < OUTPUTS; ++channel) {
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            channels[channel][frame] = 0.01F * static_cast<float>((frame + channel * 7) % 64) - 0.3F;
        }
    }
    return channels;
}

std::vector<const float*> pointersTo(const std::vector<std::vector<float>>& channels)
{
    std::vector<const float*> pointers;
    for (const auto& channel : channels) {
        pointers.push_back(channel.data());
    }
    return pointers;
}

void threeOutputChains(benchmark::State& state)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    kst::core::PluginMultioutDeviceChainContainerNode container(nullptr);
    container.refresh();
    for (std::size_t index = 0; index < CHAINS.size(); ++index) {
        auto* chain = new kst::core::PluginOutputNestedDeviceChainNode(nullptr, {}, nullptr, {}, CHAINS[index][0],
                                                                       CHAINS[index][1]);
        chain->refresh();
        container.addChildNode(0, chain, index);
    }
    container.start();
    const auto channels = pluginOutputs();
    const auto outputs = pointersTo(channels);
    engine::AudioOutport main(FRAMES, 2);
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = FRAMES;
    for (int warm = 0; warm < 2; ++warm) {
        container.processOutputs(&context, outputs.data(), OUTPUTS, *main.getBuffer());
    }
    if (main.getBuffer()->isConstant()) {
        state.SkipWithError("the chains gave no sound");
        return;
    }
    for (auto _ : state) {
        container.processOutputs(&context, outputs.data(), OUTPUTS, *main.getBuffer());
        benchmark::DoNotOptimize(main.getBuffer()->getSamples()[0]);
    }
    container.stop();
}

/// The yardstick: each pair interleaved into a feed with its peak, clamped where it is loud, summed into stereo.
void plainFeedsAndSum(benchmark::State& state)
{
    const auto channels = pluginOutputs();
    const auto outputs = pointersTo(channels);
    std::vector<float> feed(FRAMES * 2);
    std::vector<float> sum(FRAMES * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(outputs.data());
        std::fill(sum.begin(), sum.end(), 0.0F);
        for (const auto& chain : CHAINS) {
            const float* left = outputs[chain[0]];
            const float* right = outputs[chain[1]];
            float peak = 0.0F;
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                feed[2 * frame] = left[frame];
                feed[2 * frame + 1] = right[frame];
                peak = std::max({peak, std::fabs(left[frame]), std::fabs(right[frame])});
            }
            if (peak > 4.0F) {
                for (float& sample : feed) {
                    sample = std::clamp(sample, -4.0F, 4.0F);
                }
            }
            for (std::uint32_t index = 0; index < FRAMES * 2; ++index) {
                sum[index] += feed[index];
            }
        }
        benchmark::DoNotOptimize(sum.data());
    }
}

BENCHMARK(threeOutputChains);
BENCHMARK(plainFeedsAndSum);

} // namespace
