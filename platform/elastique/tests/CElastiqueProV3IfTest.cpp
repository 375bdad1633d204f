// The kit over the real Rubber Band library, driven as the time-stretch worker drives it: 512-frame output
// calls, each fed exactly the input the kit asked for.
#include "platform/elastique/CElastiqueProV3If.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using platform::CElastiqueProV3If;

constexpr float RATE = 48000.0f;
constexpr std::int32_t CHUNK = 512;

// Pairs create with destroy. unique_ptr never calls its deleter on null, so a refused create
// simply leaves an empty Kit.
struct KitDeleter {
    void operator()(CElastiqueProV3If* kit) const noexcept { CElastiqueProV3If::destroy(kit); }
};
using Kit = std::unique_ptr<CElastiqueProV3If, KitDeleter>;

// The kit may come back empty, so a test checks it before the first use.
Kit makeKit(std::int32_t type, std::int32_t channels = 1)
{
    Kit kit(CElastiqueProV3If::create(CHUNK, channels, type, RATE));
    if (kit) {
        kit->initialMode(0);
    }
    return kit;
}

// The phase is worked out in double and narrowed last, so late frames keep their accuracy.
std::vector<float> sine(double frequency, std::size_t frames)
{
    std::vector<float> wave(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        wave[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / RATE));
    }
    return wave;
}

// Band-limited noise-like material with a clear shape, so that correlation means something.
std::vector<float> chord(std::size_t frames)
{
    // Each partial peaks at 0.5 × 0.5 = 0.25, so the four together stay within ±1.
    std::vector<float> wave(frames, 0.0f);
    for (const double frequency : {220.0, 331.0, 497.0, 743.0}) {
        const std::vector<float> part = sine(frequency, frames);
        for (std::size_t i = 0; i < frames; ++i) {
            wave[i] += 0.5f * part[i];
        }
    }
    return wave;
}

/// Pulls chunks of CHUNK frames; a chunk without output counts as silence. Returns the output and leaves the
/// input frames supplied in supplied.
std::vector<float> pull(CElastiqueProV3If& kit, const std::vector<float>& source, std::size_t chunks,
                        std::int64_t& supplied)
{
    std::vector<float> output;
    std::vector<float> chunk(CHUNK);
    supplied = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
        // Has to come before each process call: process accepts only the count given here and
        // clears it once used.
        const std::int32_t need = kit.framesNeeded(CHUNK);
        // A source that runs out ends the pull early, so the output can be shorter than chunks ×
        // CHUNK.
        if (supplied + need > static_cast<std::int64_t>(source.size())) {
            break;
        }
        // Both channels share one buffer, which lets the same call serve a mono or a stereo kit.
        const float* input[2] = {source.data() + supplied, source.data() + supplied};
        float* out[2] = {chunk.data(), chunk.data()};
        const std::int32_t err = kit.process(input, need, out);
        // Counted even without output, because process has already taken the input when it reports
        // that too little is ready.
        supplied += need;
        if (err != 0) {
            // A failed process leaves the chunk alone, so without this the previous chunk's frames
            // would be appended again.
            std::fill(chunk.begin(), chunk.end(), 0.0f);
        }
        output.insert(output.end(), chunk.begin(), chunk.end());
    }
    return output;
}

// Frequency from the mean spacing of rising zero crossings over the settled middle of the signal.
double frequencyOf(const std::vector<float>& wave)
{
    // Leaves out the first quarter and the last eighth: of 76800 frames, 19200 to 67200 are
    // measured.
    const std::size_t begin = wave.size() / 4;
    const std::size_t end = wave.size() - wave.size() / 8;
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (wave[i - 1] < 0.0f && wave[i] >= 0.0f) {
            // Linear interpolation between the two frames: from -0.1 to 0.3 the crossing lies 0.25
            // of a frame after i - 1.
            const double at = static_cast<double>(i - 1) + wave[i - 1] / (wave[i - 1] - wave[i]);
            if (first < 0.0) {
                first = at;
            } else {
                // The first crossing only marks the origin, so this counts whole periods between
                // first and last.
                ++crossings;
            }
            last = at;
        }
    }
    // At 880 Hz the crossings lie about 54.5 frames apart, and 48000 / 54.5 gives the frequency
    // back. Without two crossings the result is 0, which also avoids dividing by zero.
    return crossings > 0 ? RATE * crossings / (last - first) : 0.0;
}

