// A track recorder's node recording a stereo input in blocks of 256 frames with no events, against the yardstick
// of the sample writer's own write of the same input in the same run. Both sides pay for the same scripted
// block (the input and the transport's per-sample positions), so the difference is the node's. Both write real
// files in a
// temporary directory; the loops run far faster than real time, so they wait, untimed, for the writer thread
// every 256 blocks. The goal: the node within 1.3 times the writer's time.
#include "engine/recording/tests/TrackRecorderNodeHarness.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/node/DocumentSettings.h"
#include "engine/recording/SampleBackgroundWriter.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace kst::recording_test;

const bool POOLS_CREATED = (base::core::createFixedBlockPools(), true);
constexpr std::int64_t BLOCKS_PER_DRAIN = 256;

/// Waits until the writer thread has run every task posted so far, of any writer.
void drainWriterThread(kst::core::SampleBackgroundWriter& writer)
{
    base::core::Semaphore done;
    writer.postBarrier(done);
    done.wait();
}

void BM_ProcessRecording(benchmark::State& state)
{
    base::core::tests::TemporaryDirectory directory;
    const base::core::String previousDirectory = kst::core::gCurrentProjectDirPath.load();
    kst::core::gCurrentProjectDirPath.store(base::core::String(directory.native().c_str()));
    kst::core::SampleBackgroundWriter drainer;
    Harness harness;
    Block ready;
    ready.input = Block::AUDIO;
    ready.arm = 1;
    harness.run(ready);
    Block recording;
    recording.recording = true;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        harness.run(recording);
        if (++blocks % BLOCKS_PER_DRAIN == 0) {
            state.PauseTiming();
            drainWriterThread(drainer);
            harness.messages();
            state.ResumeTiming();
        }
    }
    harness.finish();
    // The directory goes with this case: later cases must not write takes into it.
    kst::core::gCurrentProjectDirPath.store(previousDirectory);
    state.SetItemsProcessed(blocks * FRAMES);
}
BENCHMARK(BM_ProcessRecording);

void BM_SampleWriterWrite(benchmark::State& state)
{
    base::core::tests::TemporaryDirectory directory;
    Harness harness;
    kst::core::SampleBackgroundWriter writer;
    writer.setFormat(2, engine::WaveSampleFile::SAMPLE_FORMAT_INT24, RATE);
    writer.postOpenPath(base::core::String(directory.native("take.wav").c_str()));
    Block recording;
    recording.recording = true;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(harness.prepare(recording));
        writer.write(harness.input(), 0, FRAMES);
        if (++blocks % BLOCKS_PER_DRAIN == 0) {
            state.PauseTiming();
            drainWriterThread(writer);
            state.ResumeTiming();
        }
    }
    writer.flushBuffer();
    writer.postClose();
    harness.finish();
    state.SetItemsProcessed(blocks * FRAMES);
}
BENCHMARK(BM_SampleWriterWrite);

} // namespace
