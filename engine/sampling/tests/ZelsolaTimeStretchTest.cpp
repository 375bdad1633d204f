// The grain worker and its voices on a reader of made-up frames: the fade table against its formula; a voice's
// fade-in, fade-out and crossfade gains, its end limit, its direct, mono and silent renders and the history before
// frame 0; the worker's fade and grain lengths and first grain; a constant source played at unit level through the
// grains' crossfades in both modes; grains that never start before the last onset grain; onsets restarting a
// grain on time; a sine at half and double speed keeping its pitch and level; tuning values far out of range; and
// the factory's rows.
#include "engine/sampling/CrossfadeTable.h"
#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "engine/sampling/ZelsolaTimeStretchWorker.h"
#include "engine/sampling/tests/ScriptedReader.h"
#include "engine/sampling/tests/SignalMeasures.h"

#include "engine/dsp/SincTable16.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/node/ProcessSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace kst::core {
namespace {

using Source = ScriptedReader::Source;
constexpr std::int64_t ONE = std::int64_t{1} << 32;

Source sine(double hertz, double rate, double amplitude = 0.5)
{
    return [=](std::int64_t j, std::int32_t) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(j) / rate));
    };
}

struct TuningScope {
    ~TuningScope()
    {
        publishSetting(TimeStretchSettings::fadeLength, 7.0);
        publishSetting(TimeStretchSettings::onsetExtension, 30.0);
    }
};

std::unique_ptr<ZELSOLA> makeWorker(std::int32_t mode, std::int32_t channels = 2, std::int32_t rate = 44100,
                                    std::int32_t transientMode = 0, bool onsetGrainsOnly = false,
                                    std::int32_t grainSize = 1)
{
    return std::make_unique<ZELSOLA>(mode, channels, rate, rate, transientMode, onsetGrainsOnly, grainSize);
}

/// Renders frames (both channels) through worker in spans.
std::vector<std::vector<float>> render(TimeStretchWorker& worker, TimeStretchReader& reader, std::int32_t frames,
                                       std::int64_t sourceStep, float pitchRatio, std::int32_t span = 1024)
{
    std::vector<float> ring(32768);
    std::vector<std::vector<float>> out(2);
    TimeStretchOutput output{32768, 0, ring.data()};
    for (std::int32_t done = 0; done < frames; done += span) {
        const std::int32_t n = std::min(span, frames - done);
        const std::int32_t first = output.writeIndex;
        worker.process(reader, output, n, sourceStep, 0, pitchRatio, 0.0f);
        for (std::int32_t i = 0; i < n; ++i) {
            out[0].push_back(ring[static_cast<std::size_t>((first + 2 * i) & 32767)]);
            out[1].push_back(ring[static_cast<std::size_t>((first + 2 * i + 1) & 32767)]);
        }
    }
    return out;
}

TEST(CrossfadeTableTest, EveryRowIsTheRaisedCosineOfItsLengthThenOne)
{
    buildCrossfadeTable();
    ASSERT_NE(crossfadeTable, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(crossfadeTable) % 32, 0u);
    for (std::int32_t row = 0; row < CROSSFADE_ROWS; ++row) {
        const std::int32_t length = 4 * (row + 1);
        const float* values = crossfadeRow(length);
        for (std::int32_t k = 0; k < CROSSFADE_ROW_FLOATS; ++k) {
            const double expected =
                k < length ? 0.5 - 0.5 * std::cos(std::numbers::pi * (k + 1) / (length + 1)) : 1.0;
            ASSERT_NEAR(values[k], expected, 1.0e-7) << length << " " << k;
        }
    }
}

/// A voice at full settings on a worker whose fade is fade frames, reading a ramp (value = frame index).
struct VoiceRig {
    explicit VoiceRig(std::int32_t fade, Source source = [](std::int64_t j, std::int32_t c) {
        return static_cast<float>(j) + 0.5f * static_cast<float>(c);
    })
        : reader(std::move(source)), worker(makeWorker(1))
    {
        worker->reset();
        worker->setCrossfadeLength(fade);
        voice.active = true;
        voice.step = ONE;
        voice.channels = 2;
    }
    std::vector<float> renderLeft(std::int32_t frames, bool accumulate = false, float start = 0.0f)
    {
        std::vector<float> left(static_cast<std::size_t>(frames), start);
        std::vector<float> right(static_cast<std::size_t>(frames), start);
        renderGrain(voice, reader, *worker, left.data(), right.data(), frames, accumulate);
        lastRight = right;
        return left;
    }
    ScriptedReader reader;
    std::unique_ptr<ZELSOLA> worker;
    ZELSOLA::Voice voice;
    std::vector<float> lastRight;
};