// The best normalised correlation of output against source over lags up to maxLag, on a settled stretch.
double bestCorrelation(const std::vector<float>& output, const std::vector<float>& source, std::size_t maxLag)
{
    // Starting at 0 means that an output correlating only negatively scores 0. The caller must
    // supply at least 8192 + 16384 + maxLag output frames and 24576 source frames, as nothing here
    // checks the sizes.
    double best = 0.0;
    const std::size_t from = 8192;
    const std::size_t length = 16384;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = from; i < from + length; ++i) {
            const double x = output[i + lag];
            const double y = source[i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // Dividing by both energies makes the score independent of gain; the tiny term prevents 0
        // / 0 on silence.
        best = std::max(best, xy / std::sqrt(xx * yy + 1e-30));
    }
    return best;
}

// The parameter is the type handed to create, so each TEST_P below runs once per type.
class KitTypes : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(KitTypes, AtStretchOneTheOutputFollowsTheInputAndConsumptionCountsTheOutputsSource)
{
    const Kit kit = makeKit(GetParam());
    ASSERT_TRUE(kit);
    const std::vector<float> source = chord(96000);
    std::int64_t supplied = 0;
    const std::vector<float> output = pull(*kit, source, 120, supplied);
    // The stretch is still 1, so a chunk with output adds 512 to both sides. A chunk without
    // output would lengthen only the output, so equality also shows that the very first call
    // delivered.
    EXPECT_EQ(kit->inputConsumed(), static_cast<std::int64_t>(output.size()));
    EXPECT_GT(supplied, kit->inputConsumed());   // the window's input is taken ahead
    // The furthest frame that bestCorrelation reads, at the largest lag.
    ASSERT_GE(output.size(), 8192u + 16384u + 4096u);
    EXPECT_GE(bestCorrelation(output, source, 4096), 0.99);
}

TEST_P(KitTypes, StretchTwoGivesTwiceTheOutputPerConsumedFrame)
{
    const Kit kit = makeKit(GetParam());
    ASSERT_TRUE(kit);
    float pitch = 1.0f;
    kit->setStretchPitch(2.0f, pitch, false);
    const std::vector<float> source = chord(static_cast<std::size_t>(RATE) * 7);
    // Past the start, whose input fills the stretcher's window and reserve, ten seconds of output.
    std::int64_t supplied = 0;
    // 48000 / 512 is cut to 93 chunks, or 47616 frames, so a second here is slightly short.
    const std::size_t second = static_cast<std::size_t>(RATE / CHUNK);
    const std::vector<float> start = pull(*kit, source, second, supplied);
    const std::int64_t startConsumed = kit->inputConsumed();
    // pull counts supplied from zero again, so the second run needs a source that begins where the
    // first one stopped.
    const std::vector<float> rest(source.begin() + supplied, source.end());
    const std::vector<float> output = pull(*kit, rest, 10 * second, supplied);
    // Shows that the source lasted; pull would otherwise have stopped early and skewed the ratios
    // below.
    ASSERT_EQ(output.size(), 10 * second * CHUNK);
    EXPECT_NEAR(static_cast<double>(output.size()) / static_cast<double>(kit->inputConsumed() - startConsumed), 2.0,
                0.02);
    // Once the reserve is full, framesNeeded asks only for what replaces the input consumed, about
    // 256 frames per chunk at this stretch.
    EXPECT_NEAR(static_cast<double>(supplied) / static_cast<double>(kit->inputConsumed() - startConsumed), 1.0, 0.01)
        << "the input taken follows the output";
}

