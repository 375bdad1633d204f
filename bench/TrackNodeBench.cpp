// A track's block at 256 stereo frames: its node's process function with a monitored stereo hardware input, an
// empty device chain and its strip (volume -6 dB, pan 0.3), beside a plain loop that does the same activity scan
// and applies the same gain and pan law with the two gains worked out once, as a plain loop would (goal: within
// 3×), and beside the same loop evaluating the pan law sample by sample. Then the block's activity scan alone,
// beside a plain maximum-magnitude loop over the same buffer (goal: at least 1.0×), on noise and on a buffer
// below silence that must be read whole.
#include "engine/process/KestrelEngine.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/track/Track.h"
#include "engine/track/TrackNode.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/model/core/AudioSourceBase.h"
#include "engine/model/core/DecimalValueAtomBase.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/SourceSelectorNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"

#include "orrery/core/GeneratedAccessors.h"

#include "bench/BenchNoise.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using kst::process_test::ProjectModel;

constexpr std::uint32_t FRAMES = 256;
constexpr double VOLUME_DB = -6.0;
constexpr double PAN = 0.3;

template <typename Definition, typename Value>
void storeAsReadForBench(orrery::core::ModelObject& object, Value value)
{
    orrery::core::definitionIn<Definition>(object).setValueSilently(object, value);
}

/// One track of a project built as a login builds it, its input the stereo hardware source, monitored as the
/// document sets it; the document's block has run once, so the track runs in that block's context.
class BenchTrack {
public:
    BenchTrack()
    {
        mEngine.emplace(mDevice, nullptr);
        mEngine->init();
        kst::core::NodeManager::setRunning(&mProject.manager());
        mTrackObject = mProject.make("track");
        auto& track = dynamic_cast<kst::core::Track&>(*mTrackObject);
        const base::core::SmartPtr<orrery::core::ModelObject> input = mProject.make("engine_hardware_audio_source");
        dynamic_cast<kst::core::AudioSourceBase&>(*input).setAudioBusType(&kst::core::AudioBusType::STEREO);
        mProject.document().insertIntoEngineHardwareAudioSources(input.get(), 0);
        dynamic_cast<kst::core::SourceSelector&>(*track.getTrackSource()).setEngineSource(input.get());
        using Track = kst::core::TrackClass;
        storeAsReadForBench<Track::AutoMonitorAttributeDefinition>(track, false);
        storeAsReadForBench<Track::MonitorAttributeDefinition>(track, true);
        orrery::core::ModelObject& mixer = *track.getMixer();
        const auto atom = [&](const char* name) -> orrery::core::ModelObject& {
            return *dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(
                        *mixer.getClassDefinition()->getMember(base::core::String(name)))
                        .getValue(mixer);
        };
        using Value = kst::core::DecimalValueAtomClass::ValueAttributeDefinition;
        storeAsReadForBench<Value>(atom("volume"), VOLUME_DB);
        storeAsReadForBench<Value>(atom("pan"), PAN);
        dynamic_cast<kst::core::TrackGroup&>(*mProject.document().getTrackGroup())
            .insertIntoOwnedMainTracks(mTrackObject.get(), 0);
        mRoot = &mProject.build();
        mNode = dynamic_cast<kst::core::TrackNode*>(track.getNode());
        engine::Context context;
        context.sampleRate = ProjectModel::SAMPLE_RATE;
        context.inverseSampleRate = 1.0 / ProjectModel::SAMPLE_RATE;
        context.blockFrames = FRAMES;
        mRoot->processf(&context);
        mContext = mRoot->getBlockContext();
    }

    kst::core::TrackNode* node() const noexcept { return mNode; }
    engine::Context& context() noexcept { return mContext; }

    /// The live input's buffer: stereo noise in [-0.5, 0.5), as the hardware source offers it each block.
    void playNoise(const std::vector<float>& noise)
    {
        kst::core::AudioSourceNode* source = mNode->getInputSelectorNode()->getSelectedAudioSource();
        engine::AudioBuffer* buffer = source->getAudioBuffer();
        buffer->setStride(2);
        std::memcpy(buffer->getSamples(), noise.data(), noise.size() * sizeof(float));
    }

private:
    ProjectModel mProject;
    base::core::SmartPtr<engine::tests::ScriptedIoDevice> mDevice{
        new engine::tests::ScriptedIoDevice(false, ProjectModel::SAMPLE_RATE, FRAMES)};
    std::optional<kst::core::KestrelEngine> mEngine;
    base::core::SmartPtr<orrery::core::ModelObject> mTrackObject;
    kst::core::KestrelDocumentNode* mRoot = nullptr;
    kst::core::TrackNode* mNode = nullptr;
    engine::Context mContext;
};

