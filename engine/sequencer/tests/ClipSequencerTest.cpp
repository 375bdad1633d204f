// The clip sequencer's streams for launches, stops, loop passes, crossfades and the arrangement, at 120 beats a
// minute and 32,768 frames a second (a beat is 16,384 frames, a sixteenth tick 4,096), in blocks of 1,024 frames.
#include "engine/sequencer/tests/ClipSequencerRig.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/EventNodes.h"

#include "engine/graph/Arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kst::sequencer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// At 120 beats a minute a beat lasts half a second, 32,768 / 2 = 16,384 frames. That is 16 blocks
// of 1,024, so a run that starts at frame 0 has a block boundary on every beat.
constexpr std::int64_t BEAT = 16384;
constexpr std::uint32_t LAUNCH = engine::ClipEvent::LAUNCH_CLIP;
constexpr std::uint32_t STOP = engine::ClipEvent::STOP_CLIP;
constexpr std::uint32_t START_ARRANGEMENT = engine::ClipEvent::START_ARRANGEMENT;
constexpr std::uint32_t STOP_ARRANGEMENT = engine::ClipEvent::STOP_ARRANGEMENT;
constexpr std::uint32_t LOCATE = engine::ClipEvent::LOCATE_ARRANGEMENT;

ClipSetup instrument(bool looped = false)
{
    ClipSetup setup;
    setup.audio = false;
    setup.looped = looped;
    return setup;
}

// The kind is left at the setup's default, which is an audio clip. The fade time of a quarter beat
// shows up in looped clips as "xf=0.25" and as a pass that opens 4,096 frames before the loop end.
ClipSetup audio(bool looped = false, double loopFadeTime = 0.25)
{
    ClipSetup setup;
    setup.looped = looped;
    setup.loopFadeTime = loopFadeTime;
    return setup;
}

// Both conditions matter: a lane is free again when it holds no pass and is no longer marked busy.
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
    // A clip input reads frame, kind, clip name, start position, then fade offset and fade length.
    // An empty name leaves the target null, which the records print as "-". Frame 1000 lies at
    // beat 1000 / 16384 = 0.0610352.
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

    // Only the records are cleared. The list of audio changes goes on growing, which is why the
    // check below still begins with "0 true".
    rig.events.clear();
    // The transport carries on from beat 3. This stop has no fade, so it closes b's lane in its
    // own frame, 49,152 + 10.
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
        // The extra 1,024 frames let the block that begins at beat 8 run; without it the second
        // loop end would not be seen.
        rig.runUntil(8 * BEAT + 1024, {{0, LAUNCH, "c"}});
        std::vector<std::string> expected{"0 LaunchClip 0 c beat=0 start=0 xf=0 fade=0/0",
                                          "0 ClipStartReached 0 c beat=0 start=0 xf=0 fade=0/0"};
        // Loop ends for a clip launched at beat 0 with a loop of 4 beats.
        for (const std::int64_t loopEnd : {4 * BEAT, 8 * BEAT}) {
            const double beat = static_cast<double>(loopEnd / BEAT);
            char text[128];
            if (isAudio) {
                // For audio the new pass opens a quarter beat early, at frame 61,440 for the first
                // loop end, and starts at -0.25 so that it reaches the loop's start exactly at the
                // loop end. The old pass ends only there, and both records carry the crossfade
                // mark.
                std::snprintf(text, sizeof text, "%lld StartLoopPass 0 c beat=%g start=-0.25 xf=0.25 fade=0/0 X",
                              static_cast<long long>(loopEnd - BEAT / 4), beat - 0.25);
                expected.emplace_back(text);
                std::snprintf(text, sizeof text, "%lld EndLoopPass 0 - beat=%g start=0 xf=0 fade=0/0 X",
                              static_cast<long long>(loopEnd), beat);
                expected.emplace_back(text);
            } else {
                // An instrument clip has no crossfade: the old pass ends first and the new one
                // starts in the same frame, in that order.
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
        // Each new pass is paired with the end of an old one, so after two loops a single pass is
        // left.
        EXPECT_EQ(rig.sequencer->getLane(0).voiceCount, 1);
    }
}

