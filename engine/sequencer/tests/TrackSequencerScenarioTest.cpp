// The track sequencer driven block by block as a track's processing drives it: clips built from their model
// objects, a transport that fills each block's context, requests installed between blocks, and the exact clip
// events, reports and model messages that come out. Every scenario's stream also meets each start with exactly one
// stop before the next start.
#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/node/DocumentSettings.h"

#include "engine/graph/LaunchPoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kst::sequencer_test {
namespace {

using Kind = engine::ClipEvent::Kind;
using State = core::TrackSequencerProcessor::State;

/// One scripted run: clips, a launcher column, actions at frames, and the events expected by the end.
struct Scenario {
    const char* name;
    std::vector<std::pair<const char*, ClipSetup>> clips;
    // Null for a run without a launcher column, else a layout as TrackSequencerRig::column reads
    // it.
    const char* column;
    /// Called between blocks once the transport reached the frame.
    std::vector<std::pair<std::int64_t, std::function<void(TrackSequencerRig&)>>> actions;
    // The run ends exactly here; actions placed at this frame or later are not called.
    std::int64_t until;
    std::vector<std::string> events;
    /// Lines the owner must have received, in this order among the others.
    std::vector<std::string> ownerLines = {};
    std::uint32_t blockFrames = 1024;
};

// Instrument clips are expected on the grid point itself with no fade, which gives plain frames to
// check; audio clips waiting for a bar are launched a sixteenth early.
ClipSetup instrument(const char* quantization = "default")
{
    ClipSetup setup;
    setup.audio = false;
    setup.quantization = quantization;
    return setup;
}

ClipSetup audio(const char* quantization = "default")
{
    ClipSetup setup;
    setup.quantization = quantization;
    return setup;
}

ClipSetup withFollowAction(ClipSetup setup, const char* action, double delay)
{
    setup.followAction = action;
    setup.followActionDelay = delay;
    return setup;
}

// Moves the play end too, because without a loop the clip ends there. With the default follow
// action, stop, and no delay, the clip is then expected to stop at that end.
ClipSetup unlooped(ClipSetup setup, double length)
{
    setup.looped = false;
    setup.playEnd = length;
    return setup;
}

// A loop length of 0 is allowed, to check a clip whose position cannot be folded into its loop.
ClipSetup withMode(ClipSetup setup, const char* mode, double loopLength = 4.0)
{
    setup.mode = mode;
    setup.loopLength = loopLength;
    return setup;
}

// Captures the bare pointer, so clip should be a literal. The node is looked up when the action
// runs, and "-" gives null, which asks the sequencer to stop what plays.
std::function<void(TrackSequencerRig&)> launch(const char* clip)
{
    return [clip](TrackSequencerRig& rig) { rig.sequencer.requestLaunchClip(rig.node(clip)); };
}

std::function<void(TrackSequencerRig&)> startTransport()
{
    return [](TrackSequencerRig& rig) { rig.transport.start(); };
}

std::function<void(TrackSequencerRig&)> stopTransport()
{
    return [](TrackSequencerRig& rig) { rig.transport.stop(); };
}

std::function<void(TrackSequencerRig&)> inState(State state)
{
    return [state](TrackSequencerRig& rig) { rig.sequencer.setState(state); };
}

/// Starts (LaunchClip, StartArrangement, StartSlotRecording) and stops alternate, beginning with a start.
void expectStartsMeetOneStopEach(const core::TrackSequencerProcessor&, const std::vector<std::string>& events)
{
    bool sounding = false;
    for (const std::string& event : events) {
        // The spaces around each name make it match as a whole word, so StartLoopPass or
        // ArrangementLaunched does not count as a start.
        const bool start = event.find(" LaunchClip ") != std::string::npos ||
                           event.find(" StartArrangement ") != std::string::npos ||
                           event.find(" StartSlotRecording ") != std::string::npos;
        const bool stop = event.find(" StopClip ") != std::string::npos ||
                          event.find(" StopArrangement ") != std::string::npos ||
                          event.find(" StopSlotRecording ") != std::string::npos;
        // Order in the list decides: a change of clip at one frame passes because its stop is
        // listed before its launch. A start still open at the end is accepted.
        if (start) {
            EXPECT_FALSE(sounding) << "a start before the stop it owes: " << event;
            sounding = true;
        }
        if (stop) {
            EXPECT_TRUE(sounding) << "a stop without a start: " << event;
            sounding = false;
        }
    }
}

class TrackSequencerScenarioTest : public ::testing::Test {
protected:
    // These settings are global to the process. Setting them back after each test keeps the slot
    // recording test from changing what a later one sees, and leaves the default quantization at
    // the bar that a scenario counts on.
    ~TrackSequencerScenarioTest() override
    {
        core::storeLaunchQuantization(engine::LaunchQuantization::BAR);
        core::gClipLauncherPostRecordingAction.store(0);
        core::gClipLauncherPostRecordingActionTime.store(0.0);
    }

