// The slice worker on click trains, constant and ramp sources with onset lists and beat grids: slices at their
// tempo times with 10 ms fade-ins; at a source step equal to the ratio the next slice fades in where the slice
// already is; slowing down, silence after a 5 ms fade-out (tail mode 0), a 35 ms ping-pong (mode 1) and a 5 ms
// loop for a slice under 10 ms (mode 2); grid boundaries every 1/8 to 1 beat; one endless slice without onsets;
// a long slice's loop kept to the frames the ring holds; and a restart that begins with a whole slice.
#include "engine/sampling/Slice2TimeStrechWorker.h"
#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "engine/sampling/tests/StretchSourceReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kst::core {
namespace {

using testing::StretchSourceReader;
using testing::rampFrames;
using testing::renderStereo;

constexpr std::int64_t WHOLE = std::int64_t{1} << 32;

std::int64_t sliceStep(double frames)
{
    return static_cast<std::int64_t>(frames * 4294967296.0);
}

std::vector<float> clicks(std::int32_t frames, const std::vector<std::int64_t>& at)
{
    std::vector<float> out(static_cast<std::size_t>(frames), 0.0f);
    for (const std::int64_t j : at) {
        out[static_cast<std::size_t>(j)] = 1.0f;
    }
    return out;
}

/// The frame of the largest left value within radius frames of around.
std::int64_t peakNear(const std::vector<float>& stereo, std::int64_t around, std::int64_t radius)
{
    std::int64_t best = around - radius;
    for (std::int64_t n = around - radius; n <= around + radius; ++n) {
        if (stereo[static_cast<std::size_t>(2 * n)] > stereo[static_cast<std::size_t>(2 * best)]) {
            best = n;
        }
    }
    return best;
}

TEST(Slice2TimeStrechWorkerTest, TheFactoryBuildsTheWorkerWithTheGrainSizeAsItsTailMode)
{
    const auto worker = createTimeStretchWorker(5, 2, 48000, 48000, 0, false, 0.0f, 0.0f, 2, 0);
    EXPECT_NE(dynamic_cast<Slice2TimeStrechWorker*>(worker.get()), nullptr);
}

TEST(Slice2TimeStrechWorkerTest, EachSliceSoundsAtItsTempoTime)
{
    const std::vector<std::int64_t> onsets = {4800, 9600, 14400, 19200, 24000};
    for (const double speed : {1.0, 0.5, 0.8}) {
        StretchSourceReader reader(clicks(40000, onsets));
        reader.slices.onsets = onsets;
        Slice2TimeStrechWorker worker(2, 48000, 48000, 0);
        worker.reset();
        const std::vector<float> out = renderStereo(worker, reader, 50000, sliceStep(speed), 1.0f);
        for (const std::int64_t onset : onsets) {
            const auto due = static_cast<std::int64_t>(std::llround(static_cast<double>(onset) / speed));
            if (due + 100 < 50000) {
                EXPECT_NEAR(peakNear(out, due, 400), due, 48) << "onset " << onset << " at speed " << speed;
            }
        }
    }
}

TEST(Slice2TimeStrechWorkerTest, AtASourceStepEqualToTheRatioTheNextSliceFadesInWhereTheSliceIsAlready)
{
    // The ideal position comes within 10 ms of the boundary a frame before the slice head would: the newcomer
    // fades in over 10 ms from where the slice head is, so the play goes on seamlessly and no tail begins.
    const std::vector<float> ramp = rampFrames(20000, 1.0e-5f);
    StretchSourceReader reader(ramp);
    StretchSourceReader plain(ramp);
    reader.slices.onsets = {4800, 9600};
    Slice2TimeStrechWorker worker(2, 48000, 48000, 1);
    worker.reset();
    std::int64_t incomingFrame = -1;
    std::vector<float> ring(64);
    TimeStretchOutput output{64, 0, ring.data()};
    std::vector<float> out;
    for (std::int64_t n = 0; n < 6000; ++n) {
        const std::int64_t boundary = worker.getNextBoundary();
        const std::int32_t first = output.writeIndex;
        worker.process(reader, output, 1, WHOLE, 0, 1.0f, 0.0f);
        out.push_back(ring[static_cast<std::size_t>(first & 63)]);
        if (n > 0 && worker.getNextBoundary() != boundary && incomingFrame < 0) {
            incomingFrame = n;
        }
    }
    EXPECT_EQ(incomingFrame, 4800 - 480 - 1);
    EXPECT_EQ(worker.getLoopEnd(), 0) << "no tail";
    BufferingTimeStretchReader<65536> expected;
    for (std::int64_t n = 0; n < 6000; ++n) {
        ASSERT_NEAR(out[static_cast<std::size_t>(n)], expected.readInterpolated(plain, n * WHOLE, 0), 1e-6) << n;
    }
}

TEST(Slice2TimeStrechWorkerTest, SlowingDownWithoutATailFadesOutIn5msAndTheNextSliceFadesInOver10ms)
{
    StretchSourceReader reader(std::vector<float>(20000, 1.0f));
    reader.slices.onsets = {4800, 9600};
    Slice2TimeStrechWorker worker(2, 48000, 48000, 0);
    worker.reset();
    const std::vector<float> out = renderStereo(worker, reader, 11000, sliceStep(0.5), 1.0f);
    const auto at = [&](std::int64_t n) { return out[static_cast<std::size_t>(2 * n)]; };
    // The slice head reaches 10 ms before its end at frame 4320.
    EXPECT_NEAR(at(4300), 1.0f, 2e-3);
    for (std::int64_t k = 0; k < 240; k += 30) {
        EXPECT_NEAR(at(4320 + k), 1.0f - static_cast<float>(k + 1) / 240.0f, 2e-3) << k;
    }
    for (std::int64_t n = 4560; n < 9120; ++n) {
        ASSERT_EQ(at(n), 0.0f) << n;
    }
    // The ideal position comes within 10 ms of the boundary at the end of frame 9119; the fade-in ends at the
    // tempo time.
    for (std::int64_t k = 0; k < 480; k += 40) {
        EXPECT_NEAR(at(9120 + k), static_cast<float>(k + 1) / 480.0f, 2e-3) << k;
    }
    EXPECT_NEAR(at(9700), 1.0f, 2e-3);
}

TEST(Slice2TimeStrechWorkerTest, SlowingDownTheTailLoopsItsEndBackAndForth)
{
    const struct {
        const char* name;
        std::int32_t tailMode;
        std::vector<std::int64_t> onsets;
        std::int32_t frames;
        std::int64_t loopStart;
        std::int64_t loopEnd;
    } cases[] = {
        // 30 ms of source before the 5 ms crossfade: 35 ms, ending 10 ms before the boundary.
        {"ping-pong", 1, {4800, 9600}, 9000, 4800 - 720 - 1440, 4800 - 480},
        {"half the slice", 2, {4800, 9600}, 9000, 4800 - 720 - 2160, 4800 - 480},
        // The second slice lasts 300 frames: its half is negative and the loop is the 5 ms crossfade alone.
        {"short slice", 2, {4800, 5100, 30000}, 9700, 5100 - 480 - 240, 5100 - 480},
    };
    for (const auto& test : cases) {
        const std::vector<float> ramp = rampFrames(40000, 1.0e-5f);
        StretchSourceReader reader(ramp);
        reader.slices.onsets = test.onsets;
        Slice2TimeStrechWorker worker(2, 48000, 48000, test.tailMode);
        worker.reset();
        const std::vector<float> out = renderStereo(worker, reader, test.frames, sliceStep(0.5), 1.0f);
        EXPECT_EQ(worker.getLoopStart(), test.loopStart * WHOLE) << test.name;
        EXPECT_EQ(worker.getLoopEnd(), test.loopEnd * WHOLE) << test.name;
        if (test.loopEnd - test.loopStart < 1000) {
            continue;
        }
        // Once the slice has faded out (from frame 4320 on) the tail sounds the loop's frames, back and forth,
        // until the next slice comes in at frame 9120.
        float low = 1.0e9f;
        float high = 0.0f;
        for (std::int32_t n = 4320 + 250; n < test.frames; ++n) {
            const float frame = out[static_cast<std::size_t>(2 * n)] * 1.0e5f;
            low = std::min(low, frame);
            high = std::max(high, frame);
            ASSERT_GE(frame, static_cast<float>(test.loopStart) - 8.0f) << test.name << " " << n;
            ASSERT_LE(frame, static_cast<float>(test.loopEnd) + 8.0f) << test.name << " " << n;
        }
        EXPECT_LT(low, static_cast<float>(test.loopStart) + 300.0f) << test.name;
        EXPECT_GT(high, static_cast<float>(test.loopEnd) - 300.0f) << test.name;
    }
}

TEST(Slice2TimeStrechWorkerTest, GridBoundariesFallEveryEighthQuarterHalfAndWholeBeat)
{
    // 120 beats a minute at 48 kHz: 24000 frames a beat at the source's own speed.
    const std::int64_t beatsPerFrame = sliceStep(1.0 / 24000.0);
    const struct {
        std::int32_t grid;
        std::int64_t cell;
    } cases[] = {{1, 3000}, {2, 6000}, {3, 12000}, {4, 24000}};
    for (const auto& test : cases) {
        StretchSourceReader reader(std::vector<float>(200000, 0.5f));
        reader.slices.sliceGrid = test.grid;
        reader.slices.beatsPerFrame = beatsPerFrame;
        reader.slices.sourceStep = WHOLE;
        Slice2TimeStrechWorker worker(2, 48000, 48000, 0);
        worker.reset();
        std::vector<float> ring(4096);
        TimeStretchOutput output{4096, 0, ring.data()};
        std::vector<std::int64_t> boundaries;
        for (std::int64_t done = 0; done < 100000; done += 500) {
            reader.slices.beatPosition = done * beatsPerFrame;
            worker.process(reader, output, 500, WHOLE, beatsPerFrame, 1.0f, 0.0f);
            if (boundaries.empty() || boundaries.back() != worker.getNextBoundary()) {
                boundaries.push_back(worker.getNextBoundary());
            }
        }
        ASSERT_GE(boundaries.size(), 4u) << test.grid;
        for (std::size_t k = 0; k < boundaries.size(); ++k) {
            EXPECT_NEAR(static_cast<double>(boundaries[k] >> 32), static_cast<double>(test.cell * (k + 1)), 1.0)
                << "grid " << test.grid << " boundary " << k;
        }
    }
}

TEST(Slice2TimeStrechWorkerTest, WithoutOnsetsTheFirstSlicePlaysOnForever)
{
    const std::vector<float> ramp = rampFrames(60000, 1.0e-5f);
    StretchSourceReader reader(ramp);
    StretchSourceReader plain(ramp);
    Slice2TimeStrechWorker worker(2, 48000, 48000, 1);
    worker.reset();
    const std::vector<float> out = renderStereo(worker, reader, 50000, sliceStep(0.5), 0.8f);
    EXPECT_EQ(worker.getNextBoundary(), INT64_MAX);
    BufferingTimeStretchReader<65536> expected;
    const auto step = static_cast<std::int64_t>(static_cast<double>(0.8f) * 4294967296.0);
    for (std::int64_t n = 0; n < 50000; n += 7) {
        ASSERT_EQ(out[static_cast<std::size_t>(2 * n)], expected.readInterpolated(plain, n * step, 0)) << n;
    }
}

TEST(Slice2TimeStrechWorkerTest, ALongSlicesLoopReadsOnlyTheFramesTheRingStillHolds)
{
    // A 200,000-frame slice at a quarter of its speed: half of it would reach 100,000 frames back, beyond the
    // 65536-frame ring; the loop start is kept where the ring still holds the frames.
    constexpr std::int32_t SOURCE = 420000;
    const std::vector<float> ramp = rampFrames(SOURCE, 1.0e-6f);
    StretchSourceReader reader(ramp);
    reader.slices.onsets = {200000, 400000};
    Slice2TimeStrechWorker worker(2, 48000, 48000, 2);
    worker.reset();
    const std::int64_t tailStart = 200000 - 480;
    const std::int64_t tailEnd = 4 * (200000 - 120);
    const std::vector<float> out = renderStereo(worker, reader, static_cast<std::int32_t>(tailEnd - 10), sliceStep(0.25),
                                                1.0f, 0.0f, 1024);
    const std::int64_t loopStart = worker.getLoopStart() >> 32;
    EXPECT_EQ(worker.getLoopEnd() >> 32, tailStart);
    EXPECT_EQ(loopStart, 200000 + 1 + 2048 + 32 - 65536);
    EXPECT_GT(loopStart - 9, worker.getOldestBufferedFrame());
    // From the end of the slice's 5 ms fade-out on.
    for (std::int64_t n = tailStart + 250; n < tailEnd - 10; ++n) {
        const float value = out[static_cast<std::size_t>(2 * n)];
        const float previous = out[static_cast<std::size_t>(2 * n - 2)];
        ASSERT_GE(value * 1.0e6f, static_cast<float>(loopStart - 8)) << n;
        ASSERT_LE(value * 1.0e6f, static_cast<float>(tailStart + 8)) << n;
        // The loop plays on smoothly: an overwritten frame would jump by the ring's length.
        ASSERT_LT(std::abs(value - previous), 1.0e-5f) << n;
    }
}

TEST(Slice2TimeStrechWorkerTest, ARestartBeginsWithAWholeSliceWhateverTheTailBeforeIt)
{
    StretchSourceReader reader(std::vector<float>(20000, 1.0f));
    reader.slices.onsets = {4800, 9600};
    Slice2TimeStrechWorker worker(2, 48000, 48000, 0);
    worker.reset();
    // Into the silence after the first slice.
    const std::vector<float> before = renderStereo(worker, reader, 6000, sliceStep(0.5), 1.0f);
    ASSERT_EQ(before[2 * 5999], 0.0f);
    StretchSourceReader again(std::vector<float>(20000, 1.0f));
    again.slices.onsets = {4800, 9600};
    worker.reset();
    const std::vector<float> after = renderStereo(worker, again, 2000, sliceStep(0.5), 1.0f);
    for (std::int64_t n = 100; n < 2000; n += 50) {
        EXPECT_NEAR(after[static_cast<std::size_t>(2 * n)], 1.0f, 2e-3) << n;
    }
}

} // namespace
} // namespace kst::core
