// The track strip's block and a send's, 256 stereo frames at 48 kHz, each beside a plain loop of the same math in
// the same run. Goals: the strip (per-sample volume and pan, mute open, meter hidden, no sends) within 1.5× of a
// loop applying x · v · g(1 ∓ p); a post-fader send within 1.5× of a plain multiply of the same buffers.
#include "engine/mixer/tests/StripRig.h"

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "bench/BenchNoise.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kst::mixer_test::FRAMES;

/// An outport of FRAMES per-sample frames of noise in [low, high).
std::unique_ptr<engine::AudioOutport> noiseOutport(std::uint32_t channels, std::uint32_t seed, float low, float high)
{
    auto outport = std::make_unique<engine::AudioOutport>(FRAMES, channels);
    const std::vector<float> samples = bench::noise(std::size_t{channels} * FRAMES, seed, low, high);
    std::memcpy(outport->getBuffer()->getSamples(), samples.data(), samples.size() * sizeof(float));
    outport->getBuffer()->setStride(static_cast<std::int32_t>(channels));
    return outport;
}

engine::Context blockContext()
{
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = kst::mixer_test::RATE;
    return context;
}

/// A strip fed with stereo noise, its mixer's volume and pan taken per sample from noise outports.
struct Strip {
    Strip()
        : input(noiseOutport(2, 1, -0.5f, 0.5f)),
          volume(noiseOutport(1, 2, 0.25f, 1.0f)),
          pan(noiseOutport(1, 3, -1.0f, 1.0f))
    {
        kst::core::TrackMixerModuleNode& node = rig.strip();
        node.connectInport(kst::core::MixerModuleNode::INPUT_INPORT, input.get());
        node.getMixerProcessor().connectInport(engine::MixerModuleProcessor::VOLUME_INPORT, volume.get());
        node.getMixerProcessor().connectInport(engine::MixerModuleProcessor::PAN_INPORT, pan.get());
        node.setActive(true);
        // The meter is hidden: its node rests.
        auto* meter = dynamic_cast<kst::core::VuMeterNode*>(node.getMeterNode());
        engine::Arguments hidden;
        hidden.addBool(false);
        meter->getHelperNode()->handleMessage(kst::core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE, &hidden);
        node.refreshProcessFunc();
    }

    kst::mixer_test::StripRig rig;
    std::unique_ptr<engine::AudioOutport> input;
    std::unique_ptr<engine::AudioOutport> volume;
    std::unique_ptr<engine::AudioOutport> pan;
};

void BM_StripBlock(benchmark::State& state)
{
    Strip strip;
    kst::core::TrackMixerModuleNode& node = strip.rig.strip();
    engine::Context context = blockContext();
    for (auto _ : state) {
        ++context.blockCounter;
        node.runIfChosen(&context);
        benchmark::DoNotOptimize(node.getOutport(0)->findBuffer());
    }
}
BENCHMARK(BM_StripBlock);

void BM_StripReferenceLoop(benchmark::State& state)
{
    const std::vector<float> x = bench::noise(2 * FRAMES, 1, -0.5f, 0.5f);
    const std::vector<float> v = bench::noise(FRAMES, 2, 0.25f, 1.0f);
    const std::vector<float> p = bench::noise(FRAMES, 3, -1.0f, 1.0f);
    std::vector<float> out(2 * FRAMES);
    const auto g = [](float u) { return 1.1805121f * u - 0.180356f * u * u; };
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            out[2 * i] = x[2 * i] * v[i] * g(1.0f - p[i]);
            out[2 * i + 1] = x[2 * i + 1] * v[i] * g(1.0f + p[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StripReferenceLoop);

void BM_SendBlock(benchmark::State& state)
{
    Strip strip;
    kst::core::SendModule& model = strip.rig.send(0.5);
    strip.rig.edit([&] { strip.rig.mixer().insertIntoSends(&model, 0); });
    auto& send = dynamic_cast<kst::core::SendModuleNode&>(*model.getNode());
    // The send's gain takes its amount per sample, as the plain multiply does.
    const std::unique_ptr<engine::AudioOutport> amount = noiseOutport(1, 4, 0.0f, 1.0f);
    send.getGainProcessor().connectInport(1, amount.get());
    send.getGainProcessor().refreshProcessFunc();
    send.refreshProcessFunc();
    engine::Context context = blockContext();
    for (auto _ : state) {
        ++context.blockCounter;
        send.runIfChosen(&context);
        benchmark::DoNotOptimize(send.getMuteProcessor().getOutport(0)->findBuffer());
    }
}
BENCHMARK(BM_SendBlock);

void BM_SendReferenceMultiply(benchmark::State& state)
{
    const std::vector<float> x = bench::noise(2 * FRAMES, 1, -0.5f, 0.5f);
    const std::vector<float> a = bench::noise(FRAMES, 4, 0.0f, 1.0f);
    std::vector<float> out(2 * FRAMES);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            out[2 * i] = x[2 * i] * a[i];
            out[2 * i + 1] = x[2 * i + 1] * a[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SendReferenceMultiply);

} // namespace