    static void play(const Scenario& scenario)
    {
        SCOPED_TRACE(scenario.name);
        TrackSequencerRig rig;
        for (const auto& clip : scenario.clips) {
            rig.clip(clip.first, clip.second);
        }
        if (scenario.column != nullptr) {
            rig.column(scenario.column);
        }
        std::size_t next = 0;
        while (rig.transport.getFrame() < scenario.until) {
            // Calls the actions that are due, in list order, so that several at one frame take
            // effect in the same block. The list must be sorted by frame: an action that is due
            // waits behind an earlier entry that is not.
            while (next < scenario.actions.size() && scenario.actions[next].first <= rig.transport.getFrame()) {
                scenario.actions[next++].second(rig);
            }
            std::int64_t end = scenario.until;
            if (next < scenario.actions.size()) {
                // Ends the block at the next action, so that the action falls on a block's first
                // frame. With a launch at 20,000 and blocks of 1,024, the block at 19,456 is cut
                // to 544 frames. Actions already due have been called, so end lies past the
                // current frame and the block is not empty.
                end = std::min(end, scenario.actions[next].first);
            }
            rig.run(static_cast<std::uint32_t>(std::min<std::int64_t>(scenario.blockFrames,
                                                                        end - rig.transport.getFrame())));
        }
        EXPECT_THAT(rig.events, ::testing::ElementsAreArray(scenario.events));
        if (!scenario.ownerLines.empty()) {
            // Looks for the expected lines as a subsequence: each is searched for after the one
            // before, and other lines may lie between. On failure found ends at the last line
            // matched, which shows where the order broke.
            std::vector<std::string> found;
            std::size_t at = 0;
            for (const std::string& line : rig.owner.lines) {
                if (at < scenario.ownerLines.size() && line == scenario.ownerLines[at]) {
                    found.push_back(line);
                    ++at;
                }
            }
            EXPECT_THAT(found, ::testing::ElementsAreArray(scenario.ownerLines))
                << ::testing::PrintToString(rig.owner.lines);
        }
        expectStartsMeetOneStopEach(rig.sequencer, rig.events);
    }
};

// Frames follow from 16,384 to a beat. A request at 20,480 is beat 1.25, so a quarter waits for
// beat 2 at 32,768 and a bar for beat 4 at 65,536. With quantization off, the clip starts on the
// first frame of the block after the request, 20,000, which is beat 1.2207.
TEST_F(TrackSequencerScenarioTest, LaunchesWaitForTheirGridPoint)
{
    // An audio clip waiting for a bar is launched at 65,536 less 4,096, or 61,440. Its start of
    // -0.25 puts position 0 on the bar, and fade offset 0.21 plus length 0.04 make up the same
    // 0.25, so the fade ends on the bar. The clip it replaces is stopped at the same frame with
    // the same fade, listed ahead of the launch.
    const Scenario scenarios[] = {
        {"bar, asked mid-bar: the next bar's first tick",
         {{"a", instrument("bar")}},
         nullptr,
         {{0, startTransport()}, {20480, launch("a")}},
         70000,
         {"65536 LaunchClip a beat=4.0000 start=0.0000 fade=0.0000/0.0000"}},
        {"default follows the project's bar",
         {{"a", instrument()}},
         nullptr,
         {{0, startTransport()}, {20480, launch("a")}},
         70000,
         {"65536 LaunchClip a beat=4.0000 start=0.0000 fade=0.0000/0.0000"}},
        {"quarter: the next beat",
         {{"a", instrument("quarter")}},
         nullptr,
         {{0, startTransport()}, {20480, launch("a")}},
         40000,
         {"32768 LaunchClip a beat=2.0000 start=0.0000 fade=0.0000/0.0000"}},
        {"off: sample 0 of the next block",
         {{"a", instrument("off")}},
         nullptr,
         {{0, startTransport()}, {20000, launch("a")}},
         30000,
         {"20000 LaunchClip a beat=1.2207 start=0.0000 fade=0.0000/0.0000"}},
        {"audio from silence decides a sixteenth early and starts on the bar",
         {{"a", audio("bar")}},
         nullptr,
         {{0, startTransport()}, {20480, launch("a")}},
         70000,
         {"61440 LaunchClip a beat=3.7500 start=-0.2500 fade=0.2100/0.0400"}},
        {"audio to audio under bar: a sixteenth early with the lead's fade",
         {{"a", audio("off")}, {"b", audio("bar")}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}, {20480, launch("b")}},
         70000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "61440 StopClip a beat=3.7500 start=0.0000 fade=0.2100/0.0400",
          "61440 LaunchClip b beat=3.7500 start=-0.2500 fade=0.2100/0.0400"}},
        {"instrument to instrument under bar: on the bar line, no fade",
         {{"a", instrument("off")}, {"b", instrument("bar")}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}, {20480, launch("b")}},
         70000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "65536 StopClip a beat=4.0000 start=0.0000 fade=0.0000/0.0000",
          "65536 LaunchClip b beat=4.0000 start=0.0000 fade=0.0000/0.0000"}},
        {"a stop request ends the clip at the bar",
         {{"a", instrument("off")}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}, {20480, launch("-")}},
         70000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "65536 StopClip a beat=4.0000 start=0.0000 fade=0.0000/0.0000"}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
}

