// The sample player's processor over a real multisample of WAVE zones: which slots a note starts and which play
// on, the gate, the zone index and zone-parameter outputs, the select value, fade mode 1 under position control,
// samples without a stream, a resource change, stop, the playing-voice counts, and outputs that stay finite for
// inputs that are not.
#include "engine/sampling/SamplePlayerProcessor.h"
#include "engine/sampling/tests/MultisampleRig.h"
#include "engine/sampling/tests/SamplePlayerPorts.h"

#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/WaveSampleFile.h"

#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "platform/libc/Rand.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::sampling_test {
namespace {

using common_atoms::SamplePlayerProcessor;

/// A mono file of 24000 frames at 0.5.
std::string writeConstantWave(const base::core::tests::TemporaryDirectory& directory, std::uint32_t rate = 48000)
{
    // The rate is part of the name, so files of two rates can lie in one directory: half48000.wav
    // beside half44100.wav.
    const std::string path = directory.native(("half" + std::to_string(rate) + ".wav").c_str());
    engine::WaveSampleFile file;
    file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 1, rate});
    file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
    // At 48000 frames a second these 24000 frames last 0.5 s, the length the reversed row of the
    // direct playback test counts back from.
    const std::vector<float> samples(24000, 0.5f);
    file.writeFrames(samples.data(), static_cast<std::uint32_t>(samples.size()));
    file.close();
    return path;
}

/// One player voice over a multisample of its own, which it plays from the first block.
class PlayerRig : public PlayerPorts {
public:
    explicit PlayerRig(const std::vector<ZoneLayout>& zones, std::uint8_t shift = 0)
        : PlayerPorts(shift), multisample(zones)
    {
        // The multisample is a member and so is built after the ports base; its record can be
        // handed to the player only here, in the body.
        playResource(multisample.node->getData());
    }
    ~PlayerRig()
    {
        // The destructor body runs before the members are destroyed, so the processor goes while
        // the multisample's sample nodes still exist. Resetting it first also lets the next line
        // delete what its destruction retired.
        processor.reset();
        core::RetiredProcessors::instance().deleteRetired();
    }

    /// One block; its gate events and the retired records handed back, as the document thread's tick does.
    Gates block()
    {
        run();
        core::RetiredProcessors::instance().deleteRetired();
        return gates();
    }
    float constant(std::uint32_t outport) const
    {
        // An output that is not constant is reported as a failure, but the test goes on with frame
        // 0, since a function that returns a value cannot use ASSERT.
        const engine::AudioBuffer& buffer = outputBuffer(outport);
        EXPECT_TRUE(buffer.isConstant()) << "outport " << outport;
        return buffer.getSamples()[0];
    }
    const core::SingleSampleResourceData* sampleOf(std::size_t zone) const
    {
        return multisample.zone(zone).getSampleNode()->getData();
    }
    std::int32_t voicesOf(std::size_t zone) const
    {
        // The count belongs to the sample node, not to the processor, so it can still be read
        // after the processor is gone.
        return multisample.zone(zone).getSampleNode()->getPlayingVoiceCount().load();
    }

    MultisampleRig multisample;
};

class SamplePlayerProcessorTest : public ::testing::Test {
protected:
    // A zone over the given keys that plays the half-level file. With the always-play logic, zones
    // that overlap on a key all answer the same note, which the tests with several slots rely on.
    ZoneLayout sounding(std::int32_t low, std::int32_t high) const
    {
        ZoneLayout zone = keyZone(low, high, 0, 0, &core::MultisampleZoneLogic::ALWAYS_PLAY);
        zone.samplePath = mWave;
        return zone;
    }

    // Members are initialised in the order they are declared. The directory must come before
    // mWave, whose initialiser writes a file into it.
    base::core::tests::TemporaryDirectory mDirectory;
    const std::string mWave = writeConstantWave(mDirectory);
};