/// The frame of the first record of the kind, or -1.
std::int64_t firstFrameOf(const std::vector<std::string>& events, const std::string& kind)
{
    for (const std::string& line : events) {
        // The spaces around the kind keep it from matching part of a longer word. They also let a
        // caller add the lane, as in "EndLoopPass 1", to look at one lane only.
        if (line.find(" " + kind + " ") != std::string::npos) {
            // The line begins with its absolute frame, and stoll stops reading at the space after
            // it.
            return std::stoll(line);
        }
    }
    return -1;
}

TEST(ClipSequencerTest, AStartIsFoldedIntoTheLoopUnlessItPlaysTheLeadInBeforeTheLoop)
{
    // The loop end follows from the folded start: 5.5 in a 4-beat loop becomes 1.5, leaving 2.5
    // beats or 40,960 frames. From 3.9375 the clip starts at 3.9375 - 4 = -0.0625 and so plays
    // 4.0625 beats, to frame 66,560. In the lead-in case position 1 is kept, and the loop's end at
    // beat 4 comes 3 beats later, at 49,152.
    const struct {
        const char* name;
        double loopStart;
        double loopLength;
        double playStart;
        double position;
        const char* launch;
        // Frame of the first EndLoopPass, or -1 where none may come because the clip plays
        // unlooped.
        std::int64_t firstLoopEnd;
    } rows[] = {
        {"within an eighth of the end: just in front of the loop", 0, 4, 0, 3.9375, "start=-0.0625", 66560},
        {"an eighth before the end stays", 0, 4, 0, 3.875, "start=3.875", 2048},
        {"past the end: folded", 0, 4, 0, 5.5, "start=1.5", 40960},
        {"before the loop: folded from behind", 0, 4, 0, -1, "start=3", 16384},
        {"lead-in before the loop plays unfolded", 2, 2, 0, 1, "start=1", 49152},
        {"play start inside the loop: folded", 2, 2, 3, 1, "start=3", 16384},
        {"a loop of no length plays unlooped", 0, 0, 0, 1.5, "start=1.5", -1},
        {"a loop of negative length plays unlooped", 2, -1, 0, 5, "start=5", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipSequencerRig rig;
        ClipSetup setup = instrument(true);
        setup.loopStart = row.loopStart;
        setup.loopLength = row.loopLength;
        setup.playStart = row.playStart;
        rig.launcherClip("c", setup);
        rig.transport.start();
        // Five beats are 81,920 frames, enough to pass the latest loop end in the table, 66,560.
        rig.runUntil(5 * BEAT, {{0, LAUNCH, "c", row.position}});
        ASSERT_FALSE(rig.events.empty());
        EXPECT_NE(rig.events[0].find(row.launch), std::string::npos) << rig.events[0];
        EXPECT_EQ(firstFrameOf(rig.events, "EndLoopPass"), row.firstLoopEnd);
        EXPECT_EQ(rig.sequencer->getLane(0).voiceCount, 1);
    }
}

TEST(ClipSequencerTest, OnlyLaneZerosLoopEndsOutsideTheArrangementReachTheRecorder)
{
    ClipSequencerRig rig;
    rig.launcherClip("a", audio(true));
    rig.launcherClip("b", audio(true));
    // The timeline is handed over before the start, but its clip stays silent until
    // START_ARRANGEMENT arrives.
    rig.arrangement({{"x", audio(true), 0.0, 16.0}});
    rig.transport.start();
    // b goes to lane 1 while a plays; both loop every 4 beats, b a beat later.
    rig.runUntil(6 * BEAT, {{0, LAUNCH, "a"}, {BEAT, LAUNCH, "b"}});
    // Shows that b really loops on lane 1, one beat after a on lane 0; otherwise its absence from
    // the loop list below would prove nothing.
    EXPECT_EQ(firstFrameOf(rig.events, "EndLoopPass 1"), 5 * BEAT);
    EXPECT_THAT(rig.loops, ElementsAre("65536 ClipLooped 0 beat=4"));

    // The earlier loop ends have to go, or the search for the first EndLoopPass would find a's at
    // beat 4 again.
    rig.events.clear();
    rig.loops.clear();
    // Both lanes are still playing a launcher clip, so two stops precede the arrangement's start
    // in the same frame. Inputs of one frame are delivered in the order of this list.
    rig.runUntil(16 * BEAT, {{6 * BEAT, STOP, ""}, {6 * BEAT, STOP, ""}, {6 * BEAT, START_ARRANGEMENT, ""}});
    // Started 6 beats into the clip event, its 4-beat loop ends 2 beats later.
    EXPECT_EQ(firstFrameOf(rig.events, "EndLoopPass"), 8 * BEAT) << "the arrangement's clip loops as well";
    EXPECT_THAT(rig.loops, IsEmpty());
}

// A negative fade-in pulls the launch ahead of the clip's time: b at beat 4 with -0.5 starts at
// beat 3.5, frame 57,344, from position -0.5. Clips launched from the timeline write no
// ClipStartReached, unlike launcher clips.
TEST(ClipSequencerTest, OverlappingArrangementAudioClipsCrossfadeByTheLatersFadeIn)
{
    const struct {
        const char* name;
        // Absolute frames of the arrangement's start and stop. 61,440 is beat 3.75, inside the
        // overlap from 3.5 to 4.
        std::int64_t start;
        std::int64_t stop;
        std::vector<std::string> events;
        std::vector<std::string> audioPlaying;
    } rows[] = {
        {"from the start: b starts half a beat early on the other lane, a stops at b's time",
         0,
         9 * BEAT,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "57344 LaunchClip 1 b beat=3.5 start=-0.5 xf=0 fade=0/0 arr",
          "65536 StopClip 0 - beat=4 start=0 xf=0 fade=0/0 arr", "131072 StopClip 1 - beat=8 start=0 xf=0 fade=0/0 arr"},
         {"0 true", "131072 false"}},
        {"started inside the overlap: both start, a without an entry, and a stops at b's time",
         61440,
         9 * BEAT,
         {"61440 LaunchClip 0 a beat=3.75 start=3.75 xf=0 fade=0/0 arr",
          "61440 LaunchClip 1 b beat=3.75 start=-0.25 xf=0 fade=0/0 arr",
          "65536 StopClip 0 - beat=4 start=0 xf=0 fade=0/0 arr", "131072 StopClip 1 - beat=8 start=0 xf=0 fade=0/0 arr"},
         {"61440 true", "131072 false"}},
        {"stopped inside the overlap: the pending stop first, then the playing event",
         0,
         61440,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "57344 LaunchClip 1 b beat=3.5 start=-0.5 xf=0 fade=0/0 arr",
          "61440 StopClip 0 - beat=3.75 start=0 xf=0 fade=0/0 arr",
          "61440 StopClip 1 - beat=3.75 start=0 xf=0 fade=0/0 arr"},
         {"0 true", "61440 false"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipSequencerRig rig;
        // a covers beats 0 to 4 and b beats 4 to 8; the last number is b's fade-in. Their times
        // only touch, and the overlap comes from the fade-in alone.
        rig.arrangement({{"a", audio(), 0.0, 4.0}, {"b", audio(), 4.0, 4.0, -0.5}});
        rig.transport.start();
        // A stop at beat 9 finds both clips already ended at or before beat 8, so it adds no
        // record but still ends arrangement mode.
        rig.runUntil(10 * BEAT, {{row.start, START_ARRANGEMENT, ""}, {row.stop, STOP_ARRANGEMENT, ""}});
        EXPECT_EQ(rig.events, row.events);
        EXPECT_EQ(rig.audioPlaying, row.audioPlaying);
        EXPECT_THAT(rig.loops, IsEmpty());
        EXPECT_FALSE(rig.sequencer->isArrangementMode());
        // The sequencer lets go of the timeline once the arrangement stops, although the rig still
        // owns the node.
        EXPECT_EQ(rig.sequencer->getTimeline(), nullptr);
        expectSilentLanes(rig);
    }
}

// Without a fade-in the later clip does not cut the earlier one short while a lane is free. With
// only two lanes a third clip has to end the oldest: a stops at beat 4 instead of 8, its stop
// written before c's launch on the same lane.
TEST(ClipSequencerTest, OverlappingArrangementInstrumentClipsEachEndAtTheirOwnEnd)
{
    const struct {
        const char* name;
        std::vector<ArrangementClip> clips;
        std::int64_t start;
        std::vector<std::string> events;
    } rows[] = {
        {"b starts inside a and ends after it; c comes after both on lane 0",
         {{"a", instrument(), 0.0, 8.0}, {"b", instrument(), 4.0, 8.0}, {"c", instrument(), 13.0, 1.0}},
         0,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "65536 LaunchClip 1 b beat=4 start=0 xf=0 fade=0/0 arr",
          "131072 StopClip 0 - beat=8 start=0 xf=0 fade=0/0 arr", "196608 StopClip 1 - beat=12 start=0 xf=0 fade=0/0 arr",
          "212992 LaunchClip 0 c beat=13 start=0 xf=0 fade=0/0 arr",
          "229376 StopClip 0 - beat=14 start=0 xf=0 fade=0/0 arr"}},
        {"b lies inside a",
         {{"a", instrument(), 0.0, 8.0}, {"b", instrument(), 2.0, 2.0}},
         0,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "32768 LaunchClip 1 b beat=2 start=0 xf=0 fade=0/0 arr",
          "65536 StopClip 1 - beat=4 start=0 xf=0 fade=0/0 arr", "131072 StopClip 0 - beat=8 start=0 xf=0 fade=0/0 arr"}},
        {"three overlap: c takes the oldest's lane, and b and c each end at their own end",
         {{"a", instrument(), 0.0, 8.0}, {"b", instrument(), 2.0, 8.0}, {"c", instrument(), 4.0, 8.0}},
         0,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "32768 LaunchClip 1 b beat=2 start=0 xf=0 fade=0/0 arr",
          "65536 StopClip 0 - beat=4 start=0 xf=0 fade=0/0 arr", "65536 LaunchClip 0 c beat=4 start=0 xf=0 fade=0/0 arr",
          "163840 StopClip 1 - beat=10 start=0 xf=0 fade=0/0 arr",
          "196608 StopClip 0 - beat=12 start=0 xf=0 fade=0/0 arr"}},
        {"the arrangement starts inside the overlap",
         {{"a", instrument(), 0.0, 8.0}, {"b", instrument(), 4.0, 8.0}},
         5 * BEAT,
         {"81920 LaunchClip 0 a beat=5 start=5 xf=0 fade=0/0 arr", "81920 LaunchClip 1 b beat=5 start=1 xf=0 fade=0/0 arr",
          "131072 StopClip 0 - beat=8 start=0 xf=0 fade=0/0 arr",
          "196608 StopClip 1 - beat=12 start=0 xf=0 fade=0/0 arr"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipSequencerRig rig;
        rig.arrangement(row.clips);
        rig.transport.start();
        // No stop is sent, so the lanes must empty by themselves. Beat 15 lies after the last end
        // in the table, c's at beat 14.
        rig.runUntil(15 * BEAT, {{row.start, START_ARRANGEMENT, ""}});
        EXPECT_EQ(rig.events, row.events);
        expectSilentLanes(rig);
    }
}