TEST(ZelsolaVoiceTest, AGrainFadesInOverFFramesPlaysGFramesAndFadesOutOverF)
{
    VoiceRig rig(4, [](std::int64_t, std::int32_t) { return 1.0f; });
    rig.voice.remaining = 10;
    const std::vector<float> gains = rig.renderLeft(20);
    const std::vector<float> expected = {0.0955f, 0.3455f, 0.6545f, 0.9045f, 1, 1, 1, 1, 1, 1,
                                         0.9045f, 0.6545f, 0.3455f, 0.0955f, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(gains[i], expected[i], 1.0e-4f) << i;
    }
    EXPECT_FALSE(rig.voice.active);
    EXPECT_EQ(rig.voice.remaining, -4);
}

TEST(ZelsolaVoiceTest, TwoCrossfadingVoicesSumToOneOnEveryFrame)
{
    for (const std::int32_t fade : {4, 308, 2044}) {
        VoiceRig rig(fade, [](std::int64_t, std::int32_t) { return 1.0f; });
        ZELSOLA::Voice outgoing = rig.voice;
        outgoing.remaining = 0;
        outgoing.fadeCounter = fade;
        rig.voice.remaining = 3000;
        std::vector<float> left(static_cast<std::size_t>(fade));
        std::vector<float> right(static_cast<std::size_t>(fade));
        renderGrain(rig.voice, rig.reader, *rig.worker, left.data(), right.data(), fade, false);
        renderGrain(outgoing, rig.reader, *rig.worker, left.data(), right.data(), fade, true);
        for (std::int32_t i = 0; i < fade; ++i) {
            ASSERT_NEAR(left[static_cast<std::size_t>(i)], 1.0f, 1.0e-6f) << fade << " " << i;
        }
        EXPECT_FALSE(outgoing.active);
    }
}

TEST(ZelsolaVoiceTest, AnEndLimitFadesOverTheLastFSourceFramesThenStaysAtTheFirstGain)
{
    VoiceRig rig(8, [](std::int64_t, std::int32_t) { return 1.0f; });
    rig.voice.remaining = 100;
    rig.voice.fadeCounter = 8;
    rig.voice.step = 2 * ONE;
    rig.voice.position = 100 * ONE;
    rig.voice.endLimit = 160;
    const std::vector<float> gains = rig.renderLeft(60);
    const float* row = crossfadeRow(8);
    // Two source frames an output frame: the gain follows the distance to the limit in source frames.
    for (std::int32_t i = 0; i < 60; ++i) {
        const std::int64_t distance = 60 - 2 * i;
        const float expected = distance >= 8 ? 1.0f : row[std::max<std::int64_t>(distance, 0)];
        ASSERT_NEAR(gains[static_cast<std::size_t>(i)], expected, 1.0e-5f) << i;
    }
}

TEST(ZelsolaVoiceTest, DirectMonoAndSilentVoicesAndTheHistoryBeforeTheStart)
{
    // Pitch 1 at whole frames reads the samples as they are.
    VoiceRig direct(4);
    direct.voice.remaining = 50;
    direct.voice.fadeCounter = 4;
    direct.voice.position = 100 * ONE;
    const std::vector<float> left = direct.renderLeft(40);
    for (std::int32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(left[static_cast<std::size_t>(i)], 100.0f + i);
        ASSERT_EQ(direct.lastRight[static_cast<std::size_t>(i)], 100.5f + i);
    }
    // One channel: the left rings on both outputs.
    VoiceRig mono(4);
    mono.voice.channels = 1;
    mono.voice.remaining = 50;
    mono.voice.fadeCounter = 4;
    mono.voice.step = ONE + ONE / 3;
    EXPECT_EQ(mono.renderLeft(40), mono.lastRight);
    // Inaudible: added output untouched, inactive once remaining reaches 0, no fade-out.
    VoiceRig silent(4);
    silent.voice.audible = false;
    silent.voice.remaining = 30;
    EXPECT_EQ(silent.renderLeft(20, true, 3.0f), std::vector<float>(20, 3.0f));
    EXPECT_TRUE(silent.voice.active);
    silent.renderLeft(10, true, 3.0f);
    EXPECT_FALSE(silent.voice.active);
    EXPECT_EQ(silent.voice.remaining, 0);
    // The 7 taps before frame 0 read zeros: at frame 0 a source of ones gives the other taps' sum only.
    VoiceRig history(4, [](std::int64_t, std::int32_t) { return 1.0f; });
    history.voice.remaining = 50;
    history.voice.fadeCounter = 4;
    history.voice.step = ONE / 2;
    const std::vector<float> start = history.renderLeft(24);
    const float* taps = engine::SincTable16::row(0);
    float later = 0.0f;
    float all = 0.0f;
    for (std::int32_t k = 0; k < 16; ++k) {
        later += k >= 7 ? taps[k] : 0.0f;
        all += taps[k];
    }
    EXPECT_NEAR(start[0], later, 1.0e-6f);
    EXPECT_NEAR(start[16], all, 1.0e-6f);
}