// While the transport stands still, frames go on but beats do not. Stopped at 40,960, beat 2.5,
// and restarted at 50,000, the clip comes back with start 2.5, its distance from the launch at
// beat 0.
TEST_F(TrackSequencerScenarioTest, TheTransportStopsAndRestartsWhatPlays)
{
    // The jump asked for at 8,192 lies 100 frames into that block, so stop and start share frame
    // 8,292; the stop carries the beat left, 0.5061, and the start the beat reached, 16. By 16,384
    // another 8,092 frames have passed, which gives 16.4939. The recording edges work out the same
    // way: 4,096 plus 100 is 4,196, and 12,288 plus 300 is 12,588.
    const Scenario scenarios[] = {
        {"stop writes StopClip at 0 and keeps the clip; a restart continues from the launch beat",
         {{"a", instrument("off")}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}, {40960, stopTransport()}, {50000, startTransport()}},
         52000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "40960 StopClip a beat=2.5000 start=0.0000 fade=0.0000/0.0000",
          "50000 LaunchClip a beat=2.5000 start=2.5000 fade=0.0000/0.0000"}},
        {"the arrangement starts with the transport and stops with it",
         {},
         nullptr,
         {{0, inState(State::Arrangement)}, {1024, startTransport()}, {8192, stopTransport()}},
         9216,
         {"1024 StartArrangement - beat=0.0000 start=0.0000 fade=0.0000/0.0000 arr",
          "8192 StopArrangement - beat=0.4375 start=0.0000 fade=0.0000/0.0000 arr"}},
        {"a jump writes stop and start at one sample; a locate while stopped writes LocateArrangement",
         {},
         nullptr,
         {{0, inState(State::Arrangement)},
          {0, startTransport()},
          {8192, [](TrackSequencerRig& rig) { rig.transport.jump(100, 16.0); }},
          {16384, stopTransport()},
          {20480, [](TrackSequencerRig& rig) { rig.transport.jump(0, 8.0); }}},
         22000,
         {"0 StartArrangement - beat=0.0000 start=0.0000 fade=0.0000/0.0000 arr",
          "8292 StopArrangement - beat=0.5061 start=0.0000 fade=0.0000/0.0000 arr",
          "8292 StartArrangement - beat=16.0000 start=16.0000 fade=0.0000/0.0000 arr",
          "16384 StopArrangement - beat=16.4939 start=0.0000 fade=0.0000/0.0000 arr",
          "20480 LocateArrangement - beat=8.0000 start=8.0000 fade=0.0000/0.0000 arr"}},
        {"an armed track that does not play while recording: stopped at the recording start, restarted at its stop",
         {},
         nullptr,
         {{0,
           [](TrackSequencerRig& rig) {
               rig.sequencer.setState(State::Arrangement);
               rig.sequencer.setArmed(true);
               rig.sequencer.setArrangementPlaysWhileRecording(false);
               rig.transport.start();
           }},
          {4096,
           [](TrackSequencerRig& rig) {
               // The level and the edge go together: the first marks the block as recording, the
               // second gives the frame where it began. The expected stop falls on that frame and
               // not on the block's start.
               rig.transport.setRecording(true);
               rig.transport.recordStartAt(100);
           }},
          {12288,
           [](TrackSequencerRig& rig) {
               rig.transport.setRecording(false);
               rig.transport.recordStopAt(300);
           }}},
         14000,
         {"0 StartArrangement - beat=0.0000 start=0.0000 fade=0.0000/0.0000 arr",
          "4196 StopArrangement - beat=0.2561 start=0.0000 fade=0.0000/0.0000 arr",
          "12588 StartArrangement - beat=0.7683 start=0.7683 fade=0.0000/0.0000 arr"}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
}

