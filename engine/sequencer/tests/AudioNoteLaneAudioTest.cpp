// A note lane playing an audio clip's segment from a WAVE file that sox made: the audio, written to a WAVE file and
// read back with libsndfile, follows the source sample-exactly from the start frame in the direction the start
// gives, a look-ahead late; the gain, fade and crossfade factors are the ramps' smoothsteps, delayed by exactly the
// lane's delay; a stopped player's tail comes until it drains and the lane says so; a deferred stop ends at the
// flush, and a relocation onto the same place of the same segment lets it run on. The engine renders offline, so
// the players' tasks run where they are scheduled.
#include "engine/sequencer/tests/NoteLaneFixture.h"

#include "engine/sampling/EngineAudioFileReference.h"
#include "engine/sampling/SamplingRecords.h"

#include "engine/model/core/EngineAudioFileReferenceBase.h"

#include "engine/dsp/SampleDelay.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/media/tests/SndfileRead.h"
#include "engine/media/tests/WaveTestSupport.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <cmath>
#include <string>

namespace kst::sequencer_test {
namespace {

using core::AudioNoteLane;
using core::PlaybackEvent;
using engine::tests::readWithSndfile;

constexpr std::uint8_t AUDIO_START = 3;
constexpr double RATE = 48000.0;
/// The engine's block: the shortest look-ahead of the players.
constexpr std::int32_t ENGINE_BLOCK = 64;

/// Stereo frames as a 32-bit float WAVE file.
void writeStereo(const std::string& path, const std::vector<float>& samples)
{
    engine::WaveSampleFile file;
    file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 2, static_cast<std::uint32_t>(RATE)});
    file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
    file.writeFrames(samples.data(), static_cast<std::uint32_t>(samples.size() / 2));
    file.close();
}

class AudioNoteLaneAudioTest : public NoteLaneFixture {
protected:
    AudioNoteLaneAudioTest()
    {
        core::installSamplingRecords();
        mEngine.exchangeMode(engine::Engine::MODE_OFFLINE);
    }
    ~AudioNoteLaneAudioTest() override
    {
        if (mLocation != nullptr) {
            mLocation->dispose();
        }
    }

    void SetUp() override
    {
        if (!engine::tests::haveTool("sox")) {
            GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
        }
    }

    std::string path(const char* name) const { return mDirectory.native(name); }

    /// A file reference bound to the file, whose stream is loaded whole.
    const orrery::core::ModelObject& reference(const std::string& file)
    {
        base::core::SmartPtr<orrery::core::ModelObject> object = mModel.make("engine_audio_file_reference");
        auto& reference = dynamic_cast<core::EngineAudioFileReference&>(*object);
        core::EngineAudioFileReferenceClass::LocalPlaybackPathAttributeDefinition::in(*reference.getClassDefinition())
            .setValueSilently(reference, base::core::String(file.c_str()));
        reference.onRead();
        engine::SampleStream* stream = reference.getReferrer().getItem()->getStream();
        EXPECT_NE(stream, nullptr);
        mLocation = new engine::SimpleSamplePrimeLocation;
        mLocation->setSampleStream(stream);
        mLocation->setRange(0, stream->getLength(), false, true);
        mReferences.push_back(object);
        return *object;
    }

    /// A stereo sine from sox: 441 Hz, two seconds, 32-bit float.
    std::string sine()
    {
        const std::string file = path("sine.wav");
        EXPECT_TRUE(engine::tests::run("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + file +
                                       "' synth 2 sine 441 vol 0.5"));
        return file;
    }

    /// An audio clip whose player 0 starts at content beat 0 with offset (seconds), speed and reversal, bound to
    /// the file.
    core::NoteClipContentTimelineNode& clip(const orrery::core::ModelObject& file, float offset, float speed,
                                            bool reverse)
    {
        core::NoteClipContentTimelineNode& content = makeContent(false);
        setEvents(content, {playbackEvent(AUDIO_START, 0, 0, 0, offset, speed, 0, reverse ? 1 : 0)}, &file);
        return content;
    }