// Gate events are pairs of time and value. The INT_MIN entry is the state the block begins with,
// and the other times count 256ths of a frame, so a note at frame 10 gives 10 << 8 = 2560.
TEST_F(SamplePlayerProcessorTest, ANoteStartsASlotPerZoneAndTheNextRestartsOnlyTheSlotsItUses)
{
    PlayerRig rig({sounding(60, 72), sounding(60, 72), sounding(60, 72), sounding(80, 90)});
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, false}}));
    rig.note(10, 64);
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, false}, {10 << 8, true}}));
    for (std::size_t slot = 0; slot < 3; ++slot) {
        EXPECT_TRUE(rig.player->getVoice(slot).mActive) << slot;
        EXPECT_EQ(rig.player->getVoice(slot).mSample, rig.sampleOf(slot)) << slot;
        EXPECT_EQ(rig.voicesOf(slot), 1) << slot;
    }
    // Key 64 lies outside the fourth zone's range of 80 to 90, so only three slots start.
    EXPECT_FALSE(rig.player->getVoice(3).mActive);
    EXPECT_EQ(rig.output(5, 0), 0.0f) << "silent before the note";
    EXPECT_NEAR(rig.output(40, 0), 1.5f, 0.01f) << "three slots at 0.5";
    EXPECT_NEAR(rig.output(40, 1), 1.5f, 0.01f);
    EXPECT_EQ(rig.constant(Player::ZONE_INDEX_OUTPORT), 0.0f);

    rig.note(0, 85);
    // Key 85 lies in zone 3 alone, which takes slot 0. Slots 1 and 2 still sound, so the gate was
    // on throughout and the block holds no change, only its starting state.
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, true}}));
    EXPECT_EQ(rig.player->getVoice(0).mSample, rig.sampleOf(3));
    EXPECT_EQ(rig.player->getVoice(1).mSample, rig.sampleOf(1)) << "plays on";
    EXPECT_EQ(rig.player->getVoice(2).mSample, rig.sampleOf(2)) << "plays on";
    // Slot 0 gave up zone 0's sample when it took zone 3's, so one count falls as the other rises.
    EXPECT_EQ(rig.voicesOf(0), 0);
    EXPECT_EQ(rig.voicesOf(3), 1);
    EXPECT_EQ(rig.constant(Player::ZONE_INDEX_OUTPORT), 3.0f);
    EXPECT_GT(rig.constant(Player::POSITION_OUTPORT), 0.0f);

    // The counts are read with no block in between: stop itself must let the samples go, including
    // those of the slots that played on from the first note.
    rig.player->stop();
    for (std::size_t zone = 0; zone < 4; ++zone) {
        EXPECT_EQ(rig.voicesOf(zone), 0) << zone;
    }
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, false}})) << "stop ended the gate at time 0";
}

// A shift of 2 gives 1 << 2 = 4 sub-frames per frame, so a block of 64 frames holds 256 sub-frames
// for each channel.
TEST_F(SamplePlayerProcessorTest, InAnOversampledModuleEveryFrameHasFourStereoSubFrames)
{
    PlayerRig rig({sounding(0, 127)}, 2);
    engine::Arguments oversampled;
    oversampled.addBool(true);
    // The processor learns of the oversampling by message, and every slot must have taken it over
    // before the note starts.
    rig.player->handleMessage(Player::OVERSAMPLING_MESSAGE, &oversampled);
    for (std::size_t slot = 0; slot < Player::SLOTS; ++slot) {
        EXPECT_TRUE(rig.player->getVoice(slot).mOversampled) << slot;
    }
    rig.note(0, 60);
    rig.block();
    EXPECT_NEAR(rig.player->getVoice(0).mRateRatio, 0.25, 1e-12) << "a quarter frame per sub-frame";
    // The step of 37 is one more than a multiple of 4, so the checks at 40, 77, 114 and 151 fall
    // on sub-frames 0, 1, 2 and 3 of their frames.
    for (std::uint32_t subFrame = 40; subFrame < BLOCK * 4; subFrame += 37) {
        EXPECT_NEAR(rig.output(subFrame, 0), 0.5f, 0.01f) << subFrame;
        EXPECT_NEAR(rig.output(subFrame, 1), 0.5f, 0.01f) << subFrame;
    }
    // After 64 frames at a quarter step per sub-frame: 64 file frames on, as at the engine's rate.
    EXPECT_NEAR(rig.constant(Player::POSITION_OUTPORT), 64.0 / RATE, 1e-6);
}