// The countdown runs from the launch: 1,000 plus 4 beats of 16,384 is 66,536. For audio the stop
// comes 3.96 beats or 64,880.64 frames on, and so on the next whole frame, 65,881. An unlooped
// clip with no delay counts to its own end, but not less than a quarter beat: 0.1 beats becomes
// 0.25, or 4,096 frames.
TEST_F(TrackSequencerScenarioTest, FollowActionsFireOnTheirCountdown)
{
    // An empty slot ends a block of clips, so in "a b c _ d" the round robin from c returns to a,
    // and d is not considered. The clip picked starts when the countdown ends, at beat 1, although
    // a has the default quantization of a bar. With a delay of 1e300 beats taken as no delay, the
    // looped clip simply plays on.
    const Scenario scenarios[] = {
        {"instrument clip, stop after 4 beats: queued at launch, StopClip 4 beats later",
         {{"a", withFollowAction(instrument("off"), "stop", 4.0)}},
         nullptr,
         {{0, startTransport()}, {1000, launch("a")}},
         80000,
         {"1000 LaunchClip a beat=0.0610 start=0.0000 fade=0.0000/0.0000",
          "66536 StopClip a beat=4.0610 start=0.0000 fade=0.0000/0.0000"},
         {"message 22 -", "message 22 -", "message 23 true", "message 25", "report 4 - @0"}},
        {"audio clip, stop after 4 beats: 0.04 beats earlier with that fade",
         {{"a", withFollowAction(audio("off"), "stop", 4.0)}},
         nullptr,
         {{0, startTransport()}, {1000, launch("a")}},
         80000,
         {"1000 LaunchClip a beat=0.0610 start=0.0000 fade=0.0000/0.0000",
          "65881 StopClip a beat=4.0210 start=0.0000 fade=0.0000/0.0400"}},
        {"an unlooped clip of 2 beats fires at its end",
         {{"a", unlooped(instrument("off"), 2.0)}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}},
         40000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "32768 StopClip a beat=2.0000 start=0.0000 fade=0.0000/0.0000"}},
        {"an unlooped clip of 0.1 beats fires after 0.25",
         {{"a", unlooped(instrument("off"), 0.1)}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}},
         8192,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "4096 StopClip a beat=0.2500 start=0.0000 fade=0.0000/0.0000"}},
        {"play_previous on the first slot yields no clip: the track stops",
         {{"a", withFollowAction(instrument("off"), "play_previous", 1.0)}, {"b", instrument()}},
         "a b",
         {{0, startTransport()}, {0, launch("a")}},
         20000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "16384 StopClip a beat=1.0000 start=0.0000 fade=0.0000/0.0000"}},
        {"round_robin_in_block on the block's last clip plays its first",
         {{"a", instrument()},
          {"b", instrument()},
          {"c", withFollowAction(instrument("off"), "round_robin_in_block", 1.0)},
          {"d", instrument()}},
         "a b c _ d",
         {{0, startTransport()}, {0, launch("c")}},
         20000,
         {"0 LaunchClip c beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "16384 StopClip c beat=1.0000 start=0.0000 fade=0.0000/0.0000",
          "16384 LaunchClip a beat=1.0000 start=0.0000 fade=0.0000/0.0000"},
         {"message 22 a"}},
        {"return_to_arrangement goes back to the arrangement",
         {{"a", withFollowAction(instrument("off"), "return_to_arrangement", 1.0)}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}},
         20000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "16384 StopClip a beat=1.0000 start=0.0000 fade=0.0000/0.0000",
          "16384 StartArrangement - beat=1.0000 start=1.0000 fade=0.0000/0.0000 arr",
          "16384 ArrangementLaunched - beat=1.0000 start=0.0000 fade=0.0000/0.0000"},
         {"message 24 true", "report 8 - @0"}},
        {"a delay beat time cannot hold counts as none",
         {{"a", withFollowAction(instrument("off"), "stop", 1e300)}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}},
         20000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000"}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
}

