// The background time-stretch engine rendering offline (its tasks run where they are scheduled) over a 16-bit ramp
// file whose every frame is recognisable: the look-ahead's silence, then the file sample-exactly; the workers
// against their formulas on a scripted reader; the end fades; the output's ramps; the factory's table; and the
// shared 16-tap table against its formula.
#include "engine/sampling/AudioPlayerProcessor.h"
#include "engine/sampling/BackgroundProcessingTimeStretchEngine.h"
#include "engine/sampling/RawTimeStrechWorkers.h"
#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "engine/sampling/tests/ScriptedReader.h"

#include "engine/dsp/SincTable16.h"
#include "engine/graph/Context.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/tests/SampleStreamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kst::core {
namespace {

constexpr std::uint32_t BLOCK = 128;
constexpr double RATE = 48000.0;

// The hundredth parts identify the frame and the whole part the channel: ramp(999, 1) is 1.0999.
// Below frame 10000 the two channels can't produce the same value, so a swapped channel or a
// shifted frame shows up in the comparison. Frame 0 of channel 0 is 0.0 and looks the same as
// silence.
float ramp(std::int64_t frame, std::int32_t channel)
{
    return static_cast<float>(frame) * 1.0e-4f + static_cast<float>(channel);
}

/// Renders frames through worker into a ring of its own; the stereo frames, in order.
std::vector<float> renderWorker(TimeStretchWorker& worker, TimeStretchReader& reader, std::int32_t frames,
                                std::int64_t sourceStep, float pitchRatio, std::int32_t span = 1000)
{
    // 16384 floats hold 8192 stereo frames, so a span must not exceed 8192 frames, or a single
    // call would overwrite samples before they are copied out.
    std::vector<float> ring(16384);
    std::vector<float> out;
    TimeStretchOutput output{16384, 0, ring.data()};
    for (std::int32_t done = 0; done < frames; done += span) {
        // The last call takes the remainder: 5000 frames in spans of 1024 are four full calls and
        // one of 904.
        const std::int32_t n = std::min(span, frames - done);
        // Taken before the call because the worker moves writeIndex on as it writes; the copy
        // below needs the place where this span began.
        const std::int32_t first = output.writeIndex;
        worker.process(reader, output, n, sourceStep, 0, pitchRatio, 0.0f);
        for (std::int32_t i = 0; i < 2 * n; ++i) {
            // The mask wraps the index and works because the ring's size is a power of two; it
            // must change together with that size.
            out.push_back(ring[static_cast<std::size_t>((first + i) & 16383)]);
        }
    }
    return out;
}

TEST(TimeStretchWorkerTest, TheNeutralWorkerPlaysOneSourceFramePerOutputFrameBitExactWhateverTheSteps)
{
    NeutralRawTimeStrechWorker worker(2, 48000, 48000, 1.0e9f, 0.0f);
    ScriptedReader reader(ramp);
    worker.reset();
    // A source step of three frames in 32.32 fixed point and a pitch ratio of 2.5 would both
    // change the output if the worker used them. It has to ignore them, so output frame j is still
    // source frame j. The 1024-frame span leaves a shorter last call, which covers the joins
    // between unequal spans.
    const std::vector<float> out = renderWorker(worker, reader, 5000, std::int64_t{3} << 32, 2.5f, 1024);
    for (std::int64_t j = 0; j < 5000; ++j) {
        ASSERT_EQ(out[static_cast<std::size_t>(2 * j)], ramp(j, 0)) << j;
        ASSERT_EQ(out[static_cast<std::size_t>(2 * j + 1)], ramp(j, 1)) << j;
    }
}

TEST(TimeStretchWorkerTest, AFailedPullSilencesTheChannelBlockAndPlaybackStaysInTime)
{
    NeutralRawTimeStrechWorker worker(2, 48000, 48000, 1.0e9f, 0.0f);
    ScriptedReader reader(ramp);
    // With spans of 1000, frame 999 ends the first span, well before the failure, and frame 2500
    // lies in the third, after it. The position must still reach 3000, because a failed read costs
    // sound but not time.
    reader.mFailFrom = 2048;
    worker.reset();
    const std::vector<float> out = renderWorker(worker, reader, 3000, 0, 1.0f, 1000);
    EXPECT_EQ(out[2 * 999 + 1], ramp(999, 1));
    EXPECT_EQ(out[2 * 2500], 0.0f) << "the span past the fill is silent";
    EXPECT_EQ(worker.getPosition(), 3000);
}

TEST(TimeStretchWorkerTest, TheRepitchWorkerStepsByTheSourceStepAndLatchesItsPathAtTheStart)
{
    // The two middle steps pin the switch to oversampling: 1.2 × 2^32 is 5153960755.2, which
    // truncates to 0x133333333. That step already oversamples, while the one just below it does
    // not.
    const struct {
        std::int64_t step;
        bool oversampling;
    } cases[] = {{std::int64_t{1} << 32, false}, {0x133333332, false}, {0x133333333, true}, {std::int64_t{2} << 32, true}};
    for (const auto& test : cases) {
        InterpolatingTimeStrechWorker worker(2, 48000, 48000);
        ScriptedReader reader(ramp);
        worker.reset();
        renderWorker(worker, reader, 1000, test.step, 1.0f);
        EXPECT_EQ(worker.isOversampling(), test.oversampling) << std::hex << test.step;
        // Here the position is in 32.32 units, not whole frames as in the neutral worker's test.
        // Shifting down and up clears the step's lowest bit, so 0x133333333 advances by
        // 0x133333332 per output frame.
        EXPECT_EQ(worker.getPosition(), 1000 * (test.step >> 1 << 1)) << "twice the tempo halves the source time";
        // A later, slower step keeps the latched path.
        renderWorker(worker, reader, 100, std::int64_t{1} << 32, 1.0f);
        EXPECT_EQ(worker.isOversampling(), test.oversampling);
    }
}

TEST(TimeStretchWorkerTest, AtAWholeStepTheInterpolatedReadGivesTheSourceFramesAfterAZeroHistory)
{
    InterpolatingTimeStrechWorker worker(2, 48000, 48000);
    ScriptedReader reader(ramp);
    worker.reset();
    const std::vector<float> out = renderWorker(worker, reader, 3000, std::int64_t{1} << 32, 1.0f);
    // Row 0 of the table is the kernel at whole distances: 0.85 at the centre, small elsewhere.
    const float* row = engine::SincTable16::row(0);
    // Each output frame reads source frames j - 7 to j + 8, so the first few outputs still touch
    // the zero history before frame 0. Starting at 100 keeps every tap on real ramp values, and
    // the stride of 97 spreads the checks over several spans.
    for (std::int64_t j = 100; j < 3000; j += 97) {
        double expected = 0.0;
        for (std::int32_t k = 0; k < 16; ++k) {
            expected += static_cast<double>(row[k]) * ramp(j - 7 + k, 0);
        }
        ASSERT_NEAR(out[static_cast<std::size_t>(2 * j)], expected, 1e-5) << j;
    }
}

TEST(TimeStretchWorkerTest, EndFadesKeepTheirLengthAndFreezeOnceBegun)
{
    EndFade shortFade(100.0f, 0.5f);
    EXPECT_EQ(shortFade.slope, 1.0f) << "a fade below one frame";
    EXPECT_EQ(shortFade.fadeStart, 100);
    EXPECT_EQ(shortFade.factorAt(100), 1.0f);
    EXPECT_EQ(shortFade.factorAt(101), 0.0f);

    EndFade fade(1000.0f, 100.0f);
    // A fade of 100 frames ending at 1000 begins at 900, so at 950 half of it is left.
    EXPECT_FLOAT_EQ(fade.factorAt(950), 0.5f);
    // The second argument is the current frame. At 10 the fade has not begun, so it moves whole:
    // 5000 - 100 gives the new start.
    fade.moveTo(5000, 10);
    EXPECT_EQ(fade.fadeStart, 4900);
    EXPECT_EQ(fade.end, 5000);
    // 300 - 100 would start the fade at 200, already behind the current frame 250. It starts at
    // 250 instead and keeps its length, so it ends at 350, later than the requested 300.
    fade.moveTo(300, 250) ;
    EXPECT_EQ(fade.fadeStart, 250) << "a target closer than the fade starts the full fade now";
    EXPECT_EQ(fade.end, 350);
    // Frame 260 is inside the fade that began at 250. Moving it now would make the level jump, so
    // the new target is ignored.
    fade.moveTo(9000, 260);
    EXPECT_EQ(fade.fadeStart, 250) << "begun, the fade no longer moves";
}

TEST(TimeStretchOutputTest, TheRampsScaleByThePanLawTheCubedVolumeAndTheClampedGain)
{
    const struct {
        const char* name;
        float volume, gain, pan;
        // The centre case uses a pan of 1e-9 because a pan of exactly 0 gives plain unity, as the
        // gain cases show. The pan law's centre is 1.56e-4 above 1, more than the tolerance of
        // 1e-4, so the two paths can be told apart.
        float left, right;
    } cases[] = {{"centre", 1.0f, 1.0f, 1.0e-9f, 1.0001561f, 1.0001561f},
                 {"full right", 1.0f, 1.0f, 1.0f, 0.0f, 1.6396f},
                 {"volume cubed", 0.5f, 1.0f, 0.0f, 0.125f, 0.125f},
                 {"gain clamped", 1.0f, 3.0f, 0.0f, 1.0f, 1.0f},
                 {"negative gain", 1.0f, -1.0f, 0.0f, 0.0f, 0.0f}};
    for (const auto& test : cases) {
        float ring[8] = {};
        // After the ring come volume, gain and pan, each followed by its slope per beat, then the
        // beats per frame in 32.32. The zero slopes and zero beats hold the values still, so one
        // frame shows the static scaling.
        TimeStretchOutput output{8, 0, ring, test.volume, 0.0f, test.gain, 0.0f, test.pan, 0.0f, 0};
        const float one = 1.0f;
        output.writeFrames(1, &one, &one);
        EXPECT_NEAR(ring[0], test.left, 1e-4) << test.name;
        EXPECT_NEAR(ring[1], test.right, 1e-4) << test.name;
    }
    float ring[8] = {};
    // Half a beat per frame times a gain slope of 0.5 per beat adds 0.25 per frame. The first
    // frame goes to indices 6 and 7 at gain 0, the second wraps to 0 and 1 at gain 0.25.
    TimeStretchOutput output{8, 6, ring, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, std::int64_t{1} << 31};
    const float ones[2] = {1.0f, 1.0f};
    output.writeFrames(2, ones, ones);
    EXPECT_EQ(ring[6], 0.0f);
    EXPECT_FLOAT_EQ(ring[0], 0.25f) << "the gain rose by slope × beats per frame, and the index wrapped";
}

TEST(WarpModeTest, TheFactoryBuildsTheRawAndRepitchWorkersAndNoneForTheRowsWithoutAWorker)
{
    const auto build = [](std::int32_t mode, std::int32_t sourceRate) {
        return createTimeStretchWorker(mode, 2, sourceRate, 48000, 0, false, 1000.0f, 10.0f, 1, 128);
    };
    // The temporary worker lives until the end of the full expression, so the cast pointer may be
    // compared here but must not be kept.
    EXPECT_NE(dynamic_cast<NeutralRawTimeStrechWorker*>(build(0, 48000).get()), nullptr);
    // The same mode gives a different worker here because the file's rate differs from the
    // output's 48000, so frames can no longer be copied one to one.
    EXPECT_NE(dynamic_cast<RawTimeStrechWorker*>(build(0, 44100).get()), nullptr);
    const std::unique_ptr<TimeStretchWorker> repitch = build(2, 44100);
    EXPECT_NE(dynamic_cast<InterpolatingTimeStrechWorker*>(repitch.get()), nullptr);
    EXPECT_EQ(dynamic_cast<RawTimeStrechWorker*>(repitch.get()), nullptr);
    EXPECT_EQ(repitch->sourceRate, 44100);
    for (const std::int32_t mode : {9, 14, -1}) {
        EXPECT_EQ(build(mode, 48000), nullptr) << mode;
    }
}

TEST(SincTable16Test, TheTableHoldsTheWindowedSincAndItsRowDifferences)
{
    // A sinc with its cutoff at 0.85 under a three-term cosine window that spans 8 frames to each
    // side. The window's weights add up to almost 1 at t = 0, so the centre tap is about 0.85; the
    // sinc needs its own case there to avoid 0 / 0.
    const auto h = [](double t) {
        const double u = 0.85 * t;
        const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        return 0.85 * sinc *
               (0.42659 + 0.49656 * std::cos(std::numbers::pi * t / 8.0) + 0.076849 * std::cos(std::numbers::pi * t / 4.0));
    };
    const float* table = engine::SincTable16::get();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % 32, 0u);
    // Each row is 32 floats: 16 taps, then 16 differences to the next row. Row 256 is a whole
    // frame's shift and gives row 255 something to differ from; its own differences are not
    // checked. Tap distances run from -8 (row 0, tap 15) to 8 (row 256, tap 0).
    for (std::int32_t p = 0; p <= 256; ++p) {
        for (std::int32_t k = 0; k < 16; ++k) {
            const float value = table[p * 32 + k];
            ASSERT_NEAR(value, h(7.0 - k + p / 256.0), 1e-6) << p << " " << k;
            if (p < 256) {
                // Divided by 65536, a difference can be multiplied directly by a 16-bit fraction
                // of the way to the next row.
                ASSERT_NEAR(table[p * 32 + 16 + k], (table[(p + 1) * 32 + k] - value) / 65536.0, 1e-12);
            }
        }
    }
}