TEST(ZelsolaTimeStretchWorkerTest, TheFadeAndGrainLengthsAndTheFirstGrain)
{
    TuningScope tuning;
    for (const std::int32_t size : {0, 1, 2, 7}) {
        auto worker = makeWorker(1, 2, 44100, 0, false, size);
        worker->reset();
        EXPECT_EQ(worker->getCrossfadeLength(), 308);
        const std::int32_t expected = size == 0 ? 882 : size == 2 ? 1984 : 1323;
        EXPECT_EQ(worker->grainLength(false), expected) << size;
        EXPECT_EQ(worker->grainLength(true), expected + 1323) << size;
    }
    auto worker = makeWorker(3, 2, 96000);
    EXPECT_EQ(worker->getBandRange(0), 2880);
    EXPECT_EQ(worker->getBandRange(2), 960);
    EXPECT_EQ(worker->getBandRange(3), 480);
    EXPECT_EQ(worker->getDecimationShift(), 3);
    // The first grain after a reset: at frame 0, no fade-in, lengthened by the onset extension.
    ScriptedReader reader([](std::int64_t, std::int32_t) { return 1.0f; });
    auto first = makeWorker(1, 2, 44100, 0, false, 0);
    first->reset();
    const std::vector<std::vector<float>> out = render(*first, reader, 64, ONE, 1.0f);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(first->getGrainCountdown(), 882 + 1323 - 64);
    EXPECT_EQ(first->getVoice(1).position, 64 * ONE);
}

TEST(ZelsolaTimeStretchWorkerTest, AConstantSourceComesOutAtUnitLevelAtAnyTempoInBothModes)
{
    for (const std::int32_t mode : {1, 3}) {
        for (const double speed : {0.5, 1.0, 1.37, 2.0}) {
            ScriptedReader reader([](std::int64_t, std::int32_t) { return 1.0f; });
            auto worker = makeWorker(mode);
            worker->reset();
            const std::vector<std::vector<float>> out =
                render(*worker, reader, 30000, static_cast<std::int64_t>(speed * ONE), 1.0f);
            for (std::int32_t i = 0; i < 30000; ++i) {
                ASSERT_NEAR(out[0][static_cast<std::size_t>(i)], 1.0f, 1.0e-5f) << mode << " " << speed << " " << i;
                ASSERT_NEAR(out[1][static_cast<std::size_t>(i)], 1.0f, 1.0e-5f) << mode << " " << speed << " " << i;
            }
        }
    }
}

TEST(ZelsolaTimeStretchWorkerTest, GrainsStartNearTheTempoPositionAndRenderWithoutAllocating)
{
    // A ramp: each grain's first full-level frame shows where it reads.
    ScriptedReader reader([](std::int64_t j, std::int32_t) { return static_cast<float>(j) * 1.0e-3f; });
    auto worker = makeWorker(1);
    worker->reset();
    std::vector<float> ring(32768);
    TimeStretchOutput output{32768, 0, ring.data()};
    std::int32_t grains = 0;
    std::int32_t voice = worker->getCurrentVoice();
    const engine::tests::AllocationCounter counter;
    for (std::int32_t frame = 0; frame < 40000; ++frame) {
        const std::int64_t tempo = worker->getSourcePosition() >> 32;
        worker->process(reader, output, 1, ONE / 2, 0, 1.0f, 0.0f);
        if (worker->getCurrentVoice() != voice) {
            voice = worker->getCurrentVoice();
            const ZELSOLA::Voice& grain = worker->getVoice(voice);
            const std::int64_t start = (grain.position >> 32) - 1 + grain.offset[0];
            EXPECT_LE(start, tempo);
            EXPECT_GE(start, tempo - worker->getSingleBandRange());
            EXPECT_GE(start, worker->getLastOnsetStart());
            ++grains;
        }
    }
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_GT(grains, 20);
}

