// The multi-head time-stretch workers' costs: the complex worker's quadrature filter over one 2048-frame block
// beside a plain scalar loop of the same 513 taps over a circular delay line (goal: at most 0.5×), and the cyclic
// worker's 1024 stereo frames with both heads on the 2x path beside a plain loop doing the same eight
// interpolated reads and two decimator steps a frame and writing the frames alike (goal: within 1.2×).
#include "bench/PairedRatio.h"
#include "bench/StretchBlockReader.h"

#include "engine/sampling/ComplexTimeStretchWorker.h"
#include "engine/sampling/HalfbandDecimator.h"
#include "engine/sampling/OLATimeStretchWorker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The left channel starts at 0 and the right at 65536. The extra 2048 frames are there because a
// block may start as late as frame 65535 of its channel and still run on for 2048 frames; a late
// block of the left channel simply runs into the start of the right one.
std::vector<float> sourceFrames()
{
    std::vector<float> frames(2 * 65536 + 2048);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The index starts over every 4801 frames, which keeps the sine's argument below 63 and
        // gives the channels different phases: frame 65536, the right channel's first, has i %
        // 4801 = 3123.
        frames[i] = std::sin(static_cast<float>(i % 4801) * 0.013f) * 0.5f;
    }
    return frames;
}

void quadratureFilter(benchmark::State& state)
{
    const std::vector<float> frames = sourceFrames();
    bench::StretchBlockReader source(frames);
    const auto reader = std::make_unique<kst::core::ComplexTimeStretchReader>();
    // Done before the measurement, so that the timed call works on frames the reader already
    // holds.
    reader->fillUntil(source, 65536);
    constexpr std::int32_t TAPS = kst::core::ComplexTimeStretchReader::TAPS;
    std::vector<float> taps(TAPS);
    for (std::int32_t i = 0; i < TAPS; ++i) {
        taps[static_cast<std::size_t>(i)] = kst::core::ComplexTimeStretchReader::tap(i);
    }
    std::vector<float> delay(TAPS, 0.0f);
    std::vector<float> ring(65536, 0.0f);
    std::int32_t index = 0;
    std::int64_t subjectFirst = 0;
    std::int64_t referenceFirst = 0;
    bench::measurePaired(
        state, 2,
        [&] {
            reader->onBlockBuffered(subjectFirst, 2048);
            // Cycles through 32 blocks: after 63488 comes 65536 & 65535 = 0.
            subjectFirst = (subjectFirst + 2048) & 65535;
            benchmark::ClobberMemory();
        },
        [&] {
            for (std::int32_t n = 0; n < 2048; ++n) {
                const std::int64_t frame = referenceFirst + n;
                delay[static_cast<std::size_t>(index)] = frames[static_cast<std::size_t>(frame & 65535)];
                float sum = 0.0f;
                for (std::int32_t k = 0; k < TAPS; ++k) {
                    // index is the slot of the newest frame, so the frame k steps back lies at
                    // index - k, wrapped at most once: with 513 taps, index 0 and k = 1 give slot
                    // 512.
                    std::int32_t at = index - k;
                    if (at < 0) {
                        at += TAPS;
                    }
                    sum += taps[static_cast<std::size_t>(k)] * delay[static_cast<std::size_t>(at)];
                }
                ring[static_cast<std::size_t>(frame & 65535)] = sum;
                index = index == TAPS - 1 ? 0 : index + 1;
            }
            referenceFirst = (referenceFirst + 2048) & 65535;
            benchmark::DoNotOptimize(ring.data());
        },
        [] {});
}
BENCHMARK(quadratureFilter);

void cyclicWorker(benchmark::State& state)
{
    const std::vector<float> frames = sourceFrames();
    // Each side has a reader of its own, because every read moves that reader's position on.
    bench::StretchBlockReader subjectSource(frames);
    bench::StretchBlockReader referenceSource(frames);
    constexpr float RATIO = 1.5f;
    // Steps are fixed point with 32 fraction bits: 1.5 becomes 6442450944, and the source step is
    // three quarters of that, 1.125 frames.
    const auto step = static_cast<std::int64_t>(static_cast<double>(RATIO) * 4294967296.0);
    const std::int64_t sourceStep = step * 3 / 4;
    const auto worker = std::make_unique<kst::core::OLATimeStretchWorker>(2, 48000, 48000, 1);
    worker->reset();
    const auto buffer = std::make_unique<kst::core::BufferingTimeStretchReader<65536>>();
    kst::core::HalfbandDecimator decimators[2];
    float previous[2][4] = {};
    std::int64_t heads[2] = {0, std::int64_t{700} << 32};
    std::vector<float> ring(16384);
    kst::core::TimeStretchOutput subjectOutput{16384, 0, ring.data()};
    kst::core::TimeStretchOutput referenceOutput{16384, 0, ring.data()};
    std::vector<float> left(1024);
    std::vector<float> right(1024);
    bench::measurePaired(
        state, 2,
        [&] {
            worker->process(subjectSource, subjectOutput, 1024, sourceStep, 0, RATIO, 0.0f);
            benchmark::DoNotOptimize(ring.data());
        },
        [&] {
            // Half a step is 0.75 frames: each head is read at p and at p + 0.75, two points for
            // one output frame.
            const std::int64_t half = step >> 1;
            for (std::int32_t n = 0; n < 1024; ++n) {
                float values[2][2];
                for (std::int32_t head = 0; head < 2; ++head) {
                    const std::int64_t p = heads[head];
                    // The lanes are left and right at p, then left and right at the previous
                    // output frame's half-step point, which are zero for the first frame. They
                    // must be gathered before previous[head][2] and [3] take this frame's
                    // half-step reads below.
                    float lanes[4] = {buffer->readInterpolated(referenceSource, p, 0),
                                      buffer->readInterpolated(referenceSource, p, 1), previous[head][2],
                                      previous[head][3]};
                    previous[head][0] = lanes[0];
                    previous[head][1] = lanes[1];
                    previous[head][2] = buffer->readInterpolated(referenceSource, p + half, 0);
                    previous[head][3] = buffer->readInterpolated(referenceSource, p + half, 1);
                    decimators[head].process(lanes);
                    // The decimator changes the lanes in place; the mean of each channel's two
                    // lanes is the head's output frame.
                    values[head][0] = (lanes[0] + lanes[2]) * 0.5f;
                    values[head][1] = (lanes[1] + lanes[3]) * 0.5f;
                    heads[head] += step;
                }
                left[static_cast<std::size_t>(n)] = 0.5f * values[0][0] + 0.5f * values[1][0];
                right[static_cast<std::size_t>(n)] = 0.5f * values[0][1] + 0.5f * values[1][1];
            }
            referenceOutput.writeFrames(1024, left.data(), right.data());
            benchmark::DoNotOptimize(ring.data());
        },
        [&] {
            // A pass moves the heads by 1024 × 1.5 = 1536 frames, so the first head exceeds 2^18 =
            // 262144 frames after 171 passes. Both go back together, which keeps the second one
            // 700 frames ahead.
            if (heads[0] > (std::int64_t{1} << 50)) {
                heads[0] = 0;
                heads[1] = std::int64_t{700} << 32;
            }
        });
}
BENCHMARK(cyclicWorker);

} // namespace