TEST_P(KitTypes, PitchTwoDoublesASine)
{
    const Kit kit = makeKit(GetParam());
    ASSERT_TRUE(kit);
    float pitch = 2.0f;
    kit->setStretchPitch(1.0f, pitch, false);
    // 1 × 2 is above the smallest combined factor and below the pitch limit, so the value comes
    // back unchanged.
    EXPECT_EQ(pitch, 2.0f);
    const std::vector<float> source = sine(440.0, 96000);
    std::int64_t supplied = 0;
    const std::vector<float> output = pull(*kit, source, 150, supplied);
    // The tolerance is 1 % of the doubled frequency.
    EXPECT_NEAR(frequencyOf(output), 880.0, 8.8);
}

TEST_P(KitTypes, ResetClearsTheStateAndTheCount)
{
    const Kit kit = makeKit(GetParam());
    ASSERT_TRUE(kit);
    const std::vector<float> loud = sine(440.0, 48000);
    std::int64_t supplied = 0;
    pull(*kit, loud, 40, supplied);
    // Makes sure there is a count to clear, or the check after reset would prove nothing.
    ASSERT_GT(kit->inputConsumed(), 0);
    kit->reset();
    EXPECT_EQ(kit->inputConsumed(), 0);
    // After a reset silence in gives silence out: nothing of the sine is left inside.
    const std::vector<float> silence(48000, 0.0f);
    const std::vector<float> output = pull(*kit, silence, 20, supplied);
    ASSERT_FALSE(output.empty());
    for (const float frame : output) {
        // Compared exactly, without a tolerance, so even a faint tail of the sine fails.
        ASSERT_EQ(frame, 0.0f);
    }
}

// The full range of types that create accepts.
INSTANTIATE_TEST_SUITE_P(Types, KitTypes, ::testing::Values(0, 1, 2, 3));

// Each call spoils one argument and keeps the others valid, so the refusal can only come from that
// one.
TEST(CElastiqueProV3If, RefusesValuesOutsideItsRanges)
{
    EXPECT_EQ(CElastiqueProV3If::create(0, 1, 0, RATE), nullptr);
    EXPECT_EQ(CElastiqueProV3If::create(CHUNK, 3, 0, RATE), nullptr);
    EXPECT_EQ(CElastiqueProV3If::create(CHUNK, 1, 4, RATE), nullptr);
    EXPECT_EQ(CElastiqueProV3If::create(CHUNK, 1, -1, RATE), nullptr);
    EXPECT_EQ(CElastiqueProV3If::create(CHUNK, 1, 0, 0.0f), nullptr);
    // NaN fails every ordered comparison; create refuses it because it negates the in-range test
    // instead of testing for values outside.
    EXPECT_EQ(CElastiqueProV3If::create(CHUNK, 1, 0, std::nanf("")), nullptr);
}

TEST(CElastiqueProV3If, AnInputCountOtherThanTheOneAskedForGivesNoOutput)
{
    const Kit kit = makeKit(1, 2);
    ASSERT_TRUE(kit);
    const std::int32_t need = kit->framesNeeded(CHUNK);
    // One frame longer than asked for, so the oversized count below still describes real memory.
    std::vector<float> in(static_cast<std::size_t>(need) + 1, 0.0f);
    std::vector<float> out(CHUNK);
    const float* input[2] = {in.data(), in.data()};
    float* output[2] = {out.data(), out.data()};
    EXPECT_NE(kit->process(input, need + 1, output), 0);
    // The count is checked before anything is copied or consumed.
    EXPECT_EQ(kit->inputConsumed(), 0);
}

// 0.2 × 0.25 = 0.05 lies below 0.115. The stretch is kept and the pitch is raised to 0.115 / 0.2 =
// 0.575, written back through the reference.
TEST(CElastiqueProV3If, ThePitchIsRaisedSoThatStretchTimesPitchStaysInRange)
{
    const Kit kit = makeKit(1);
    ASSERT_TRUE(kit);
    float pitch = 0.25f;
    kit->setStretchPitch(0.2f, pitch, false);
    EXPECT_NEAR(0.2f * pitch, CElastiqueProV3If::MIN_COMBINED_FACTOR, 1e-6);
}

} // namespace