TEST(ZelsolaTimeStretchWorkerTest, AtHalfAndDoubleSpeedASineKeepsItsPitchAndLevel)
{
    for (const std::int32_t mode : {1, 3}) {
        for (const double speed : {0.5, 2.0}) {
            ScriptedReader reader(sine(441.0, 44100.0));
            auto worker = makeWorker(mode);
            worker->reset();
            const std::vector<std::vector<float>> out =
                render(*worker, reader, 44100, static_cast<std::int64_t>(speed * ONE), 1.0f);
            const std::vector<float> tail(out[0].begin() + 8192, out[0].begin() + 8192 + 8192);
            EXPECT_NEAR(peakHertz(tail, 44100.0, 32), 441.0, 2.2) << mode << " " << speed;
            double energy = 0.0;
            for (std::size_t i = 4410; i < out[0].size(); ++i) {
                energy += out[0][i] * out[0][i];
            }
            const double rms = std::sqrt(energy / static_cast<double>(out[0].size() - 4410));
            EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05 * 0.5 / std::sqrt(2.0)) << mode << " " << speed;
        }
    }
}

TEST(ZelsolaTimeStretchWorkerTest, AnOnsetRestartsAGrainOnTimeOnlyWithTransientHandling)
{
    // At half speed an onset at source frame 20000 comes due at output frame 40000.
    for (const std::int32_t transientMode : {0, 1, 2}) {
        ScriptedReader reader(sine(441.0, 44100.0));
        reader.slices = {20000};
        auto worker = makeWorker(1, 2, 44100, transientMode);
        worker->reset();
        std::vector<float> ring(32768);
        TimeStretchOutput output{32768, 0, ring.data()};
        std::int64_t onsetGrainAt = -1;
        for (std::int32_t frame = 0; frame < 44100; frame += 16) {
            const std::int64_t before = worker->getLastOnsetStart();
            worker->process(reader, output, 16, ONE / 2, 0, 1.0f, 0.0f);
            if (worker->getLastOnsetStart() != before) {
                onsetGrainAt = frame;
                EXPECT_EQ(worker->getLastOnsetStart(), 20000 - worker->getCrossfadeLength()) << transientMode;
                // Hard transients cut the grain that was playing F source frames before the onset.
                const ZELSOLA::Voice& cut = worker->getVoice(1 - worker->getCurrentVoice());
                EXPECT_EQ(cut.endLimit, transientMode == 2 ? 20000 - worker->getCrossfadeLength() : ZELSOLA::UNLIMITED);
            }
        }
        if (transientMode == 0) {
            EXPECT_EQ(onsetGrainAt, -1);
        } else {
            // The grain fades in over F frames and reaches the onset at its tempo time.
            EXPECT_NEAR(static_cast<double>(onsetGrainAt), 40000.0 - 2 * worker->getCrossfadeLength(), 320.0)
                << transientMode;
        }
    }
}

TEST(ZelsolaTimeStretchWorkerTest, AtTheSourcesOwnTempoGrainsSkipTheSearchAndAnOnsetTooCloseIsDropped)
{
    // Each new grain starts where the old one reads: no search, and the crossfades give the source back.
    ScriptedReader reader([](std::int64_t j, std::int32_t) { return static_cast<float>(j % 1000) * 1.0e-3f; });
    // The first onset comes into view at the second call and its grain starts in it; the second, looked at in
    // the third call, is then 16 frames less than F ahead: consumed without a grain.
    reader.slices = {2300, 2340};
    auto worker = makeWorker(1, 2, 44100, 1);
    worker->reset();
    std::vector<float> ring(32768);
    TimeStretchOutput output{32768, 0, ring.data()};
    std::vector<std::int64_t> onsetStarts;
    for (std::int32_t block = 0; block < 20; ++block) {
        const std::int32_t first = output.writeIndex;
        const std::int64_t before = worker->getLastOnsetStart();
        worker->process(reader, output, 1024, ONE, 0, 1.0f, 0.0f);
        if (worker->getLastOnsetStart() != before) {
            onsetStarts.push_back(worker->getLastOnsetStart());
        }
        for (std::int32_t b = 0; b < 2; ++b) {
            EXPECT_EQ(worker->getVoice(b).offset[0], 0);
        }
        for (std::int32_t i = 0; i < 1024; ++i) {
            const std::int64_t j = block * 1024 + i;
            ASSERT_NEAR(ring[static_cast<std::size_t>((first + 2 * i) & 32767)], static_cast<float>(j % 1000) * 1.0e-3f,
                        1.0e-5f)
                << j;
        }
    }
    EXPECT_EQ(onsetStarts, (std::vector<std::int64_t>{2300 - worker->getCrossfadeLength()}));
}

