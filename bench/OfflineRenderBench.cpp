// A 60 s stereo render at 48 kHz through the engine's offline renderer into a file output, against the yardstick
// of writing the same frames, block by block, with the wave file alone. The graph is a root that copies noise
// into its outport, so the figure is the renderer's own cost (settling, conversion, the output) over the disk's.
// The files go to a temporary directory and are removed after each render; the page cache takes them, as it
// takes a render of that size on a real machine. Argument: the sample format (2 24-bit, 4 32-bit float).
#include "bench/BenchNoise.h"
#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Outport.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/recording/AudioRenderingOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double SAMPLE_RATE = 48000.0;
constexpr std::int32_t BUFFER_FRAMES = 512;
constexpr std::int64_t RENDER_FRAMES = 60 * 48000;
constexpr std::uint32_t STEREO = 2;
// Longer than a block and not a multiple of one, so that blocks do not repeat.
constexpr std::uint32_t NOISE_FRAMES = 4099;

/// Interleaved noise in [-0.5, 0.5), twice over so that a block can start anywhere in the first copy.
const std::vector<float>& noise()
{
    static const std::vector<float> samples = [] {
        std::vector<float> values = bench::noise(STEREO * NOISE_FRAMES, 1, -0.5f, 0.5f);
        values.resize(2 * STEREO * NOISE_FRAMES);
        std::copy_n(values.begin(), STEREO * NOISE_FRAMES, values.begin() + STEREO * NOISE_FRAMES);
        return values;
    }();
    return samples;
}

/// frames frames of the noise from the given frame on.
const float* noiseAt(std::int64_t frame)
{
    return noise().data() + STEREO * static_cast<std::size_t>(frame % NOISE_FRAMES);
}

class NoiseRoot final : public engine::EngineNode {
public:
    NoiseRoot() : mOutport(engine::Engine::MAX_BLOCK_FRAMES, STEREO) { refreshProcessFunc(); }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &NoiseRoot::process);
    }
    void prepareBlock() override {}
    const engine::Outport* getOutport() const noexcept { return &mOutport; }

private:
    void process(const engine::Context* context)
    {
        engine::AudioBuffer& buffer = *mOutport.getBuffer();
        buffer.setStride(STEREO);
        std::memcpy(buffer.getSamples(), noiseAt(context->samplePosition),
                    STEREO * context->blockFrames * sizeof(float));
    }

    engine::AudioOutport mOutport;
};

class NoiseEngine final : public engine::Engine {
public:
    explicit NoiseEngine(const base::core::SmartPtr<engine::IoDevice>& device) : Engine(device)
    {
        setRoot(mRoot.get());
    }
    const engine::Outport* getOutport() const noexcept { return mRoot->getOutport(); }

protected:
    std::unique_ptr<engine::RealtimeRenderTask> createRealtimeRenderTask() override { return nullptr; }
    void positionTransportForRender() override {}
    void startTransportForRender() override {}
    void restoreTransportAfterRender() override {}

private:
    const std::unique_ptr<NoiseRoot> mRoot = std::make_unique<NoiseRoot>();
};

/// Blocks of the render until RENDER_FRAMES are asked for.
class SixtySeconds final : public engine::Engine::RenderFinishedCallback {
public:
    explicit SixtySeconds(std::int32_t blockFrames) : mBlockFrames(blockFrames) {}
    std::int32_t getFramesToRender() override
    {
        const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(mBlockFrames, mRemaining));
        mRemaining -= frames;
        return frames;
    }

private:
    std::int32_t mBlockFrames;
    std::int64_t mRemaining = RENDER_FRAMES;
};

/// A directory of the benchmark's own, removed at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        char pattern[] = "/tmp/offline-render-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        mPath = pattern;
    }
    ~TemporaryDirectory() { ::rmdir(mPath.c_str()); }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    std::string file(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

void setCounters(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * RENDER_FRAMES);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * 60.0,
                                                      benchmark::Counter::kIsRate);
}

void BM_RenderOfflineToFile(benchmark::State& state)
{
    const auto sampleFormat = static_cast<std::int32_t>(state.range(0));
    const base::core::SmartPtr<engine::IoDevice> device(
        new engine::tests::ScriptedIoDevice(false, SAMPLE_RATE, BUFFER_FRAMES));
    NoiseEngine engine(device);
    engine.init();
    const TemporaryDirectory directory;
    const std::string path = directory.file("render.wav");
    for (auto _ : state) {
        kst::core::AudioRender render(120.0);
        kst::core::AudioRenderingOutputSettings settings;
        settings.outputFile = path.c_str();
        kst::core::AudioRenderingOutput output(render, settings, engine.getOutport());
        SixtySeconds callback(engine.getInternalBlockSize());
        engine.renderOffline({&output}, callback, sampleFormat, false);
        if (output.hasFailed()) {
            state.SkipWithError(output.getErrorMessage().toUtf8().c_str());
            break;
        }
        ::unlink(path.c_str());
    }
    setCounters(state);
}
BENCHMARK(BM_RenderOfflineToFile)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaveFileAlone(benchmark::State& state)
{
    const auto sampleFormat = static_cast<std::int32_t>(state.range(0));
    const TemporaryDirectory directory;
    const std::string path = directory.file("plain.wav");
    const std::uint32_t blockFrames = engine::IoDevice::getInternalBufferSize(BUFFER_FRAMES);
    for (auto _ : state) {
        engine::WaveSampleFile file;
        engine::SampleFileFormat format;
        format.sampleFormat = sampleFormat;
        format.channelCount = STEREO;
        format.sampleRate = static_cast<std::uint32_t>(SAMPLE_RATE);
        file.setFormat(format);
        file.open(path.c_str(), 0, engine::WaveSampleFile::MODE_WRITE);
        for (std::int64_t frame = 0; frame < RENDER_FRAMES; frame += blockFrames) {
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(blockFrames, RENDER_FRAMES - frame));
            file.writeFrames(noiseAt(frame), count);
        }
        file.close();
        ::unlink(path.c_str());
    }
    setCounters(state);
}
BENCHMARK(BM_WaveFileAlone)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