TEST(ClipSequencerTest, TheArrangementsDeletionInsideAnOverlapEndsTheLaneThatPlaysWithoutAnEntry)
{
    ClipSequencerRig rig;
    rig.arrangement({{"a", audio(), 0.0, 4.0}, {"b", audio(), 4.0, 4.0, -0.5}});
    rig.transport.start();
    // 61,440 is beat 3.75, where both clips launch at once. The run ends at 62,000 after a short
    // block of 560 frames, still before a's end at beat 4.
    rig.runUntil(62000, {{61440, START_ARRANGEMENT, ""}});
    // The deletion happens between two blocks, with both lanes playing; the sequencer holds the
    // timeline at this point and must drop it before the node is gone.
    rig.deleteArrangement();
    rig.runUntil(70000, {});
    EXPECT_EQ(rig.events.size(), 4u) << "both lanes launched, then both stopped";
    EXPECT_FALSE(rig.sequencer->isArrangementMode());
    EXPECT_EQ(rig.sequencer->getTimeline(), nullptr);
    expectSilentLanes(rig);
}

TEST(ClipSequencerTest, EditsOfTheArrangementAreTakenUpAtTheNextBlock)
{
    // The edits are made after the block that ends at beat 1, so their effect appears at frame
    // 16,384, the first frame of the next block. For ADD, c covers beats 0.5 to 2.5: it enters at
    // position 0.5 and stops at frame 40,960, and a does not come back although it would last to
    // beat 8.
    enum class Edit { REMOVE, SHORTEN, ADD };
    const struct {
        const char* name;
        Edit edit;
        std::vector<std::string> events;
    } rows[] = {
        {"the playing clip event removed, and its node deleted at once",
         Edit::REMOVE,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "16384 StopClip 0 - beat=1 start=0 xf=0 fade=0/0 arr",
          "131072 LaunchClip 0 b beat=8 start=0 xf=0 fade=0/0 arr"}},
        {"the playing clip event shortened to before the position",
         Edit::SHORTEN,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "16384 StopClip 0 - beat=1 start=0 xf=0 fade=0/0 arr",
          "131072 LaunchClip 0 b beat=8 start=0 xf=0 fade=0/0 arr"}},
        {"a clip event added under the position, the playing one deferred to it",
         Edit::ADD,
         {"0 LaunchClip 0 a beat=0 start=0 xf=0 fade=0/0 arr", "16384 LaunchClip 1 c beat=1 start=0.5 xf=0 fade=0/0 arr",
          "16384 StopClip 0 - beat=1 start=0 xf=0 fade=0/0 arr", "40960 StopClip 1 - beat=2.5 start=0 xf=0 fade=0/0 arr",
          "131072 LaunchClip 0 b beat=8 start=0 xf=0 fade=0/0 arr"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipSequencerRig rig;
        core::ClipEventTimelineNode& timeline =
            rig.arrangement({{"a", audio(), 0.0, 8.0}, {"b", audio(), 8.0, 4.0}});
        rig.transport.start();
        rig.runUntil(BEAT, {{0, START_ARRANGEMENT, ""}});
        // Index 0 is a, since the rig inserts the clips in the order given.
        auto* playing = timeline.getEvents().at(0);
        switch (row.edit) {
        case Edit::REMOVE:
            // Removing the child leaves its node to the test, which deletes it at once. The
            // sequencer was playing it, so the next block must write the stop without touching the
            // node.
            timeline.removeChildNode(core::EventTimelineNode::EVENTS, playing, 0);
            delete playing;
            break;
        case Edit::SHORTEN: {
            engine::Arguments duration;
            // The new duration is in beats. a now ends at beat 0.5, behind the position at beat 1,
            // so its stop comes at once instead of at its end.
            duration.addDouble(0.5);
            playing->handleMessage(core::EventNode::DURATION_MESSAGE, &duration);
            break;
        }
        case Edit::ADD: {
            // The rig keeps the model object in its own list, so the object outlives the temporary
            // pointer and the node stays backed by it.
            auto* added = core::EngineObject::nodeOf(rig.arrangementClipObject({"c", audio(), 0.5, 2.0}).get());
            rig.name(added, "c");
            // Index 1 keeps the events ordered by time: a at 0, c at 0.5, b at 8. From here on the
            // node belongs to the timeline, which deletes it with its other clip events.
            timeline.addChildNode(core::EventTimelineNode::EVENTS, added, 1);
            break;
        }
        }
        // The stop falls on the last frame of the run, while b plays from beat 8 to 12, and so
        // adds exactly one more record.
        rig.runUntil(9 * BEAT, {{9 * BEAT - 1, STOP_ARRANGEMENT, ""}});
        // Drops that closing stop, which the tables leave out.
        rig.events.pop_back();
        EXPECT_EQ(rig.events, row.events);
        expectSilentLanes(rig);
    }
}