// Checks that the countdown follows the tempo as it changes. Reckoned at the launch tempo of 90, 4
// beats would take about 87,381 frames; the ramp covers about 5.49 beats in its 80,000, so the
// stop belongs inside it.
TEST_F(TrackSequencerScenarioTest, AStopCountedThroughATempoRampFallsWhereThePositionReachesItsBeat)
{
    TrackSequencerRig rig;
    rig.clip("a", withFollowAction(instrument("off"), "stop", 4.0));
    // 90 to 180 beats a minute over the first 80,000 frames.
    const auto ramp = [](std::int64_t frame) { return 90.0 + 90.0 * std::min<double>(frame, 80000.0) / 80000.0; };
    rig.transport.setTempo(ramp);
    rig.transport.start();
    rig.sequencer.requestLaunchClip(rig.node("a"));
    rig.runUntil(200000, 1000);
    // The same transport alone: the first frame at which the position is 4 beats on.
    TestTransport reference;
    // Same curve, start and rounding carry, so its positions are those the rig's transport gave
    // the sequencer.
    reference.setTempo(ramp);
    reference.start();
    std::int64_t expected = -1;
    for (std::int64_t frame = 0; expected < 0; frame += 1000) {
        const engine::Context& context = reference.next(1000);
        for (std::int32_t sample = 0; sample < 1000 && expected < 0; ++sample) {
            // The first frame at or past 4 beats, since the position can step over the exact
            // value.
            if (context.beatTables[0][sample].getRaw() >= beats(4.0)) {
                expected = frame + sample;
            }
        }
    }
    // Has to be an ASSERT: the lines below index the second event.
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[1].substr(0, rig.events[1].find(' ')), std::to_string(expected)) << rig.events[1];
    EXPECT_NE(rig.events[1].find("StopClip a beat=4.0000"), std::string::npos) << rig.events[1];
}

// The phase is the playing clip's position folded into its loop of 4 beats. Asked for at 86,016,
// beat 5.25, a quarter launch comes at beat 6 and starts at 6 - 4 = 2. The immediate mode does not
// wait for its bar quantization and starts at 90,112, beat 5.5, with 1.5. With a loop length of 0
// there is nothing to fold by, so the start stays 6.
TEST_F(TrackSequencerScenarioTest, ContinueModesKeepThePlayingClipsPhase)
{
    const Scenario scenarios[] = {
        {"continue with quantisation picks up the phase at the launch point",
         {{"a", instrument("off")}, {"b", withMode(instrument("quarter"), "continue_with_quantization")}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}, {86016, launch("b")}},
         100000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "98304 StopClip a beat=6.0000 start=0.0000 fade=0.0000/0.0000",
          "98304 LaunchClip b beat=6.0000 start=2.0000 fade=0.0000/0.0000"}},
        {"continue immediately launches at the block's start with the phase",
         {{"a", instrument("off")}, {"b", withMode(instrument("bar"), "continue_immediately")}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}, {90112, launch("b")}},
         92000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "90112 StopClip a beat=5.5000 start=0.0000 fade=0.0000/0.0000",
          "90112 LaunchClip b beat=5.5000 start=1.5000 fade=0.0000/0.0000"}},
        {"a zero loop length launches without a fold",
         {{"a", withMode(instrument("off"), "play_with_quantization", 0.0)},
          {"b", withMode(instrument("quarter"), "continue_with_quantization", 0.0)}},
         nullptr,
         {{0, startTransport()}, {0, launch("a")}, {86016, launch("b")}},
         100000,
         {"0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
          "98304 StopClip a beat=6.0000 start=0.0000 fade=0.0000/0.0000",
          "98304 LaunchClip b beat=6.0000 start=6.0000 fade=0.0000/0.0000"}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
}