// Two blocks are 128 output frames. An octave doubles or halves the file frames covered to 256 or
// 64, and −6.0206 dB is a factor of 0.5, which brings the level from 0.5 to 0.25. The position
// output is in seconds of the file.
TEST_F(SamplePlayerProcessorTest, DirectPlaybackFollowsTheKeyTheGainAndTheDirection)
{
    const struct {
        const char* name;
        std::int32_t key;
        double gainDb;
        bool reverse;
        float level;
        double secondsAfterTwoBlocks;
    } rows[] = {
        {"root key: the file's pitch", 60, 0.0, false, 0.5f, 128.0 / RATE},
        {"an octave up: twice as fast", 72, 0.0, false, 0.5f, 256.0 / RATE},
        {"an octave down: half as fast", 48, 0.0, false, 0.5f, 64.0 / RATE},
        {"-6 dB: about half", 60, -6.0206, false, 0.25f, 128.0 / RATE},
        {"reversed: back from the end", 60, 0.0, true, 0.5f, 0.5 - 128.0 / RATE},
    };
    for (const auto& row : rows) {
        ZoneLayout zone = sounding(0, 127);
        zone.gainDb = row.gainDb;
        zone.reverse = row.reverse;
        PlayerRig rig({zone});
        rig.note(0, row.key);
        rig.block();
        rig.block();
        EXPECT_NEAR(rig.output(50, 0), row.level, 0.005f) << row.name;
        EXPECT_NEAR(rig.constant(Player::POSITION_OUTPORT), row.secondsAfterTwoBlocks, 1e-6) << row.name;
    }
}

TEST_F(SamplePlayerProcessorTest, ConstantInputsPlayAsTheSameValuesGivenFrameByFrame)
{
    // A steady slot renders in a loop of its own while its speed and pitch are constants: the same samples, the same
    // position and the same end fade as a speed input whose frames carry the same value.
    const struct {
        const char* name;
        std::int32_t key;
        bool reverse;
    } rows[] = {{"forwards", 60, false}, {"a fifth up", 67, false}, {"reversed", 60, true}};
    for (const auto& row : rows) {
        ZoneLayout zone = sounding(0, 127);
        zone.reverse = row.reverse;
        // The sample ends at frame 4800 and 80 blocks cover 5120 frames, so the comparison takes
        // in the end fade and the silence after it.
        zone.sampleEnd = 0.1;
        PlayerRig constant({zone});
        PlayerRig framewise({zone});
        engine::AudioBuffer& speed = *framewise.audio[Player::SPEED_INPORT]->getBuffer();
        // A stride of 1 makes the buffer carry a value for each frame. Filled with 1.0, it must
        // match the other rig's untouched speed input, or the two would play at different speeds.
        speed.setStride(1);
        std::fill(speed.getSamples(), speed.getSamples() + BLOCK, 1.0f);
        for (PlayerRig* rig : {&constant, &framewise}) {
            // Frame 3 puts the start inside the block, so its first frames are silent in both
            // rigs.
            rig->note(3, row.key);
        }
        for (int block = 0; block < 80; ++block) {
            constant.block();
            framewise.block();
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                // The comparison is exact, without a tolerance: both render paths must do the same
                // arithmetic, down to the last bit.
                ASSERT_EQ(constant.output(frame, 0), framewise.output(frame, 0))
                    << row.name << ", block " << block << ", frame " << frame;
            }
            ASSERT_EQ(constant.constant(Player::POSITION_OUTPORT), framewise.constant(Player::POSITION_OUTPORT))
                << row.name << ", block " << block;
        }
    }
}

/// Frames of a slot's head position.
double framesOf(const common_atoms::SamplePlayerReadHead& head)
{
    // The head position is fixed point with 32 fractional bits, so dividing by 2^32 gives frames;
    // the difference of two heads can then be compared as a plain number.
    return static_cast<double>(head.mHeadPosition) / 4294967296.0;
}