TEST(ClipSequencerTest, ALoopEditOfAPlayingArrangementClipJumpsAtTheFirstTick)
{
    const struct {
        const char* name;
        ClipSetup setup;
        std::vector<std::string> events;
    } rows[] = {
        {"instrument: a pass pair where the clip would be under the new loop",
         instrument(true),
         {"0 LaunchClip 0 c beat=0 start=0 xf=0 fade=0/0 arr", "8192 EndLoopPass 0 - beat=0.5 start=0 xf=0 fade=0/0 arr",
          "8192 StartLoopPass 0 c beat=0.5 start=0.5 xf=0 fade=0/0 arr",
          "32768 EndLoopPass 0 - beat=2 start=0 xf=0 fade=0/0 arr",
          "32768 StartLoopPass 0 c beat=2 start=0 xf=0 fade=0/0 arr"}},
        {"audio: a crossfade pass first, the jump a quarter beat later",
         audio(true),
         {"0 LaunchClip 0 c beat=0 start=0 xf=0 fade=0/0 arr",
          "8192 StartLoopPass 0 c beat=0.5 start=0.5 xf=0.25 fade=0/0 X arr",
          "12288 EndLoopPass 0 - beat=0.75 start=0 xf=0 fade=0/0 X arr",
          "28672 StartLoopPass 0 c beat=1.75 start=-0.25 xf=0.25 fade=0/0 X arr",
          "32768 EndLoopPass 0 - beat=2 start=0 xf=0 fade=0/0 X arr"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipSequencerRig rig;
        core::ClipEventTimelineNode& timeline = rig.arrangement({{"c", row.setup, 0.0, 16.0}});
        rig.transport.start();
        // Five blocks end at frame 5,120, past the tick at 4,096, so 8,192 is the first tick that
        // can take up the edit.
        rig.runUntil(5 * 1024, {{0, START_ARRANGEMENT, ""}});
        // The loop shrinks to 2 beats; the blocks up to the tick at frame 8192 have no ticks.
        const auto& clip = dynamic_cast<const core::ClipEventNode&>(*timeline.getEvents().at(0));
        engine::Arguments length;
        length.addDouble(2.0);
        // The loop region's duration is the loop's length. Its message changes the content under a
        // clip that is already playing, and no event of the timeline itself is touched.
        const_cast<core::EventNode*>(clip.getContentNode()->getCueMarkerTimelineNode()->getLoopRegionNode())
            ->handleMessage(core::EventNode::DURATION_MESSAGE, &length);
        // From the edited loop on, the next end is at beat 2, frame 32,768; the extra 1,024 frames
        // run the block that begins there.
        rig.runUntil(2 * BEAT + 1024);
        EXPECT_EQ(rig.events, row.events);
        EXPECT_EQ(rig.sequencer->getLane(0).voiceCount, 1);
    }
}

TEST(ClipSequencerTest, ALoopEndAfterTheTransportsJumpOrWrapInTheBlockCarriesThePlayPositionThere)
{
    const struct {
        const char* name;
        // Frame inside the block of 2,048 at which the transport moves, or -1 for no move. The
        // loop end is at frame 1,024 of that block, so 100 lies before it and 1,500 after.
        std::int32_t jumpFrame;
        bool wrap;
        // Beat expected at the loop end. After a jump to beat 10 at frame 100, 924 frames remain:
        // 10 + 924 / 16384 = 10.0564. The trailing space makes the whole number match, so "beat=4
        // " does not accept "beat=4.5".
        const char* beat;
    } rows[] = {
        {"no jump", -1, false, "beat=4 "},
        {"jump to beat 10 before the loop end", 100, false, "beat=10.0564 "},
        {"jump after the loop end", 1500, false, "beat=4 "},
        {"wrap to beat 1 before the loop end", 100, true, "beat=1.0564 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipSequencerRig rig;
        rig.launcherClip("c", instrument(true));
        rig.transport.start();
        rig.runUntil(4 * BEAT - 1024, {{0, LAUNCH, "c"}});
        // One block of 2,048 frames whose frame 1,024 is the clip's loop end.
        if (row.wrap) {
            // The last argument is the beat at which the wrap leaves: the block starts at beat
            // 3.9375, and the frames before the wrap are added to it.
            rig.transport.wrap(row.jumpFrame, 1.0, 3.9375 + row.jumpFrame / 16384.0);
        } else if (row.jumpFrame >= 0) {
            rig.transport.jump(row.jumpFrame, 10.0);
        }
        rig.events.clear();
        rig.runUntil(4 * BEAT + 1024, {}, 2048);
        ASSERT_EQ(rig.events.size(), 2u);
        // The clip runs on its own time, so a jump changes the beat its records carry but not the
        // frame at which its loop ends.
        EXPECT_EQ(firstFrameOf(rig.events, "EndLoopPass"), 4 * BEAT);
        EXPECT_NE(rig.events[0].find(row.beat), std::string::npos) << rig.events[0];
        EXPECT_NE(rig.events[1].find(row.beat), std::string::npos) << rig.events[1];
        ASSERT_EQ(rig.loops.size(), 1u);
        // The beat is the last thing on a loop line, so a space is added for the search text to
        // match.
        EXPECT_NE((rig.loops[0] + " ").find(row.beat), std::string::npos) << rig.loops[0];
    }
}

TEST(ClipSequencerTest, ALocateChangesNothing)
{
    const std::vector<ClipInput> inputs{{0, LAUNCH, "a"}, {BEAT, STOP, "", 0.0, 0.5, 0.5}, {BEAT, LAUNCH, "b", 0.0, 0.5, 0.5}};
    std::vector<ClipInput> located = inputs;
    for (const std::int64_t frame : {std::int64_t{500}, 3 * BEAT + 7, 4 * BEAT - 4096, 4 * BEAT}) {
        located.push_back({frame, LOCATE, ""});
    }
    // runUntil walks the inputs once and stops at the first that is not yet due, so the list has
    // to be in order of frames.
    std::sort(located.begin(), located.end(), [](const ClipInput& a, const ClipInput& b) { return a.frame < b.frame; });
    // One rig at a time: the core module's registration is the process's.
    const auto play = [](const std::vector<ClipInput>& clipInputs) {
        ClipSequencerRig rig;
        rig.launcherClip("a", audio(true));
        rig.launcherClip("b", audio(true));
        rig.transport.start();
        rig.runUntil(6 * BEAT, clipInputs);
        // Copies of all three outports' lines, since the rig is gone when the lambda returns.
        return std::vector<std::vector<std::string>>{rig.events, rig.audioPlaying, rig.loops};
    };
    const auto plain = play(inputs);
    EXPECT_EQ(play(located), plain);
    // Guards against two equal but empty runs. Replacing a by b gives six records, and b, launched
    // at beat 1, adds the start and end of a loop pass around beat 5.
    EXPECT_GT(plain[0].size(), 6u);
    EXPECT_NE(firstFrameOf(plain[0], "EndLoopPass"), -1);
}

TEST(ClipSequencerTest, StopsWithNothingPlayingAndAnArrangementWithoutTimelineLeaveTheLanesAlone)
{
    ClipSequencerRig rig;
    rig.launcherClip("i", instrument());
    rig.transport.start();
    // Neither a plain stop nor one with a fade may write a record when nothing plays. The start
    // still switches the mode on, without a timeline and without anything playing.
    rig.runUntil(BEAT, {{0, STOP, ""}, {10, STOP, "", 0.0, 0.0, 0.5}, {20, START_ARRANGEMENT, ""}});
    EXPECT_THAT(rig.events, IsEmpty());
    EXPECT_TRUE(rig.sequencer->isArrangementMode());
    EXPECT_FALSE(rig.sequencer->isPlaying());
    expectSilentLanes(rig);
    // A launcher clip started in arrangement mode is marked "arr" but does not belong to the
    // timeline: STOP_ARRANGEMENT ten frames later writes nothing and leaves it playing. The
    // ordinary stop at frame 16,404 closes it, by then without the mark.
    rig.runUntil(2 * BEAT, {{BEAT, LAUNCH, "i"}, {BEAT + 10, STOP_ARRANGEMENT, ""}, {BEAT + 20, STOP, ""}});
    EXPECT_THAT(rig.events, ElementsAre("16384 LaunchClip 0 i beat=1 start=0 xf=0 fade=0/0 arr",
                                        "16384 ClipStartReached 0 i beat=1 start=0 xf=0 fade=0/0 arr",
                                        "16404 StopClip 0 - beat=1.00122 start=0 xf=0 fade=0/0"));
    EXPECT_FALSE(rig.sequencer->isArrangementMode());
    expectSilentLanes(rig);
}

TEST(ClipSequencerTest, RecordsAFullOutportCannotTakeAreDroppedAndCounted)
{
    ClipSequencerRig rig;
    rig.launcherClip("i", instrument());
    rig.transport.start();
    std::vector<ClipInput> inputs;
    // Each launch writes two records, LaunchClip and ClipStartReached, and each stop one, so 20
    // pairs make 60. The last stop is at frame 195, which keeps them all in one block, and the 40
    // inputs fit the rig's buffer of 64.
    for (std::int64_t pair = 0; pair < 20; ++pair) {
        inputs.push_back({pair * 10, LAUNCH, "i"});
        inputs.push_back({pair * 10 + 5, STOP, ""});
    }
    rig.runUntil(1024, inputs);
    const auto& written = rig.sequencer->getOutput();
    EXPECT_EQ(written.getCount(), core::ClipSequencerProcessor::PORT_CAPACITY);
    EXPECT_EQ(written.getDroppedCount(), 60u - core::ClipSequencerProcessor::PORT_CAPACITY);
    // Dropping a record does not skip the work behind it: the lanes end up free although the later
    // stops may not be in the output.
    expectSilentLanes(rig);
}

TEST(ClipSequencerDeathTest, AnInputOfAnotherKindEndsTheProcess)
{
    // In this style the child process runs the test again from its beginning up to the statement
    // that must die, instead of continuing from a bare fork. The rig is therefore built in the
    // child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClipSequencerRig rig;
    rig.transport.start();
    // The kind is a valid clip event constant but not one this inport takes; the process must end
    // with this message instead of ignoring the input.
    EXPECT_DEATH(rig.runUntil(1024, {{0, engine::ClipEvent::ARRANGEMENT_LAUNCHED, ""}}),
                 "Illegal state: should only have arrangement playback modes here");
}

} // namespace
} // namespace kst::sequencer_test
