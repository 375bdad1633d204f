// The two band-splitting source readers and the envelope-following worker on a reader of made-up frames: the
// four-band split sums to the source, lines up with a direct convolution of the bank's kernels, keeps tones in
// their bands, survives a failed pull and reads before the start as silence; the worker's constants; at a pitch
// ratio equal to the tempo's step it gives the source back without a jump; its solo band and its unamplified
// level; at half speed a sine keeps its pitch and level and every jump lands on a rising zero crossing; transients
// re-place the idle heads only; the factory's rows; and an envelope too long for the delay lines.
#include "engine/sampling/MK2TimeStretchWorker.h"
#include "engine/sampling/SubbandTimeStretchReader.h"
#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "engine/sampling/tests/ScriptedReader.h"
#include "engine/sampling/tests/SignalMeasures.h"

#include "engine/dsp/FftSetup.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/node/ProcessSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace kst::core {
namespace {

using Source = ScriptedReader::Source;

Source sine(double hertz, double rate, double amplitude = 0.5)
{
    return [=](std::int64_t j, std::int32_t) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(j) / rate));
    };
}

/// Seeded noise in [−0.5, 0.5], different per channel.
Source noise(std::int64_t frames)
{
    auto table = std::make_shared<std::vector<float>>(static_cast<std::size_t>(2 * frames));
    std::mt19937 generator(193);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    for (float& value : *table) {
        value = distribution(generator);
    }
    return [table, frames](std::int64_t j, std::int32_t channel) {
        return j < frames ? (*table)[static_cast<std::size_t>(2 * j + channel)] : 0.0f;
    };
}

/// Band frame n of a direct convolution with the bank's kernel, centred on n (the source 0 before frame 0).
double directBand(const std::vector<float>& kernels, std::int32_t band, std::int32_t taps, const Source& source,
                  std::int64_t n, std::int32_t channel)
{
    double sum = 0.0;
    for (std::int32_t k = 0; k < taps; ++k) {
        const std::int64_t j = n + taps / 2 - k;
        if (j >= 0) {
            sum += kernels[static_cast<std::size_t>(band * taps + k)] * source(j, channel);
        }
    }
    return sum;
}

TEST(SubbandTimeStretchReaderTest, TheBandsSumToTheSourceAndAreTheKernelsConvolutionsAtBothRates)
{
    for (const std::int32_t rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        const Source source = noise(40000);
        ScriptedReader reader(source);
        auto split = std::make_unique<SubbandTimeStretchReader>(rate);
        const float edges[3] = {250, 920, 3150};
        const std::vector<float> kernels =
            engine::FftSetup::makeBandResponses(4, SubbandTimeStretchReader::TAPS, edges, rate);
        {
            const engine::tests::AllocationCounter counter;
            split->splitNextBlock(reader);
            split->splitNextBlock(reader);
            split->splitNextBlock(reader);
            EXPECT_EQ(counter.getCount(), 0u);
        }
        ASSERT_EQ(split->getSplitPosition(), 3 * SubbandTimeStretchReader::HOP);
        for (std::int64_t n = 0; n < 3 * SubbandTimeStretchReader::HOP; ++n) {
            for (std::int32_t channel = 0; channel < 2; ++channel) {
                float sum = 0.0f;
                for (std::int32_t band = 0; band < 4; ++band) {
                    sum += split->bandFrame(channel, band, n);
                }
                ASSERT_NEAR(sum, source(n, channel), 1.0e-5f) << n;
            }
        }
        // The first frames see the 512 frames before the start as silence; the others cross split steps.
        for (const std::int64_t n : {0, 1, 300, 511, 7167, 7168, 7169, 14335, 20000}) {
            for (std::int32_t band = 0; band < 4; ++band) {
                ASSERT_NEAR(split->bandFrame(1, band, n),
                            directBand(kernels, band, SubbandTimeStretchReader::TAPS, source, n, 1), 1.0e-5)
                    << n << " " << band;
            }
        }
    }
}