/// Blocks of BLOCK frames at a steady 120 bpm.
class StretchContext {
public:
    // Returns the same context object each time, so the next call overwrites what an earlier
    // reference shows. The context also points at this object's tempo and must not outlive it.
    const engine::Context& next(std::uint32_t frames = BLOCK)
    {
        mContext.blockCounter = mCounter++;
        mContext.blockFrames = frames;
        mContext.sampleRate = RATE;
        mContext.tempo = &mTempo;
        mContext.beatPositions[0] = engine::BeatTime::fromRaw(mBeat);
        // 120 bpm at 48000 Hz is 178956.97 units of 2^-32 beat per frame, truncated to 178956.
        // Truncating before multiplying by the frames keeps the block's sum and the running beat
        // in exact agreement.
        const auto increment = static_cast<std::int64_t>(mTempo / 60.0 / RATE * 4294967296.0);
        mContext.mBeatIncrementSum = increment * frames;
        mBeat += mContext.mBeatIncrementSum;
        return mContext;
    }

private:
    engine::Context mContext;
    double mTempo = 120.0;
    std::uint64_t mCounter = 1;
    std::int64_t mBeat = 0;
};

class TimeStretchEngineTest : public engine::tests::SampleStreamTestBase {
protected:
    // In this mode a render is finished once it has been scheduled, so the tests read each block
    // straight away without waiting for a pool.
    TimeStretchEngineTest() { mEngine.exchangeMode(engine::Engine::MODE_OFFLINE); }
    ~TimeStretchEngineTest() override
    {
        // Null in tests that never call rampStream. This body runs before the members and the base
        // are destroyed, so the location is let go while the fixture's engine still exists.
        if (mLocation != nullptr) {
            mLocation->dispose();
        }
    }