// The new head starts as far before the loop's start as the old one is before its end. At frame
// 7200 the old head has 2400 frames to go and the new one begins at 2400, so they reach 9600 and
// 4800 together.
TEST_F(SamplePlayerProcessorTest, AForwardLoopJumpsACrossfadeBeforeItsEndAndBothHeadsMeetTheLoopsEnds)
{
    ZoneLayout zone = sounding(0, 127);
    zone.loopStart = 0.1;       // frame 4800
    zone.loopEnd = 0.2;         // frame 9600
    zone.loopCrossfade = 0.5;   // 2400 frames
    zone.loopMode = &core::LoopMode::LOOP;
    PlayerRig rig({zone});
    rig.note(0, 60);
    const common_atoms::SamplePlayerVoice& voice = rig.player->getVoice(0);
    int blocks = 0;
    // The bound of 400 blocks, or 25600 frames, makes a loop that does not jump fail the assertion
    // below instead of running on without end.
    while (voice.mCurrentHead == 0 && blocks < 400) {
        rig.block();
        ++blocks;
    }
    ASSERT_EQ(voice.mCurrentHead, 1) << "jumped";
    // The jump came in the block that reached 9600 − 2400 frames; the new head runs one loop length behind.
    EXPECT_EQ(blocks, 7200 / 64 + 1);
    EXPECT_DOUBLE_EQ(framesOf(voice.mHeads[0]) - framesOf(voice.mHeads[1]), 4800.0);
    EXPECT_GT(voice.mCrossfadePhase, 0.0f);
    while (framesOf(voice.mHeads[0]) < 9600.0) {
        rig.block();
    }
    // Positions are seen only between blocks, so a head may have passed its goal by up to 64
    // frames. The phase gets the same allowance as a share of the 2400-frame crossfade.
    EXPECT_NEAR(framesOf(voice.mHeads[0]), 9600.0, 64.0);
    EXPECT_NEAR(framesOf(voice.mHeads[1]), 4800.0, 64.0);
    EXPECT_NEAR(voice.mCrossfadePhase, 0.0f, 64.0f / 2400.0f) << "the crossfade ends as they meet the ends";
    EXPECT_NEAR(rig.output(63, 0), 0.5f, 0.01f) << "a constant sample stays constant through the crossfade";
}

// The loop runs from frame 4800 to 7200, so the direction turns after 7200, 9600, 12000 and 14400
// frames. The 250 blocks cover 16000 frames, enough for the three passes checked.
TEST_F(SamplePlayerProcessorTest, APingPongLoopPlaysItsReturnPassInvertedAndTheNextForwardPassUpright)
{
    ZoneLayout zone = sounding(0, 127);
    zone.loopStart = 0.1;
    zone.loopEnd = 0.15;   // 2400 frames long
    zone.loopCrossfade = 0.0;
    zone.loopMode = &core::LoopMode::PING_PONG;
    PlayerRig rig({zone});
    rig.note(0, 60);
    const common_atoms::SamplePlayerVoice& voice = rig.player->getVoice(0);
    std::vector<float> weights;
    std::vector<float> levels;
    for (int block = 0; block < 250; ++block) {
        rig.block();
        // The head's weight carries the sign of the pass. Recording it only when it changes gives
        // one entry per change of sign, with the level at the end of the block where the change
        // was seen.
        const float weight = voice.mHeads[static_cast<std::size_t>(voice.mCurrentHead)].mHeadWeight;
        if (weights.empty() || weights.back() != weight) {
            weights.push_back(weight);
            levels.push_back(rig.output(63, 0));
        }
    }
    ASSERT_GE(weights.size(), 3u);
    EXPECT_EQ(weights[0], 1.0f);
    EXPECT_EQ(weights[1], -1.0f) << "the return pass";
    EXPECT_EQ(weights[2], 1.0f) << "the next forward pass";
    // The file is a constant 0.5, so a weight of −1 shows directly as −0.5 at the output.
    EXPECT_NEAR(levels[1], -0.5f, 0.01f);
    EXPECT_NEAR(levels[2], 0.5f, 0.01f);
}