    /// Plays the clip over frames in blocks of the sizes given; the lane's stereo output, frame after frame.
    std::vector<float> render(AudioNoteLane& lane, core::NoteClipContentTimelineNode& content, std::int64_t frames,
                              const std::vector<std::uint32_t>& sizes,
                              const std::function<void(AudioNoteLane&)>& atStart = nullptr)
    {
        std::vector<float> output;
        play(
            lane, content, frames, sizes, {},
            [&](const engine::Context& context) { append(lane, context, output); },
            [&] {
                if (atStart) {
                    atStart(lane);
                }
            });
        return output;
    }

    static void append(AudioNoteLane& lane, const engine::Context& context, std::vector<float>& output)
    {
        const engine::AudioBuffer& buffer = *lane.getAudioOutport().getBuffer();
        for (std::uint32_t i = 0; i < context.blockFrames; ++i) {
            const std::uint32_t frame = buffer.isConstant() ? 0 : i;
            output.push_back(buffer.getSamples()[2 * frame]);
            output.push_back(buffer.getSamples()[2 * frame + 1]);
        }
    }

    static void setDelay(AudioNoteLane& lane, std::int32_t samples)
    {
        std::unique_ptr<engine::SampleDelay> line = AudioNoteLane::makeGainDelay(samples);
        ASSERT_TRUE(lane.setDelay(samples, line));
    }

    engine::tests::TestEngine mEngine{ENGINE_BLOCK, RATE};
    base::core::tests::TemporaryDirectory mDirectory;
    base::core::SmartPtr<engine::SimpleSamplePrimeLocation> mLocation;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mReferences;
};

TEST_F(AudioNoteLaneAudioTest, ASegmentPlaysItsSampleFromTheStartFrameAtItsSpeedInItsDirection)
{
    const std::string file = sine();
    const std::vector<float> source = readWithSndfile(file);
    ASSERT_EQ(source.size(), 2u * 96000u);
    const orrery::core::ModelObject& bound = reference(file);
    const struct {
        const char* name;
        float offset;
        bool reverse;
        std::int32_t delay;
    } cases[] = {{"forward", 0.1f, false, 0},
                 {"forward, look-ahead 300", 0.25f, false, 300},
                 {"reversed", 0.5f, true, 0},
                 {"reversed, look-ahead 100", 0.2f, true, 100}};
    constexpr std::int64_t FRAMES = 4096;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AudioNoteLane lane(1024);
        setDelay(lane, test.delay);
        std::vector<float> output = render(lane, clip(bound, test.offset, 1.0f, test.reverse), FRAMES, {333, 1024, 64});
        output.resize(2 * FRAMES);
        const std::string rendered = path("rendered.wav");
        writeStereo(rendered, output);
        const std::vector<float> readBack = readWithSndfile(rendered);
        ASSERT_EQ(readBack.size(), 2u * FRAMES);
        const std::int64_t lookAhead = std::max(test.delay, ENGINE_BLOCK);
        // Reversed, the segment plays from its offset in the file towards the file's start; the engine counts
        // reversed frames from the file's end, and truncates there.
        const std::int64_t start =
            test.reverse ? 96000 - 1 - static_cast<std::int64_t>(96000.0 - static_cast<double>(test.offset) * RATE - 1.0)
                         : static_cast<std::int64_t>(static_cast<double>(test.offset) * RATE);
        for (std::int64_t i = 0; i < FRAMES; ++i) {
            const std::int64_t frame = start + (test.reverse ? -1 : 1) * (i - lookAhead);
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                const float expected = i < lookAhead ? 0.0f : source[static_cast<std::size_t>(2 * frame + channel)];
                ASSERT_EQ(readBack[static_cast<std::size_t>(2 * i + channel)], expected) << "frame " << i;
            }
        }
    }
}

