// The note lane sequencer chain over streams of clip events, block by block: which voice of a pair plays a clip,
// where the old voice of a crossfade stops, what reaches the note outport, what a stop or a transport stop ends,
// where ramps and gain start, and that hostile records change nothing.
#include "engine/sequencer/tests/NoteLaneChainRig.h"

#include "engine/node/ProcessSettings.h"

#include <cmath>
#include <limits>

namespace kst::sequencer_test {
namespace {

using engine::ClipEvent;
using Lane = core::AudioNoteLane;

// Kinds of the playback events that make up a clip's content. They are a separate numbering from
// the kinds of emitted events below: 1 is a note-on in the content but a note-off among the
// emitted events, so the two sets must not be mixed.
constexpr std::uint8_t NOTE_ON = 1;
constexpr std::uint8_t NOTE_OFF = 2;
constexpr std::uint8_t GAIN = 7;
// Kinds as the emitted events carry them, used for samplesOf and for comparing with Emitted.
constexpr std::int32_t NOTE_ON_KIND = 0;
constexpr std::int32_t NOTE_OFF_KIND = 1;
constexpr std::uint32_t FRAMES = 512;

/// A note from content beat on to off (beats), on key.
std::vector<core::PlaybackEvent> note(std::uint8_t key, double on = 0.0, double off = 64.0)
{
    // The velocities differ on purpose: a note-off carrying 0.3 comes from the clip, one carrying
    // Lane::RELEASE_VELOCITY comes from the lane ending the note. With the default length of 64
    // beats, about 1.5 million samples at 120 bpm, the clip's own note-off lies beyond every run
    // here, so a note-off seen in a test has another cause.
    return {playbackEvent(NOTE_ON, static_cast<std::int64_t>(on * WHOLE_BEAT), 0, key, 0.8f),
            playbackEvent(NOTE_OFF, static_cast<std::int64_t>(off * WHOLE_BEAT), 0, key, 0.3f)};
}

class NoteLaneSequencerChainTest : public NoteLaneChainFixture {
protected:
    // A voice counts as playing while its lane holds an event list, whether or not a note sounds
    // at the moment.
    bool playing(std::uint32_t pair, std::uint32_t voice) { return chain->getLane(pair, voice).getEvents() != nullptr; }