// One millisecond is 48 frames at 48 kHz, so the fade covers 4752 to 4800, and frame 4776 lies
// half way at 0.25.
TEST_F(SamplePlayerProcessorTest, WithoutALoopTheEndFadesOverAMillisecondThenSilenceAndTheGateCloses)
{
    ZoneLayout zone = sounding(0, 127);
    zone.sampleEnd = 0.1;   // frame 4800; the fade from 4752 on
    PlayerRig rig({zone});
    rig.note(0, 60);
    std::vector<float> output;
    Gates closed;
    for (int block = 0; block < 80; ++block) {
        for (const auto& gate : rig.block()) {
            // The INT_MIN entry repeats the state at the start of a block. Counting it would
            // report a closing in each silent block, where exactly one is expected.
            if (gate.first != INT_MIN && !gate.second) {
                // Event times start again in each block. Adding 64 frames of 256 units per block
                // puts them on one time line, which the shift by 8 below turns back into frames.
                closed.emplace_back(block * 64 * 256 + gate.first, false);
            }
        }
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            output.push_back(rig.output(frame, 0));
        }
    }
    EXPECT_NEAR(output[4740], 0.5f, 0.01f);
    EXPECT_NEAR(output[4776], 0.25f, 0.02f) << "half way through the fade";
    EXPECT_EQ(output[4801], 0.0f);
    EXPECT_EQ(output[5000], 0.0f);
    ASSERT_EQ(closed.size(), 1u);
    // The tolerance is one block, because the gate closes with a segment and not with the sample's
    // last frame.
    EXPECT_NEAR(closed[0].first >> 8, 4800, 64) << "the first segment in which no slot rendered";
}

// A grain of 0.01 s is 480 frames at 48 kHz, so the phase moves 1/480 per frame. The 1280 frames
// rendered span more than two such grains.
TEST_F(SamplePlayerProcessorTest, GrainsStartEveryGrainLengthOrEverySampleAndRepeatWithTheSameSeed)
{
    const auto render = [&](float grainLength, std::uint32_t seed) {
        // The seed is set before the rig is built, so each render draws from the start of the same
        // random sequence, whatever ran before it.
        platform::srand(seed);
        PlayerRig rig({sounding(0, 127)});
        PlayerRig::values(rig.mode, 1);
        rig.set(Player::GRAIN_LENGTH_INPORT, grainLength);
        rig.set(Player::SPREAD_INPORT, 0.5f);
        rig.note(0, 60);
        std::vector<float> output;
        for (int block = 0; block < 20; ++block) {
            rig.block();
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                output.push_back(rig.output(frame, 0));
            }
        }
        return std::make_pair(rig.player->getVoice(0).mCrossfadeStep, output);
    };
    const auto tenMilliseconds = render(0.01f, 7);
    EXPECT_FLOAT_EQ(tenMilliseconds.first, 1.0f / 480.0f);
    EXPECT_EQ(render(0.01f, 7).second, tenMilliseconds.second) << "the same seed, the same grains";
    EXPECT_EQ(render(0.0f, 7).first, 1.0f) << "a grain of no length lasts one sample";
    for (const float sample : tenMilliseconds.second) {
        ASSERT_TRUE(std::isfinite(sample));
    }
}

// Key 69 is 440 Hz. In a 44100 Hz file its period is 44100 / 440 = 100.227 frames, while in output
// frames it would be 109.09; the differing rates show which of the two is meant.
TEST_F(SamplePlayerProcessorTest, PitchSynchronousGrainsFollowTheNotesPeriod)
{
    ZoneLayout zone = sounding(0, 127);
    zone.samplePath = writeConstantWave(mDirectory, 44100);
    PlayerRig rig({zone});
    PlayerRig::values(rig.mode, 2);
    rig.note(0, 69);
    rig.block();
    rig.block();
    const common_atoms::SamplePlayerVoice& voice = rig.player->getVoice(0);
    // The step is a divisor below, so a value of zero must end the test here.
    ASSERT_GT(voice.mCrossfadeStep, 0.0f);
    EXPECT_NEAR(voice.mRateRatioF / voice.mCrossfadeStep, 100.227f, 0.001f) << "the period in file frames";
    // The step is the share of a grain passed per output frame, so times the rate it gives grains
    // per second. With the period above, this puts the rate ratio at 44100 / 48000 = 0.91875: the
    // key sets how often grains start, not how fast they are read.
    EXPECT_NEAR(voice.mCrossfadeStep * RATE, 440.0, 0.01) << "grains per second of output";
}