TEST_F(AudioNoteLaneAudioTest, GainFadeAndCrossfadeFactorsAreTheRampsSmoothstepsDelayedByExactlyTheDelay)
{
    const std::string file = path("level.wav");
    writeStereo(file, std::vector<float>(2 * 48000, 0.5f));
    const orrery::core::ModelObject& bound = reference(file);
    const double increment = static_cast<double>(mTransport.getIncrement()) / 4294967296.0;
    const auto smoothstep = [](double x) {
        x = std::clamp(x, 0.0, 1.0);
        return x * x * (3.0 - 2.0 * x);
    };
    const struct {
        const char* name;
        AudioNoteLane::Ramp gain;
        AudioNoteLane::Ramp fade;
        AudioNoteLane::Ramp crossfade;
    } cases[] = {{"gain", {0.5f, 4.0f}, {}, {}},
                 {"crossfade in", {}, {}, {0.0f, 20.0f}},
                 {"fade in to its end", {}, {0.2f, 40.0f}, {}},
                 {"fade out with crossfade and gain", {0.8f, -2.0f}, {1.0f, -30.0f}, {0.3f, 10.0f}}};
    constexpr std::int64_t FRAMES = 3000;
    for (const std::int32_t delay : {0, 5, 100}) {
        AudioNoteLane idleLane(1024);
        setDelay(idleLane, delay);
        const std::vector<float> idle = render(idleLane, clip(bound, 0.0f, 1.0f, false), FRAMES, {512, 100});
        ASSERT_NEAR(idle[2 * (std::max(delay, ENGINE_BLOCK) + 10)], 0.5f, 1e-3f);
        for (const auto& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", delay " + std::to_string(delay));
            AudioNoteLane lane(1024);
            setDelay(lane, delay);
            const std::vector<float> output =
                render(lane, clip(bound, 0.0f, 1.0f, false), FRAMES, {512, 100}, [&](AudioNoteLane& started) {
                    // Set as the chain sets them when it starts the clip, before any of its audio is rendered.
                    started.getGain() = test.gain;
                    started.getFade() = test.fade;
                    started.getCrossfade() = test.crossfade;
                });
            for (std::int64_t i = 0; i < FRAMES; ++i) {
                const auto j = static_cast<double>(i - delay);
                const double factor =
                    i < delay ? 0.0
                              : (test.gain.value + test.gain.slope * j * increment) *
                                    (test.fade.isIdle() ? 1.0 : smoothstep(test.fade.value + test.fade.slope * j * increment)) *
                                    (test.crossfade.isIdle() ? 1.0
                                                             : smoothstep(test.crossfade.value +
                                                                          test.crossfade.slope * j * increment));
                ASSERT_NEAR(output[static_cast<std::size_t>(2 * i + 1)], idle[static_cast<std::size_t>(2 * i + 1)] * factor,
                            2e-4)
                    << "frame " << i;
            }
        }
    }
}

TEST_F(AudioNoteLaneAudioTest, TheGainDelayLineIsAPowerOfTwoAboveTheDelayAndAtLeastSixteen)
{
    const struct {
        std::int32_t delay;
        std::uint32_t length;
    } cases[] = {{0, 16}, {5, 16}, {15, 16}, {16, 32}, {100, 128}, {128, 256}};
    for (const auto& test : cases) {
        AudioNoteLane lane(64);
        setDelay(lane, test.delay);
        EXPECT_EQ(lane.getGainDelay().getLength(), test.length) << test.delay;
        EXPECT_EQ(lane.getGainDelay().getDelayTime(), static_cast<std::uint32_t>(test.delay));
        const auto lookAhead = static_cast<std::uint32_t>(std::max(test.delay, ENGINE_BLOCK));
        EXPECT_EQ(lane.getPlayer(1).getEngine().getLookAheadFrames(), lookAhead);
        EXPECT_EQ(lane.getPlayer(0).getEngine().getLookAheadBlocks(), lookAhead / ENGINE_BLOCK);
    }
    AudioNoteLane lane(64);
    std::unique_ptr<engine::SampleDelay> shortLine = AudioNoteLane::makeGainDelay(5);
    EXPECT_FALSE(lane.setDelay(100, shortLine)) << "a line that cannot hold the delay";
    EXPECT_FALSE(lane.setDelay(-1, shortLine));
    EXPECT_NE(shortLine, nullptr);
    EXPECT_EQ(lane.getDelay(), 0);
}