/// The share of a band's energy over frames 2048 to 14335 for a source.
double energyShare(SubbandTimeStretchReader& split, const Source& source, std::int32_t band)
{
    ScriptedReader reader(source);
    split.reset();
    split.splitNextBlock(reader);
    split.splitNextBlock(reader);
    double in = 0.0;
    double out = 0.0;
    for (std::int64_t n = 2048; n < 14336; ++n) {
        in += source(n, 0) * source(n, 0);
        out += split.bandFrame(0, band, n) * split.bandFrame(0, band, n);
    }
    return out / in;
}

TEST(SubbandTimeStretchReaderTest, ALowToneStaysInTheFirstBandAndAHighOneInTheLast)
{
    // The first crossover's transition is about 3.3 × rate / 1024 wide: 142 Hz at 44.1 kHz, so only tones well
    // below 125 Hz stay whole in the first band, and at 96 kHz none does.
    auto split = std::make_unique<SubbandTimeStretchReader>(44100);
    EXPECT_GE(energyShare(*split, sine(40.0, 44100), 0), 0.99);
    EXPECT_GE(energyShare(*split, sine(3000.0, 44100), 3), 0.99);
    split = std::make_unique<SubbandTimeStretchReader>(96000);
    EXPECT_GE(energyShare(*split, sine(40.0, 96000), 0), 0.8);
    EXPECT_LT(energyShare(*split, sine(40.0, 96000), 1), 0.02);
    EXPECT_GE(energyShare(*split, sine(3000.0, 96000), 3), 0.99);
}

TEST(SubbandTimeStretchReaderTest, AMonoSourceSplitsAlikeAndAFailedPullSilencesOneChannelsStepOnly)
{
    const Source mono = sine(700.0, 48000.0);
    auto split = std::make_unique<SubbandTimeStretchReader>(48000);
    ScriptedReader reader([&](std::int64_t j, std::int32_t) { return mono(j, 0); });
    split->splitNextBlock(reader);
    for (std::int64_t n = 0; n < SubbandTimeStretchReader::HOP; ++n) {
        for (std::int32_t band = 0; band < 4; ++band) {
            ASSERT_EQ(split->bandFrame(0, band, n), split->bandFrame(1, band, n));
        }
    }
    // The second step needs up to frame 14848: one more block, whose first pull fails for the left channel.
    reader.failingRead = reader.reads + 1;
    split->splitNextBlock(reader);
    split->splitNextBlock(reader);
    for (std::int64_t n = SubbandTimeStretchReader::HOP; n < 3 * SubbandTimeStretchReader::HOP; ++n) {
        const bool silenced = n < 2 * SubbandTimeStretchReader::HOP;
        float left = 0.0f;
        float right = 0.0f;
        for (std::int32_t band = 0; band < 4; ++band) {
            left += split->bandFrame(0, band, n);
            right += split->bandFrame(1, band, n);
        }
        ASSERT_EQ(left == 0.0f, silenced) << n;
        ASSERT_NEAR(right, mono(n, 0), 1.0e-5f) << n;
        if (!silenced) {
            ASSERT_NEAR(left, mono(n, 0), 1.0e-5f) << n;
        }
    }
}

TEST(SubbandTimeStretchReaderTest, SegmentsFromBeforeTheStartBeginWithSilence)
{
    const Source source = noise(20000);
    auto split = std::make_unique<SubbandTimeStretchReader>(44100);
    ScriptedReader reader(source);
    std::vector<float> plain(300, 1.0f);
    std::vector<float> band(300, 1.0f);
    split->readSegment(reader, false, 0, -100, 300, 1, plain.data());
    split->readSegment(reader, true, 2, -100, 300, 1, band.data());
    EXPECT_EQ(split->getSplitPosition(), SubbandTimeStretchReader::HOP);
    for (std::int32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(plain[static_cast<std::size_t>(i)], i < 100 ? 0.0f : source(i - 100, 1)) << i;
        ASSERT_EQ(band[static_cast<std::size_t>(i)], i < 100 ? 0.0f : split->bandFrame(1, 2, i - 100)) << i;
    }
    // A failed pull of the plain source silences the whole segment.
    reader.failingRead = reader.reads + 1;
    split->readSegment(reader, false, 0, 30000, 100, 0, plain.data());
    EXPECT_TRUE(std::all_of(plain.begin(), plain.begin() + 100, [](float v) { return v == 0.0f; }));
}

