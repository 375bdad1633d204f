// The time-stretch engine's two costs: the audio thread's share of a 256-frame block (the bookkeeping, one task
// handed to the "Audio Task" pool, the ring copy) beside a plain loop that copies 256 stereo frames out of a ring
// and submits one prebuilt task to the same pool (goal: within 1.5×); and the neutral raw worker's 1,024 frames
// beside copying them from the stream's block through writeFrames (goal: within 1.3×).
#include "bench/EmptyGraphEngine.h"
#include "bench/PairedRatio.h"
#include "bench/StretchBlockReader.h"

#include "engine/sampling/BackgroundProcessingTimeStretchEngine.h"
#include "engine/sampling/RawTimeStrechWorkers.h"

#include "engine/graph/AudioTask.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/tests/SampleStreamTestSupport.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t BLOCK = 256;
constexpr double RATE = 48000.0;
constexpr std::int64_t FILE_FRAMES = 48000 * 4;

/// A stereo float file of four seconds in a media cache of its own, loaded whole.
class RampFile {
public:
    RampFile()
    {
        const std::string path = mDirectory.native("ramp.wav");
        engine::WaveSampleFile file;
        file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 2, 48000});
        file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
        std::vector<float> samples(2 * FILE_FRAMES);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(i % 1000) * 1.0e-3f;
        }
        file.writeFrames(samples.data(), static_cast<std::uint32_t>(FILE_FRAMES));
        file.close();
        mHolder = mManager.getSampleMediaItem(base::core::String(path.c_str()), 0);
        mStream = static_cast<engine::SampleMediaItem&>(mHolder->getItem()).getStream();
        mLocation = new engine::SimpleSamplePrimeLocation;
        mLocation->setSampleStream(mStream);
        mLocation->setRange(0, FILE_FRAMES, false, true);
    }
    ~RampFile() { mLocation->dispose(); }

    engine::SampleStream& stream() const { return *mStream; }

private:
    base::core::tests::TemporaryDirectory mDirectory;
    engine::tests::ManualClock mClock;
    engine::MediaQueue mQueue{mClock};
    engine::MediaManager mManager{mQueue, mClock};
    std::unique_ptr<engine::MediaItemHolder> mHolder;
    engine::SampleStream* mStream = nullptr;
    base::core::SmartPtr<engine::SimpleSamplePrimeLocation> mLocation;
};

class EmptyTask final : public engine::AudioTask {
public:
    EmptyTask() : AudioTask(0, nullptr) {}

protected:
    void run() override {}
};

void audioThreadShare(benchmark::State& state)
{
    const base::core::SmartPtr<engine::IoDevice> device(new engine::tests::ScriptedIoDevice(false, RATE, BLOCK));
    engine::bench::EmptyGraphEngine owner(device);
    owner.init();
    RampFile file;
    const base::core::SmartPtr<kst::core::BackgroundProcessingTimeStretchEngine> stretch(
        new kst::core::BackgroundProcessingTimeStretchEngine(48000.0f, BLOCK));
    stretch->setLookAhead(kst::core::BackgroundProcessingTimeStretchEngine::MAX_LOOK_AHEAD);
    engine::Context context;
    double tempo = 120.0;
    context.blockFrames = BLOCK;
    context.sampleRate = RATE;
    context.tempo = &tempo;
    context.blockCounter = 1;
    const auto restart = [&] {
        stretch->setWarpMode(0, 1);
        stretch->setSample(&file.stream(), false, 4.0f, 0.0f);
        stretch->setVolume(1.0f, 0.0f);
        stretch->setGain(1.0f, 0.0f);
    };
    restart();
    std::vector<float> out(2 * BLOCK);
    std::vector<float> ring(16384, 0.25f);
    std::int32_t read = 0;
    // A task is in the pool at most once: each call submits one of a batch built between the pairs.
    constexpr int BATCH = 8;
    std::vector<base::core::SmartPtr<engine::AudioTask>> prebuilt;
    std::size_t next = 0;
    const auto rebuild = [&] {
        prebuilt.clear();
        for (int i = 0; i < BATCH + 1; ++i) {
            prebuilt.emplace_back(new EmptyTask);
        }
        next = 0;
    };
    rebuild();
    bench::measurePaired(
        state, BATCH,
        [&] {
            stretch->process(context, out.data(), 0, BLOCK, true);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            for (std::uint32_t i = 0; i < BLOCK; ++i) {
                out[2 * i] += ring[static_cast<std::size_t>(read)];
                out[2 * i + 1] += ring[static_cast<std::size_t>(read + 1)];
                read = (read + 2) & 16383;
            }
            owner.scheduleTask(prebuilt[next++ % prebuilt.size()]);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            // Between pairs the pool catches up: the engine plays on at the next block, as in real time.
            ++context.blockCounter;
            rebuild();
            while (stretch->isPlaying() && stretch->getCompletedDeadline() <
                   static_cast<std::int64_t>(context.blockCounter - 1 + stretch->getLookAheadBlocks())) {
                std::this_thread::yield();
            }
            if (!stretch->isPlaying()) {
                restart();
            }
        });
}
BENCHMARK(audioThreadShare)->Iterations(20000);

void neutralWorker(benchmark::State& state)
{
    std::vector<float> frames(2 * 65536 + 2048);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = static_cast<float>(i % 777) * 1.0e-3f;
    }
    bench::StretchBlockReader reader(frames);
    kst::core::NeutralRawTimeStrechWorker worker(2, 48000, 48000, 1.0e12f, 0.0f);
    worker.reset();
    std::vector<float> ring(16384);
    kst::core::TimeStretchOutput subjectOutput{16384, 0, ring.data()};
    kst::core::TimeStretchOutput referenceOutput{16384, 0, ring.data()};
    std::int64_t position = 0;
    bench::measurePaired(
        state, 4,
        [&] {
            worker.process(reader, subjectOutput, 1024, 0, 0, 1.0f, 0.0f);
            benchmark::DoNotOptimize(ring.data());
        },
        [&] {
            const auto first = static_cast<std::size_t>(position % 64512);
            referenceOutput.writeFrames(1024, frames.data() + first, frames.data() + 65536 + first);
            position += 1024;
            benchmark::DoNotOptimize(ring.data());
        },
        [&] {
            if (worker.getPosition() > (std::int64_t{1} << 40)) {
                worker.reset();
            }
        });
}
BENCHMARK(neutralWorker);

} // namespace