TEST_F(SamplePlayerProcessorTest, StopWithTheGateOnEndsItAtTimeZero)
{
    PlayerRig rig({sounding(0, 127)});
    rig.note(0, 60);
    rig.block();
    ASSERT_TRUE(rig.player->isGateOn());
    rig.player->stop();
    // The events are read straight from outport 1 without running another block, so the last one
    // is what stop itself added.
    const auto& events =
        *static_cast<engine::EventOutport*>(rig.processor->getOutport(1))->getEvents<engine::BoolEvent>();
    ASSERT_GE(events.getCount(), 1u);
    EXPECT_EQ(events[events.getCount() - 1u].time, 0);
    EXPECT_EQ(events[events.getCount() - 1u].value, 0);
    EXPECT_FALSE(rig.player->isGateOn());
}

TEST_F(SamplePlayerProcessorTest, ZoneParametersAreSummedByGainAndTheSelectValueIsScaledAndClamped)
{
    ZoneLayout low = sounding(60, 72);
    low.keys[2] = 1;   // key 60 at gain 0.5
    low.parameters[0] = 0.2;
    // The copy also takes over the key setting made above, so both zones have the same gain at key
    // 60.
    ZoneLayout high = low;
    high.parameters[0] = 0.6;
    ZoneLayout top = sounding(90, 90);
    top.selects[0] = 127;
    ZoneLayout bottom = sounding(91, 91);
    bottom.selects[1] = 0;
    PlayerRig rig({low, high, top, bottom});
    rig.note(0, 60);
    rig.block();
    EXPECT_FLOAT_EQ(rig.constant(Player::ZONE_PARAMETER_OUTPORT), 0.4f);
    EXPECT_EQ(rig.constant(Player::ZONE_PARAMETER_OUTPORT + 1), 0.0f);

    const struct {
        std::int32_t key;
        float select;
        // An input of 0.99 gives 125.73 and misses the zone that needs 127, and 0.01 gives 1.27
        // and misses the one that ends at 0. The value −0.5 is clamped to 0, and NaN counts as 0
        // too.
        bool sounds;
    } notes[] = {{90, 1.0f, true}, {90, 0.99f, false}, {91, -0.5f, true}, {91, 0.01f, false},
                 {91, std::numeric_limits<float>::quiet_NaN(), true}};
    for (const auto& note : notes) {
        // Stopping and running a block closes the gate, so the note's own block starts with false.
        // If the last note still held it open, no change would follow and the check below would
        // miss a sounding note.
        rig.player->stop();
        rig.block();
        rig.set(Player::SELECT_INPORT, note.select);
        rig.note(0, note.key);
        const Gates gates = rig.block();
        // Entry 0 is the state at the start of the block, so an opened gate can only be in entry
        // 1. A silent note gives one entry, hence the size check before the index.
        EXPECT_EQ(gates.size() > 1 && gates[1].second, note.sounds) << note.key << " at " << note.select;
    }
}

TEST_F(SamplePlayerProcessorTest, FadeModeOneUnderPositionControlIgnoresNotes)
{
    PlayerRig rig({sounding(0, 127)});
    PlayerRig::values(rig.fadeMode, 1);
    // Position control is switched on at time 0, the same time as the note, so the note must
    // already be judged under it.
    rig.positionControl.getEvents<engine::BoolEvent>()->add({0, 1});
    rig.note(0, 60);
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, false}}));
    EXPECT_FALSE(rig.player->getVoice(0).mActive);
    EXPECT_EQ(rig.voicesOf(0), 0);
}

TEST_F(SamplePlayerProcessorTest, SamplesWithoutAStreamOpenTheGateAtTheNoteAndCloseItForItsFrame)
{
    ZoneLayout streamless = sounding(0, 127);
    streamless.samplePath.clear();
    PlayerRig rig({streamless});
    rig.note(7, 60);
    // The note is accepted, so the gate opens, but no slot renders. The closing event therefore
    // carries the same time as the opening one, 7 << 8 = 1792, and the order of the two matters.
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, false}, {7 << 8, true}, {7 << 8, false}}));
    EXPECT_FALSE(rig.player->getVoice(0).mActive);
    EXPECT_EQ(rig.output(30, 0), 0.0f);
}

