// The cyclic worker against its formulas: without drift the longest fades and the interpolated source; the fade
// length from the drift, limited at both ends (a quotient that is not a number too), scaled by the formant; the
// 2x path chosen for the heads placed at a ratio of 1.2; "cyclic" and "stretch_next" rendering the same bits;
// and the slice, cyclic and complex workers processing without a heap call.
#include "engine/sampling/OLATimeStretchWorker.h"
#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "engine/sampling/tests/StretchSourceReader.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace kst::core {
namespace {

using testing::StretchSourceReader;
using testing::renderStereo;

std::vector<float> noise(std::int32_t frames, std::uint32_t seed)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (float& value : out) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return out;
}

std::int64_t fixed(double value)
{
    return static_cast<std::int64_t>(value * 4294967296.0);
}

TEST(OLATimeStretchWorkerTest, WithoutDriftBothHeadsPlayTheInterpolatedSourceInTheLongestFades)
{
    const std::vector<float> left = noise(30000, 1);
    const std::vector<float> right = noise(30000, 2);
    StretchSourceReader reader(left, right);
    StretchSourceReader plain(left, right);
    OLATimeStretchWorker worker(2, 48000, 48000, 1);
    worker.reset();
    const std::vector<float> out = renderStereo(worker, reader, 20000, fixed(0.75f), 0.75f);
    EXPECT_EQ(worker.getFadeLength(), OLATimeStretchWorker::LONGEST_FADE);
    EXPECT_EQ(worker.getHeadPosition(0), worker.getHeadPosition(1));
    BufferingTimeStretchReader<65536> expected;
    for (std::int32_t n = 0; n < 20000; ++n) {
        for (std::int32_t channel = 0; channel < 2; ++channel) {
            ASSERT_NEAR(out[static_cast<std::size_t>(2 * n + channel)],
                        expected.readInterpolated(plain, n * fixed(0.75f), channel), 1e-6)
                << n;
        }
    }
}

TEST(OLATimeStretchWorkerTest, TheFadeLastsWhileTheHeadsDriftOneScaledPeriodWithinItsLimits)
{
    // One period of grain size 1 is 15.288 ms, 733.8 frames at 48 kHz: a drift of 0.367 frames a frame gives
    // fades of 2000 frames.
    const struct {
        const char* name;
        double drift;
        float formant;
        std::int32_t fadeLength;
    } cases[] = {{"drift", 0.367, 0.0f, 1999},          {"formant up an octave", 0.367, 12.0f, 999},
                 {"formant down an octave", 0.367, -12.0f, 3999}, {"tiny drift", 1e-6, 0.0f, 8000},
                 {"huge drift", 1000.0, 0.0f, 8}};
    for (const auto& test : cases) {
        StretchSourceReader reader(noise(1000, 3));
        OLATimeStretchWorker worker(2, 48000, 48000, 1);
        worker.reset();
        renderStereo(worker, reader, 16, fixed(1.0 - test.drift), 1.0f, test.formant);
        EXPECT_NEAR(worker.getFadeLength(), test.fadeLength, 1) << test.name;
    }
    EXPECT_EQ(OLATimeStretchWorker::fadeLengthFor(0, 48000, 0.0), OLATimeStretchWorker::LONGEST_FADE)
        << "no period and no drift";
    EXPECT_EQ(OLATimeStretchWorker::fadeLengthFor(OLATimeStretchWorker::periodOf(1), 48000,
                                                  std::numeric_limits<double>::infinity()),
              OLATimeStretchWorker::SHORTEST_FADE);
    EXPECT_EQ(OLATimeStretchWorker::periodOf(7), OLATimeStretchWorker::periodOf(-1)) << "the 220 Hz default";
}

TEST(OLATimeStretchWorkerTest, HeadsPlacedAtARatioOfOnePointTwoReadOnTheTwoTimesPath)
{
    for (const float ratio : {1.19f, 1.2f, 2.0f}) {
        StretchSourceReader reader(noise(60000, 4));
        OLATimeStretchWorker worker(2, 48000, 48000, 0);
        worker.reset();
        renderStereo(worker, reader, 2000, fixed(1.0), ratio);
        const bool expected = static_cast<double>(ratio) >= 1.2;
        EXPECT_EQ(worker.isHeadOversampling(0), expected) << ratio;
        EXPECT_EQ(worker.isHeadOversampling(1), expected) << ratio;
    }
    // Placed at 2.0, then held at 1.0: the heads placed afterwards leave the 2x path.
    StretchSourceReader reader(noise(60000, 5));
    OLATimeStretchWorker worker(2, 48000, 48000, 0);
    worker.reset();
    renderStereo(worker, reader, 100, fixed(1.0), 2.0f);
    renderStereo(worker, reader, 4000, fixed(0.9), 1.0f);
    EXPECT_FALSE(worker.isHeadOversampling(0));
    EXPECT_FALSE(worker.isHeadOversampling(1));
}

TEST(OLATimeStretchWorkerTest, CyclicAndStretchNextRenderTheSameBits)
{
    std::vector<float> renders[2];
    for (std::int32_t k = 0; k < 2; ++k) {
        const std::unique_ptr<TimeStretchWorker> worker =
            createTimeStretchWorker(k == 0 ? 6 : 8, 2, 44100, 48000, 0, false, 0.0f, 0.0f, 2, 0);
        ASSERT_NE(dynamic_cast<OLATimeStretchWorker*>(worker.get()), nullptr);
        StretchSourceReader reader(noise(100000, 6), noise(100000, 7));
        worker->reset();
        renders[k] = renderStereo(*worker, reader, 30000, fixed(0.6), 1.3f, 3.0f);
    }
    ASSERT_EQ(renders[0].size(), renders[1].size());
    EXPECT_EQ(std::memcmp(renders[0].data(), renders[1].data(), renders[0].size() * sizeof(float)), 0);
}

TEST(TimeStretchWorkerAllocationTest, TheSliceCyclicAndComplexWorkersProcessWithoutAllocating)
{
    for (const std::int32_t mode : {5, 6, 7, 8}) {
        const std::unique_ptr<TimeStretchWorker> worker =
            createTimeStretchWorker(mode, 2, 48000, 48000, 0, false, 0.0f, 0.0f, 1, 0);
        ASSERT_NE(worker, nullptr) << mode;
        StretchSourceReader reader(noise(400000, 8));
        reader.slices.onsets = {3000, 9000, 9100, 30000};
        worker->reset();
        std::vector<float> ring(4096);
        TimeStretchOutput output{4096, 0, ring.data()};
        // The reader's blocks take their room in the first pull.
        worker->process(reader, output, 1024, fixed(0.7), 0, 1.0f, 0.0f);
        engine::tests::AllocationCounter counter;
        for (std::int32_t span = 0; span < 60; ++span) {
            // Slower, faster and on the 2x path, with the formant moved: jumps, fades and slices all happen.
            const float ratio = span % 3 == 0 ? 1.5f : 0.9f;
            worker->process(reader, output, 1024, fixed(span % 2 == 0 ? 0.6 : 1.4), 0, ratio,
                            static_cast<float>(span % 5) - 2.0f);
        }
        EXPECT_EQ(counter.getCount(), 0u) << "mode " << mode;
    }
}

} // namespace
} // namespace kst::core