    // Meant to be called once per test: a second call would replace mLocation, and the destructor
    // disposes only the one it finds there.
    engine::SampleStream& rampStream(std::int64_t frames)
    {
        engine::SampleStream& stream = open(writeRamp("ramp.wav", frames));
        mLocation = new engine::SimpleSamplePrimeLocation;
        mLocation->setSampleStream(&stream);
        mLocation->setRange(0, frames, false, true);
        return stream;
    }

    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(BLOCK), RATE};
    base::core::SmartPtr<engine::SimpleSamplePrimeLocation> mLocation;
    StretchContext mContext;
};

TEST_F(TimeStretchEngineTest, TheEngineGivesTheLookAheadsSilenceThenTheSampleExactly)
{
    engine::SampleStream& stream = rampStream(48000);
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reversed" : "forward");
        AudioPlayerProcessor player;
        BackgroundProcessingTimeStretchEngine& engine = player.getEngine();
        engine.setLookAhead(512);
        engine.setWarpMode(0, 1);
        engine.setSample(&stream, reverse, reverse ? 0.0f : 1.0f, 0.0f);
        engine.setVolume(1.0f, 0.0f);
        engine.setGain(1.0f, 0.0f);
        engine.setPosition(0.25, 0.0);
        // 0.25 s is frame 12000. Reversed, the start is 35999 in reversed frames, which is file
        // frame 47999 - 35999 = 12000, so both directions begin on the same file frame and then
        // move apart.
        const std::int64_t start = reverse ? 48000 - 12000 - 1 : 12000;
        EXPECT_EQ(engine.getStartPosition(), start);
        std::vector<float> out;
        for (std::int32_t block = 0; block < 20; ++block) {
            std::vector<float> frames(2 * BLOCK, 0.0f);
            player.process(mContext.next(), 0, BLOCK, frames.data());
            out.insert(out.end(), frames.begin(), frames.end());
        }
        for (std::int64_t i = 0; i < 20 * BLOCK; ++i) {
            // Reversed frame r is frame 47999 - r of the file.
            const std::int64_t r = start + i - 512;
            const std::int64_t file = reverse ? 47999 - r : r;
            for (std::int32_t channel = 0; channel < 2; ++channel) {
                // The look-ahead of 512 frames is four blocks of silence, so output frame 512 is
                // the first to carry the start frame. The comparison is exact: at unity volume and
                // gain nothing may round the samples.
                const float expected = i < 512 ? 0.0f : engine::tests::rampSample(file, static_cast<std::uint32_t>(channel));
                ASSERT_EQ(out[static_cast<std::size_t>(2 * i + channel)], expected) << "frame " << i;
            }
        }
        EXPECT_NEAR(player.position, 0.0, 1e-12) << "not tempo-synced: no seconds per beat";
    }
}