TEST(ZelsolaTimeStretchWorkerTest, OnlyOnsetGrainsSoundWhenAskedAndTheTimingRunsOn)
{
    ScriptedReader reader(sine(441.0, 44100.0));
    reader.slices = {20000};
    auto worker = makeWorker(1, 2, 44100, 1, true);
    worker->reset();
    const std::vector<std::vector<float>> out = render(*worker, reader, 44100, ONE / 2, 1.0f, 16);
    // The first grain and its fade-out, then silence until the onset grain fades in ahead of output frame 40000.
    EXPECT_NE(out[0][100], 0.0f);
    EXPECT_TRUE(std::all_of(out[0].begin() + 3000, out[0].begin() + 39000, [](float v) { return v == 0.0f; }));
    EXPECT_GT(*std::max_element(out[0].begin() + 40000, out[0].begin() + 41000), 0.4f);
}

TEST(ZelsolaTimeStretchWorkerTest, TheSearchRangesFitTheSearchArraysAtAnyRate)
{
    auto worker = makeWorker(3, 2, 768000);
    EXPECT_EQ(worker->getDecimationShift(), 4);
    EXPECT_EQ(worker->getSingleBandRange(), ZELSOLA::MAX_FRAMES - ZELSOLA::SEARCH_SPAN);
    EXPECT_EQ(worker->getBandRange(3), 3840);
    ScriptedReader reader(sine(441.0, 768000.0));
    worker->reset();
    const std::vector<std::vector<float>> out = render(*worker, reader, 60000, ONE / 2, 1.0f);
    EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float v) { return std::isfinite(v); }));
}

TEST(ZelsolaTimeStretchWorkerTest, TuningValuesFarOutOfRangeStillRenderFiniteOutput)
{
    TuningScope tuning;
    for (const double fade : {1.0e300, -5.0}) {
        publishSetting(TimeStretchSettings::fadeLength, fade);
        publishSetting(TimeStretchSettings::onsetExtension, 1.0e12);
        ScriptedReader reader(sine(441.0, 44100.0));
        auto worker = makeWorker(3);
        worker->reset();
        EXPECT_EQ(worker->getCrossfadeLength(), fade > 0 ? 2044 : 4);
        const std::vector<std::vector<float>> out = render(*worker, reader, 8000, ONE / 2, 1.1f);
        EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float v) { return std::isfinite(v); }));
    }
}

TEST(ZelsolaTimeStretchWorkerTest, TheFactoryBuildsTheWorkerForBothStretchModes)
{
    const auto build = [](std::int32_t mode) {
        return createTimeStretchWorker(mode, 2, 44100, 48000, 1, false, 0.0f, 0.0f, 1, 0);
    };
    EXPECT_NE(dynamic_cast<ZELSOLA*>(build(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<ZELSOLA*>(build(3).get()), nullptr);
    // A pitch ratio whose float is just above 1.2 reads at twice the rate.
    ScriptedReader reader(sine(441.0, 44100.0));
    auto worker = makeWorker(1);
    worker->reset();
    render(*worker, reader, 100, ONE, 1.2f);
    EXPECT_TRUE(worker->getVoice(worker->getCurrentVoice()).oversampling);
    // Without tempo every grain starts at the same frame.
    auto still = makeWorker(1);
    still->reset();
    render(*still, reader, 5000, 0, 1.0f);
    EXPECT_EQ(still->getSourcePosition(), 0);
}

} // namespace
} // namespace kst::core