void BM_TrackBlock(benchmark::State& state)
{
    BenchTrack track;
    kst::core::TrackNode* node = track.node();
    if (node == nullptr || node->getInputSelectorNode() == nullptr ||
        node->getInputSelectorNode()->getSelectedAudioSource() == nullptr) {
        state.SkipWithError("the track did not build with its input");
        return;
    }
    track.playNoise(bench::noise(2 * FRAMES, 1, -0.5f, 0.5f));
    engine::Context& context = track.context();
    for (auto _ : state) {
        ++context.blockCounter;
        node->processf(&context);
        benchmark::DoNotOptimize(node->getOutport(0)->findBuffer());
    }
}
BENCHMARK(BM_TrackBlock);

/// The references: the activity scan, then the strip's gain and pan law from its volume and pan inputs; with
/// constantGains (the goal's reference) the two gains worked out once, else sample by sample, as the strip
/// benchmark's loop applies them.
void trackReference(benchmark::State& state, bool constantGains)
{
    const std::vector<float> x = bench::noise(2 * FRAMES, 1, -0.5f, 0.5f);
    const std::vector<float> v(FRAMES, static_cast<float>(std::pow(10.0, VOLUME_DB / 20.0)));
    const std::vector<float> p(FRAMES, static_cast<float>(PAN));
    std::vector<float> out(2 * FRAMES);
    const auto g = [](float u) { return 1.1805121f * u - 0.180356f * u * u; };
    const float left = v[0] * g(1.0f - p[0]);
    const float right = v[0] * g(1.0f + p[0]);
    for (auto _ : state) {
        float loudest = 0.0f;
        for (const float sample : x) {
            loudest = std::max(loudest, std::fabs(sample));
        }
        benchmark::DoNotOptimize(loudest);
        if (constantGains) {
            for (std::uint32_t i = 0; i < FRAMES; ++i) {
                out[2 * i] = x[2 * i] * left;
                out[2 * i + 1] = x[2 * i + 1] * right;
            }
        } else {
            for (std::uint32_t i = 0; i < FRAMES; ++i) {
                out[2 * i] = x[2 * i] * v[i] * g(1.0f - p[i]);
                out[2 * i + 1] = x[2 * i + 1] * v[i] * g(1.0f + p[i]);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_TrackReferenceLoop(benchmark::State& state) { trackReference(state, false); }
BENCHMARK(BM_TrackReferenceLoop);

void BM_TrackReferenceConstantGains(benchmark::State& state) { trackReference(state, true); }
BENCHMARK(BM_TrackReferenceConstantGains);

/// A stereo buffer of FRAMES frames: noise, or (quiet) noise below silence, so that a scan reads all of it.
std::unique_ptr<engine::AudioBuffer, void (*)(void*)> benchBuffer(bool quiet)
{
    std::unique_ptr<engine::AudioBuffer, void (*)(void*)> buffer(engine::AudioBuffer::allocate(FRAMES, 2), &std::free);
    const float scale = quiet ? 1e-7f : 0.5f;
    const std::vector<float> noise = bench::noise(2 * FRAMES, 2, -scale, scale);
    buffer->setStride(2);
    std::memcpy(buffer->getSamples(), noise.data(), noise.size() * sizeof(float));
    return buffer;
}

void BM_ActivityScan(benchmark::State& state)
{
    const auto buffer = benchBuffer(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer->getSamples());
        benchmark::DoNotOptimize(kst::core::TrackNode::carriesAudio(buffer.get(), FRAMES));
    }
}
BENCHMARK(BM_ActivityScan)->ArgName("quiet")->Arg(0)->Arg(1);

void BM_ActivityReferenceMaximum(benchmark::State& state)
{
    const auto buffer = benchBuffer(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer->getSamples());
        const float* samples = buffer->getSamples();
        float loudest = 0.0f;
        for (std::uint32_t i = 0; i < 2 * FRAMES; ++i) {
            loudest = std::max(loudest, std::fabs(samples[i]));
        }
        benchmark::DoNotOptimize(loudest > kst::core::TrackNode::SILENCE);
    }
}
BENCHMARK(BM_ActivityReferenceMaximum)->ArgName("quiet")->Arg(0)->Arg(1);

} // namespace