using MonoWorker = MK2TimeStretchWorker<24, 1>;
using StereoWorker = MK2TimeStretchWorker<24, 2>;

/// Restores the process-wide tuning a test changes.
struct TuningScope {
    ~TuningScope()
    {
        publishSetting(TimeStretchSettings::soloSubband, -1);
        publishSetting(TimeStretchSettings::filterLengthFactor, 1.0);
        publishSetting(TimeStretchSettings::amplifierEnabled, true);
        publishSetting(TimeStretchSettings::minimumFadeTime, 50);
    }
};

/// Renders frames (both channels) through worker in spans.
template <typename Worker>
std::vector<std::vector<float>> render(Worker& worker, TimeStretchReader& reader, std::int32_t frames,
                                       std::int64_t sourceStep, float pitchRatio, std::int32_t span = 512,
                                       const std::function<void(std::int32_t)>& afterSpan = {})
{
    std::vector<float> ring(16384);
    std::vector<std::vector<float>> out(2);
    out[0].reserve(static_cast<std::size_t>(frames));
    out[1].reserve(static_cast<std::size_t>(frames));
    TimeStretchOutput output{16384, 0, ring.data()};
    for (std::int32_t done = 0; done < frames; done += span) {
        const std::int32_t n = std::min(span, frames - done);
        const std::int32_t first = output.writeIndex;
        worker.process(reader, output, n, sourceStep, 0, pitchRatio, 0.0f);
        for (std::int32_t i = 0; i < n; ++i) {
            out[0].push_back(ring[static_cast<std::size_t>((first + 2 * i) & 16383)]);
            out[1].push_back(ring[static_cast<std::size_t>((first + 2 * i + 1) & 16383)]);
        }
        if (afterSpan) {
            afterSpan(done + n);
        }
    }
    return out;
}

constexpr std::int64_t ONE = std::int64_t{1} << 32;

TEST(MK2TimeStretchWorkerTest, TheConstantsFollowTheRateTheGrainSizeAndTheTransientMode)
{
    struct Case {
        std::int32_t band;
        std::int32_t transientMode;
        std::int32_t length;
    };
    // 44.1 kHz: at least 441 frames (220 for hard transients), else one period of the band's centre.
    for (const Case& c : {Case{0, 0, 735}, Case{0, 2, 735}, Case{1, 0, 441}, Case{1, 2, 401}, Case{8, 2, 220},
                          Case{23, 0, 441}, Case{23, 2, 220}, Case{23, 1, 441}}) {
        EXPECT_EQ(MonoWorker::Reader::envelopeFrames(c.band, 44100, c.transientMode, 1.0), c.length)
            << c.band << " " << c.transientMode;
    }
    EXPECT_EQ(MonoWorker::Reader::envelopeFrames(0, 44100, 0, 2.0), 1470);
    EXPECT_EQ(MonoWorker::Reader::envelopeFrames(1, 44100, 2, 0.5), 220);
    struct Threshold {
        std::int32_t band;
        std::int32_t grainSize;
        double milliseconds;
    };
    for (const Threshold& t : {Threshold{0, 0, 70.0}, Threshold{0, 1, 70.0}, Threshold{3, 0, 30.0},
                               Threshold{3, 1, 40.0}, Threshold{3, 2, 60.0}, Threshold{3, 5, 20.0},
                               Threshold{4, 2, 45.0}, Threshold{11, 0, 15.0}, Threshold{12, 2, 15.0},
                               Threshold{23, 7, 5.0}, Threshold{1, 2, 70.0}}) {
        EXPECT_EQ(MonoWorker::driftThreshold(t.band, t.grainSize, 48000),
                  static_cast<std::int64_t>(t.milliseconds * 48.0 * 4294967296.0))
            << t.band << " " << t.grainSize;
    }
    TuningScope tuning;
    publishSetting(TimeStretchSettings::minimumFadeTime, 300);
    auto worker = std::make_unique<MonoWorker>(1, 44100, 44100, 0, 1);
    EXPECT_EQ(worker->getFadeFrames(0), 735);
    EXPECT_EQ(worker->getFadeFrames(23), 300);
    EXPECT_EQ(worker->getReader().getMaxEnvelopeFrames(), 735);
    EXPECT_FLOAT_EQ(worker->getReader().getDerivativeScale(5), static_cast<float>(44100.0 / (630 * 3.1415)));
}