// Recording asked for at frame 1,024 waits for the bar at 65,536. With a post-recording time of 8
// beats it is closed 131,072 frames later, at 196,608, and the next empty slot opens at the same
// frame.
TEST_F(TrackSequencerScenarioTest, RecordingIntoASlotMovesOnToTheNextFreeSlot)
{
    core::gClipLauncherPostRecordingAction.store(2);
    core::gClipLauncherPostRecordingActionTime.store(8.0);
    TrackSequencerRig rig;
    // Fills slot 0 and is not played; slots 1 and 2 are the free ones.
    rig.clip("a", instrument());
    rig.column("a _ _");
    rig.transport.start();
    rig.run(1024);
    rig.sequencer.requestRecordIntoSlot(rig.slot(1));
    // One block past the change of slots, so that both its events are in.
    rig.runUntil(65536 + 8 * 16384 + 1024);
    EXPECT_THAT(rig.events, ::testing::ElementsAre(
                                "65536 StartSlotRecording slot1 beat=4.0000 start=0.0000 fade=0.0000/0.0000",
                                "196608 StopSlotRecording - beat=12.0000 start=0.0000 fade=0.0000/0.0000",
                                "196608 StartSlotRecording slot2 beat=12.0000 start=0.0000 fade=0.0000/0.0000"));
    // Slot 2 is still being recorded when the run ends, so the last start has no stop yet.
    EXPECT_EQ(rig.sequencer.getState(), State::RecordingIntoSlot);
    EXPECT_EQ(rig.owner.status.status, core::LauncherStatus::RECORDING_INTO_SLOT);
    expectStartsMeetOneStopEach(rig.sequencer, rig.events);
}

TEST_F(TrackSequencerScenarioTest, RemovingTheSoundingClipStopsItInTheNextBlock)
{
    TrackSequencerRig rig;
    rig.clip("a", instrument("off"));
    rig.transport.start();
    rig.sequencer.requestLaunchClip(rig.node("a"));
    rig.runUntil(4096);
    // Called between blocks, while the clip's node still exists. The stop it owes is written at
    // 4,096, the first frame of the next block, and without a target, as the sequencer has let go
    // of the clip.
    rig.sequencer.forgetClip(rig.node("a"));
    rig.runUntil(8192);
    EXPECT_THAT(rig.events, ::testing::ElementsAre("0 LaunchClip a beat=0.0000 start=0.0000 fade=0.0000/0.0000",
                                                   "4096 StopClip - beat=0.2500 start=0.0000 fade=0.0000/0.0000"));
    EXPECT_EQ(rig.sequencer.getState(), State::Stopped);
    EXPECT_EQ(rig.sequencer.getCurrentClip(), nullptr);
    EXPECT_EQ(rig.sequencer.getStartedClipCount(), 0);
}