TEST_F(AudioNoteLaneAudioTest, AStoppedPlayersTailComesUntilItDrainsAndTheLaneTellsWhetherItWrote)
{
    const orrery::core::ModelObject& bound = reference(sine());
    AudioNoteLane reference(1024);
    setDelay(reference, 100);
    const std::vector<float> running = render(reference, clip(bound, 0.0f, 1.0f, false), 8 * 64, {64});

    AudioNoteLane lane(1024);
    setDelay(lane, 100);
    std::vector<float> output = render(lane, clip(bound, 0.0f, 1.0f, false), 5 * 64, {64});
    const struct {
        bool written;
        std::uint32_t players;
    } blocks[] = {{true, 1}, {true, 0}, {false, 0}};
    bool stop = true;
    for (const auto& expected : blocks) {
        block(lane, 64, [&](const engine::Context& context) {
            if (stop) {
                lane.stopAll(context, 0, false);
                lane.clearClip();
                stop = false;
            }
            lane.processRange(context, 0, 64);
            append(lane, context, output);
        });
        EXPECT_EQ(lane.isAudioWritten(), expected.written);
        EXPECT_EQ(lane.getActivePlayers(), expected.players);
    }
    for (std::size_t i = 0; i < output.size(); ++i) {
        const float expected = i < 2 * (5 * 64 + 100) ? running[i] : 0.0f;
        ASSERT_EQ(output[i], expected) << "frame " << i / 2;
    }
}

TEST_F(AudioNoteLaneAudioTest, ADeferredStopEndsAtTheFlushAndARelocationOntoTheSamePlaceRunsOn)
{
    const orrery::core::ModelObject& bound = reference(sine());
    for (const bool samePlace : {true, false}) {
        SCOPED_TRACE(samePlace ? "same place" : "another place");
        AudioNoteLane lane(1024);
        core::NoteClipContentTimelineNode& content = clip(bound, 0.0f, 1.0f, false);
        std::vector<float> output = render(lane, content, 512, {512});
        const core::BackgroundProcessingTimeStretchEngine& engine = lane.getPlayer(0).getEngine();
        block(lane, 256, [&](const engine::Context& context) {
            lane.stopAll(context, 0, true);
            // Just after its start the segment is where the player was told it is; half a beat on it is not.
            const std::int64_t position = samePlace ? 1 : WHOLE_BEAT / 2;
            lane.locate(context, 0, context.beatPositions[0].getRaw(), position, 0);
            EXPECT_TRUE(engine.isPlaying());
            // Run on, the engine keeps its start; started again, it starts where the segment is now.
            EXPECT_EQ(engine.getStartPosition(), samePlace ? 0 : static_cast<std::int64_t>(0.25 * RATE));
            lane.processRange(context, 0, 256);
        });
        EXPECT_TRUE(engine.isPlaying());
        EXPECT_EQ(lane.getActivePlayers(), 1u);

        // Without a new start the deferred stop ends at the flush.
        block(lane, 64, [&](const engine::Context& context) {
            lane.stopAll(context, 0, true);
            lane.processRange(context, 0, 64);
            EXPECT_TRUE(engine.isPlaying());
        });
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_EQ(lane.getPlayer(0).sample, nullptr);
    }
}

} // namespace
} // namespace kst::sequencer_test