TEST(MK2TimeStretchWorkerTest, APitchRatioEqualToTheStepGivesTheSourceBackWithoutAJump)
{
    const Source source = noise(60000);
    ScriptedReader monoReader(source);
    auto mono = std::make_unique<MonoWorker>(1, 44100, 44100, 0, 1);
    mono->reset();
    {
        // Rendering, and the analysis it runs, allocate nothing.
        std::vector<float> ring(16384);
        TimeStretchOutput output{16384, 0, ring.data()};
        const engine::tests::AllocationCounter counter;
        for (std::int32_t span = 0; span < 20; ++span) {
            mono->process(monoReader, output, 1024, ONE, 0, 1.0f, 0.0f);
        }
        EXPECT_EQ(counter.getCount(), 0u);
    }
    ScriptedReader again(source);
    mono->reset();
    std::vector<std::vector<float>> out = render(*mono, again, 30000, ONE, 1.0f);
    for (std::int32_t i = 0; i < 30000; ++i) {
        ASSERT_NEAR(out[0][static_cast<std::size_t>(i)], source(i, 0), 1.0e-4f) << i;
        ASSERT_EQ(out[1][static_cast<std::size_t>(i)], out[0][static_cast<std::size_t>(i)]);
    }
    ScriptedReader stereoReader(source);
    auto stereo = std::make_unique<StereoWorker>(2, 96000, 96000, 1, 1);
    stereo->reset();
    out = render(*stereo, stereoReader, 30000, ONE, 1.0f, 1024);
    for (std::int32_t i = 0; i < 30000; ++i) {
        ASSERT_NEAR(out[0][static_cast<std::size_t>(i)], source(i, 0), 1.0e-4f) << i;
        ASSERT_NEAR(out[1][static_cast<std::size_t>(i)], source(i, 1), 1.0e-4f) << i;
    }
    for (std::int32_t band = 0; band < 24; ++band) {
        EXPECT_EQ(mono->getLastJump(band).count, 0) << band;
        EXPECT_EQ(stereo->getLastJump(band).count, 0) << band;
        EXPECT_EQ(stereo->getBandPosition(band), stereo->getIdealPosition());
    }
}

TEST(MK2TimeStretchWorkerTest, ASoloBandIsTheOnlyOneHeard)
{
    TuningScope tuning;
    const Source source = noise(40000);
    auto worker = std::make_unique<MonoWorker>(1, 44100, 44100, 0, 1);
    for (const std::int32_t solo : {3, 17}) {
        publishSetting(TimeStretchSettings::soloSubband, solo);
        ScriptedReader reader(source);
        worker->reset();
        const std::vector<std::vector<float>> out = render(*worker, reader, 20000, ONE, 1.0f);
        for (std::int32_t i = 0; i < 20000; ++i) {
            ASSERT_NEAR(out[0][static_cast<std::size_t>(i)], worker->getReader().bandFrame(0, solo, i), 1.0e-4f)
                << solo << " " << i;
        }
    }
}