TEST_F(TrackSequencerScenarioTest, ALaunchedClipsValidTimeSignatureIsHandedToTheTimeSignatureNode)
{
    const engine::TimeSignatureWord threeFour = engine::TimeSignatureWord::make(4, false, 3, 2);
    // A signature is followed here if it is valid and differs from the current one; the other
    // three rows repeat the current one, carry none, or are invalid.
    const struct {
        const char* name;
        std::uint32_t clipWord;
        bool followed;
    } rows[] = {
        {"a new signature", threeFour.getWord(), true},
        {"the same signature on the bar grid", engine::TimeSignatureWord::DEFAULT, false},
        {"no signature", engine::TimeSignatureWord::NONE, false},
        {"an invalid word", 0x00000024u, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TrackSequencerRig rig;
        ClipSetup setup = instrument("bar");
        setup.timeSignature = row.clipWord;
        rig.clip("a", setup);
        // Gives the owner a current signature, so that the second row has something to equal.
        rig.owner.timeSignature = engine::TimeSignature::getDefault();
        rig.transport.start();
        // A block first, so that the request comes after beat 0 and waits for the bar at beat 4,
        // frame 65,536.
        rig.run(1024);
        rig.sequencer.requestLaunchClip(rig.node("a"));
        rig.runUntil(70000);
        ASSERT_EQ(rig.owner.followed.size(), row.followed ? 1u : 0u);
        if (row.followed) {
            const engine::TimeSignature& followed = rig.owner.followed[0];
            // The signature begins where the clip launches: beat 4 is one 4/4 measure on, so
            // measure 1 counted from 0.
            EXPECT_EQ(followed.startTime, beats(4.0));
            EXPECT_EQ(followed.value, row.clipWord);
            EXPECT_EQ(followed.startMeasure, 1);
            EXPECT_EQ(followed.startTicks, 0);
            EXPECT_TRUE(followed.wasPlayedByLauncherClip);
        }
    }
}

TEST_F(TrackSequencerScenarioTest, TheLauncherStatusFollowsTheLaunchesAndTheCountdown)
{
    TrackSequencerRig rig;
    rig.clip("a", withFollowAction(instrument("off"), "stop", 2.0));
    rig.transport.start();
    rig.sequencer.requestLaunchClip(rig.node("a"));
    rig.run(4096);
    EXPECT_EQ(rig.owner.status.status, core::LauncherStatus::CLIP_PLAYING);
    EXPECT_TRUE(rig.owner.status.followActionRunning);
    // 4,096 frames are a quarter beat, so 1.75 of the 2 beats are left. The match is exact because
    // 120 beats a minute gives whole increments.
    EXPECT_EQ(rig.owner.status.beatsLeft.getRaw(), beats(1.75));
    rig.runUntil(40000);
    EXPECT_EQ(rig.owner.status.status, core::LauncherStatus::NONE);
    EXPECT_FALSE(rig.owner.status.followActionRunning);
    EXPECT_EQ(rig.owner.status.beatsLeft.getRaw(), 0);
}

// Clips of 0.1 beats count down the quarter-beat minimum, so a change comes every 4,096 frames: a
// goes on to b, and b back to the first slot, a.
TEST_F(TrackSequencerScenarioTest, ABlockOfManyEventsKeepsThemAllInTheRoomTheSequencerWasBuiltWith)
{
    TrackSequencerRig rig;
    // Two short clips that launch each other every quarter beat: a stop and a launch each time.
    rig.clip("a", withFollowAction(unlooped(instrument("off"), 0.1), "play_next", 0.0));
    rig.clip("b", withFollowAction(unlooped(instrument("off"), 0.1), "play_first", 0.0));
    rig.column("a b");
    rig.transport.start();
    rig.sequencer.requestLaunchClip(rig.node("a"));
    // Eight beats in a single block, so that the events all land in one list.
    rig.run(131072);
    const auto& written = rig.sequencer.getEvents();
    // Changes fall on the 32 multiples of 4,096 from 0 to below 131,072. The first is a launch
    // alone, the other 31 a stop and a launch, which makes 63 events.
    EXPECT_EQ(written.getCount(), 1u + 2u * 31u);
    EXPECT_EQ(written.getCapacity(), core::ClipEventSequencerProcessor::CAPACITY) << "the audio thread grew it";
    EXPECT_EQ(written.getDroppedCount(), 0u);
    // The last change falls at 31 times 4,096; even multiples launch a and odd ones b.
    EXPECT_EQ(rig.events.back(), "126976 LaunchClip b beat=7.7500 start=0.0000 fade=0.0000/0.0000");
    expectStartsMeetOneStopEach(rig.sequencer, rig.events);
}

} // namespace
} // namespace kst::sequencer_test
