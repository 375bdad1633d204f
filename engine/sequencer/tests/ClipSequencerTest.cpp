// The clip sequencer's streams for launches, stops, loop passes, crossfades and the arrangement, at 120 beats a
// minute and 32,768 frames a second (a beat is 16,384 frames, a sixteenth tick 4,096), in blocks of 1,024 frames.
#include "engine/sequencer/tests/ClipSequencerRig.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/EventNodes.h"

#include "engine/graph/Arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kst::sequencer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t BEAT = 16384;
constexpr std::uint32_t LAUNCH = engine::ClipEvent::LAUNCH_CLIP;
constexpr std::uint32_t STOP = engine::ClipEvent::STOP_CLIP;
constexpr std::uint32_t START_ARRANGEMENT = engine::ClipEvent::START_ARRANGEMENT;
constexpr std::uint32_t STOP_ARRANGEMENT = engine::ClipEvent::STOP_ARRANGEMENT;
constexpr std::uint32_t LOCATE = engine::ClipEvent::LOCATE_ARRANGEMENT;

ClipSpec instrument(bool looped = false)
{
    ClipSpec spec;
    spec.audio = false;
    spec.looped = looped;
    return spec;
}

ClipSpec audio(bool looped = false, double loopFadeTime = 0.25)
{
    ClipSpec spec;
    spec.looped = looped;
    spec.loopFadeTime = loopFadeTime;
    return spec;
}

void expectSilentLanes(const ClipSequencerRig& rig)
{
    for (std::uint32_t lane = 0; lane < 2; ++lane) {
        EXPECT_EQ(rig.sequencer->getLane(lane).voiceCount, 0) << "lane " << lane;
        EXPECT_FALSE(rig.sequencer->getLane(lane).isBusy) << "lane " << lane;
    }
}

TEST(ClipSequencerTest, ALaunchWithoutFadesReachesItsStartAtOnceAndAStopClosesTheLane)
{
    ClipSequencerRig rig;
    rig.launcherClip("i", instrument());
    rig.transport.start();
    rig.runUntil(4 * BEAT, {{1000, LAUNCH, "i", 0.5}, {3 * BEAT, STOP, ""}});
    EXPECT_THAT(rig.events, ElementsAre("1000 LaunchClip 0 i beat=0.0610352 start=0.5 xf=0 fade=0/0",
                                        "1000 ClipStartReached 0 i beat=0.0610352 start=0.5 xf=0 fade=0/0",
                                        "49152 StopClip 0 - beat=3 start=0 xf=0 fade=0/0"));
    EXPECT_THAT(rig.audioPlaying, IsEmpty()) << "an instrument clip plays no audio";
    EXPECT_THAT(rig.loops, IsEmpty());
    expectSilentLanes(rig);
}

TEST(ClipSequencerTest, AnAudioClipReplacingAnotherFadesItOutOnItsLaneWhileTheNewOneStartsOnTheOther)
{
    ClipSequencerRig rig;
    rig.launcherClip("a", audio());
    rig.launcherClip("b", audio());
    rig.transport.start();
    // b's launch point is beat 1.54: 0.5 beat of fade offset and 0.04 of fade after the launch at beat 1.
    rig.runUntil(3 * BEAT, {{0, LAUNCH, "a"}, {BEAT, STOP, "", 0.0, 0.5, 0.04}, {BEAT, LAUNCH, "b", 0.0, 0.5, 0.04}});
    EXPECT_THAT(rig.events, ElementsAre("0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0",
                                        "0 ClipStartReached 0 a beat=0 start=0 xf=0 fade=0/0",
                                        "16384 LaunchClip 1 b beat=1 start=0 xf=0 fade=0.5/0.04",
                                        "24576 FadeOutClip 0 - beat=1.5 start=0 xf=0 fade=0/0.04",
                                        "25232 StopClip 0 - beat=1.54 start=0 xf=0 fade=0/0",
                                        "25232 ClipStartReached 1 b beat=1.54 start=0.54 xf=0 fade=0/0"));
    EXPECT_THAT(rig.audioPlaying, ElementsAre("0 true")) << "an audio clip plays throughout";

    rig.events.clear();
    rig.runUntil(4 * BEAT, {{3 * BEAT + 10, STOP, ""}});
    EXPECT_THAT(rig.events, ElementsAre("49162 StopClip 1 - beat=3.00061 start=0 xf=0 fade=0/0"));
    EXPECT_THAT(rig.audioPlaying, ElementsAre("0 true", "49162 false"));
    expectSilentLanes(rig);
}

TEST(ClipSequencerTest, ALoopedClipOpensEachPassAtItsLoopEndOrAheadOfItForAnAudioCrossfade)
{
    for (const bool isAudio : {true, false}) {
        SCOPED_TRACE(isAudio ? "audio" : "instrument");
        ClipSequencerRig rig;
        rig.launcherClip("c", isAudio ? audio(true) : instrument(true));
        rig.transport.start();
        rig.runUntil(8 * BEAT + 1024, {{0, LAUNCH, "c"}});
        std::vector<std::string> expected{"0 LaunchClip 0 c beat=0 start=0 xf=0 fade=0/0",
                                          "0 ClipStartReached 0 c beat=0 start=0 xf=0 fade=0/0"};
        for (const std::int64_t loopEnd : {4 * BEAT, 8 * BEAT}) {
            const double beat = static_cast<double>(loopEnd / BEAT);
            char text[128];
            if (isAudio) {
                std::snprintf(text, sizeof text, "%lld StartLoopPass 0 c beat=%g start=-0.25 xf=0.25 fade=0/0 X",
                              static_cast<long long>(loopEnd - BEAT / 4), beat - 0.25);
                expected.emplace_back(text);
                std::snprintf(text, sizeof text, "%lld EndLoopPass 0 - beat=%g start=0 xf=0 fade=0/0 X",
                              static_cast<long long>(loopEnd), beat);
                expected.emplace_back(text);
            } else {
                std::snprintf(text, sizeof text, "%lld EndLoopPass 0 - beat=%g start=0 xf=0 fade=0/0",
                              static_cast<long long>(loopEnd), beat);
                expected.emplace_back(text);
                std::snprintf(text, sizeof text, "%lld StartLoopPass 0 c beat=%g start=0 xf=0 fade=0/0",
                              static_cast<long long>(loopEnd), beat);
                expected.emplace_back(text);
            }
        }
        EXPECT_EQ(rig.events, expected);
        EXPECT_THAT(rig.loops, ElementsAre("65536 ClipLooped 0 beat=4", "131072 ClipLooped 0 beat=8"));
        EXPECT_EQ(rig.sequencer->getLoopCount(), 2);
        EXPECT_EQ(rig.sequencer->getLane(0).voiceCount, 1);
    }
}

} // namespace
} // namespace kst::sequencer_test