    /// The emitted events of kind on key, by their sample in the run.
    std::vector<std::int64_t> samplesOf(std::int32_t kind, std::int32_t key) const
    {
        std::vector<std::int64_t> samples;
        for (const Emitted& event : mEmitted) {
            if (event.kind == kind && event.key == key) {
                // Emitted times count 1/256 samples, so the shift drops the fraction: (512 + 200)
                // * 256 becomes 712.
                samples.push_back(event.time >> 8);
            }
        }
        return samples;
    }
};

TEST_F(NoteLaneSequencerChainTest, ABlockWithoutEventsPlaysEveryLaneOverTheWholeBlock)
{
    // Both clips are instrument clips, so each takes voice 0 of its pair. The keys differ so that
    // a note of pair 1 could not pass for one of pair 0.
    const core::ClipEventNode& first = clip(false, note(60, 0.0, 1.0));
    const core::ClipEventNode& second = clip(false, note(70, 0.0, 1.0));
    mTransport.restart();
    block(FRAMES, {{ClipEvent::LAUNCH_CLIP, 0, &first}, {ClipEvent::LAUNCH_CLIP, 1, &second}});
    // One beat is 24000 samples at 120 bpm and 48 kHz: the note-off falls in a block without events.
    const std::int64_t before = chain->getLane(1, 0).getContentPosition();
    // With the launch block this makes 51 blocks, or 26112 samples, which takes the run past the
    // beat at about sample 24000. That beat falls in the block from 23552 to 24064, well after the
    // launches.
    for (int i = 0; i < 50; ++i) {
        block(FRAMES);
    }
    // Comparing the whole vector checks the count as well as the place: a second note-off, or one
    // moved to a block boundary, fails.
    EXPECT_EQ(samplesOf(NOTE_OFF_KIND, 60), std::vector<std::int64_t>{mTransport.sampleOf(WHOLE_BEAT)});
    // Pair 1 emits nothing, so its progress is read from the content position, which has to grow
    // by one increment per sample.
    EXPECT_EQ(chain->getLane(1, 0).getContentPosition() - before, 50 * FRAMES * mTransport.getIncrement())
        << "the lane of pair 1 advanced by every block";
}

TEST_F(NoteLaneSequencerChainTest, TwoEventsAtOneOffsetAreHandledInOrderWithAnEmptySpanBetween)
{
    const core::ClipEventNode& first = clip(false, note(60));
    const core::ClipEventNode& second = clip(false, note(62));
    mTransport.restart();
    block(FRAMES, {{ClipEvent::LAUNCH_CLIP, 0, &first, 10}});
    // The stop has to come first in the list. Handled the other way round, it would end the clip
    // that had just been launched at the same sample.
    block(FRAMES, {{ClipEvent::STOP_CLIP, 0, nullptr, 200}, {ClipEvent::LAUNCH_CLIP, 0, &second, 200}});
    ASSERT_EQ(mEmitted.size(), 3u);
    EXPECT_EQ(mEmitted[0], (Emitted{10 * 256, NOTE_ON_KIND, 0, 60, 0.8f, 0}));
    // The release velocity shows that the stop ended the note, as the clip's own note-off would
    // carry 0.3. Its time equals that of the next note-on, so the order in mEmitted is what proves
    // that the old note ended first.
    EXPECT_EQ(mEmitted[1], (Emitted{(FRAMES + 200) * 256, NOTE_OFF_KIND, 0, 60, Lane::RELEASE_VELOCITY, 0}));
    EXPECT_EQ(mEmitted[2], (Emitted{(FRAMES + 200) * 256, NOTE_ON_KIND, 0, 62, 0.8f, 0}));
    EXPECT_TRUE(playing(0, 0));
    EXPECT_FALSE(playing(0, 1)) << "an instrument clip takes voice 0";
}

TEST_F(NoteLaneSequencerChainTest, ABusyPairsOldVoiceStopsWhenTheCrossfadeOrTheNewClipsFadeInHasPassed)
{
    // The old clip's note on output 1 marks the sample at which its voice stopped.
    const struct {
        const char* name;
        // In beats. A crossfade above zero decides the stop alone; at zero the new clip's fade-in
        // is consulted, and a negative one, which begins before the clip's start, keeps the old
        // voice for its length. A fade-in of -0.5 therefore stops the old voice half a beat after
        // the launch, while one of 0.5 stops it at once.
        double crossfade;
        double fadeIn;
        /// Beats after the launch; the span after the launch begins at the launch.
        double stopAfter;
    } cases[] = {
        {"crossfade of one beat", 1.0, 0.0, 1.0},
        {"crossfade of a quarter beat, fade-in ignored", 0.25, -2.0, 0.25},
        {"no crossfade, no fade-in", 0.0, 0.0, 0.0},
        {"no crossfade, fade-in after the start", 0.0, 0.5, 0.0},
        {"no crossfade, fade-in before the start", 0.0, -0.5, 0.5},
        {"no crossfade, fade-in no number", 0.0, std::numeric_limits<double>::quiet_NaN(), 0.0},
        {"no crossfade, fade-in beyond beat time", 0.0, -1e300, -1.0},
    };
    // An offset inside the second block, so the launch falls at sample 1024 + 100 = 1124 and a
    // stop wrongly rounded to a block start shows.
    constexpr std::uint32_t LAUNCH = 100;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The emitted events pile up across cases and the lanes keep their state, so both are
        // reset before the transport starts again.
        mEmitted.clear();
        renewChain();
        const core::ClipEventNode& old = clip(true, note(60));
        const core::ClipEventNode& next = clip(true, note(62), test.fadeIn);
        mTransport.restart();
        block(1024, {{ClipEvent::LAUNCH_CLIP, 0, &old}});
        ChainInput launch{ClipEvent::LAUNCH_CLIP, 0, &next, LAUNCH};
        launch.crossfade = test.crossfade;
        block(1024, {launch});
        EXPECT_EQ(chain->getCurrentVoice(0), 1);
        EXPECT_TRUE(playing(0, 1));
        // The primary role passes on only when the old voice has stopped. In the cases that stop
        // it at the launch, the new voice may already be primary here.
        EXPECT_FALSE(chain->getLane(0, 1).isPrimary() && playing(0, 0)) << "the old voice stays primary";
        // The latest expected stop is one beat after sample 1124, at about 25124, so two beats are
        // enough to see each stop and to show that the -1e300 case has none.
        while (mTransport.getBlockStart() < 48000) {
            block(1024);
        }
        if (test.stopAfter < 0.0) {
            EXPECT_TRUE(samplesOf(NOTE_OFF_KIND, 60).empty());
            EXPECT_TRUE(playing(0, 0));
            EXPECT_TRUE(chain->getLane(0, 0).isPrimary());
            continue;
        }
        EXPECT_TRUE(chain->getLane(0, 1).isPrimary());
        EXPECT_FALSE(playing(0, 0));
        EXPECT_FALSE(chain->getLane(0, 0).isPrimary());
        // The countdown must be cleared with the stop. One left running could end a later clip
        // launched on this voice.
        EXPECT_EQ(chain->getStopCountdown(0, 0), core::NoteLaneSequencerChain::NO_COUNTDOWN);
        // Counted from the launch, not from the block: a quarter beat is about 6000 samples, so
        // that case stops near 1124 + 6000 = 7124.
        const std::int64_t stop = 1024 + LAUNCH + mTransport.sampleOf(static_cast<std::int64_t>(test.stopAfter * WHOLE_BEAT));
        EXPECT_EQ(samplesOf(NOTE_OFF_KIND, 60), std::vector<std::int64_t>{stop});
        EXPECT_TRUE(samplesOf(NOTE_OFF_KIND, 62).empty()) << "the new voice's notes never reach output 1";
    }
}


TEST_F(NoteLaneSequencerChainTest, InstrumentClipsTakeVoiceZeroAndOnlyPairZerosVoiceZeroReachesTheNoteOutport)
{
    // The rows run in order on one chain, without a renewal between them, and each relies on the
    // voices the earlier rows left playing. Moving a row changes what the later ones find.
    const struct {
        bool audio;
        std::int32_t pair;
        std::uint8_t key;
        // The voice expected to take the clip, which is also the one the pair must then report as
        // current.
        std::uint32_t voice;
        bool reachesOutput;
    } launches[] = {
        {true, 0, 60, 0, true},   // idle pair: voice 0
        {true, 0, 61, 1, false},  // busy pair, audio: the other voice
        {false, 0, 62, 0, true},  // instrument: voice 0 whatever plays
        {false, 1, 63, 0, false}, // pair 1
        {true, 1, 64, 1, false},
    };
    mTransport.restart();
    for (const auto& launch : launches) {
        SCOPED_TRACE(static_cast<int>(launch.key));
        mEmitted.clear();
        const core::ClipEventNode& node = clip(launch.audio, note(launch.key));
        ChainInput input{ClipEvent::LAUNCH_CLIP, launch.pair, &node, 7};
        // A hundred beats outlast all five blocks, so a replaced audio voice keeps playing and its
        // pair stays busy for the next row.
        input.crossfade = 100.0;
        block(FRAMES, {input});
        EXPECT_EQ(chain->getCurrentVoice(static_cast<std::uint32_t>(launch.pair)), static_cast<std::int32_t>(launch.voice));
        const Lane& lane = chain->getLane(static_cast<std::uint32_t>(launch.pair), launch.voice);
        // The content node tells which clip the lane holds. This matters for the rows that reach
        // no output, where no emitted note could show it.
        EXPECT_EQ(static_cast<const void*>(lane.getContentNode()), static_cast<const void*>(node.getContentNode()));
        EXPECT_EQ(samplesOf(NOTE_ON_KIND, launch.key).size(), launch.reachesOutput ? 1u : 0u);
    }
    // Key 63 started here one block earlier and still sounds, but the last block brought this lane
    // no new event, so its outport must be empty.
    const auto& pairOneNotes = *chain->getLane(1, 0).getNoteOutport().getEvents<engine::NoteEvent>();
    EXPECT_EQ(pairOneNotes.getCount(), 0u) << "a lane's notes are the block's own";
}

TEST_F(NoteLaneSequencerChainTest, AStopEndsBothVoicesUnlessACrossfadePassEndsAndATransportStopEndsThemAlways)
{
    const struct {
        const char* name;
        std::uint32_t kind;
        bool crossfadePass;
        bool transportStops;
        // Whether both voices end. The current voice is a separate matter: a stop alone leaves it
        // at 1, and a transport stop sets it back to 0.
        bool stopped;
        std::int32_t currentVoice;
    } cases[] = {
        {"stop", ClipEvent::STOP_CLIP, false, false, true, 1},
        {"end of a pass", ClipEvent::END_LOOP_PASS, false, false, true, 1},
        {"end of a crossfade pass", ClipEvent::END_LOOP_PASS, true, false, false, 1},
        {"end of a crossfade pass, transport stop", ClipEvent::END_LOOP_PASS, true, true, true, 0},
        {"stop of a crossfade pass, transport stop", ClipEvent::STOP_CLIP, true, true, true, 0},
        {"stop, transport stop", ClipEvent::STOP_CLIP, false, true, true, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        renewChain();
        mEmitted.clear();
        mTransport.restart();
        const core::ClipEventNode& old = clip(true, note(60));
        const core::ClipEventNode& next = clip(true, note(61));
        block(FRAMES, {{ClipEvent::LAUNCH_CLIP, 0, &old}}, true);
        ChainInput launch{ClipEvent::START_LOOP_PASS, 0, &next, 0};
        // Eight beats are about 192000 samples, far more than the run, so at the stop both voices
        // still play and the crossfade itself cannot have ended the old one.
        launch.crossfade = 8.0;
        block(FRAMES, {launch});
        // Without two playing voices the checks below could pass for the wrong reason, so the case
        // ends here if the setup failed.
        ASSERT_TRUE(playing(0, 0) && playing(0, 1));
        ChainInput stop{test.kind, 0, nullptr, 300};
        stop.crossfadePass = test.crossfadePass;
        block(FRAMES, {stop}, false, test.transportStops);
        EXPECT_EQ(playing(0, 0), !test.stopped);
        EXPECT_EQ(playing(0, 1), !test.stopped);
        EXPECT_EQ(chain->getCurrentVoice(0), test.currentVoice);
        // The note-off belongs at the stop's own sample, 2 * 512 + 300 = 1324, also when the
        // transport stops in that block. Only pair 0's voice 0 is heard, so key 60 stands for both
        // voices' end.
        EXPECT_EQ(samplesOf(NOTE_OFF_KIND, 60),
                  test.stopped ? std::vector<std::int64_t>{2 * FRAMES + 300} : std::vector<std::int64_t>{});
    }
}

TEST_F(NoteLaneSequencerChainTest, AnUnconnectedInportLeavesEveryLaneAsItWasAndOffersNothingStale)
{
    const core::ClipEventNode& node = clip(false, note(60));
    mTransport.restart();
    block(FRAMES, {{ClipEvent::LAUNCH_CLIP, 1, &node, 5}, {ClipEvent::LAUNCH_CLIP, 0, &node, 5}});
    // Both pairs launched the same clip, but pair 1 is not heard at the outport, which leaves one
    // note-on.
    ASSERT_EQ(mEmitted.size(), 1u);
    const std::int64_t position = chain->getLane(1, 0).getContentPosition();
    connect(false);
    // The stop cannot arrive through the unconnected inport. The transport still moves on by a
    // block, which the lanes must not follow.
    block(FRAMES, {{ClipEvent::STOP_CLIP, 1, nullptr, 0}});
    EXPECT_EQ(chain->getLane(1, 0).getContentPosition(), position);
    EXPECT_TRUE(playing(1, 0));
    EXPECT_EQ(mEmitted.size(), 1u) << "the last block's note-on is not offered again";
    // The mix has to be silent too: a buffer left from the previous block would repeat its sound.
    EXPECT_EQ(mixed(1)[0], 0.0f);
    connect(true);
    block(FRAMES);
    // One block's advance, not two: the lane resumes where it stood and does not catch up on the
    // block it missed.
    EXPECT_EQ(chain->getLane(1, 0).getContentPosition(), position + FRAMES * mTransport.getIncrement());
}

TEST_F(NoteLaneSequencerChainTest, ArrangementClipsPlayTheirNodesGainEventsFromTheirOwnStart)
{
    // The transport stands at 7 beats and more; the clip starts at 2 beats of the arrangement.
    const std::vector<core::PlaybackEvent> gains = {playbackEvent(GAIN, 0, 0, 0, 0.5f, 0.0f),
                                                    playbackEvent(GAIN, 100 * WHOLE_BEAT, 0, 0, 0.25f, 0.0f)};
    const std::vector<core::PlaybackEvent> later = {playbackEvent(GAIN, 0, 0, 0, 0.125f, 0.0f)};
    // The launcher run is the counterpart: the same node with the same gain events must keep gain
    // 1 and get no timeline.
    for (const bool arrangement : {true, false}) {
        SCOPED_TRACE(arrangement ? "arrangement" : "launcher");
        renewChain();
        core::ClipEventNode& node = clip(true, note(60), 0.0, nullptr, 2.0);
        node.setGainEvents(&gains);
        mTransport.restart();
        ChainInput launch{ClipEvent::LAUNCH_CLIP, 0, &node, 64};
        launch.arrangement = arrangement;
        const engine::Context& context = block(FRAMES, {launch});
        Lane& lane = chain->getLane(0, 0);
        EXPECT_EQ(lane.hasGainTimeline(), arrangement);
        EXPECT_EQ(lane.getGain().value, arrangement ? 0.5f : 1.0f);
        if (arrangement) {
            // The transport's beat at sample 64, less the clip's start at 2 beats, plus the 448
            // samples played since. At a little over 7 beats this gives a little over 5, which
            // lies between the gain events at 0 and 100 beats, hence the gain of 0.5.
            EXPECT_EQ(lane.getGainPosition(),
                      context.beatTables[0][64].getRaw() - 2 * WHOLE_BEAT + (FRAMES - 64) * mTransport.getIncrement());
        }
        // The events are exchanged while the clip plays, with no new launch, so the lane has to
        // notice the change by itself in the next block.
        node.setGainEvents(&later);
        block(FRAMES);
        EXPECT_EQ(lane.getGain().value, arrangement ? 0.125f : 1.0f) << "the node's new gain events are taken";
    }
}

TEST_F(NoteLaneSequencerChainTest, ALauncherAudioClipSendsThePendingNoteOffsBeforeItsLocate)
{
    // The stopped clip's note sounds at the new clip's position too: without the flush it continues.
    const struct {
        const char* name;
        bool audio;
        bool arrangement;
        bool noteOff;
    } cases[] = {
        {"launcher audio clip", true, false, true},
        {"launcher instrument clip", false, false, false},
        {"arrangement audio clip", true, true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        renewChain();
        mEmitted.clear();
        mTransport.restart();
        const core::ClipEventNode& old = clip(test.audio, note(60));
        const core::ClipEventNode& next = clip(test.audio, note(60));
        ChainInput launch{ClipEvent::LAUNCH_CLIP, 0, &old, 0};
        launch.arrangement = test.arrangement;
        block(FRAMES, {launch});
        ChainInput stop{ClipEvent::STOP_CLIP, 0, nullptr, 100};
        stop.arrangement = test.arrangement;
        // Stop and launch share sample 100, so nothing is rendered between them. The old note's
        // end is still pending when the new clip arrives, and the launch decides its fate.
        ChainInput relaunch{ClipEvent::LAUNCH_CLIP, 0, &next, 100};
        relaunch.arrangement = test.arrangement;
        // Beat 1 lies inside the note from 0 to 64 but after its note-on. A lane that chases held
        // notes therefore finds key 60 due at the new position and can let it go on.
        relaunch.startPosition = 1.0;
        block(FRAMES, {stop, relaunch});
        EXPECT_EQ(samplesOf(NOTE_OFF_KIND, 60),
                  test.noteOff ? std::vector<std::int64_t>{FRAMES + 100} : std::vector<std::int64_t>{});
        // After the flush the note stays silent, as the new clip starts behind its note-on. In the
        // other two cases the old note is carried over without a break.
        EXPECT_EQ(chain->getLane(0, 0).getSoundingNotes().contains(0, 60), !test.noteOff);
    }
}

TEST_F(NoteLaneSequencerChainTest, AFadeInStartsAsFarAsTheLaunchLiesBackAndANewVoiceTakesOverAFadeOut)
{
    constexpr std::int64_t START = 40 * WHOLE_BEAT;
    const struct {
        const char* name;
        std::uint32_t kind;
        // Beats from the first launch at START to the event under test. With a fade of 2 beats the
        // ramp starts at (beats - fadeOffset) / 2: a pass one beat on gives 0.5, and so does a
        // launch with offset -1. At 2.5 beats the result of 1.25 passes the end of the fade, which
        // leaves a steady 1.
        double beatsAfterStart;
        double fadeOffset;
        // Lets a pass that lies behind the launch count as a later one: -47 + 48 = 1 beat, so 0.5.
        // Without a loop the negative distance stays, -47 / 2 = -23.5.
        std::int64_t loop;
        Lane::Ramp fade;
    } cases[] = {
        {"launch", ClipEvent::LAUNCH_CLIP, 0.0, 0.0, 0, {0.0f, 0.5f}},
        {"launch after its quantisation point", ClipEvent::LAUNCH_CLIP, 0.0, -1.0, 0, {0.5f, 0.5f}},
        {"pass a beat after the launch", ClipEvent::START_LOOP_PASS, 1.0, 0.0, 0, {0.5f, 0.5f}},
        {"pass after the fade", ClipEvent::START_LOOP_PASS, 2.5, 0.0, 0, {1.0f, 0.0f}},
        {"pass behind the launch, looped back", ClipEvent::START_LOOP_PASS, -47.0, 0.0, 48 * WHOLE_BEAT,
         {0.5f, 0.5f}},
        {"pass behind the launch, no loop", ClipEvent::START_LOOP_PASS, -47.0, 0.0, 0, {-23.5f, 0.5f}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        renewChain();
        mTransport.restart();
        // Fixture state, so it is set before the clip is made and goes back to 0 after the loop to
        // keep the second half of the test free of it.
        loopLength = test.loop;
        const core::ClipEventNode& node = clip(false, note(60));
        const std::int64_t launchBeat = START;
        ChainInput launch{ClipEvent::LAUNCH_CLIP, 0, &node, 0};
        launch.beat = &launchBeat;
        block(FRAMES, {launch});
        const std::int64_t beat = START + static_cast<std::int64_t>(test.beatsAfterStart * WHOLE_BEAT);
        ChainInput start{test.kind, 0, &node, 0};
        start.beat = &beat;
        start.fadeLength = 2.0;
        start.fadeOffset = test.fadeOffset;
        block(FRAMES, {start});
        // The ramp as the event left it: the block's own advance is the lane's.
        const Lane::Ramp fade = chain->getLane(0, 0).getFade();
        EXPECT_EQ(fade.value, test.fade.value);
        EXPECT_EQ(fade.slope, test.fade.slope);
    }
    loopLength = 0;

    renewChain();
    const core::ClipEventNode& old = clip(true, note(60));
    const core::ClipEventNode& next = clip(true, note(61));
    block(FRAMES, {{ClipEvent::LAUNCH_CLIP, 0, &old}});
    // The fade comes before the launch at the same sample, so the old voice is already fading when
    // the new one takes over its ramp.
    ChainInput fade{ClipEvent::FADE_OUT_CLIP, 0, nullptr, 10};
    fade.fadeLength = 4.0;
    // The fade began one beat ago, so at the event it stands at 1 - 1/4 = 0.75 and falls by 0.25 a
    // beat.
    fade.fadeOffset = -1.0;
    ChainInput crossfading{ClipEvent::LAUNCH_CLIP, 0, &next, 10};
    // A long crossfade keeps the old voice playing, so its ramp is still there to compare with.
    crossfading.crossfade = 8.0;
    block(FRAMES, {fade, crossfading});
    // Both voices' ramps went on alike over the rest of the block.
    const Lane::Ramp taken = chain->getLane(0, 1).getFade();
    EXPECT_EQ(taken.value, chain->getLane(0, 0).getFade().value);
    EXPECT_LT(taken.value, 0.75f);
    // Without the takeover the new voice would enter with a ramp of its own and be louder than the
    // voice it replaces.
    EXPECT_EQ(taken.slope, -0.25f);
}

TEST_F(NoteLaneSequencerChainTest, HostileRecordsChangeNothingButSilenceAFadeWithoutLength)
{
    const core::ClipEventNode& node = clip(true, note(60));
    const core::ClipEventNode& other = clip(true, note(61));
    const core::ClipContentTimelineNode* content = node.getContentNode();
    // A record's target is a plain Processable pointer, so the kind of node it leads to must be
    // found out by the chain. The second target is a real node of the wrong type, unlike the null
    // one.
    auto* clipTarget = const_cast<core::ClipEventNode*>(&other);
    auto* contentTarget = const_cast<core::ClipContentTimelineNode*>(content);
    const struct {
        const char* name;
        std::uint32_t kind;
        std::int32_t pair;
        engine::Processable* target;
        // In 1/256 samples, set on the record directly: -100000 lies about 390 samples before the
        // block and INT32_MAX over 8 million after its start.
        std::int32_t time;
        double fadeOffset;
        double fadeLength;
        Lane::Ramp fade;
    } cases[] = {
        {"launch on lane 2", ClipEvent::LAUNCH_CLIP, 2, clipTarget, 0, 0.0, 0.0, {}},
        {"stop on lane -1", ClipEvent::STOP_CLIP, -1, nullptr, 0, 0.0, 0.0, {}},
        {"fade on the lowest lane", ClipEvent::FADE_OUT_CLIP, INT32_MIN, nullptr, 0, 0.0, 1.0, {}},
        {"unknown kind", 99, 0, clipTarget, 0, 0.0, 0.0, {}},
        {"launch without clip", ClipEvent::LAUNCH_CLIP, 0, nullptr, 0, 0.0, 0.0, {}},
        {"launch of a content node", ClipEvent::LAUNCH_CLIP, 0, contentTarget, 0, 0.0, 0.0, {}},
        {"fade of length 0", ClipEvent::FADE_OUT_CLIP, 0, nullptr, 0, 1.0, 0.0, {0.0f, 0.0f}},
        {"fade of negative length", ClipEvent::FADE_OUT_CLIP, 0, nullptr, 0, 0.0, -1.0, {0.0f, 0.0f}},
        {"fade before the block", ClipEvent::FADE_OUT_CLIP, 0, nullptr, -100000, 0.0, 2.0, {1.0f, -0.5f}},
        {"fade past the block", ClipEvent::FADE_OUT_CLIP, 0, nullptr, INT32_MAX, 0.0, 2.0, {1.0f, -0.5f}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        renewChain();
        mTransport.restart();
        // A clip is already playing on voice 0, so a record that is wrongly obeyed would show as a
        // stopped voice, a second voice or a changed ramp.
        block(FRAMES, {{ClipEvent::LAUNCH_CLIP, 0, &node}});
        // The block is driven by hand from here, because target and time have to be overwritten
        // after the record is built.
        auto& context = const_cast<engine::Context&>(mTransport.next(FRAMES));
        engine::EventOutport input{std::make_unique<engine::EventBuffer<ClipEvent>>(4)};
        ChainInput hostile{test.kind, test.pair};
        hostile.fadeOffset = test.fadeOffset;
        hostile.fadeLength = test.fadeLength;
        // The name must be qualified, since the local variable hides the fixture's method within
        // its own initializer.
        ClipEvent record = NoteLaneChainFixture::record(context, hostile);
        record.target = test.target;
        record.time = test.time;
        input.getEvents<ClipEvent>()->add(record);
        chain->connectInport(0, &input);
        chain->processLanes(context);
        // The outport lives only for this round of the loop, so it is taken off the chain before
        // it goes.
        chain->connectInport(0, nullptr);
        EXPECT_TRUE(playing(0, 0));
        EXPECT_FALSE(playing(0, 1));
        EXPECT_FALSE(playing(1, 0));
        EXPECT_EQ(chain->getCurrentVoice(0), 0);
        const Lane::Ramp fade = chain->getLane(0, 0).getFade();
        // Dividing by a length of 0 would give an infinite or undefined ramp, which would then
        // spread into the sound.
        EXPECT_TRUE(std::isfinite(fade.value) && std::isfinite(fade.slope));
        // A fade that began is a block's beats on; a silenced one stays at 0.
        if (test.fade.slope == 0.0f) {
            EXPECT_EQ(fade.value, test.fade.value);
            EXPECT_EQ(fade.slope, 0.0f);
        } else {
            EXPECT_EQ(fade.slope, test.fade.slope);
            // Only an upper bound, as the value depends on how far the block has carried the fade.
            // The slope is exact: -1 / 2 beats.
            EXPECT_LE(fade.value, 1.0f);
        }
    }
}

} // namespace
} // namespace kst::sequencer_test
