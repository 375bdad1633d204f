// The track strip built from its model objects and run block by block: the mute rule over outports 0 to 2 (with
// solo as cue too), the pan law, the mute's fade and the meter behind it, the output-alignment delay, the solo
// stream that carries a repeated value again, and an idle strip that drops out once its delay has drained.
#include "engine/mixer/tests/StripRig.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace kst::mixer_test {
namespace {

using core::MixerModuleNode;

/// The mixer skips the pan law at a constant centre pan: its level there is g(1) = 1.00016 times lower.
constexpr double CENTRE_TOLERANCE = 1e-4;

/// The last frame that the outport's recording holds, channel 0.
float lastFrame(const engine::tests::Recording& recording)
{
    return recording.at(recording.getFrames() - 1, 0);
}

TEST(MixerModuleNodeTest, SoloMuteAndSoloInPlaceDecideOutportsZeroToTwoAndSoloAsCueKeepsASoloedMuteShut)
{
    const struct {
        bool solo;
        bool mute;
        bool inPlace;
        bool soloAsCue;
        // Expected outcome. Without the cue, solo wins: the strip is muted when it is not soloed
        // and its button or solo in place is on. With the cue, the button decides in these rows:
        // solo and mute together leave row 4 open but row 7 muted.
        bool muted;
    } rows[] = {
        {false, false, false, false, false}, {false, true, false, false, true}, {false, false, true, false, true},
        {true, true, false, false, false},   {true, false, true, false, false}, {true, false, false, false, false},
        {true, true, false, true, true},     {true, false, false, true, false}, {false, true, false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "solo " << row.solo << " mute " << row.mute << " in place " << row.inPlace
                                        << " cue " << row.soloAsCue);
        StripRig rig;
        rig.feedConstant(0.5f, 0.5f);
        core::TrackMixerModuleNode& strip = rig.strip();
        engine::BoolAttributeProcessor cue(engine::ProcessorPortLayout{0, {}, {engine::tests::BOOL_STREAM}});
        if (row.soloAsCue) {
            rig.message(cue, engine::BoolAttributeProcessor::SET_VALUE_MESSAGE, true);
            // The harness runs the strip alone, so the cue is brought up by hand: the message sets
            // its value, the refresh chooses a function, and one run writes the value to the
            // stream the strip reads.
            cue.refreshProcessFunc();
            engine::Context context;
            cue.runIfChosen(&context);
            strip.connectMuteExpression(&cue);
        }
        strip.setActive(true);
        rig.message(strip, MixerModuleNode::SOLO_MESSAGE, row.solo);
        rig.message(strip, MixerModuleNode::SOLO_IN_PLACE_MESSAGE, row.inPlace);
        rig.setMuteButton(row.mute);
        const engine::tests::Recording& delayed = rig.record(strip, MixerModuleNode::DELAYED_OUTPORT);
        const engine::tests::Recording& undelayed = rig.record(strip, MixerModuleNode::UNDELAYED_OUTPORT);
        // Eight blocks are 2048 frames, more than the 960 of the mute's fade, so the last frame is
        // a settled level and not a point on the ramp.
        rig.run(8);
        // panLaw(1.0) is 1.1805121 − 0.180356 = 1.0001561, which makes this 0.500078, while a
        // strip that skips the law gives 0.5; the gap of 0.000078 fits in the tolerance.
        const float open = static_cast<float>(0.5 * panLaw(1.0));
        EXPECT_NEAR(lastFrame(undelayed), row.muted ? 0.0f : open, CENTRE_TOLERANCE);
        EXPECT_NEAR(lastFrame(delayed), row.muted ? 0.0f : open, CENTRE_TOLERANCE);
        EXPECT_EQ(rig.muteState(), row.muted);
    }
}

TEST(MixerModuleNodeTest, PanPlacesTheVolumeScaledInputByThePanLaw)
{
    EXPECT_NEAR(panLaw(1.0), 1.00016, 1e-5);
    EXPECT_NEAR(panLaw(2.0), 1.6396, 1e-4);
    for (const double pan : {-1.0, 0.0, 1.0}) {
        SCOPED_TRACE(pan);
        StripRig rig;
        // The first call of mixer() fixes volume and pan and later calls ignore their arguments,
        // so this has to come before strip(), which calls mixer() with the defaults.
        rig.mixer(0.5, pan);
        rig.feed(engine::tests::makeNoise(FRAMES * 4 * 2, 3, 0.5f));
        const std::vector<float> input = engine::tests::makeNoise(FRAMES * 4 * 2, 3, 0.5f);
        core::TrackMixerModuleNode& strip = rig.strip();
        strip.setActive(true);
        const engine::tests::Recording& out = rig.record(strip, MixerModuleNode::UNDELAYED_OUTPORT);
        rig.run(4);
        for (std::size_t frame = FRAMES; frame < FRAMES * 4; frame += 37) {
            // At pan −1 the left factor is panLaw(2.0) = 1.6396 and the right one panLaw(0.0) = 0,
            // so at volume 0.5 the left plays at 0.82 of the input and the right is silent.
            ASSERT_NEAR(out.at(frame, 0), input[frame * 2] * 0.5 * panLaw(1.0 - pan), CENTRE_TOLERANCE) << frame;
            ASSERT_NEAR(out.at(frame, 1), input[frame * 2 + 1] * 0.5 * panLaw(1.0 + pan), CENTRE_TOLERANCE) << frame;
        }
    }
}

TEST(MixerModuleNodeTest, MutingFadesBySmoothstepOverTwentyMillisecondsWhileTheMeterShowsThePostFaderLevel)
{
    StripRig rig;
    rig.feedConstant(0.5f, 0.5f);
    core::TrackMixerModuleNode& strip = rig.strip();
    strip.setActive(true);
    const engine::tests::Recording& out = rig.record(strip, MixerModuleNode::UNDELAYED_OUTPORT);
    // Two open blocks first: the fade is then expected from frame 512, and the six blocks after
    // the button cover it to its end at frame 1472 of 2048.
    rig.run(2);
    rig.setMuteButton(true);
    rig.run(6);
    const double open = 0.5 * panLaw(1.0);
    for (std::uint32_t k = 0; k < FADE_FRAMES + 10; ++k) {
        // g falls in a straight line and the smoothstep bends it: at k = 479, g is 0.5 and the
        // level half of open. From k = 959 on g is 0, so the ten extra frames check that the
        // outport stays shut.
        const double g = std::max(0.0, 1.0 - static_cast<double>(k + 1) / FADE_FRAMES);
        ASSERT_NEAR(out.at(2 * FRAMES + k, 0), open * (3 * g * g - 2 * g * g * g), CENTRE_TOLERANCE) << k;
    }
    EXPECT_EQ(lastFrame(out), 0.0f);
    // The peak is compared with the square of the level: 0.5 × 0.5 = 0.25, even though the outport
    // behind the mute has reached 0.
    EXPECT_NEAR(rig.meterRecord().peak[0], open * open, 2 * CENTRE_TOLERANCE) << "the meter stands before the mute";
    EXPECT_EQ(rig.harness().getProcessAllocations(), 0u);
}

TEST(MixerModuleNodeTest, TheAlignmentDelayShiftsOutportZeroOnlyAndNoDelayLeavesBothEqual)
{
    for (const std::int32_t delay : {100, 0}) {
        SCOPED_TRACE(delay);
        StripRig rig;
        rig.feed(engine::tests::makeNoise(FRAMES * 4 * 2, 5, 0.5f));
        core::TrackMixerModuleNode& strip = rig.strip();
        strip.setActive(true);
        const std::unique_ptr<engine::Arguments> message = strip.makeDelayMessage(delay);
        strip.handleMessage(MixerModuleNode::DELAY_MESSAGE, message.get());
        const engine::tests::Recording& delayed = rig.record(strip, MixerModuleNode::DELAYED_OUTPORT);
        const engine::tests::Recording& undelayed = rig.record(strip, MixerModuleNode::UNDELAYED_OUTPORT);
        rig.run(4);
        for (std::size_t frame = 0; frame < FRAMES * 4; ++frame) {
            // With a delay of 100, frames 0 to 99 are silent and frame 100 must equal undelayed
            // frame 0. The comparison is exact because a whole-frame delay moves samples without
            // changing them. With 0 the silent case is not taken.
            const float expected = frame < static_cast<std::size_t>(delay) ? 0.0f : undelayed.at(frame - delay, 1);
            ASSERT_EQ(delayed.at(frame, 1), expected) << frame;
        }
        EXPECT_EQ(rig.harness().getProcessAllocations(), 0u);
    }
}

TEST(MixerModuleNodeTest, StoredDelaysReachTheStripAndItsSendsWithTheirLinesAndOnesBeyondALineAreIgnored)
{
    StripRig rig;
    rig.feedConstant(0.5f, 0.5f);
    core::TrackMixerModuleNode& strip = rig.strip();
    core::SendModule& send = rig.send(0.5);
    rig.edit([&] { rig.mixer().insertIntoSends(&send, 0); });
    auto& sendNode = dynamic_cast<core::SendModuleNode&>(*send.getNode());
    // The rows run in order on one strip: 100 stays when 1048577, one past the longest line, is
    // ignored; −5 counts as no delay and gives 0; 1048576 is just accepted.
    const struct {
        std::int32_t stored;
        std::int32_t applied;
    } rows[] = {{100, 100}, {(1 << 20) + 1, 100}, {-5, 0}, {1 << 20, 1 << 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        // edit() returns the heap calls of the audio thread's step, so 0 shows that even the
        // longest line is not allocated there.
        EXPECT_EQ(rig.edit([&] {
            rig.mixer().setOutputAlignmentCompensationDelay(row.stored);
            send.setOutputAlignmentCompensationDelay(row.stored);
        }),
                  0u);
        EXPECT_EQ(strip.getDelayProcessor().getDelay(), row.applied);
        EXPECT_EQ(sendNode.getDelayProcessor().getDelay(), row.applied);
    }
}

TEST(MixerModuleNodeTest, SoloSetAgainWritesTheSameValueOnceMore)
{
    StripRig rig;
    rig.feedConstant(0.5f, 0.5f);
    core::TrackMixerModuleNode& strip = rig.strip();
    engine::BoolAttributeProcessor& solo = strip.getSoloProcessor();
    const auto events = [&] {
        return static_cast<const engine::EventBuffer<engine::BoolEvent>*>(solo.getOutport(0)->findBuffer());
    };
    rig.message(strip, MixerModuleNode::SOLO_MESSAGE, true);
    rig.run(3);
    EXPECT_TRUE(solo.getProcessFunc().isNull()) << "the value carried, the processor rests";
    rig.message(strip, MixerModuleNode::SOLO_MESSAGE, true);
    EXPECT_FALSE(solo.getProcessFunc().isNull());
    rig.run(1);
    // Entry 0 is the value the block starts with and entry 1 the repeat at time 0, so a reader of
    // the stream can notice the second message although the value is the same.
    ASSERT_EQ(events()->getCount(), 2);
    EXPECT_EQ((*events())[1].time, 0);
    EXPECT_EQ((*events())[1].value, 1);
}

TEST(MixerModuleNodeTest, AnInactiveStripWithoutWorkChoosesNothingOnceItsDelayHasDrained)
{
    StripRig rig;
    rig.feedConstant(0.0f, 0.0f);
    core::TrackMixerModuleNode& strip = rig.strip();
    // 300 frames exceed one block of 256, so the line needs more than one further block to drain
    // after the strip is switched off.
    const std::unique_ptr<engine::Arguments> message = strip.makeDelayMessage(300);
    strip.handleMessage(MixerModuleNode::DELAY_MESSAGE, message.get());
    strip.setActive(true);
    rig.run(2);
    strip.setActive(false);
    EXPECT_FALSE(strip.getProcessFunc().isNull()) << "the delay's tail is still to come";
    rig.run(4);
    EXPECT_TRUE(strip.getDelayProcessor().getProcessFunc().isNull());
    EXPECT_TRUE(strip.getMeterNode()->getProcessFunc().isNull());
    EXPECT_TRUE(strip.getProcessFunc().isNull());
}

} // namespace
} // namespace kst::mixer_test