TEST(MK2TimeStretchWorkerTest, WithoutTheAmplifierAToneUnderARampKeepsOneLevel)
{
    TuningScope tuning;
    publishSetting(TimeStretchSettings::amplifierEnabled, false);
    // A tone far from every crossover: the normalised neighbours it leaks into stay far below its level.
    const Source tone = sine(12000.0, 44100.0, 1.0);
    ScriptedReader reader([&](std::int64_t j, std::int32_t channel) {
        return tone(j, channel) * static_cast<float>(0.1 + 0.9 * std::min<double>(j, 44100) / 44100.0);
    });
    auto worker = std::make_unique<MonoWorker>(1, 44100, 44100, 0, 1);
    worker->reset();
    const std::vector<std::vector<float>> out = render(*worker, reader, 44100, ONE, 1.0f);
    const std::vector<float> levels = peakLevels(out[0], 4410, 2205);
    const float mean = std::accumulate(levels.begin(), levels.end(), 0.0f) / static_cast<float>(levels.size());
    for (const float level : levels) {
        EXPECT_NEAR(level, mean, 0.05f * mean);
    }
}

TEST(MK2TimeStretchWorkerTest, AtHalfSpeedASineKeepsItsPitchAndLevelAndEveryJumpLandsOnARisingCrossing)
{
    const Source tone = sine(420.0, 44100.0);
    ScriptedReader reader(tone);
    auto worker = std::make_unique<MonoWorker>(1, 44100, 44100, 0, 1);
    worker->reset();
    // The tone's band; the others hold only what leaks past the crossovers, normalised.
    constexpr std::int32_t BAND = 7;
    std::int64_t jumps = 0;
    const std::vector<std::vector<float>> out = render(*worker, reader, 44100, ONE / 2, 1.0f, 1, [&](std::int32_t) {
        const MonoWorker::Jump& jump = worker->getLastJump(BAND);
        if (jump.count == jumps) {
            return;
        }
        jumps = jump.count;
        // The band rises through zero within a frame of the landing (a crossing may fall on a frame).
        const auto& bands = worker->getReader();
        bool rises = false;
        for (std::int64_t m = jump.landing - 1; m <= jump.landing + 1; ++m) {
            rises = rises || (bands.normalisedSum(m - 1, BAND) <= 1.0e-6f && bands.normalisedSum(m, BAND) >= -1.0e-6f &&
                              bands.normalisedSum(m, BAND) > bands.normalisedSum(m - 1, BAND));
        }
        EXPECT_TRUE(rises) << jump.from << " " << jump.landing;
    });
    EXPECT_GT(jumps, 20);
    EXPECT_GT(worker->getLastJump(0).count, 0);
    const std::vector<float> tail(out[0].begin() + 8192, out[0].begin() + 8192 + 16384);
    EXPECT_NEAR(peakHertz(tail, 44100.0), 420.0, 2.1);
    for (const float level : peakLevels(out[0], 4410, 4410)) {
        EXPECT_NEAR(level, 0.5f, 0.025f);
    }
}

TEST(MK2TimeStretchWorkerTest, AHeadThatFindsNoCrossingInSilenceStaysWithinTheRingsOfTheIdealPosition)
{
    // Digital silence has no rising zero crossing: at half speed every head runs ahead until the tone starts,
    // left alone about 147,000 frames, where the 65,536-frame rings no longer hold the ideal position's frames.
    constexpr std::int64_t SILENCE = 300000;
    const Source tone = sine(420.0, 44100.0);
    ScriptedReader reader([&](std::int64_t j, std::int32_t channel) { return j < SILENCE ? 0.0f : tone(j, channel); });
    auto worker = std::make_unique<MonoWorker>(1, 44100, 44100, 0, 1);
    worker->reset();
    std::int64_t farthest = 0;
    const std::vector<std::vector<float>> out =
        render(*worker, reader, 2 * SILENCE + 44100, ONE / 2, 1.0f, 1024, [&](std::int32_t) {
            for (std::int32_t band = 0; band < 24; ++band) {
                farthest = std::max(farthest, std::abs(worker->getBandPosition(band) - worker->getIdealPosition()));
            }
        });
    EXPECT_LE(farthest, (MonoWorker::MAX_DRIFT_FRAMES + 1024) * ONE);
    // Silent until the ideal position reaches the tone (less the envelope's reach), then at the tone's level.
    const auto toneStarts = static_cast<std::ptrdiff_t>(2 * SILENCE - 2 * 1000);
    EXPECT_LT(*std::max_element(out[0].begin(), out[0].begin() + toneStarts,
                                [](float a, float b) { return std::abs(a) < std::abs(b); }),
              1.0e-6f);
    for (const float level : peakLevels(out[0], 2 * SILENCE + 8820, 4410)) {
        EXPECT_NEAR(level, 0.5f, 0.025f);
    }
}