TEST_F(TimeStretchEngineTest, AStopPlaysTheRingOutAndAnIdlePlayerStillAdvancesItsPosition)
{
    engine::SampleStream& stream = rampStream(48000);
    AudioPlayerProcessor player;
    BackgroundProcessingTimeStretchEngine& engine = player.getEngine();
    engine.setLookAhead(256);
    engine.setSample(&stream, false, 1.0f, 0.0f);
    engine.setVolume(1.0f, 0.0f);
    engine.setGain(1.0f, 0.0f);
    std::vector<float> frames(2 * BLOCK, 0.0f);
    for (std::int32_t block = 0; block < 4; ++block) {
        player.process(mContext.next(), 0, BLOCK, frames.data());
    }
    // The ring still holds the 256 frames rendered ahead, which is two blocks. Playing ends at
    // once, but the engine stays active for two more calls to process.
    engine.stop(mContext.next());
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_TRUE(engine.isActive());
    player.process(mContext.next(), 0, BLOCK, frames.data());
    EXPECT_TRUE(engine.isActive());
    player.process(mContext.next(), 0, BLOCK, frames.data());
    EXPECT_FALSE(engine.isActive()) << "drained after the look-ahead";

    // The engine is idle from here on, so any change of position comes from the player itself. At
    // 0.5 s per beat and two beats per second, a block adds 128 / 48000 s, about 2.67 ms; the
    // truncated beat increment loses about 1.4e-8 s of that, within the tolerance.
    player.secondsPerBeat = 0.5;
    const double before = player.position;
    player.process(mContext.next(), 0, BLOCK, frames.data());
    // The block's beats are whole 32.32 increments, truncated.
    EXPECT_NEAR(player.position - before, 0.5 * 120.0 / 60.0 * BLOCK / RATE, 1e-7);
    engine::Context untimed;
    untimed.blockFrames = BLOCK;
    const double still = player.position;
    // Half of a 128-frame block needs a tempo or beat table to work out its share of beats. This
    // context has neither, so the position must stay put.
    player.process(untimed, 0, BLOCK / 2, frames.data());
    EXPECT_EQ(player.position, still) << "a partial span without tempo or table";
}