TEST_F(SamplePlayerProcessorTest, WithoutAResourceEveryOutputIsZeroAndTheGateFalse)
{
    PlayerRig rig({sounding(0, 127)});
    rig.note(0, 60);
    rig.block();
    ASSERT_TRUE(rig.player->isGateOn());
    rig.playResource(nullptr);
    // The gate was on when the block began and closes at its first frame, with no fade to wait
    // for.
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, true}, {0, false}}));
    EXPECT_EQ(rig.player->getVoice(0).mPrimeLocation->getSampleStream(), nullptr) << "silenced at once";
    EXPECT_EQ(rig.voicesOf(0), 0) << "the slot let its sample go";
    // Outport 1 is left out because it carries the gate's events and has no audio buffer to read.
    for (const std::uint32_t outport : {0u, 2u, 3u, 4u, 5u, 6u}) {
        EXPECT_EQ(rig.constant(outport), 0.0f) << outport;
    }
    rig.note(0, 60);
    EXPECT_EQ(rig.block(), (Gates{{INT_MIN, false}}));
}

// The new multisample also covers key 60, yet the held note does not start in it: the slots fall
// silent, and only a new note would play the new zones.
TEST_F(SamplePlayerProcessorTest, AResourceChangeMidNoteSilencesEverySlot)
{
    PlayerRig rig({sounding(0, 127), sounding(0, 127)});
    MultisampleRig other({sounding(0, 127)});
    rig.note(0, 60);
    rig.block();
    rig.playResource(other.node->getData());
    rig.block();
    for (std::size_t slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(rig.player->getVoice(slot).mPrimeLocation->getSampleStream(), nullptr) << slot;
        // These are the counts of the old multisample's samples, which the slots must release
        // although they are no longer the current resource.
        EXPECT_EQ(rig.voicesOf(slot), 0) << slot;
    }
    EXPECT_EQ(rig.output(32, 0), 0.0f);
}

TEST_F(SamplePlayerProcessorTest, TheDestroyedProcessorLowersTheCountsOfTheSamplesItPlayed)
{
    auto rig = std::make_unique<PlayerRig>(std::vector<ZoneLayout>{sounding(0, 127), sounding(0, 127)});
    rig->note(0, 60);
    rig->block();
    ASSERT_EQ(rig->voicesOf(1), 1);
    MultisampleZoneNode& zone = rig->multisample.zone(1);
    // Only the processor goes here, and the multisample stays, so the count can be read
    // afterwards. Retired records are not deleted in between, so the count must fall during the
    // destruction itself.
    rig->processor.reset();
    EXPECT_EQ(zone.getSampleNode()->getPlayingVoiceCount().load(), 0);
}

TEST_F(SamplePlayerProcessorTest, InputsThatAreNotFiniteAndUnknownModesGiveFiniteOutputOrSilence)
{
    constexpr float BAD[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    for (const std::int32_t mode : {0, 1, 2, 7}) {
        for (const bool positionControl : {false, true}) {
            for (const float bad : BAD) {
                // Each combination of mode, position control and bad value gets a new rig, so
                // state spoiled by one cannot hide or cause a failure in another.
                PlayerRig rig({sounding(0, 127)});
                PlayerRig::values(rig.mode, mode);
                rig.positionControl.getEvents<engine::BoolEvent>()->add({0, static_cast<std::uint8_t>(positionControl ? 1 : 0)});
                for (std::uint32_t inport = Player::PITCH_INPORT; inport < Player::INPORT_COUNT; ++inport) {
                    // Inports that take no audio have a null entry in this table and are passed
                    // over.
                    if (rig.audio[inport] != nullptr) {
                        rig.set(inport, bad);
                    }
                }
                rig.note(0, 60);
                // Three blocks are run because a bad value kept in a head position or a phase
                // might show only in a block after the one that read it.
                for (int block = 0; block < 3; ++block) {
                    rig.block();
                    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                        ASSERT_TRUE(std::isfinite(rig.output(frame, 0)) && std::isfinite(rig.output(frame, 1)))
                            << "mode " << mode << " frame " << frame << " input " << bad;
                        // Mode 7 is not a known mode, and for it finite output is not enough: the
                        // slot must be silent.
                        if (mode == 7) {
                            ASSERT_EQ(rig.output(frame, 0), 0.0f);
                        }
                    }
                    for (const std::uint32_t outport : {2u, 3u, 4u, 5u, 6u}) {
                        ASSERT_TRUE(std::isfinite(rig.constant(outport))) << outport;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace kst::sampling_test