TEST(MK2TimeStretchWorkerTest, ATransientReplacesTheIdleHeadsAndABandInAFadeIgnoresTheNext)
{
    const Source source = noise(60000);
    ScriptedReader reader(source);
    // The second onset falls due while every head still fades towards the first.
    reader.slices = {10000, 10200};
    auto worker = std::make_unique<MonoWorker>(1, 48000, 48000, 1, 1);
    worker->reset();
    constexpr std::int32_t LEAD = 480;
    std::vector<std::int64_t> before(24);
    std::int64_t seen = 0;
    render(*worker, reader, 12000, ONE, 1.0f, 1, [&](std::int32_t done) {
        if (worker->getTransientCount() == seen) {
            for (std::int32_t band = 0; band < 24; ++band) {
                before[static_cast<std::size_t>(band)] = worker->getBandPosition(band);
            }
            return;
        }
        ++seen;
        for (std::int32_t band = 0; band < 24; ++band) {
            if (seen == 1) {
                // Due a lead before the onset: the head restarts a lead before it and fades in over the lead.
                ASSERT_EQ(done, 10000 - LEAD + 1);
                EXPECT_EQ(worker->getBandPosition(band), (std::int64_t{10000} - LEAD) << 32);
                EXPECT_EQ(worker->getFadeRemaining(band), LEAD);
            } else {
                ASSERT_EQ(done, 10200 - LEAD + 1);
                EXPECT_EQ(worker->getBandPosition(band), before[static_cast<std::size_t>(band)] + ONE);
                EXPECT_EQ(worker->getFadeRemaining(band), LEAD - 200);
            }
        }
    });
    EXPECT_EQ(seen, 2);
}

TEST(MK2TimeStretchWorkerTest, TheFactoryTakesTheTwoChannelFormForStereoOnly)
{
    const auto build = [](std::int32_t channels) {
        return createTimeStretchWorker(4, channels, 44100, 48000, 0, false, 0.0f, 0.0f, 1, 0);
    };
    EXPECT_NE(dynamic_cast<MonoWorker*>(build(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<StereoWorker*>(build(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<MonoWorker*>(build(3).get()), nullptr);
    // A low source rate puts the top edges above half the rate: those bands are empty, and the rest still sum
    // to the source.
    auto low = std::make_unique<MonoWorker>(1, 16000, 16000, 0, 1);
    auto split = std::make_unique<SubbandTimeStretchReader>(4000);
    const Source source = noise(20000);
    ScriptedReader reader(source);
    low->reset();
    const std::vector<std::vector<float>> out = render(*low, reader, 5000, ONE, 1.0f);
    for (std::int32_t i = 0; i < 5000; ++i) {
        ASSERT_NEAR(out[0][static_cast<std::size_t>(i)], source(i, 0), 1.0e-4f) << i;
    }
}

TEST(MK2TimeStretchWorkerTest, AnEnvelopeLongerThanTheDelayLinesIsCutToThem)
{
    TuningScope tuning;
    publishSetting(TimeStretchSettings::filterLengthFactor, 100.0);
    auto worker = std::make_unique<StereoWorker>(2, 96000, 48000, 0, 2);
    EXPECT_EQ(worker->getReader().getEnvelopeFrames(0), 16384);
    EXPECT_EQ(worker->getReader().getMaxEnvelopeFrames(), 16384);
    const Source source = noise(200000);
    ScriptedReader reader(source);
    worker->reset();
    const std::vector<std::vector<float>> out = render(*worker, reader, 40000, ONE, 1.4f, 1024);
    for (const auto& channel : out) {
        EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float v) { return std::isfinite(v); }));
    }
}

} // namespace
} // namespace kst::core