TEST_F(TimeStretchEngineTest, TheLookAheadIsKeptWithinTheRingAndStartsAreCheckedForTheirRate)
{
    AudioPlayerProcessor player;
    BackgroundProcessingTimeStretchEngine& engine = player.getEngine();
    // Zero is raised to one block and 100000 is cut to the maximum, so the look-ahead stays
    // between those two whatever is asked for.
    engine.setLookAhead(0);
    EXPECT_EQ(engine.getLookAheadFrames(), BLOCK);
    engine.setLookAhead(100000);
    EXPECT_EQ(engine.getLookAheadFrames(), BackgroundProcessingTimeStretchEngine::MAX_LOOK_AHEAD);
    EXPECT_EQ(engine.getLookAheadBlocks(), BackgroundProcessingTimeStretchEngine::MAX_LOOK_AHEAD / BLOCK);
    engine.setSample(nullptr, false, 0.0f, 0.0f);
    EXPECT_FALSE(engine.isActive());
    engine.setVolume(0.5f, 0.0f);
    // A NaN would spread into every sample it scales, so the call must leave the earlier 0.5 in
    // place.
    engine.setVolume(std::nanf(""), 1.0f);
    EXPECT_EQ(engine.getRamp(BackgroundProcessingTimeStretchEngine::VOLUME).value, 0.5f);
}

} // namespace
} // namespace kst::core
